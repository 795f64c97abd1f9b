// The grid's batch commands (Paste Adjustments, a preset) through the real batch processing, on
// folders where some files are read-only, damaged or deleted once the command has started:
// every other file's sidecar is complete and readable, the failing files are reported and
// left as they were, nothing temporary stays behind, and one undo puts every file back.
#include "ExportTestSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/export/BatchProcessing.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "tests/app/browser/SidebarTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

// Reads the exposure back through the edit document, as bytes turned into a model again. No
// document, no data and no applied tone adjustment all count as 0, the unedited value. Data that
// cannot be parsed gives -99 instead, so a broken sidecar can pass neither for unedited (0.0) nor
// for edited (0.5).
double storedExposure(const std::shared_ptr<PHAsset>& asset)
{
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    if (data.isEmpty())
        return 0;
    const EditModelPtr model = EditModel::editModelFromAdjustmentData(data);
    if (!model)
        return -99; // unreadable
    // The first applied tone adjustment decides; one that is present but not applied is passed
    // over.
    for (const auto& adjustment : model->adjustments())
        if (const auto* tone = dynamic_cast<const ToneAdjustment*>(adjustment.get()); tone && tone->applied())
            return tone->exposure();
    return 0;
}

// Paths are relative to the root, so two listings can be compared directly. Hidden files are
// included to bring temporary dot files to light, and the sort is needed because a directory
// iterator promises no order.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

/// A folder window's grid over `assets`, all of them selected.
struct SelectedGrid {
    // Wires the controller to a window and a view, gives it the assets as a fetched collection and
    // selects them, so that a batch command called afterwards has its targets. The controller gets
    // a plain pointer to the window, which is declared before it and therefore outlives it.
    explicit SelectedGrid(const QList<std::shared_ptr<PHAsset>>& assets)
    {
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = view;
        controller->setOutlets(outlets);
        controller->awakeFromNib();
        auto collection = std::make_shared<PHURLAssetCollection>("Batch");
        collection->loadWithFetchResult(PHURLFetchResult(assets));
        controller->setSelectionIdentifier("batch");
        // The identifier has to be the one just given to the controller; another string would name
        // another selection of the document.
        window.doc->collectionSelectionForSelectionIdentifier("batch", true);
        controller->setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
        // One index path per asset, all in section 0: 40 assets give {0, 0} to {0, 39}.
        NSIndexPathSet all;
        for (long i = 0; i < assets.size(); ++i)
            all.insert({0, i});
        controller->selectIndexPaths(all, NSIndexPath{0, 0}, 0, true, true);
    }
    // The order matters: members are destroyed only after this body, so without the reset the
    // controller would still exist, holding its pointer to the view, when the view is deleted.
    ~SelectedGrid()
    {
        controller.reset();
        delete view;
    }
    FolderWindow window;
    MacCollectionView* view = new MacCollectionView(NSMakeRect(0, 0, 800, 600));
    std::unique_ptr<MacCollectionViewController> controller = std::make_unique<MacCollectionViewController>();
};

/// Lets the thumbnail rebuilds the saves queued finish, as the task list would.
bool drainTasks()
{
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    // Resuming is part of the condition, so it is repeated on every poll and also reaches tasks
    // that are queued or suspended after the wait began. The result is false when tasks are left
    // after 600 seconds.
    return waitUntil([&] {
        manager.resumeSuspendedTasks();
        return manager.taskCount() == 0;
    }, 600);
}

// An unreadable file and an empty one both give an empty array.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pastes an exposure of 0.5 over the whole folder, waits for the completion notification, then
// compares sidecars, file sizes and the folder listing, and finally undoes. The set of failing
// indexes is filled in two steps, the damaged files before the command and the removed ones after
// it, and decides which checks a file gets.
TEST(GridBatchEdit, PasteOnAFolderWithDamagedAndVanishingFiles)
{
    useRealBatchProcessing();
    QTemporaryDir folder;
    // The environment variable changes the size of the run; unset, zero, negative or not a number,
    // it leaves 40.
    const int count = qEnvironmentVariableIntValue("LUMORA_GRID_BATCH_COUNT") > 0
                          ? qEnvironmentVariableIntValue("LUMORA_GRID_BATCH_COUNT")
                          : 40;
    QList<std::shared_ptr<PHAsset>> assets;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(90, 110, 130));
    for (int n = 0; n < count; ++n) {
        const QString path = folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(image.save(path, "JPEG", 90));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    }
    // Every tenth file is damaged: a JPEG cut short to a few bytes of its header.
    QSet<int> failing;
    // With 40 files this takes 3, 13, 23 and 33, clear of 38 and 39, which are removed later.
    for (int n = 3; n < count; n += 10) {
        QFile damaged(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        damaged.resize(20);
        failing.insert(n);
    }

    SelectedGrid grid(assets);
    MacCollectionViewController* controller = grid.controller.get();
    // Taken after the damage and before the command, so whatever is new in the later listing came
    // from the command.
    const QStringList before = filesUnder(folder.path());

    bool finished = false;
    // Registered before the command starts, or a quick completion could be missed. The block
    // writes to a local by reference, so the observer is removed once the wait is over.
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { finished = true; });
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(0.5);
    tone->setApplied(true);
    controller->pasteAdjustments({tone}, false, nullptr);
    // The command has started its task: two files go before it reaches them.
    for (int n : {count - 2, count - 1}) {
        QFile::remove(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))));
        failing.insert(n);
    }
    ASSERT_TRUE(waitUntil([&] { return finished; }, 600));
    NSNotificationCenter::defaultCenter().removeObserver(observer);

    for (int n = 0; n < count; ++n) {
        if (failing.contains(n))
            continue;
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.5) << n;
    }
    for (int n : failing) {
        EXPECT_FALSE(QFileInfo::exists(EditDocument::fullEditDocumentPathForAsset(assets[n]))) << n << " has no sidecar";
        // The size can be checked only for damaged files, which still exist; the last two indexes
        // are the removed ones.
        if (n < count - 2) {
            EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.0) << "the damaged file " << n << " has no edit";
            EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0')))).size(), 20)
                << "the damaged file " << n << " is left as it was";
        }
    }
    // Nothing but the originals and the sidecars of the edited files.
    for (const QString& name : filesUnder(folder.path()))
        EXPECT_TRUE(before.contains(name) || name.endsWith(QLatin1String(".lumora"))) << qPrintable(name);

    NSUndoManager* undo = controller->gridUndoManager();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Paste Adjustments"));
    // The saves have queued background work; it is finished before the undo, and the work the undo
    // brings is finished before the exposures are read again.
    EXPECT_TRUE(drainTasks());
    undo->undo();
    EXPECT_TRUE(drainTasks());
    // The failing files are included: they never had an edit, so they must read 0 here as well.
    for (int n = 0; n < count; ++n)
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.0) << n << " back to unedited";
    // Batch processing and library are process-wide, so they are taken down for the tests that
    // follow.
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

// A preset over a folder with read-only, damaged and vanishing files, as an unprivileged user
// (root would write the read-only ones): the read-only photos take the edit in their sidecars
// and keep their bytes; the damaged and vanished ones are reported in one alert, keep their
// bytes and get no sidecar.
TEST(GridBatchEdit, APresetOverReadOnlyDamagedAndVanishingFiles)
{
    // Permission bits do not stop root, so under root the checks run as another user and this run
    // returns without doing them itself. The string has to match the suite and test name, so
    // renaming the test means changing it too.
    if (::geteuid() == 0) {
        sidebar_test::runAgainAsNobody("GridBatchEdit.APresetOverReadOnlyDamagedAndVanishingFiles");
        return;
    }
    useRealBatchProcessing();
    auto alerts = std::make_shared<AlertRecorder>();
    setSimpleAlertService(alerts);
    QTemporaryDir folder;
    // At least 30, because the fixed indexes below go up to 20 and the vanishing file is the last
    // one. An unset variable counts as 0 and gives 30; a smaller number is raised to 30.
    const int count = std::max(30, qEnvironmentVariableIntValue("LUMORA_GRID_BATCH_COUNT"));
    const auto name = [&](int n) { return folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))); };
    QList<std::shared_ptr<PHAsset>> assets;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(130, 110, 90));
    for (int n = 0; n < count; ++n) {
        ASSERT_TRUE(image.save(name(n), "JPEG", 90));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(name(n)));
    }
    // The three sets do not overlap: the vanishing index is 29 or higher. Each photo therefore has
    // a single expected outcome.
    const QSet<int> readOnly{1, 8, 15};
    const QSet<int> damaged{4, 20};
    const QSet<int> vanishing{count - 1};
    for (int n : readOnly)
        ASSERT_TRUE(QFile::setPermissions(name(n), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    for (int n : damaged) {
        QFile file(name(n));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.resize(20);
    }
    // Recorded after the truncation, so a damaged photo is compared with its 20 bytes and not with
    // the picture first saved.
    QHash<int, QByteArray> bytes;
    for (int n = 0; n < count; ++n)
        bytes[n] = bytesOf(name(n));
    SelectedGrid grid(assets);

    bool finished = false;
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { finished = true; });
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(0.5);
    tone->setApplied(true);
    auto preset = std::make_shared<Preset>();
    preset->setAdjustments({tone});
    grid.controller->applyPreset(preset, false, nullptr);
    for (int n : vanishing)
        ASSERT_TRUE(QFile::remove(name(n)));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 600));
    NSNotificationCenter::defaultCenter().removeObserver(observer);

    for (int n = 0; n < count; ++n) {
        // Read-only photos do not count as failing, because the edit goes into the sidecar. Of 30
        // files, 4, 20 and 29 fail and the other 27 must read 0.5.
        const bool fails = damaged.contains(n) || vanishing.contains(n);
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), fails ? 0.0 : 0.5) << n;
        EXPECT_EQ(QFileInfo::exists(EditDocument::fullEditDocumentPathForAsset(assets[n])), !fails) << n << ": its sidecar";
        if (!vanishing.contains(n)) {
            EXPECT_EQ(bytesOf(name(n)), bytes[n]) << n << ": the photo itself is never written";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(name(count - 1))) << "a vanished file is not made again";
    // Exactly one alert is expected for the whole run, however many files failed; its text must
    // contain IMG_0004.jpg, the first damaged one.
    ASSERT_EQ(alerts->alerts.size(), 1) << qPrintable(alerts->alerts.join('|'));
    EXPECT_TRUE(alerts->alerts.first().contains(QFileInfo(name(4)).fileName())) << qPrintable(alerts->alerts.first());
    // The photos alone in their folder.
    QStringList photos;
    // Leaves out the last, vanished photo. Padding to four digits makes counting order the same as
    // the sorted order of filesUnder, so the lists can be compared as they are.
    for (int n = 0; n < count - 1; ++n)
        photos << QFileInfo(name(n)).fileName();
    // An exact match, so a sidecar or a hidden leftover beside the photos would fail it; the
    // sidecars are expected under the documents folder, checked next.
    EXPECT_EQ(filesUnder(folder.path()), photos);
    // Nothing half-written beside the sidecars, their previews and the files database.
    for (const QString& file : filesUnder(EditDocument::documentsFolder()))
        EXPECT_TRUE(file.endsWith(QLatin1String(".lumora")) || file.endsWith(QLatin1String(".jpg"))
                    || file.startsWith(QLatin1String("metadata.db")))
            << qPrintable(file);

    NSUndoManager* undo = grid.controller->gridUndoManager();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Apply Preset"));
    EXPECT_TRUE(drainTasks());
    undo->undo();
    EXPECT_TRUE(drainTasks());
    for (int n = 0; n < count; ++n)
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.0) << n << " back to unedited";
    setSimpleAlertService(nullptr);
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

/// A grid command over `assets` through the real batch processing, until its task has ended.
template <typename Command>
bool runBatchCommand(const QList<std::shared_ptr<PHAsset>>& assets, Command command)
{
    // The grid lives until this function returns, through both the command and the draining of its
    // tasks. It is gone afterwards, and its undo manager with it, so callers can check only files
    // and alerts.
    SelectedGrid grid(assets);
    bool finished = false;
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { finished = true; });
    command(*grid.controller);
    const bool ended = waitUntil([&] { return finished; }, 600);
    // Removed whether or not the task ended in time, since the block refers to a local of this
    // call.
    NSNotificationCenter::defaultCenter().removeObserver(observer);
    // When the completion never came the tasks are not drained, and the result is false at once.
    return ended && drainTasks();
}

// A file whose edit document cannot be written (a folder stands where its sidecar goes) is
// named in the end-of-run alert and keeps no edit, while the other files take theirs.
TEST(GridBatchEdit, AFileWhoseSidecarCannotBeWrittenIsReported)
{
    useRealBatchProcessing();
    auto alerts = std::make_shared<AlertRecorder>();
    setSimpleAlertService(alerts);
    QTemporaryDir folder;
    const auto name = [&](int n) { return folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))); };
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(120, 100, 80));
    QList<std::shared_ptr<PHAsset>> assets;
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(image.save(name(n), "JPEG", 90));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(name(n)));
    }
    const int blocked = 2;
    const QString sidecar = EditDocument::fullEditDocumentPathForAsset(assets[blocked]);
    ASSERT_FALSE(sidecar.isEmpty());
    // A folder at the sidecar's path cannot be replaced by a plain file, not even by root, so this
    // test needs no second run as another user.
    ASSERT_TRUE(QDir().mkpath(sidecar));

    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(0.5);
    tone->setApplied(true);
    auto preset = std::make_shared<Preset>();
    preset->setAdjustments({tone});
    ASSERT_TRUE(runBatchCommand(assets, [&](MacCollectionViewController& grid) { grid.applyPreset(preset, false, nullptr); }));

    for (int n = 0; n < assets.size(); ++n) {
        if (n == blocked)
            continue;
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.5) << n;
        // isFile and not just exists, because a folder in that place, as at the blocked index,
        // would satisfy exists.
        EXPECT_TRUE(QFileInfo(EditDocument::fullEditDocumentPathForAsset(assets[n])).isFile()) << n;
    }
    EXPECT_TRUE(QFileInfo(sidecar).isDir()) << "what stood in the sidecar's place is left alone";
    ASSERT_EQ(alerts->alerts.size(), 1) << qPrintable(alerts->alerts.join('|'));
    EXPECT_TRUE(alerts->alerts.first().contains(QFileInfo(name(blocked)).fileName())) << qPrintable(alerts->alerts.first());
    // The names of the other four files must be absent, so an alert that simply listed the whole
    // batch would fail.
    for (int n = 0; n < assets.size(); ++n)
        EXPECT_TRUE(n == blocked || !alerts->alerts.first().contains(QFileInfo(name(n)).fileName())) << n;
    setSimpleAlertService(nullptr);
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

// Auto enhance over photos of which one gives the analysis nothing to look at (a wholly
// transparent picture): the alert at the end names that photo, and the others are enhanced.
TEST(GridBatchEdit, AutoEnhanceNamesThePhotoWithNoResult)
{
    useRealBatchProcessing();
    auto alerts = std::make_shared<AlertRecorder>();
    setSimpleAlertService(alerts);
    QTemporaryDir folder;
    const int empty = 1;
    const auto name = [&](int n) { return folder.filePath(QStringLiteral("IMG_%1.png").arg(n, 4, 10, QLatin1Char('0'))); };
    QList<std::shared_ptr<PHAsset>> assets;
    for (int n = 0; n < 3; ++n) {
        // Transparency needs an alpha channel, hence ARGB32 and PNG; a JPEG could not store it.
        // The other two pictures are one opaque colour, which still gives the analysis pixels to
        // work on.
        QImage image(160, 120, QImage::Format_ARGB32);
        image.fill(n == empty ? qRgba(0, 0, 0, 0) : qRgba(60, 70, 80, 255));
        ASSERT_TRUE(image.save(name(n), "PNG"));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(name(n)));
    }
    ASSERT_TRUE(runBatchCommand(assets, [](MacCollectionViewController& grid) { grid.applyAutoEnhance(nullptr); }));

    // The enhancement's values are not fixed in advance, so the presence of a sidecar serves as
    // the sign that a photo was edited.
    for (int n = 0; n < assets.size(); ++n)
        EXPECT_EQ(QFileInfo::exists(EditDocument::fullEditDocumentPathForAsset(assets[n])), n != empty) << n;
    ASSERT_EQ(alerts->alerts.size(), 1) << qPrintable(alerts->alerts.join('|'));
    EXPECT_TRUE(alerts->alerts.first().contains(QFileInfo(name(empty)).fileName())) << qPrintable(alerts->alerts.first());
    // The alert recorder is process-wide too and is detached together with the services.
    setSimpleAlertService(nullptr);
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

} // namespace
