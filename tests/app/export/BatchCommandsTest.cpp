// Batch commands on real files: a pasted exposure on three photos saved to their sidecars as
// one undoable command, and an export through a windowless editor per photo.
#include "ExportTestSupport.h"
#include "app/export/BatchExport.h"
#include "app/export/BatchProcessing.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"
#include <QUuid>
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

// Writes one plain 80 by 60 JPEG for each name and returns the assets in the same order. A photo
// that cannot be saved is left out of the list, so callers compare its size with the number of
// names before they index into it.
QList<std::shared_ptr<PHAsset>> writePhotos(const QString& folder, const QStringList& names)
{
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& name : names) {
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(qRgb(90, 110, 130));
        const QString path = QDir(folder).filePath(name);
        if (image.save(path, "JPEG", 95))
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    }
    return assets;
}

// Reads the exposure back from what was saved for the asset, not from an editor. No document, no
// data and no tone adjustment all count as unedited and give 0.
double storedExposure(const std::shared_ptr<PHAsset>& asset)
{
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    if (data.isEmpty())
        return 0;
    // Data that is there but cannot be read gives -99, which no test expects, so damaged data
    // cannot pass for an unedited photo.
    const EditModelPtr model = EditModel::editModelFromAdjustmentData(data);
    if (!model)
        return -99;
    // The first tone adjustment counts, the same one that setExposure changes.
    for (const auto& adjustment : model->adjustments())
        if (const auto* tone = dynamic_cast<const ToneAdjustment*>(adjustment.get()))
            return tone->exposure();
    return 0;
}

// As the panels' sliders change it: straight on the editor's model.
void setExposure(PhotoEditingViewController* editor, double ev)
{
    const EditModelPtr model = editor->editController()->editModel();
    ToneAdjustment* tone = nullptr;
    // Once one is found the cast is skipped, so the first tone adjustment stays chosen even if the
    // list holds more.
    for (const auto& adjustment : model->adjustments())
        if (!tone)
            tone = dynamic_cast<ToneAdjustment*>(adjustment.get());
    if (!tone) {
        // An unedited photo may have no tone adjustment yet. The list is copied, extended and set
        // again as a whole, and the adjustments already there keep their order.
        auto added = std::make_shared<ToneAdjustment>();
        QList<AdjustmentPtr> adjustments = model->adjustments();
        adjustments << added;
        model->setAdjustments(adjustments);
        // A bare pointer: after this block it relies on the model's list to hold the new
        // adjustment, since `added` goes out of scope.
        tone = added.get();
    }
    tone->setExposure(ev);
    tone->setApplied(true);
}

// Prepares what the batch commands need to open editors without a window, along with a temporary
// folder for the photos of each test.
class BatchCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder.
        ASSERT_TRUE(m_folder.isValid());
        // The editor class and its interface are registered before any test starts a batch, since
        // the batch creates the editors itself.
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        FileLibraryServices::install();
    }
    // The library services are shared by the whole process, so they are cleared and do not carry
    // over into the next test.
    void TearDown() override { LibraryServices::setShared(nullptr); }
    QTemporaryDir m_folder;
};

} // namespace

// Runs one change over three files with the middle one left out, then undoes and redoes it. Each
// check reads the stored data again, so it covers what was saved and not just what the editors
// held.
TEST_F(BatchCommands, APastedAdjustmentIsSavedToEveryFileAsOneUndoableCommand)
{
    const auto assets = writePhotos(m_folder.path(), {"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_EQ(assets.size(), 3);
    NSUndoManager undo;
    bool finished = false;
    // With no sender given, the observer accepts the notification from any object. The batch runs
    // after the call below returns, so this flag tells the test when to look.
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { finished = true; });

    // Captured by value in the predicate below, so the asset stays available for as long as the
    // batch keeps the function.
    const auto skipped = assets[1];
    BatchProcessing::sharedBatchProcessing().modifyAssetArray(
        assets, &undo, QStringLiteral("Paste Adjustments"),
        [](PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>&,
           BatchAssetProcessingTask::ProcessingCompletion completion) {
            // The callback only changes the model and reports success with an empty error. Saving
            // is left to the batch.
            setExposure(editor, 0.75);
            completion(NSError());
        },
        // The middle photo is open in an editor that applies the paste itself.
        [skipped](const std::shared_ptr<PHAsset>& asset) { return asset == skipped; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_DOUBLE_EQ(storedExposure(assets[0]), 0.75);
    // The predicate returned true for this photo, so the batch passed it over and its file has no
    // exposure.
    EXPECT_DOUBLE_EQ(storedExposure(assets[1]), 0.0);
    EXPECT_DOUBLE_EQ(storedExposure(assets[2]), 0.75);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Paste Adjustments"));

    // A single undo has to bring back both files, which is what makes the batch one command. The
    // file results are read straight after the call, with no wait.
    undo.undo();
    EXPECT_DOUBLE_EQ(storedExposure(assets[0]), 0.0) << "back to unedited";
    EXPECT_DOUBLE_EQ(storedExposure(assets[2]), 0.0);
    undo.redo();
    EXPECT_DOUBLE_EQ(storedExposure(assets[0]), 0.75);
    EXPECT_DOUBLE_EQ(storedExposure(assets[2]), 0.75);
    // Each save started a thumbnail rebuild, and each rebuild paused the one before it. Let
    // them all finish before the files go, resuming the paused ones as the task list does.
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    EXPECT_TRUE(waitUntil([&] {
        manager.resumeSuspendedTasks();
        return manager.taskCount() == 0;
    }));
}

// The callback picks the name and saves, and the batch supplies an editor for each photo in turn.
TEST_F(BatchCommands, AnExportWritesEachPhotoUnderItsSequenceName)
{
    const auto assets = writePhotos(m_folder.path(), {"one.jpg", "two.jpg", "three.jpg"});
    ASSERT_EQ(assets.size(), 3);
    const QString out = QDir(m_folder.path()).filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The counter lives on the heap because the callback is stored and called once per photo, and
    // a captured plain int could not be changed in a lambda that isn't mutable. It hands out 7, 8
    // and 9.
    auto index = std::make_shared<int>(7);
    bool completed = false;
    BatchProcessing::sharedBatchProcessing().exportAssets(
        assets, QStringLiteral("Export"),
        [out, index](PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>&,
                     BatchAssetProcessingTask::ProcessingCompletion completion) {
            // The number is passed on before it goes up. A padding of 2 writes at least three
            // digits, so 7 becomes "Trip_007.jpg".
            const QUrl url = BatchExport::outputFileURLWithBaseURL(QUrl::fromLocalFile(out), QStringLiteral("Trip"),
                                                                   (*index)++, kExportNamingSequence, 2,
                                                                   QStringLiteral("jpg"), QString());
            // An empty size asks for no scaling, and the files are checked further down to be
            // still 80 by 60. The completion is copied into the inner callback, so it remains
            // valid if the save ends after this function has returned.
            editor->saveEditsToURL(url, sRGBColorSpace(), 8, QString(), CGSizeZero, 0, 0, 0,
                                   [completion](const QByteArray&, const NSError& error, bool success) {
                                       // The batch hears of a success as an empty error, and of a
                                       // failure through the error the save gave.
                                       completion(success ? NSError() : error);
                                   });
        },
        [&] { completed = true; });
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    // QDir sorts by name by default, so the order is fixed. Comparing the whole list also shows
    // that no extra file was left in the folder.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"Trip_007.jpg", "Trip_008.jpg", "Trip_009.jpg"}));
    for (const QString& name : QDir(out).entryList(QDir::Files))
        EXPECT_EQ(QImage(QDir(out).filePath(name)).size(), QSize(80, 60)) << name.toStdString();
}

// Goes through the notice twice, first leaving the checkbox off and then turning it on, and checks
// that a third request shows nothing.
TEST_F(BatchCommands, TheLibraryPhotoNoticeShowsUntilSuppressed)
{
    // Replaces the alert service: alerts are answered at once without a dialog, and requests to
    // show the task list are counted.
    struct TaskList : SimpleAlertService {
        long simpleAlertWithMessageText(const QString&) override { return 1000; }
        long simpleAlertWithMessageText(const QString&, const QString&, const QString&) override { return 1000; }
        void showHideBackgroundTasks() override { ++shown; }
        int shown = 0;
    };
    auto taskList = std::make_shared<TaskList>();
    setSimpleAlertService(taskList);
    const QString key = QStringLiteral("Suppress Background Processing Task Message Key");
    // A value left from earlier would keep the first sheet from appearing.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    NSWindow window(NSMakeRect(0, 0, 800, 600));
    window.makeKeyAndOrderFront(nullptr);
    // The notice is expected as a sheet on the key window, so the test names that window itself
    // and does not rely on the window system's focus.
    NSApplication::sharedApplication()->setKeyWindow(&window);

    // The order matters. Suppressing in the first pass would leave the second one without a sheet
    // to examine.
    for (const bool suppress : {false, true}) {
        SCOPED_TRACE(suppress);
        BatchProcessing::sharedBatchProcessing().showSheetAboutPHBackground();
        NSWindow* sheet = window.attachedSheet();
        ASSERT_NE(sheet, nullptr);
        QStringList texts;
        NSButton* suppression = nullptr;
        for (QWidget* child : sheet->findChildren<QWidget*>()) {
            if (const auto* field = dynamic_cast<const NSTextField*>(child))
                texts << field->stringValue();
            // The checkbox is found by a word in its title, as the sheet gives the test no direct
            // access to it.
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->title().contains(QStringLiteral("again")))
                suppression = button;
        }
        EXPECT_TRUE(texts.contains(localizedString(QStringLiteral("Batch Processing Message"))));
        ASSERT_NE(suppression, nullptr);
        suppression->setState(suppress ? NSControlStateValueOn : NSControlStateValueOff);
        // The second button is "Show Tasks", so each pass should add one to the count checked
        // after the loop.
        window.endSheet(sheet, NSAlertSecondButtonReturn);
        // Runs the work waiting on the main queue, so that the sheet's answer has been dealt with
        // before the setting is read.
        dispatch_main_queue_drain();
        EXPECT_EQ(NSUserDefaults::standardUserDefaults().boolForKey(key), suppress);
    }
    EXPECT_EQ(taskList->shown, 2) << "\"Show Tasks\" opens the task list";
    BatchProcessing::sharedBatchProcessing().showSheetAboutPHBackground();
    EXPECT_EQ(window.attachedSheet(), nullptr) << "suppressed for good";
    // Both are shared by the whole process, and the window is a local that is about to go, so
    // neither may stay registered.
    NSApplication::sharedApplication()->setKeyWindow(nullptr);
    setSimpleAlertService(nullptr);
}

// A library photo goes the Photos road: the change lands in the library as our adjustment
// data and rendered image, undo reverts it, and the kept full-size files go with the steps.
TEST_F(BatchCommands, ALibraryPhotoIsChangedInTheLibraryAndRevertedByUndo)
{
    // The notice about library photos would otherwise come up as a sheet in the middle of the
    // batch. The setting is removed again at the end.
    NSUserDefaults::standardUserDefaults().setBool(true, QStringLiteral("Suppress Background Processing Task Message Key"));
    // The random part of the name gives each run a library of its own.
    const QString library = QDir(lumora::test::testHome())
                                .filePath(QStringLiteral("batch-%1.photoslibrary")
                                              .arg(QUuid::createUuid().toString(QUuid::Id128)));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << qPrintable(error.localizedDescription());
    const auto originals = writePhotos(m_folder.path(), {"lib.jpg"});
    ASSERT_EQ(originals.size(), 1);
    const QStringList ids = PhotosTool::importFiles(
        library, {QDir(m_folder.path()).filePath(QStringLiteral("lib.jpg"))}, {}, &error);
    ASSERT_EQ(ids.size(), 1) << qPrintable(error.localizedDescription());
    // The path comes first and the reset second, so that the next use of the shared library opens
    // the new one. The photo is fetched only after both.
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    const PHAssetPtr photo = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->firstObject();
    ASSERT_TRUE(photo);

    // Asks the library who made the photo's current adjustment. "none" stands for a photo without
    // adjustment data, so the same check works before the change, after it and after the undo.
    const auto adjustmentOf = [&]() -> QString {
        PHContentEditingInputRequestOptions options;
        // Accepting all adjustment data makes Photos hand it over with the input. A refusal would
        // give the rendered image without the data.
        options.canHandleAdjustmentData = [](const PHAdjustmentDataPtr&) { return true; };
        QString identifier = QStringLiteral("none");
        bool done = false;
        photo->requestContentEditingInputWithOptions(&options, [&](const PHContentEditingInputPtr& input, const QVariantMap&) {
            if (input && input->adjustmentData())
                identifier = input->adjustmentData()->formatIdentifier();
            done = true;
        });
        // The callback writes to locals of this function by reference, so the function waits for
        // it before it returns.
        waitUntil([&] { return done; });
        return identifier;
    };
    ASSERT_EQ(adjustmentOf(), QStringLiteral("none"));

    // Held by pointer so that the test can destroy it before the end and see what happens to the
    // files its steps keep.
    auto undo = std::make_unique<NSUndoManager>();
    bool finished = false;
    // Listens to this undo manager alone. The same notification marks the end of the change and of
    // the undo, so one observer serves both waits.
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Undo State Changed Notification"), undo.get(), nullptr,
        [&](const NSNotification&) { finished = true; });
    BatchProcessing::sharedBatchProcessing().modifyAssetArray(
        {photo}, undo.get(), QStringLiteral("Paste Adjustments"),
        [](PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>&,
           BatchAssetProcessingTask::ProcessingCompletion completion) {
            setExposure(editor, -1.0);
            completion(NSError());
        },
        nullptr);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(adjustmentOf(), QStringLiteral("com.orvane.lumora"));
    const QString kept = QDir(NSFileManager::defaultManager()
                                  .URLForDirectory(NSCachesDirectory, NSUserDomainMask, QUrl(), true)
                                  .toLocalFile())
                             .filePath(QStringLiteral("Batch Undo"));
    EXPECT_EQ(QDir(kept).entryList(QDir::Files).size(), 1) << "the new image, on disk rather than in memory";

    // The flag is still true from the change. Without clearing it, the wait below would end at
    // once and the library would be read too early.
    finished = false;
    undo->undo();
    // Undo for a library photo ends later than the call, unlike undo for files, so it has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(adjustmentOf(), QStringLiteral("none")) << "reverted to the original";
    // Destroying the manager drops its steps, and the kept image has to go with them.
    undo.reset();
    EXPECT_TRUE(QDir(kept).entryList(QDir::Files).isEmpty()) << "gone with the undo steps";
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Suppress Background Processing Task Message Key"));
}
