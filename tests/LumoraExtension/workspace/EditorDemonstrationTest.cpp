// The whole editor as a person meets it: the editing view controller from its interface
// file in a window, a real camera file opened through its file edit document, the first
// image fitted and labelled, the zoom buttons clicked; on the OpenGL path and the stand-in
// Metal device.
#include "ImageViewTestSupport.h"
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/library/ThumbnailerCommon.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/render/MetalSupport.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/display/MTLDevice.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ReturningUser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTest>
#include <cmath>

namespace {

// Each test runs twice, with the parameter false for OpenGL and true for Metal. open() puts a
// private copy of a picture on disk, turns it into a content-editing input, builds the window and
// controller, and starts the edit while observers append every watched name to m_notifications.
// The tests wait with pump() for a particular name or state, call settle() so that rendering comes
// to rest, and only then read the view, its labels and its pixels. The order and count of the
// recorded names serve as evidence of how loading went. SetUp and TearDown switch process-wide
// state, so a test leaves the switches set for the next one.
const QStringList kWatched{QStringLiteral("RAW Properties Loaded Notification"),
                           QStringLiteral("Renderer Allocated Notification"),
                           QStringLiteral("New Rendered Image For Viewer"),
                           QStringLiteral("Initial Image Drawn Notification"),
                           QStringLiteral("Zoom Factor Changed"),
                           QStringLiteral("Cancel Edits Notification")};

// The tests' waits on a condition share this one limit. Callers that cannot go on without the
// condition assert the result; settle() ignores it, so a view that never comes to rest shows up in
// the checks that follow.
bool pump(const std::function<bool()>& done)
{
    return lumora::workspace_test::waitFor(done, 30);
}

// Every text shown in a window (an alert's message among them).
QStringList textsIn(QWidget* window)
{
    QStringList texts;
    // findChildren descends through all levels, so fields nested in stack or content views are
    // found, hidden ones too. The cast drops widgets that are not text fields.
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (auto* field = dynamic_cast<NSTextField*>(widget))
            texts << field->stringValue();
    return texts;
}

// The parameter chooses the drawing path. Each test gets a fresh instance, so the notification
// list starts empty, while the switches touched in SetUp are global and have to be put back.
class EditorDemonstration : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip returns from SetUp at once, so neither check has changed any global state yet.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the editor needs X11 (run under xvfb-run)";
        if (!GetParam()) {
            // Only creation is tried; the context is never made current and is gone before the
            // editor makes its own. The Metal run does not need it.
            QOpenGLContext probe;
            if (!probe.create())
                GTEST_SKIP() << "no OpenGL context can be made here";
        }
        m_savedSwitch = gRunningInExtension;
        // A user who has taken the tour and read this version's notes: otherwise the second
        // editor of the process opens with the What's New sheet, which takes every click.
        lumora::test::rememberTourAndNotesSeen(NSUserDefaults::standardUserDefaults());
        // Both switches take the parameter, so the OpenGL run turns Metal off explicitly instead
        // of relying on what an earlier test left. The device is set before the usage that depends
        // on it, and TearDown undoes them in the opposite order.
        MTLSetStandInDeviceEnabled(GetParam());
        MetalSupport::sharedMetalSupport().setMetalUsage(GetParam());
        // A new library object for each test, so nothing held by an earlier test's library is
        // carried over.
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    }
    void TearDown() override
    {
        // The observer blocks capture this fixture and the default centre outlives it. A token
        // left behind would let a later notification call into a destroyed object.
        for (const auto& token : m_observers)
            NSNotificationCenter::defaultCenter().removeObserver(token);
        // The controller goes first, while the window that holds its view still exists.
        m_controller.reset();
        m_window.reset();
        gRunningInExtension = m_savedSwitch;
        MetalSupport::sharedMetalSupport().setMetalUsage(false);
        MTLSetStandInDeviceEnabled(false);
    }

    // A copy of the fixture (or of `bytes`), dressed as a file asset, opened through its edit
    // document, in an editor of its own window.
    bool open(const QString& fixture, bool extension, const QByteArray& bytes = QByteArray())
    {
        // With bytes empty the named fixture is copied; otherwise the bytes are written and the
        // fixture argument only supplies a file name. False means the editor could not be brought
        // up, and the caller has to stop there.
        const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("editor-photos"));
        QDir().mkpath(folder);
        // The folder part of the fixture is dropped and the path's name put in front:
        // "jpeg/sony-a6000.jpg" becomes "metal-sony-a6000.jpg" or "gl-sony-a6000.jpg", so the two
        // runs never share a file.
        m_path = QDir(folder).filePath(QStringLiteral("%1-%2").arg(GetParam() ? "metal" : "gl", QFileInfo(fixture).fileName()));
        // QFile::copy refuses to overwrite, so a copy left by an earlier test would make the next
        // open() fail.
        QFile::remove(m_path);
        if (bytes.isEmpty()) {
            const QString source = lumora::test::fixturePath(fixture);
            if (source.isEmpty() || !QFile::copy(source, m_path))
                return false;
        } else {
            // The file is closed at the end of this block, which flushes the bytes before anything
            // below reads them.
            QFile file(m_path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return false;
        }
        // QFile::copy carries the permissions over, so a read-only fixture would give a read-only
        // copy.
        QFile(m_path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        m_asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(m_path));
        std::shared_ptr<PHContentEditingInput> input;
        if (bytes.isEmpty()) {
            const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(m_asset, true, false);
            if (!document) {
                ADD_FAILURE() << "no edit document for " << m_path.toStdString();
                return false;
            }
            // The handler writes into a local that is tested just below with no wait in between,
            // so the answer has to arrive before this call returns. A later one counts as no
            // input.
            document->contentEditingInputWithRAWPlusJPEGOverride(
                false, false, nullptr,
                [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
                    const NSError&) { input = in; });
        } else {
            // The document refuses a file it cannot decode; its input for one is this.
            input = EditDocument::contentEditingInputForAdjustmentData(QByteArray(), QUrl::fromLocalFile(m_path));
        }
        if (!input) {
            ADD_FAILURE() << "no content-editing input";
            return false;
        }

        // Set before the controller is made, so that whatever reads the switch while the interface
        // loads already sees the right mode.
        gRunningInExtension = extension;
        m_window = std::make_unique<NSWindow>(NSMakeRect(80, 80, 1280, 800));
        m_window->setTitle(QStringLiteral("Lumora editor"));
        m_controller = PhotoEditingViewController::makeFromInterfaceFile();
        // Only the application mode hands over the asset; in extension mode the editor has nothing
        // but the content-editing input.
        if (!extension)
            m_controller->setAsset(m_asset);
        m_window->setContentView(m_controller->view());
        // Registered before the edit starts, or the early loading notifications would be missed.
        // No sender is given, so a name is recorded whoever posts it, and `name` is captured by
        // value because the loop variable changes.
        for (const QString& name : kWatched)
            m_observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this, name](const NSNotification&) { m_notifications.append(name); }));
        // Asked before the start, in the order in which a photo editing extension is called by its
        // host. The answer is not used here.
        m_controller->canHandleAdjustmentData(input->adjustmentData());
        m_controller->startContentEditingWithInput(input, nullptr);
        // The two modes tell the controller by different calls that its view is in place.
        if (extension)
            m_controller->viewWillAppear();
        else
            m_controller->viewInstalledInWindow();
        m_window->makeKeyAndOrderFront(nullptr);
        // Grabs and clicks need a window that is really on screen. The wait gives up after Qt's
        // default timeout, and open() then returns false.
        return QTest::qWaitForWindowExposed(m_window.get());
    }

    // This and view() dereference without a check, so they may be used only after open() has
    // succeeded and before the controller is reset.
    EditController& edit() const { return *m_controller->editController(); }
    ImageView2& view() const { return *m_controller->imageView(); }
    void settle()
    {
        // Both flags are needed: a render that has finished may leave another one waiting, and the
        // view is at rest only when neither is set.
        pump([this] { return !view().renderInFlight() && !view().renderPending(); });
        // Runs the event loop for a fixed quarter of a second, so work that was put off and has
        // not yet raised either flag gets its turn.
        QTest::qWait(250);
        // The redisplay after a render may come later under load, and a Metal frame reaches
        // the screen after it is drawn: the pixels grabbed are the last render's.
        pump([this] { return drawnAndOnScreen(view()); });
        QCoreApplication::processEvents();
    }
    // A failed assertion here leaves only this helper. The test is marked as failed but runs on
    // with the button not clicked, so later checks may fail as a consequence.
    void click(NSButton* button)
    {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isEnabled());
        clickWidget(button);
        settle();
    }
    // Zero decimals, so the label is compared as a rounded whole percentage: a scale of 0.2134
    // gives "21%", and 1.0 gives "100%".
    QString expectedLabel() const { return QString::asprintf("%.f%%", view().scale() * 100.0); }
    QString shotName(const char* what) const
    {
        // The drawing path is part of the name so that the two runs keep separate pictures, such
        // as "editor-sony-gl.png" and "editor-sony-metal.png".
        return QStringLiteral("editor-%1-%2.png").arg(QLatin1String(what), GetParam() ? "metal" : "gl");
    }

    // Needs an initial value because TearDown also runs after a skip in SetUp, which happens
    // before the global is read into it.
    bool m_savedSwitch = true;
    QString m_path;
    std::shared_ptr<PHAsset> m_asset;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
    QList<NSObserverToken> m_observers;
    // Names in order of arrival, repeats included; the tests rely on both the positions and the
    // counts.
    QStringList m_notifications;
};

} // namespace

TEST_P(EditorDemonstration, CameraFilesOpenFittedAndZoomByTheButtons)
{
    // One photo goes through the extension mode and the other through the application mode, so
    // both ways of starting the editor are covered.
    const struct {
        const char* fixture;
        bool extension;
        const char* shot;
    } photos[] = {{"jpeg/sony-a6000.jpg", true, "sony"}, {"raw/kodak-c330.kdc.raw", false, "kodak"}};
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.fixture);
        // A skip leaves the whole test, not just this turn of the loop.
        if (lumora::test::fixturePath(QString::fromUtf8(photo.fixture)).isEmpty())
            GTEST_SKIP() << "fixture " << photo.fixture << " not present";
        // Positions and counts below are for one photo, so the previous one's names must go before
        // the new editor starts.
        m_notifications.clear();
        ASSERT_TRUE(open(QString::fromUtf8(photo.fixture), photo.extension));
        ASSERT_TRUE(pump([this] { return m_notifications.contains(QStringLiteral("Initial Image Drawn Notification")); }))
            << qPrintable(m_notifications.join(QStringLiteral(", ")));
        settle();

        // The renderer's notifications come before the first image, which is drawn once.
        const qsizetype allocated = m_notifications.indexOf(QStringLiteral("Renderer Allocated Notification"));
        // indexOf gives -1 for a name that never came. Requiring at least 1 proves that the name
        // arrived and also makes the look at the entry before it valid.
        ASSERT_GE(allocated, 1);
        EXPECT_EQ(m_notifications.at(allocated - 1), QStringLiteral("RAW Properties Loaded Notification"));
        // A missing render notification fails here as well, since its index of -1 is below any
        // valid position.
        EXPECT_LT(allocated, m_notifications.indexOf(QStringLiteral("New Rendered Image For Viewer")));
        EXPECT_LT(m_notifications.indexOf(QStringLiteral("New Rendered Image For Viewer")),
                  m_notifications.indexOf(QStringLiteral("Initial Image Drawn Notification")));
        EXPECT_EQ(m_notifications.count(QStringLiteral("Initial Image Drawn Notification")), 1);
        EXPECT_FALSE(m_notifications.contains(QStringLiteral("Cancel Edits Notification")));

        // Shown, fitted, labelled; the loading view gone.
        EXPECT_TRUE(edit().alreadyReceivedRenderNotification());
        EXPECT_FALSE(view().isHidden());
        EXPECT_FLOAT_EQ(m_controller->view()->layer()->opacity(), 1.0f);
        EXPECT_TRUE(edit().loadingView->isHidden());
        EXPECT_TRUE(view().zoomToFit());
        // Fitting is checked twice: the flag says the mode is on, and this says the scale really
        // is the one computed for the present view size.
        EXPECT_NEAR(view().scale(), view()._zoomToFitScaleFactor(), 1e-9);
        EXPECT_LT(view().scale(), 1.0);
        EXPECT_EQ(edit().zoomFactorLabel->stringValue(), expectedLabel());
        // The button for the state the view is already in is disabled; the same pattern is checked
        // for actual size after the click.
        EXPECT_FALSE(edit().zoomToFitButton->isEnabled());
        EXPECT_TRUE(edit().zoomActualSizeButton->isEnabled());
        EXPECT_TRUE(edit().zoomInButton->isEnabled());
        saveScreenshot(m_window->grab().toImage(), shotName(photo.shot));

        // Actual size by its button, a step in, and back to fit.
        click(edit().zoomActualSizeButton);
        EXPECT_DOUBLE_EQ(view().scale(), 1.0);
        EXPECT_EQ(edit().zoomFactorLabel->stringValue(), QStringLiteral("100%"));
        EXPECT_FALSE(edit().zoomActualSizeButton->isEnabled());
        EXPECT_TRUE(edit().zoomToFitButton->isEnabled());
        click(edit().zoomInButton);
        // The size of the step is left open. Only the direction is checked, and that the label
        // follows whatever scale came out.
        EXPECT_GT(view().scale(), 1.0);
        EXPECT_EQ(edit().zoomFactorLabel->stringValue(), expectedLabel());
        saveScreenshot(m_window->grab().toImage(), shotName(photo.shot).replace(QStringLiteral(".png"), QStringLiteral("-zoomed.png")));
        click(edit().zoomToFitButton);
        EXPECT_TRUE(view().zoomToFit());
        EXPECT_EQ(edit().zoomFactorLabel->stringValue(), expectedLabel());
        // Zooming renders again but must not count as another first image.
        EXPECT_EQ(m_notifications.count(QStringLiteral("Initial Image Drawn Notification")), 1);

        // A geometry change from another editor's column leaves this one alone; its own
        // column's re-renders it.
        const EditModelPtr model = edit().editModel();
        auto tone = std::make_shared<ToneAdjustment>();
        tone->setApplied(true);
        tone->setExposure(0.5);
        // The list is copied and extended, so adjustments already in the model stay. No
        // notification is posted at this point.
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
        AdjustmentUIController otherColumn;
        // The other column gets a model of its own for the very same file, so a matching path
        // alone must not be enough for this editor to react.
        otherColumn.setEditModel(std::make_shared<EditModel>(QUrl::fromLocalFile(m_path)));
        // Taken after the model was changed and the view has settled, so any rise comes from the
        // notifications below.
        const int before = view().renderRequestCount();
        NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChangedNotification, &otherColumn);
        // Settling before the comparison gives a render started by mistake the time to show up in
        // the count.
        settle();
        EXPECT_EQ(view().renderRequestCount(), before);
        NSNotificationCenter::defaultCenter().postNotificationName(kGeometryChangedNotification,
                                                                   m_controller->adjustmentUIController());
        settle();
        EXPECT_GT(view().renderRequestCount(), before);

        // Thumbnails of the edit through the view's renderer, delivered on the main queue.
        bool thumbnailed = false;
        ThumbnailSet thumbnails;
        edit().updateThumbnailsWithMaxSize(1024, [&](bool ok, const ThumbnailSet& set) {
            EXPECT_TRUE(isMainThread());
            // Only a successful answer ends the wait below; a failed one leaves the flag false and
            // the wait runs out.
            thumbnailed = ok;
            thumbnails = set;
        });
        ASSERT_TRUE(pump([&] { return thumbnailed; }));
        EXPECT_EQ(QStringList(thumbnails.keys()).count(), 3);
        ASSERT_TRUE(thumbnails.value(QStringLiteral("1024")));
        // The size limits the longer side, so taking the larger of width and height works for
        // landscape and portrait alike.
        EXPECT_EQ(std::max(CGImageGetWidth(thumbnails.value(QStringLiteral("1024"))),
                           CGImageGetHeight(thumbnails.value(QStringLiteral("1024")))),
                  1024u);

        // The same release as in TearDown, done here so that the next photo gets a new editor and
        // no old observer records its names a second time. Clearing the list keeps TearDown from
        // removing the tokens again.
        for (const auto& token : m_observers)
            NSNotificationCenter::defaultCenter().removeObserver(token);
        m_observers.clear();
        m_controller.reset();
        m_window.reset();
    }
}

TEST_P(EditorDemonstration, AnUndecodableFileAlertsAndCancelsTheEdit)
{
    ASSERT_TRUE(open(QStringLiteral("broken.jpg"), true, QByteArray("\xff\xd8\xff\xe0 this is no picture at all", 32)));
    // The alert is raised while the edit is loading, so it has to be waited for. If it never
    // comes, the recorded names show how far the loading got.
    ASSERT_TRUE(pump([this] { return m_window->attachedSheet() != nullptr; }))
        << qPrintable(m_notifications.join(QStringLiteral(", ")));
    NSWindow* sheet = m_window->attachedSheet();
    // The expected text is looked up by the same key through the localisation, so the check does
    // not depend on the language of the run.
    EXPECT_TRUE(textsIn(sheet).contains(localizedString(QStringLiteral("Unsupported RAW Alert No Extended Support"))))
        << qPrintable(textsIn(sheet).join(QStringLiteral(" | ")));
    saveScreenshot(sheet->grab().toImage(), shotName("undecodable-alert"));
    // The sheet is ended from code instead of by a click on its button; the cancellation is then
    // expected to follow from that answer.
    m_window->endSheet(sheet, 1000);
    ASSERT_TRUE(pump([this] { return m_notifications.contains(QStringLiteral("Cancel Edits Notification")); }));
    // Checked after the cancellation has arrived, so these absences cover the edit from start to
    // end.
    EXPECT_FALSE(m_notifications.contains(QStringLiteral("Renderer Allocated Notification")));
    EXPECT_FALSE(m_notifications.contains(QStringLiteral("Initial Image Drawn Notification")));

    // Writing it fails with the writer's error; nothing appears.
    const QString target = QDir(lumora::test::testHome()).filePath(QStringLiteral("never-written.jpg"));
    const auto result = lumora::workspace_test::writeAndWait(edit(), QUrl::fromLocalFile(target));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.code(), 102);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_P(EditorDemonstration, TheOriginalDeletedWhileOpenNeverCrashesTheEditor)
{
    if (lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")).isEmpty())
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present";
    ASSERT_TRUE(open(QStringLiteral("jpeg/sony-a6000.jpg"), false));
    ASSERT_TRUE(pump([this] { return m_notifications.contains(QStringLiteral("Initial Image Drawn Notification")); }));
    settle();
    // This is the private copy made by open(), so the fixture itself stays for the other tests.
    ASSERT_TRUE(QFile::remove(m_path));
    // Asks for a new scale once the file is gone, so the view has to cope without the original on
    // disk.
    click(edit().zoomActualSizeButton);
    EXPECT_DOUBLE_EQ(view().scale(), 1.0);
    // The write either renders from what the editor holds or fails cleanly: one answer, an
    // error with any failure, and never a partial file.
    const QString target = QDir(lumora::test::testHome()).filePath(QStringLiteral("after-deletion.jpg"));
    const auto result = lumora::workspace_test::writeAndWait(edit(), QUrl::fromLocalFile(target));
    // Being answered is separate from succeeding: without this, a write that never reports back
    // would look like a failed one.
    ASSERT_TRUE(result.done);
    if (result.success) {
        EXPECT_TRUE(result.error.isNull());
        // Decoding the file as JPEG checks its content; its mere existence would not show that a
        // picture was written.
        EXPECT_FALSE(QImage(target, "JPEG").isNull());
    } else {
        EXPECT_FALSE(result.error.isNull());
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_P(EditorDemonstration, HoldingMShowsTheOriginalsPixelsUntilItIsReleased)
{
    // A flat mid-grey photo, so that any part of the shown image tells edit from original.
    QImage grey(320, 240, QImage::Format_RGB32);
    // PNG keeps the flat colour exactly, so no compression pattern can disturb the single pixel
    // that is compared later.
    grey.fill(qRgb(90, 90, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(grey.save(&buffer, "PNG"));
    ASSERT_TRUE(open(QStringLiteral("grey.png"), false, png));
    ASSERT_TRUE(pump([this] { return m_notifications.contains(QStringLiteral("Initial Image Drawn Notification")); }))
        << qPrintable(m_notifications.join(QStringLiteral(", ")));
    settle();
    const auto centre = [this] {
        // Each path is read where it draws: the Metal layer's widget is grabbed, the OpenGL layer
        // gives its framebuffer. The middle pixel is used, (320, 240) in a 640 by 480 grab, and -1
        // stands for no image because no grey level can be negative.
        const QImage shown = GetParam() ? view().metalLayer()->contentWidget()->grab().toImage()
                                        : view().openGLLayer()->grabFramebuffer();
        return shown.isNull() ? -1 : qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
    };
    // Measured on screen instead of assumed to be 90, so later comparisons hold even if the
    // display path shifts the level.
    const int original = centre();

    // Brighter by one and a half stops, as the exposure slider leaves the edit's tone.
    const EditModelPtr model = edit().editModel();
    std::shared_ptr<ToneAdjustment> tone;
    // Keeps the first tone adjustment and ignores later ones. An existing one is changed in place;
    // a new one is added only when the model has none.
    for (const AdjustmentPtr& adjustment : model->adjustments())
        if (!tone)
            tone = std::dynamic_pointer_cast<ToneAdjustment>(adjustment);
    if (!tone) {
        tone = std::make_shared<ToneAdjustment>();
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
    }
    tone->setApplied(true);
    tone->setExposure(1.5);
    // The tone was changed through its shared pointer, so the test posts the change itself before
    // waiting for the new render.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Adjustments Changed Notification"),
                                                               m_window.get());
    settle();
    const int edited = centre();
    // An original of 90 needs an edit above 130. With the two levels that far apart, the tolerance
    // of 3 used below cannot mistake one for the other.
    ASSERT_GT(edited, original + 40) << "the edit does not show";

    // Keys reach the image view first, as in the editor, and go up to the editor's root.
    m_window->makeFirstResponder(&view());
    // A press with no release, so the key counts as held until the release further down.
    QTest::keyPress(&view(), Qt::Key_M);
    ASSERT_TRUE(pump([this] { return view().showOriginal(); }));
    settle();
    EXPECT_NEAR(centre(), original, 3);
    saveScreenshot(m_window->grab().toImage(), shotName("original-held"));
    QTest::keyRelease(&view(), Qt::Key_M);
    ASSERT_TRUE(pump([this] { return !view().showOriginal(); }));
    settle();
    // Back to the edited level, which shows that holding the key changed only what is displayed
    // and not the edit.
    EXPECT_NEAR(centre(), edited, 3);
}

// The generator turns the parameter into a readable ending, so a test is listed as ".../OpenGL" or
// ".../Metal" instead of by index.
INSTANTIATE_TEST_SUITE_P(Paths, EditorDemonstration, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Metal" : "OpenGL"; });
