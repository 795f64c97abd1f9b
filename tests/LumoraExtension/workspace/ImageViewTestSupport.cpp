/*
 * Builds the editor window that the image view tests work on, and drives it. SetUp() picks the
 * render path, creates the window with its view and starts recording notifications; open() then
 * loads a photo into an edit model, adds the slider and waits for the first drawn image. The
 * slider and the model share one tone adjustment, so moving the slider changes what the view
 * renders next. Rendering finishes through the main queue and the event loop, so tests must wait
 * with waitFor() or settle(), which run both, before they look at results. TearDown() puts the
 * global switches back for the next test.
 */
#include "ImageViewTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/MTLDevice.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTest>

// Writes nothing unless LUMORA_SCREENSHOT_DIR is set; the folder is made when needed. A failed
// save does not fail the test.
void saveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(dir + QLatin1Char('/') + name);
}

ExposureSlider::ExposureSlider(const NSRect& frame, ImageView2* view, std::shared_ptr<ToneAdjustment> tone)
    : NSView(frame), m_view(view), m_tone(std::move(tone))
{
}

void ExposureSlider::mouseDown(NSEvent* event)
{
    // Interactive mode is announced before follow() changes the exposure, so the render asked for
    // by the press already counts as interactive. The second notification carries the window, by
    // which a view can tell whether the slider is in its own window.
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(QStringLiteral("Interactive Slider Started Notification"), static_cast<const void*>(this));
    center.postNotificationName(QStringLiteral("Entering Interactive Mode Notification"),
                                static_cast<const void*>(window()));
    follow(event);
}

void ExposureSlider::mouseDragged(NSEvent* event)
{
    follow(event);
}

void ExposureSlider::mouseUp(NSEvent* event)
{
    // The last position is applied while interactive mode is still on; only then is its end
    // announced.
    follow(event);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.postNotificationName(QStringLiteral("Interactive Slider Ended Notification"), static_cast<const void*>(this));
    center.postNotificationName(QStringLiteral("Exiting Interactive Mode Notification"),
                                static_cast<const void*>(window()));
}

void ExposureSlider::follow(NSEvent* event)
{
    // Event locations are in window coordinates; a null view stands for the window in the
    // conversion.
    const NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
    // At x = 480 in a strip 600 wide this gives 0.8 × 2 = 1.6 EV. Positions beyond the ends count
    // as the ends.
    const double ev = std::clamp(p.x / bounds().size.width, 0.0, 1.0) * 2;
    // The same position gives the same number, so a release where the last move ended adds no step
    // and asks for no render.
    if (ev == m_tone->exposure())
        return;
    m_tone->setExposure(ev);
    m_tone->setApplied(true);
    ++steps;
    // What the edit controller does on "Adjustments Changed Notification".
    m_view->invalidateImage();
}

void ImageViewTest::SetUp()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the image view needs X11 (run under xvfb-run)";
    // A throwaway context shows whether OpenGL works at all; the Metal path does not need it.
    if (!metal()) {
        QOpenGLContext probe;
        if (!probe.create())
            GTEST_SKIP() << "no OpenGL context can be made here";
    }
    // The device and the Metal setting are chosen before the view is created, since they decide
    // which path it takes.
    MTLSetStandInDeviceEnabled(metal());
    MetalSupport::sharedMetalSupport().setMetalUsage(metal());
    gRunningInExtension = false;
    // Files dressed as assets, as the application's file browser opens them.
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());

    // The y axis points up: the slider strip takes the lowest 24 points and the view the 400 above
    // it, in a window of 600 × 424.
    window = new NSWindow(NSMakeRect(100, 100, kViewWidth, kViewHeight + kSliderHeight));
    auto* content = new NSView(NSMakeRect(0, 0, kViewWidth, kViewHeight + kSliderHeight));
    window->setContentView(content);
    view = new ImageView2(NSMakeRect(0, kSliderHeight, kViewWidth, kViewHeight));
    content->addSubview(view);
    view->awakeFromNib();
    // The controller is a member of the fixture, so it is still there when TearDown() deletes the
    // window.
    view->setEditController(&controller);

    const std::vector<QString> names{QStringLiteral("RAW Properties Loaded Notification"),
                                     QStringLiteral("Renderer Allocated Notification"),
                                     QStringLiteral("New Rendered Image For Viewer"),
                                     QStringLiteral("Initial Image Drawn Notification"),
                                     QStringLiteral("Zoom Factor Changed"),
                                     QStringLiteral("Cancel Edits Notification")};
    // A null sender listens to all senders. The callback keeps its own copy of the name, because
    // the loop variable is gone by the time it runs.
    for (const QString& name : names)
        observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
            name, nullptr, nullptr, [this, name](const NSNotification&) {
                notifications.append(name);
                if (name == QLatin1String("Initial Image Drawn Notification"))
                    ++initialImageDrawn;
            }));
}

void ImageViewTest::TearDown()
{
    // eachTurn is static and would otherwise be called in the next test, with whatever its
    // function had captured.
    eachTurn = nullptr;
    observers.clear();
    // Also reached when SetUp() skipped early; the window is then still null and deleting it does
    // nothing.
    delete window;
    window = nullptr;
    gRunningInExtension = true;
    MetalSupport::sharedMetalSupport().setMetalUsage(false);
    MTLSetStandInDeviceEnabled(false);
}

std::function<void()> ImageViewTest::eachTurn;

// The condition is tested before each turn, so one that already holds returns at once without
// running any events. The time is checked only between turns, and the final test decides the
// result, so a condition met in the last turn still counts.
bool ImageViewTest::waitFor(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        if (eachTurn)
            eachTurn();
        dispatch_main_queue_drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

void ImageViewTest::settle()
{
    // A pending request counts as well as a running one, as it would start another render after
    // the wait.
    waitFor([this] { return !view->renderInFlight() && !view->renderPending(); });
    // The redisplay 0.1 s after a render, and the draw it brings.
    QTest::qWait(250);
    // Under load the redisplay may come later than the wait.
    waitFor([this] { return drawnAndOnScreen(*view); });
    QCoreApplication::processEvents(); // the frame presented last
}

// Returns false when the fixture is absent, the document or its input cannot be had, or no image
// is drawn in time. Only the absent fixture leaves no failure behind, so a test that skips after
// false can still be reported as failed.
bool ImageViewTest::open(const QString& fixture, const std::function<void(EditModel&)>& prepare)
{
    const QString source = lumora::test::fixturePath(fixture);
    if (source.isEmpty())
        return false;
    // A copy of our own: the document marks the file it examines.
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QFileInfo(source).fileName());
    if (!QFileInfo::exists(path)) {
        // The copy takes over the permissions of the source, which may be read-only, so writing is
        // allowed explicitly. A copy left by an earlier test is used again.
        QFile::copy(source, path);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    // Opened for editing, as the editor opens a photo never edited before.
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
    if (!document) {
        ADD_FAILURE() << "the edit document does not open " << path.toStdString();
        return false;
    }
    std::shared_ptr<PHContentEditingInput> input;
    // The callback fills a local by reference, and the check below relies on it having run before
    // this call returns.
    document->contentEditingInputWithRAWPlusJPEGOverride(
        false, false, nullptr,
        [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
            const NSError&) { input = in; });
    if (!input) {
        ADD_FAILURE() << "no content-editing input";
        return false;
    }
    const auto data = input->adjustmentData();
    // A photo without stored adjustments, or with ones that give no model, starts from a new model
    // on the full-size image.
    model = data ? EditModel::editModelFromAdjustmentData(data->data()) : nullptr;
    if (!model)
        model = std::make_shared<EditModel>(input->fullSizeImageURL());
    tone = std::make_shared<ToneAdjustment>();
    QList<AdjustmentPtr> adjustments = model->adjustments();
    adjustments.append(tone);
    model->setAdjustments(adjustments);
    // Runs after the tone adjustment is in the list and before the view gets the model, so
    // whatever `prepare` adds is part of the first render.
    if (prepare)
        prepare(*model);

    // Holds the same tone object as the model, so setting its exposure edits the photo in the
    // view.
    slider = new ExposureSlider(NSMakeRect(0, 0, kViewWidth, kSliderHeight), view, tone);
    window->contentView()->addSubview(slider);
    view->setCurrentAsset(asset);
    view->setEditModel(model);
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    const bool drawn = waitFor([this] { return initialImageDrawn > 0; });
    EXPECT_TRUE(drawn) << "no first image; notifications: " << notifications.join(", ").toStdString();
    return drawn;
}

QImage ImageViewTest::frame() const
{
    // Each path has its own way to read back the picture: the Metal layer's widget is grabbed, the
    // OpenGL layer reads its framebuffer.
    if (metal())
        return view->metalLayer()->contentWidget()->grab().toImage();
    return view->openGLLayer()->grabFramebuffer();
}
