// The editing view controller and its edit controller, made from their interface file as
// every host makes them: adjustment data in and out, both hosts' branches, the zoom label
// and tool enabling, and the extension's finish against a stand-in photo library.
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/foundation/OVMetrics.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <mutex>

using namespace lumora::workspace_test;

namespace {

/// The stored edit equals the live one. Decoding raises an auto-enhance adjustment's highlights
/// to at least 0.5 (and lowers its shadows to at most 0.5), so a fresh one compares after its
/// own round trip.
::testing::AssertionResult sameEdit(const EditModelPtr& stored, const EditModelPtr& live)
{
    // Checked first because both models are dereferenced below; a missing one becomes a readable
    // failure.
    if (!stored || !live)
        return ::testing::AssertionFailure() << "a model is missing";
    const QList<AdjustmentPtr> a = stored->adjustments(), b = live->adjustments();
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " against " << b.size() << " adjustments";
    // Adjustments are compared by position, so the same ones in another order count as different.
    // The sizes already match here, so indexing b is within range.
    for (qsizetype i = 0; i < a.size(); ++i) {
        AdjustmentPtr expected = b[i];
        if (expected && expected->className() == QLatin1String("AutoEnhanceAdjustment"))
            expected = NSKeyedUnarchiver::unarchivedObjectOfClass<Adjustment>(
                NSKeyedArchiver::archivedDataWithRootObject(expected, true, nullptr), nullptr);
        if (!NSObject::isEqual(a[i].get(), expected.get()))
            return ::testing::AssertionFailure() << "adjustment " << i << " differs: "
                                                 << (a[i] ? a[i]->description().toStdString() : "none");
    }
    return ::testing::AssertionSuccess();
}


// Builds the input a host would hand to the editor: an image file plus the adjustment data stored
// with it. Null data stands for a photo without a stored edit.
PHContentEditingInputPtr inputFor(const QString& path, const PHAdjustmentDataPtr& data = nullptr)
{
    auto input = std::make_shared<PHContentEditingInput>();
    input->setMediaType(PHAssetMediaTypeImage);
    input->setFullSizeImageURL(QUrl::fromLocalFile(path));
    input->setAdjustmentData(data);
    return input;
}

// The one-byte default payload suits calls that care only about the version. It is no valid
// archive, so a test that wants the edit restored has to pass real data.
PHAdjustmentDataPtr ourData(const QString& version, const QByteArray& data = QByteArray("x"))
{
    return std::make_shared<PHAdjustmentData>(QStringLiteral("com.orvane.lumora"), version, data);
}

// An editor in a window, as the extension's host shows it.
struct Editor {
    // The window is declared before the controller so that it exists when the constructor puts the
    // controller's view into it.
    std::unique_ptr<NSWindow> window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1280, 800));
    std::unique_ptr<PhotoEditingViewController> controller = PhotoEditingViewController::makeFromInterfaceFile();

    Editor()
    {
        window->setContentView(controller->view());
    }
    EditController& edit() const { return *controller->editController(); }
    ~Editor()
    {
        // The controller goes while its window still exists, so its teardown never meets a window
        // that is already gone.
        controller.reset();
        window.reset();
    }
};

// Keeps the requested addresses in a list and makes no network call. The lock guards the list
// because pings pass through the metrics' own queue while the test reads from its own thread;
// taken() returns a copy for the same reason.
class RecordingTransport : public OVMetricsTransport {
public:
    void fetch(const QUrl& url, int) override
    {
        std::lock_guard<std::mutex> guard(lock);
        urls.append(url.toString());
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        return urls;
    }
    std::mutex lock;
    QStringList urls;
};

// An adjustment the archiver cannot write: its coding fails on purpose.
class UnarchivableAdjustment : public ToneAdjustment {
public:
    QString className() const override { return QStringLiteral("UnarchivableAdjustment"); }
    // Writes nothing and only marks the coder as failed, so any archive that includes this
    // adjustment fails as a whole. It derives from ToneAdjustment so that it can sit in a model's
    // adjustment list like a real one.
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.failWithError(NSError(QStringLiteral("test"), 1));
    }
};

// Gives each test its own temporary folder for photos, which QTemporaryDir deletes together with
// the fixture.
class EditingViewController : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QTemporaryDir m_folder;
};

} // namespace

// The identifier must match and the version's leading number must be at least 1 and below 8. Text
// after that number is ignored: "7abc" counts as 7 and "1.9.3" as 1.9, while "8abc" is still 8 and
// refused. "0.9" and "7.99" probe the two edges, and text without a number, "nan", "inf" and the
// huge "1e40" are refused too.
TEST_F(EditingViewController, AcceptsItsOwnFormatVersionsOneToSeven)
{
    auto controller = PhotoEditingViewController::makeFromInterfaceFile();
    const struct {
        const char* identifier;
        const char* version;
        bool accepted;
    } cases[] = {
        {"com.orvane.lumora", "7", true},   {"com.orvane.lumora", "1", true},  {"com.orvane.lumora", "1.9", true},
        {"com.orvane.lumora", "7.99", true}, {"com.orvane.lumora", "8", false}, {"com.orvane.lumora", "0", false},
        {"com.orvane.lumora", "0.9", false}, {"com.orvane.lumora", "-0.5", false}, {"com.orvane.lumora", "nan", false},
        {"com.orvane.lumora", "inf", false}, {"com.orvane.lumora", "1e40", false}, {"com.orvane.lumora", "", false},
        {"com.orvane.lumora", "seven", false}, {"com.other.editor", "7", false},
        {"com.orvane.lumora", "7abc", true},  {"com.orvane.lumora", "1.9.3", true}, {"com.orvane.lumora", "8abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.identifier);
        auto data = std::make_shared<PHAdjustmentData>(QString::fromUtf8(c.identifier), QString::fromUtf8(c.version), QByteArray("x"));
        EXPECT_EQ(controller->canHandleAdjustmentData(data), c.accepted);
        // The controller remembers the identifier and version of refused data as well as accepted
        // data. Starting an edit later depends on this, since a newer version leads to an alert
        // and a foreign identifier does not.
        EXPECT_EQ(controller->adjustmentData_FormatIdentifier(), QString::fromUtf8(c.identifier));
        EXPECT_EQ(controller->adjustmentData_FormatVersion(), QString::fromUtf8(c.version));
    }
    // Null data is refused and also clears the identifier left over from the last row of the
    // table.
    EXPECT_FALSE(controller->canHandleAdjustmentData(nullptr));
    EXPECT_TRUE(controller->adjustmentData_FormatIdentifier().isNull());
    EXPECT_EQ(PhotoEditingViewController::_currentFormatVersion(), QStringLiteral("7"));
}

TEST_F(EditingViewController, StartsFromTheDataOrFromAFreshModel)
{
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("start.jpg"));
    ASSERT_FALSE(photo.isEmpty());
    // The model is given a URL that differs from the photo on purpose. When the URL check in the
    // loop passes for the restored case, the editor must have pointed the decoded model at the
    // input's photo.
    auto edited = std::make_shared<EditModel>(QUrl::fromLocalFile(QStringLiteral("/elsewhere/old.jpg")));
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.7);
    // The tone is appended to the adjustments a new model already has, so the archive holds the
    // full set and not the tone alone.
    edited->setAdjustments(QList<AdjustmentPtr>(edited->adjustments()) << tone);
    const QByteArray archive = Utilities::archivedDataWithRootObject(edited, true, nullptr);
    ASSERT_FALSE(archive.isEmpty());

    // The first three rows have to end in a fresh model for different reasons: nothing stored, an
    // empty payload, and a payload that fails to decode. Only the last row brings an edit back.
    const struct {
        const char* name;
        PHAdjustmentDataPtr data;
        bool restored;
    } cases[] = {
        {"no data", nullptr, false},
        {"empty data", ourData(QStringLiteral("7"), QByteArray()), false},
        {"data that does not decode", ourData(QStringLiteral("7"), QByteArray("bplist00 broken")), false},
        {"the program's data", ourData(QStringLiteral("7"), archive), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Editor editor;
        // Repeats the order a host uses, asking about the data before starting with it. The answer
        // is not needed here, but the call lets the controller note the identifier and version.
        editor.controller->canHandleAdjustmentData(c.data);
        editor.controller->startContentEditingWithInput(inputFor(photo, c.data), nullptr);
        const EditModelPtr model = editor.edit().editModel();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->originalURL(), QUrl::fromLocalFile(photo));
        // A camera preset may be applied only to a fresh model; on a restored edit it would change
        // what the user had stored.
        EXPECT_EQ(editor.controller->adjustmentUIController()->applyCameraPresetIfAny(), !c.restored);
        EXPECT_EQ(editor.controller->adjustedOnEntry(), c.restored);
        EXPECT_EQ(editor.controller->imageView()->editModel(), model);
        EXPECT_EQ(editor.controller->adjustmentUIController()->editModel(), model);
        ASSERT_TRUE(editor.controller->editModelOnEntry());
        // The model on entry must be equal to the live one yet a separate object. If both were the
        // same object, later edits would change the two together and a comparison could never show
        // a difference.
        EXPECT_TRUE(editor.controller->editModelOnEntry()->isEqual(model.get()));
        EXPECT_NE(editor.controller->editModelOnEntry(), model);
        EXPECT_EQ(editor.controller->currentEditModelOriginalLastPathComponent(), QStringLiteral("start.jpg"));
        if (c.restored) {
            ASSERT_TRUE(model->firstToneAdjustment());
            EXPECT_TRUE(model->firstToneAdjustment()->applied());
        }
        // A changed model counts as changed only once the edit registered undo steps.
        model->rotate(90);
        EXPECT_FALSE(editor.controller->adjustmentsChanged());
        EXPECT_FALSE(editor.controller->shouldShowCancelConfirmation());
    }
}

TEST_F(EditingViewController, DataOfANewerVersionStartsFreshAndAlertsASecondLater)
{
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("newer.jpg"));
    // With the virtual clock, delayed work becomes due only when the test advances the time. The
    // one-second delay can so be checked to the millisecond without waiting for it.
    DispatchVirtualClock::install();
    {
        Editor editor;
        editor.window->makeKeyAndOrderFront(nullptr);
        const PHAdjustmentDataPtr data = ourData(QStringLiteral("8"), QByteArray("from a later program"));
        EXPECT_FALSE(editor.controller->canHandleAdjustmentData(data));
        // The host may start the editor with data the controller has just refused. The payload is
        // then left alone and the model stays at its defaults.
        editor.controller->startContentEditingWithInput(inputFor(photo, data), nullptr);
        ASSERT_TRUE(editor.edit().editModel());
        EXPECT_TRUE(editor.edit().editModel()->adjustmentsAtDefaults());
        dispatch_main_queue_drain();
        EXPECT_EQ(editor.window->attachedSheet(), nullptr);
        // Moves to 999,000,000 ns, one millisecond before the alert is due. The sheet must still
        // be missing after the queue is drained, which shows that the delay is a full second.
        DispatchVirtualClock::advance(std::int64_t(NSEC_PER_SEC) * 999 / 1000);
        dispatch_main_queue_drain();
        EXPECT_EQ(editor.window->attachedSheet(), nullptr);
        // Adds the last 1,000,000 ns, which makes exactly one second in total, so the drain that
        // follows must run the delayed alert.
        DispatchVirtualClock::advance(std::int64_t(NSEC_PER_SEC) / 1000);
        dispatch_main_queue_drain();
        EXPECT_NE(editor.window->attachedSheet(), nullptr);
        // Ends the sheet while its window and editor are still alive, since the editor is
        // destroyed at the end of this block.
        if (NSWindow* sheet = editor.window->attachedSheet())
            editor.window->endSheet(sheet, NSAlertFirstButtonReturn);
    }
    {
        // A foreign program's data is refused without an alert.
        Editor editor;
        // The version is 8 again, so only the foreign identifier can be what keeps the alert away.
        const auto foreign = std::make_shared<PHAdjustmentData>(QStringLiteral("com.other"), QStringLiteral("8"), QByteArray("x"));
        editor.controller->canHandleAdjustmentData(foreign);
        editor.controller->startContentEditingWithInput(inputFor(photo, foreign), nullptr);
        // Two seconds is twice the delay that raised the alert above, so an alert scheduled for
        // this editor would have shown by now.
        DispatchVirtualClock::advance(std::int64_t(NSEC_PER_SEC) * 2);
        dispatch_main_queue_drain();
        EXPECT_EQ(editor.window->attachedSheet(), nullptr);
    }
    // The clock is shared by the whole process, so it is removed once both editors are gone and
    // before another test runs.
    DispatchVirtualClock::uninstall();
}

TEST_F(EditingViewController, ExtensionAndApplicationTakeTheirOwnBranches)
{
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("branches.jpg"));
    auto transport = std::make_shared<RecordingTransport>();
    OVMetrics::sharedMetrics().setTransport(transport);
    OVMetrics::sharedMetrics().setBaseAddress(QStringLiteral("https://pings.invalid/"));
    const QStringList links = OVMetrics::sharedMetrics().linkTable();
    // The first appearance is remembered for the whole process. Without the reset, an earlier test
    // that showed an editor could have used up the pings expected at the end.
    PhotoEditingViewController::resetFirstAppearanceForTesting();
    // Brightness maps to a grey level out of 255: 0.25 gives 63.75, which rounds to the 64
    // expected for the background below.
    NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setFloat(0.25f, kViewerBrightnessKey);

    // The extension comes twice so that the second pass can show that the pings are not sent again
    // in the same process.
    for (const bool extension : {false, true, true}) {
        SCOPED_TRACE(extension ? "extension" : "application");
        // Has to be in place before the editor is made, because the editor picks its toolbars and
        // opacity by host while loading. As the earlier local it is also destroyed after the
        // editor, so the host stays the same for the editor's whole life.
        ExtensionSwitch host(extension);
        Editor editor;
        editor.window->makeKeyAndOrderFront(nullptr);
        PhotoEditingViewController& pevc = *editor.controller;
        EXPECT_EQ(pevc.extensionBottomToolbar->isVisible(), extension);
        EXPECT_EQ(pevc.appBottomToolbar->isVisible(), !extension);
        EXPECT_FALSE(pevc.pluginBottomToolbar->isVisible());
        EXPECT_EQ(!pevc.appBottomToolbar->isHidden(), !extension);
        EXPECT_TRUE(pevc.pluginBottomToolbar->isHidden());
        EXPECT_EQ(pevc.adjustmentUIController()->activeRevertToOriginalButton(),
                  extension ? pevc.extensionRevertToOriginalButton.data() : pevc.appRevertToOriginalButton.data());
        EXPECT_TRUE(pevc.extensionExportButton->isHidden());
        // The extension keeps its view transparent until the first image has been rendered, while
        // the application shows it from the start. The notification further down brings the
        // extension to full opacity.
        EXPECT_FLOAT_EQ(pevc.view()->layer()->opacity(), extension ? 0.0f : 1.0f);
        EXPECT_EQ(pevc.view()->layer()->backgroundColor(), QColor(64, 64, 64));
        // An index of -1 means that the menu has no item with that tag. Tags 5 and 6 must be
        // missing, while tag 4 is still found at index 4.
        EXPECT_EQ(pevc.exportFileFormatPopupButton->indexOfItemWithTag(5), -1);
        EXPECT_EQ(pevc.exportFileFormatPopupButton->indexOfItemWithTag(6), -1);
        EXPECT_EQ(pevc.exportFileFormatPopupButton->indexOfItemWithTag(4), 4);
        EXPECT_FALSE(pevc.imageView()->isHidden()) << "its drawing surface must come up";

        // Brightness changes repaint the extension only; the application's viewer paints its own.
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setFloat(0.5f, kViewerBrightnessKey);
        // A brightness of 0.5 gives 127.5, rounded to 128. The application keeps the 64 it was
        // loaded with.
        EXPECT_EQ(pevc.view()->layer()->backgroundColor(), extension ? QColor(128, 128, 128) : QColor(64, 64, 64));
        // Put back so that the next pass again starts from 0.25 and its first background check
        // sees 64.
        NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).setFloat(0.25f, kViewerBrightnessKey);

        pevc.viewWillAppear();
        pevc.viewWillAppear();
        EXPECT_EQ(editor.edit().loadingView->layer()->sublayers().size(), 1) << "one loading shape however often it appears";
        pevc.startContentEditingWithInput(inputFor(photo), nullptr);
        EXPECT_EQ(!editor.edit().startupImage->isHidden(), extension);

        // The first rendered image shows the editor (extension) or only the column (application).
        NSNotificationCenter::defaultCenter().postNotificationName(kNewRenderedImageForViewerNotification,
                                                                   editor.window.get());
        // From here on the loading state is over for both hosts: the startup image and the loading
        // view are hidden, and both the column and the whole view are opaque.
        EXPECT_TRUE(editor.edit().alreadyReceivedRenderNotification());
        EXPECT_FLOAT_EQ(pevc.adjustmentView()->layer()->opacity(), 1.0f);
        EXPECT_FLOAT_EQ(pevc.view()->layer()->opacity(), extension ? 1.0f : 1.0f);
        EXPECT_FALSE(pevc.imageView()->isHidden());
        EXPECT_TRUE(editor.edit().startupImage->isHidden());
        EXPECT_TRUE(editor.edit().loadingView->isHidden());
    }
    // The empty block runs behind the pings already queued, so when this call returns they have
    // reached the transport and the list can be read.
    dispatch_sync(OVMetrics::sharedMetrics().queue(), [] {});
    // Pings 23 and 21, once per process, and only in the extension.
    EXPECT_EQ(transport->taken(), (QStringList{links.value(23), links.value(21)}));
    // The metrics object is shared, so the address and the transport are cleared to keep later
    // tests from writing to this recorder.
    OVMetrics::sharedMetrics().setBaseAddress(QString());
    OVMetrics::sharedMetrics().setTransport(nullptr);
}

TEST_F(EditingViewController, ZoomLabelMenusAndCropToolEnabling)
{
    Editor editor;
    EditController& edit = editor.edit();
    editor.controller->startContentEditingWithInput(inputFor(writePhoto(m_folder.path(), QStringLiteral("crop.jpg"))), nullptr);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Posts what the viewer sends after a zoom, with the window as the notification's object. The
    // label has to follow only its own window, so the helper takes the window as a parameter.
    const auto zoomed = [&](double scale, const void* window) {
        center.postNotificationName(kZoomFactorChangedNotification, window, {{QStringLiteral("scale"), scale}});
    };
    zoomed(2.0, editor.window.get());
    EXPECT_EQ(edit.zoomFactorLabel->stringValue(), QStringLiteral("200%"));
    zoomed(1.0, editor.window.get());
    EXPECT_EQ(edit.zoomFactorLabel->stringValue(), QStringLiteral("100%"));
    // One third is 33.33 percent, and the label shows it as a whole number.
    zoomed(1.0 / 3.0, editor.window.get());
    EXPECT_EQ(edit.zoomFactorLabel->stringValue(), QStringLiteral("33%"));
    zoomed(0.5, editor.window.get());
    EXPECT_EQ(edit.zoomFactorLabel->stringValue(), QStringLiteral("50%"));
    NSWindow other;
    zoomed(2.0, &other);
    EXPECT_EQ(edit.zoomFactorLabel->stringValue(), QStringLiteral("50%")) << "another editor's zoom";

    // While the crop tool runs the image tools and the zoom commands are off.
    center.postNotificationName(kInCropToolStartedNotification, &other);
    EXPECT_TRUE(edit.allowTools());
    center.postNotificationName(kInCropToolStartedNotification, editor.window.get());
    EXPECT_FALSE(edit.allowTools());
    // The cast gives the braced list one common pointer type, because the show-original button is
    // of a more specific class than the others.
    for (NSButton* button : {edit.rotateButton.data(), edit.flipButton.data(),
                             static_cast<NSButton*>(edit.showOriginalButton.data()), edit.zoomToFitButton.data(),
                             edit.zoomActualSizeButton.data(), edit.zoomInButton.data(), edit.zoomOutButton.data()})
        EXPECT_FALSE(button->isEnabled());
    // The commands are checked besides the buttons, since menu items and keys can reach them
    // without a button.
    EXPECT_FALSE(edit.canZoomIn());
    EXPECT_FALSE(edit.canZoomOut());
    center.postNotificationName(kInCropToolEndedNotification, editor.window.get());
    EXPECT_TRUE(edit.allowTools());
    EXPECT_TRUE(edit.rotateButton->isEnabled());
    EXPECT_TRUE(edit.showOriginalButton->isEnabled());

    // Only the four zoom commands are ever enabled by the editor.
    NSMenuItem copy(QStringLiteral("Copy"), SEL("copy:"));
    EXPECT_FALSE(editor.controller->validateMenuItem(&copy));
    NSMenuItem fit(QStringLiteral("Fit"), SEL("zoomToFit:"));
    // Compared with canZoomToFit() and not with a fixed value, because whether fitting is possible
    // depends on the state of the view at this moment.
    EXPECT_EQ(editor.controller->validateMenuItem(&fit), editor.controller->canZoomToFit());

    // Show original toggles and tells this window.
    bool shown = false;
    // Listens only to this editor's window. The block writes to a local variable by reference, so
    // the observer has to be removed before the test returns.
    auto token = center.addObserverForName(kShowOriginalNotification, editor.window.get(), nullptr,
                                           [&](const NSNotification& n) { shown = n.userInfo.value(QStringLiteral("showOriginal")).toBool(); });
    edit.showOriginalAction(nullptr);
    EXPECT_TRUE(shown);
    edit.showOriginalAction(nullptr);
    EXPECT_FALSE(shown);
    center.removeObserver(token);
}

TEST_F(EditingViewController, AdjustmentDataIsEmptyForDefaultsAndNullWhenTheArchiveFails)
{
    Editor editor;
    editor.controller->startContentEditingWithInput(inputFor(writePhoto(m_folder.path(), QStringLiteral("data.jpg"))), nullptr);
    EditController& edit = editor.edit();
    // Counts the change notifications of this one model. The observer is bound to the model
    // object, so the test changes its adjustments in place and does not replace the model.
    int posted = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kEditModelChangedNotification, edit.editModel().get(), nullptr, [&](const NSNotification&) { ++posted; });

    QByteArray data = editor.controller->serializedDataForEdits();
    EXPECT_TRUE(data.isEmpty());
    // A QByteArray can be empty without being null, and the two carry different meanings here:
    // empty says that there are no edits, null says that the archive could not be made.
    EXPECT_FALSE(data.isNull()) << "unedited is empty data, not none";
    EXPECT_EQ(posted, 1);

    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(-1);
    edit.editModel()->setAdjustments(QList<AdjustmentPtr>(edit.editModel()->adjustments()) << tone);
    // Goes through the edit controller directly, where the first call went through the view
    // controller. Each request for the data posts one change notification, hence the count of 2
    // below.
    data = edit.currentAdjustmentData();
    const EditModelPtr back = EditModel::editModelFromAdjustmentData(data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameEdit(back, edit.editModel()));
    EXPECT_EQ(posted, 2);

    // The model now holds a valid tone and one adjustment that fails to encode. A single failure
    // has to turn the whole result into null, so that no partial edit is returned.
    auto broken = std::make_shared<UnarchivableAdjustment>();
    broken->setApplied(true);
    edit.editModel()->setAdjustments(QList<AdjustmentPtr>(edit.editModel()->adjustments()) << broken);
    data = edit.currentAdjustmentData();
    EXPECT_TRUE(data.isNull());
    // The notification is posted even though the archive failed, so the count still rises by one.
    EXPECT_EQ(posted, 3);
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(EditingViewController, TheExtensionFinishStoresVersionSevenAndAFailedOneChangesNothing)
{
    // The random part of the name gives each run a library of its own, so photos left from an
    // earlier run cannot affect the result.
    const QString library = QDir(lumora::test::testHome())
                                .filePath(QStringLiteral("finish-%1.photoslibrary").arg(QUuid::createUuid().toString(QUuid::Id128)));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << qPrintable(error.localizedDescription());
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("library.jpg"));
    const QStringList ids = PhotosTool::importFiles(library, {photo}, {}, &error);
    ASSERT_EQ(ids.size(), 1) << qPrintable(error.localizedDescription());
    PHPhotoLibrary::setLibraryPath(library);
    // The shared library object may already have been made for another path. The reset comes after
    // the new path is set, so that the next use opens this library.
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->firstObject();
    ASSERT_TRUE(asset);

    // Asks the library for the asset's editing input and waits for the answer. With an editor, the
    // controller decides about the stored data and notes its version, as in a real host. With
    // nullptr all data is accepted, so the stored adjustment data comes back for inspection. If no
    // answer comes in time the result is null, which the callers check.
    const auto requestInput = [&](Editor* editor) {
        PHContentEditingInputRequestOptions options;
        options.canHandleAdjustmentData = [editor](const PHAdjustmentDataPtr& data) {
            return editor ? editor->controller->canHandleAdjustmentData(data) : true;
        };
        PHContentEditingInputPtr input;
        bool done = false;
        asset->requestContentEditingInputWithOptions(&options, [&](const PHContentEditingInputPtr& in, const QVariantMap&) {
            input = in;
            done = true;
        });
        waitFor([&] { return done; });
        return input;
    };
    // Finishes the edit and turns the asynchronous answer into a plain return value. The callback
    // fills the local result by reference, so the helper waits for it before returning. On a
    // timeout the success flag is still false.
    const auto finish = [](Editor& editor) {
        struct Result {
            PHContentEditingOutputPtr output;
            bool success = false;
            NSError error;
            bool done = false;
        } result;
        editor.controller->finishContentEditingWithCompletionHandler(
            [&](const PHContentEditingOutputPtr& output, bool success, const NSError& error) {
                EXPECT_TRUE(isMainThread());
                result = {output, success, error, true};
            });
        waitFor([&] { return result.done; });
        return result;
    };

    // A failed finish: the original vanished while the editor was open. Nothing is applied.
    {
        Editor editor;
        PHContentEditingInputPtr input = requestInput(&editor);
        ASSERT_TRUE(input);
        // The editor works on a copy, so deleting the file later takes away only the editor's
        // source and leaves the library's own original for the second half of the test.
        const QString copy = QDir(m_folder.path()).filePath(QStringLiteral("vanishing.jpg"));
        ASSERT_TRUE(QFile::copy(input->fullSizeImageURL().toLocalFile(), copy));
        input->setFullSizeImageURL(QUrl::fromLocalFile(copy));
        editor.controller->startContentEditingWithInput(input, nullptr);
        // Deleted after the start and before the finish, so the editor opens normally and the
        // missing file only matters when the full image is rendered.
        ASSERT_TRUE(QFile::remove(copy));
        const auto result = finish(editor);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error.code(), 102);
        EXPECT_FALSE(result.error.localizedDescription().isEmpty());
        // A failed finish still hands over an output object, but one without a rendered file and
        // without adjustment data.
        ASSERT_TRUE(result.output);
        EXPECT_FALSE(QFile::exists(result.output->renderedContentURL().toLocalFile()));
        EXPECT_FALSE(result.output->adjustmentData());
        // Read back from the library by a new request, because the output object alone could not
        // show that the stored photo was left unchanged.
        const PHContentEditingInputPtr after = requestInput(nullptr);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->adjustmentData()) << "the photo stays unedited";
    }

    // A finished edit of an untouched photo still writes the whole image and version "7".
    Editor editor;
    PHContentEditingInputPtr input = requestInput(&editor);
    ASSERT_TRUE(input);
    editor.controller->startContentEditingWithInput(input, nullptr);
    // The column's own tone panel, when the factory set has one, else a tone of the test's.
    const EditModelPtr model = editor.edit().editModel();
    // The tone found here belongs to the live model, so changing it below edits the model
    // directly. A tone made by the test has to be added to the list first, or the finish would not
    // see it.
    auto tone = std::dynamic_pointer_cast<ToneAdjustment>(model->firstToneAdjustment());
    if (!tone) {
        tone = std::make_shared<ToneAdjustment>();
        model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
    }
    tone->setApplied(true);
    tone->setExposure(1.0);
    const auto result = finish(editor);
    ASSERT_TRUE(result.success) << qPrintable(result.error.localizedDescription());
    ASSERT_TRUE(result.output && result.output->adjustmentData());
    EXPECT_EQ(result.output->adjustmentData()->formatVersion(), QStringLiteral("7"));
    const QImage rendered(result.output->renderedContentURL().toLocalFile(), "JPEG");
    // 64 by 48 is the full size of the test photo, so the finish wrote the whole image and not a
    // reduced preview.
    EXPECT_EQ(rendered.size(), QSize(64, 48));
    ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(result.output); }, &error))
        << qPrintable(error.localizedDescription());

    // Requests the asset again after the change was committed. The identifier, version and payload
    // compared below therefore come from the library and not from the output object in memory.
    const PHContentEditingInputPtr stored = requestInput(nullptr);
    ASSERT_TRUE(stored && stored->adjustmentData());
    EXPECT_EQ(stored->adjustmentData()->formatIdentifier(), QStringLiteral("com.orvane.lumora"));
    EXPECT_EQ(stored->adjustmentData()->formatVersion(), QStringLiteral("7"));
    const EditModelPtr back = EditModel::editModelFromAdjustmentData(stored->adjustmentData()->data());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->firstToneAdjustment());
    EXPECT_TRUE(back->firstToneAdjustment()->applied());
}

namespace {

// The application delegate as the editor reaches it.
class DelegateDouble : public SimpleAlertService {
public:
    // Both alert forms answer at once with 1000, so a test never stops at a dialog waiting for a
    // user.
    long simpleAlertWithMessageText(const QString&) override { return 1000; }
    long simpleAlertWithMessageText(const QString&, const QString&, const QString&) override { return 1000; }
    bool inPluginMode() override { return pluginMode; }
    void singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& asset, NSViewController* pevc, NSWindow* window) override
    {
        exports.append({asset, pevc, window});
    }
    // The two raw pointers refer to the editor and window of one loop pass. The list is cleared at
    // the start of the next pass, before they could be compared with new objects.
    struct Export {
        std::shared_ptr<PHAsset> asset;
        NSViewController* pevc;
        NSWindow* window;
    };
    bool pluginMode = false;
    QList<Export> exports;
};

// Answers yes for whatever asset it is asked about. When the editor still reports false in the
// extension, that result must come from the host's branch and not from the library.
class RAWPlusJPEGLibrary : public LibraryServices {
public:
    bool assetInfoIsRAWPlusJPEG(const std::shared_ptr<AssetInfo>&) const override { return true; }
};

// The two saving routes the export button may take, recorded.
class RecordingEditor : public PhotoEditingViewController {
public:
    using PhotoEditingViewController::PhotoEditingViewController;
    void saveImageForPlugin() override { routes << QStringLiteral("plugin"); }
    void exportImage() override { routes << QStringLiteral("extension"); }
    QStringList routes;
};

} // namespace

TEST_F(EditingViewController, TheExportButtonAndTheRAWPlusJPEGFactFollowTheHost)
{
    // The editors below are constructed directly from the interface name and not through
    // makeFromInterfaceFile(), so the class setup and the interface registration are done here
    // first.
    PhotoEditingViewController::initialize();
    PhotoEditingViewController::registerInterface();
    // The test keeps its own reference to the delegate, so it can switch plug-in mode for each
    // host and read the recorded exports.
    auto delegate = std::make_shared<DelegateDouble>();
    setSimpleAlertService(delegate);
    LibraryServices::setShared(std::make_shared<RAWPlusJPEGLibrary>());
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("export.jpg"));
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo));

    // Each row gives a host and the route its export button must take. "dialog" means that the
    // delegate is asked to show the live export; the other two names are the entries
    // RecordingEditor logs. Plug-in mode counts as running outside the extension, so its RAW plus
    // JPEG answer comes from the library.
    const struct {
        const char* name;
        bool extension;
        bool pluginMode;
        const char* route;
        bool rawPlusJPEG;
    } hosts[] = {{"extension", true, false, "extension", false},
                 {"application", false, false, "dialog", true},
                 {"plug-in mode", false, true, "plugin", true}};
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        // Host and plug-in mode are both set before the editor is constructed, because its
        // toolbars are chosen while it loads.
        ExtensionSwitch state(host.extension);
        delegate->pluginMode = host.pluginMode;
        delegate->exports.clear();
        NSWindow window(NSMakeRect(0, 0, 1280, 800));
        RecordingEditor editor(kPhotoEditingViewControllerInterface);
        window.setContentView(editor.view());
        EXPECT_EQ(editor.pluginMode(), host.pluginMode);
        EXPECT_EQ(!editor.pluginBottomToolbar->isHidden(), host.pluginMode);
        // The asset is set before editing starts, since the RAW plus JPEG fact checked after the
        // start is about this asset.
        editor.setAsset(asset);
        editor.startContentEditingWithInput(inputFor(photo), nullptr);
        EXPECT_EQ(editor.assetIsRAWPlusJPEG(), host.rawPlusJPEG);
        // The edit controller was given the asset only by the hosts that have one.
        EXPECT_EQ(editor.editController()->asset(), asset);

        editor.exportButton(nullptr);
        // The routes exclude each other, so each branch also checks that the other recorder stayed
        // empty.
        if (QLatin1String(host.route) == QLatin1String("dialog")) {
            ASSERT_EQ(delegate->exports.size(), 1);
            EXPECT_EQ(delegate->exports[0].asset, asset);
            EXPECT_EQ(delegate->exports[0].pevc, &editor);
            EXPECT_EQ(delegate->exports[0].window, &window);
            EXPECT_TRUE(editor.routes.isEmpty());
        } else {
            EXPECT_TRUE(delegate->exports.isEmpty());
            EXPECT_EQ(editor.routes, QStringList{QString::fromUtf8(host.route)});
        }
        // Takes the view out of the window before the two locals are destroyed. The editor goes
        // first, as it was declared last, and the window must not still hold its view then.
        window.setContentView(nullptr);
    }
    // Both services are shared by the process and are removed so that later tests do not get these
    // doubles.
    setSimpleAlertService(nullptr);
    LibraryServices::setShared(nullptr);
}

TEST_F(EditingViewController, ThumbnailSizesFollowTheLongerSideAndThePreviewPreference)
{
    // The longer side is brought to the limit and the other follows: 1024 / 4000 is 0.256, and
    // 3000 times 0.256 is 768. The portrait case gives the same numbers swapped. The limit also
    // enlarges, as 8000 doubles 4000 by 3000, and a limit of 0 keeps the size.
    EXPECT_EQ(EditController::outputSizeForMaxSize(1024, CGSizeMake(4000, 3000)), CGSizeMake(1024, 768));
    EXPECT_EQ(EditController::outputSizeForMaxSize(1024, CGSizeMake(3000, 4000)), CGSizeMake(768, 1024));
    EXPECT_EQ(EditController::outputSizeForMaxSize(8000, CGSizeMake(4000, 3000)), CGSizeMake(8000, 6000));
    EXPECT_EQ(EditController::outputSizeForMaxSize(0, CGSizeMake(4000, 3000)), CGSizeMake(4000, 3000));

    const QString key = QStringLiteral("Preview Size Defaults Key");
    // The full size is 6000 by 4000 in each row. Preference 1 halves it to 3000 by 2000, and an
    // output of 2000 by 1000 is already smaller and stays. Preference 2 limits the longer side to
    // 5120; the shorter would be 4000 * 5120 / 6000 = 3413.3 and comes out as 3414. Preference 0
    // and the unknown value 7 change nothing.
    const struct {
        qint64 preference;
        CGSize output;
        CGSize expected;
    } cases[] = {
        {0, {6000, 4000}, {6000, 4000}}, {1, {6000, 4000}, {3000, 2000}}, {1, {2000, 1000}, {2000, 1000}},
        {2, {6000, 4000}, {5120, 3414}}, {2, {4000, 3000}, {4000, 3000}}, {7, {6000, 4000}, {6000, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preference);
        NSUserDefaults::standardUserDefaults().setInteger(c.preference, key);
        EXPECT_EQ(Thumbnailer::adjustFullSizeForPreviewPreference(CGSizeMake(6000, 4000), c.output), c.expected);
    }
    // The value lives in the standard defaults, which other tests read too, so it is removed after
    // the last row.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
}

TEST_F(EditingViewController, AnEditorClosedWhileFinishingStillAnswersOnce)
{
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("closing.jpg"));
    // The counters are shared pointers copied into the callback, because the answer may come after
    // the editor is gone and must still find valid memory to write to.
    auto answers = std::make_shared<int>(0);
    auto success = std::make_shared<bool>(false);
    {
        // The editor is destroyed at the end of this block, right after the finish was requested,
        // so the answer has to come without its help.
        Editor editor;
        editor.controller->startContentEditingWithInput(inputFor(photo), nullptr);
        editor.controller->finishContentEditingWithCompletionHandler(
            [answers, success](const PHContentEditingOutputPtr&, bool ok, const NSError& error) {
                EXPECT_TRUE(isMainThread());
                // Success or failure are both allowed here; what must hold is that an error is
                // present exactly when the finish did not succeed.
                EXPECT_EQ(ok, error.isNull());
                *success = ok;
                ++*answers;
            });
    }
    ASSERT_TRUE(waitFor([answers] { return *answers > 0; }));
    // Waits another 0.3 seconds on a condition that never holds, so that a second answer would
    // have time to arrive and raise the count above one.
    waitFor([] { return false; }, 0.3);
    EXPECT_EQ(*answers, 1);
}

TEST_F(EditingViewController, TheEditDocumentsSaveAndRenderThroughTheEditor)
{
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    const QString photo = writePhoto(m_folder.path(), QStringLiteral("document.jpg"));
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo));
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
    ASSERT_TRUE(document);
    PHContentEditingInputPtr input;
    // The callback must run before this call returns: the input is checked right after it without
    // any waiting.
    document->contentEditingInputWithRAWPlusJPEGOverride(
        false, false, nullptr,
        [&](const PHContentEditingInputPtr& in, const std::shared_ptr<AssetInfo>&, const QString&, const NSError&) { input = in; });
    ASSERT_TRUE(input);

    Editor editor;
    editor.controller->setAsset(asset);
    editor.controller->startContentEditingWithInput(input, nullptr);
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.4);
    // The tone goes into the editor's live model after the start, so the document can only get it
    // by asking the editor for its current data.
    const EditModelPtr model = editor.edit().editModel();
    model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);

    bool saved = false;
    // Saving answers within the call too, as the flag is read on the next line.
    document->saveUsingPhotoEditingViewController(*editor.controller, false, [&](bool ok, const NSError&) { saved = ok; });
    EXPECT_TRUE(saved);
    // Decodes what the document now holds and compares it with the live model, which shows that
    // the whole edit was stored and not just that the save reported success.
    const EditModelPtr stored = EditModel::editModelFromAdjustmentData(document->adjustmentData());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(sameEdit(stored, model));

    // The documents' render of the edit: a whole file and the program's version-7 data.
    bool finished = false;
    bool rendered = false;
    PHContentEditingOutputPtr output;
    // Unlike the save, the render answers later, so the test waits for a flag. The callback sets
    // the flag last, after the result and the output are in place.
    EditDocument::finishProcessingUsingPhotoEditingViewController(
        *editor.controller, input, [&](bool ok, const NSError&, const PHContentEditingOutputPtr& out) {
            rendered = ok;
            output = out;
            finished = true;
        });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(rendered);
    ASSERT_TRUE(output && output->adjustmentData());
    EXPECT_EQ(output->adjustmentData()->formatVersion(), QStringLiteral("7"));
    EXPECT_EQ(QImage(output->renderedContentURL().toLocalFile(), "JPEG").size(), QSize(64, 48));

    // Numbers that are not counts are the writer's defaults, not undefined conversions.
    const QString target = QDir(m_folder.path()).filePath(QStringLiteral("odd-numbers.jpg"));
    bool written = false;
    finished = false;
    // The four numbers after the bit depth of 8 are NaN, 1e300, minus infinity and NaN again. None
    // of them can be converted to an integer in C++ with a defined result, so the export has to
    // sort them out before any conversion.
    editor.controller->exportToURL(QUrl::fromLocalFile(target), nullptr, sRGBColorSpace(), 8, std::nan(""), 1e300,
                                   -std::numeric_limits<double>::infinity(), std::nan(""), true, QString(), {},
                                   [&](const QByteArray&, const NSError&, bool ok) {
                                       written = ok;
                                       finished = true;
                                   });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(written);
    // Reading the file back proves that a complete JPEG of the photo's full size was written in
    // spite of the odd numbers.
    EXPECT_EQ(QImage(target, "JPEG").size(), QSize(64, 48));
    LibraryServices::setShared(nullptr);
}
