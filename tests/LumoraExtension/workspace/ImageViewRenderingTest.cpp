#include "ImageViewTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSUserDefaults.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTest>

namespace {

/// The panel column as the view meets it.
class PanelColumnDouble : public ImageViewPanelColumn {
public:
    const void* notificationObject() const override { return this; }
    std::shared_ptr<EditModel> editModel() const override { return model; }
    bool isCropPanel(const void* object) const override { return object == &cropPanel; }
    std::shared_ptr<EditModel> model;
    int cropPanel = 0;
};

double exposureOf(const std::shared_ptr<EditModel>& model)
{
    if (model)
        for (const AdjustmentPtr& adjustment : model->adjustments())
            if (const auto tone = std::dynamic_pointer_cast<ToneAdjustment>(adjustment))
                return tone->exposure();
    return -1;
}

using ImageViewRenderingTest = ImageViewTest;

TEST_P(ImageViewRenderingTest, OneRenderInFlightOneWaitingAndNoneThatRepeatsTheLast)
{
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    settle();
    const int settled = view->renderRequestCount();
    for (int i = 0; i < 3; ++i)
        view->invalidateImage();
    view->doSetNeedsDisplay();
    settle();
    EXPECT_EQ(view->renderRequestCount(), settled) << "the same request as the last one done";

    // Three changes within one turn of the main queue (one action notifying several times):
    // one render, of the state at the end of the turn.
    for (const double ev : {0.1, 0.2, 0.3}) {
        tone->setExposure(ev);
        tone->setApplied(true);
        view->invalidateImage();
    }
    EXPECT_EQ(view->renderRequestCount(), settled) << "nothing is sent before the turn ends";
    EXPECT_TRUE(view->renderInFlight());
    EXPECT_FALSE(view->renderPending());
    settle();
    EXPECT_EQ(view->renderRequestCount(), settled + 1);
    EXPECT_EQ(exposureOf(view->renderer()->lastRender()->model), 0.3);

    // Three slider steps, each in a turn of its own, while the first is rendering: the second
    // is replaced by the third. The held queue keeps the first one rendering meanwhile.
    const NSOperationQueuePtr queue = view->renderer()->renderQueue();
    ASSERT_TRUE(queue);
    queue->setSuspended(true);
    for (const double ev : {0.25, 0.5, 0.75}) {
        tone->setExposure(ev);
        tone->setApplied(true);
        view->invalidateImage();
        dispatch_main_queue_drain();
    }
    // Drawing through render destinations renders at once, on this thread.
    EXPECT_EQ(view->renderInFlight(), !metal());
    EXPECT_EQ(view->renderPending(), !metal());
    queue->setSuspended(false);
    settle();
    const int sent = 1 + (metal() ? 3 : 2);
    EXPECT_EQ(view->renderRequestCount(), settled + sent);
    EXPECT_EQ(exposureOf(view->renderer()->lastRender()->model), 0.75);

    // Back to a state rendered before, but not the last one: it renders.
    tone->setExposure(0.5);
    view->invalidateImage();
    settle();
    EXPECT_EQ(view->renderRequestCount(), settled + sent + 1);
}

TEST_P(ImageViewRenderingTest, OneTimedRenderDecidesTheReductionAtEightFramesPerSecond)
{
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    settle();
    const CGSize full = view->imageRect().size;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    struct Case {
        double seconds;
        bool exporting;
        bool downResMore;
        double factor;
    };
    double exposure = 0;
    for (const Case& c : {Case{0.2, false, false, 0.5}, Case{0.125, false, false, 1}, Case{0.2, false, true, 0.33},
                          Case{0.2, true, false, 1}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s per render, downResMore " << c.downResMore);
        controller.exporting = c.exporting; // an export refuses the reduction
        double now = 0;
        ImageView2::setFrameClock([&now, &c] { return now += c.seconds; }); // read at the start and at the end
        if (c.downResMore)
            view->startSlowFilter(nullptr);
        center.postNotificationName(QStringLiteral("Entering Interactive Mode Notification"),
                                    static_cast<const void*>(window));
        for (int step = 0; step < 2; ++step) { // the timed render, then one that follows its decision
            tone->setExposure(exposure += 0.1);
            tone->setApplied(true);
            view->invalidateImage();
            waitFor([this] { return !view->renderInFlight() && !view->renderPending(); });
        }
        EXPECT_EQ(view->switchToLowResRendering(), c.factor != 1);
        EXPECT_NEAR(view->lastRequestedRenderSize().width, full.width * c.factor, 1e-9);
        center.postNotificationName(QStringLiteral("Exiting Interactive Mode Notification"),
                                    static_cast<const void*>(window));
        settle();
        EXPECT_TRUE(CGSizeEqualToSize(view->lastRequestedRenderSize(), full)) << "leaving renders full size";
        view->stopSlowFilter(nullptr);
        ImageView2::setFrameClock({});
    }
}

TEST_P(ImageViewRenderingTest, GeometryChangesOfOtherWindowsAndModelsAreIgnored)
{
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    settle();
    PanelColumnDouble column;
    column.model = std::make_shared<EditModel>();
    view->setAdjustmentUIController(&column);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const QString name = QStringLiteral("Geometry Changed Notification");
    NSWindow other;
    tone->setExposure(0.4);
    tone->setApplied(true);
    const int before = view->renderRequestCount();
    center.postNotificationName(name, static_cast<const void*>(&other));
    center.postNotificationName(name, &column.cropPanel); // a crop panel of another edit model
    dispatch_main_queue_drain(); // the end of the turn, where a render would be sent
    EXPECT_FALSE(view->geometryChangedImageNotValid());
    EXPECT_EQ(view->renderRequestCount(), before);

    column.model = model;
    // The render queue held meanwhile: the drain runs until the main queue is empty, and a
    // render finishing on its worker within it would already have cleared the flag.
    const NSOperationQueuePtr queue = view->renderer()->renderQueue();
    ASSERT_TRUE(queue);
    queue->setSuspended(true);
    center.postNotificationName(name, &column.cropPanel);
    dispatch_main_queue_drain();
    EXPECT_EQ(view->geometryChangedImageNotValid(), !metal()) << "until the render is back";
    EXPECT_EQ(view->renderRequestCount(), before + 1);
    queue->setSuspended(false);
    settle();
    EXPECT_FALSE(view->geometryChangedImageNotValid()) << "cleared by the render, on the main thread";
    center.postNotificationName(name, static_cast<const void*>(window));
    dispatch_main_queue_drain();
    EXPECT_FALSE(view->geometryChangedImageNotValid()) << "nothing changed since the last render";
    view->setAdjustmentUIController(nullptr);
}

TEST_P(ImageViewRenderingTest, ClippedPixelsAreMarkedUnlessTheDepthMapShows)
{
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    settle();
    EXPECT_EQ(view->image(), view->renderer()->lastImageRendered());
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    controller.hotPixels = true;
    for (const auto& [mode, marked] : {std::pair{1, true}, std::pair{6, false}}) {
        controller.multichannelMode = mode;
        const int before = view->renderRequestCount();
        center.postNotificationName(QStringLiteral("Overlays Changed Notification"), static_cast<const void*>(window));
        settle();
        EXPECT_EQ(view->renderRequestCount(), before + 1) << "a forced render";
        EXPECT_TRUE(view->renderer()->hotPixelsEnabled());
        EXPECT_EQ(view->image() != view->renderer()->lastImageRendered(), marked) << "mode " << mode;
    }
}

TEST_P(ImageViewRenderingTest, ExtensionAnnouncesTheRendererLaterAndTakesTheKeys)
{
    gRunningInExtension = true;
    QElapsedTimer clock;
    clock.start();
    qint64 setUpAt = -1, announcedAt = -1;
    eachTurn = [&] {
        if (setUpAt < 0 && view->setupRenderer())
            setUpAt = clock.elapsed();
    };
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Renderer Allocated Notification"), nullptr, nullptr,
        [&](const NSNotification&) { announcedAt = clock.elapsed(); });
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    ASSERT_GE(setUpAt, 0);
    EXPECT_GE(announcedAt - setUpAt, 350) << "0.4 s after set-up";
    EXPECT_EQ(notifications.value(1), QStringLiteral("Renderer Allocated Notification"));
    EXPECT_EQ(window->firstResponder(), static_cast<NSResponder*>(view));
    gRunningInExtension = false;
}

TEST_P(ImageViewRenderingTest, DeferredLoadingWaitsForTheWindowToStayKey)
{
    view->setDeferredLoading(true);
    QElapsedTimer clock;
    qint64 setUpAt = -1;
    // The application announces its renderer as soon as it is set up.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Renderer Allocated Notification"), nullptr, nullptr,
        [&](const NSNotification&) { setUpAt = clock.elapsed(); });
    clock.start();
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    // Key, then 0.5 s, then still key 0.5 s later: the renderer is made.
    EXPECT_GE(setUpAt, 900) << "set up " << setUpAt << " ms after showing";
    EXPECT_EQ(initialImageDrawn, 1);
}

TEST_P(ImageViewRenderingTest, ViewerBrightnessGreysTheMetalBackground)
{
    if (!metal())
        GTEST_SKIP() << "the OpenGL surface has no background of its own";
    if (!open(QStringLiteral("raw/kodak-c330.kdc.raw")))
        GTEST_SKIP() << "fixture raw/kodak-c330.kdc.raw not present, or no first image";
    const int darkBand = qGray(frame().pixel(10, 200));
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults"));
    shared.setDouble(0.5, QStringLiteral("viewerBrightness"));
    ASSERT_TRUE(waitFor([this] { return std::abs(view->metalLayer()->backgroundValue() - 0.5) < 1e-6; }, 3000));
    settle();
    // The 4:3 photo leaves bands left and right: they show the background.
    const int greyBand = qGray(frame().pixel(10, 200));
    EXPECT_GT(greyBand, darkBand + 60) << darkBand << " → " << greyBand;
    EXPECT_NEAR(qGray(frame().pixel(590, 200)), greyBand, 2);
    shared.removeObjectForKey(QStringLiteral("viewerBrightness"));
}

TEST_P(ImageViewRenderingTest, UndecodableFileAlertsAndCancelsTheEdit)
{
    const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
    file.close();
    PanelColumnDouble column;
    view->setAdjustmentUIController(&column);
    model = std::make_shared<EditModel>(QUrl::fromLocalFile(path));
    view->setEditModel(model);
    window->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([this] { return window->attachedSheet() != nullptr; }, 10000)) << "the alert as a sheet";
    NSWindow* sheet = window->attachedSheet();
    QStringList texts;
    // The stand-in's controls carry no meta-object of their own: found as widgets.
    for (QWidget* child : sheet->findChildren<QWidget*>())
        if (const auto* field = dynamic_cast<const NSTextField*>(child))
            texts << field->stringValue();
    EXPECT_TRUE(texts.join('|').contains(QStringLiteral("Unsupported RAW Alert No Extended Support")))
        << texts.join('|').toStdString();
    EXPECT_FALSE(notifications.contains(QStringLiteral("Renderer Allocated Notification")));

    const void* cancelledBy = nullptr;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Cancel Edits Notification"), nullptr, nullptr,
        [&](const NSNotification& n) { cancelledBy = n.object; });
    NSButton* ok = nullptr;
    for (QWidget* child : sheet->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<NSButton*>(child); button && button->title() == QStringLiteral("OK"))
            ok = button;
    ASSERT_TRUE(ok) << "an OK button";
    QTest::keyClick(sheet, Qt::Key_Return); // the default button
    ASSERT_TRUE(waitFor([&] { return cancelledBy != nullptr; }, 5000));
    EXPECT_EQ(cancelledBy, column.notificationObject());
    EXPECT_FALSE(notifications.contains(QStringLiteral("Renderer Allocated Notification")));
    EXPECT_EQ(view->renderRequestCount(), 0);
    view->setAdjustmentUIController(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, ImageViewRenderingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Metal") : std::string("OpenGL");
                         });

} // namespace
