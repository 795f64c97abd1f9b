// The grid's Paste Adjustments command through the real batch processing, on a folder where
// some files are damaged or deleted once the command has started: every other file's sidecar
// is complete and readable, the failing files get none, nothing temporary stays behind, and
// one undo puts every file back.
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
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

double storedExposure(const std::shared_ptr<PHAsset>& asset)
{
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    if (data.isEmpty())
        return 0;
    const EditModelPtr model = EditModel::editModelFromAdjustmentData(data);
    if (!model)
        return -99; // unreadable
    for (const auto& adjustment : model->adjustments())
        if (const auto* tone = dynamic_cast<const ToneAdjustment*>(adjustment.get()); tone && tone->applied())
            return tone->exposure();
    return 0;
}

QStringList filesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

TEST(GridBatchEdit, PasteOnAFolderWithDamagedAndVanishingFiles)
{
    useRealBatchProcessing();
    QTemporaryDir folder;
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
    for (int n = 3; n < count; n += 10) {
        QFile damaged(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        damaged.resize(20);
        failing.insert(n);
    }

    FolderWindow window;
    MacCollectionView* view = new MacCollectionView(NSMakeRect(0, 0, 800, 600));
    auto controller = std::make_unique<MacCollectionViewController>();
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &window;
    outlets.collectionView = view;
    controller->setOutlets(outlets);
    controller->awakeFromNib();
    auto collection = std::make_shared<PHURLAssetCollection>("Batch");
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    controller->setSelectionIdentifier("batch");
    window.doc->collectionSelectionForSelectionIdentifier("batch", true);
    controller->setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
    NSIndexPathSet all;
    for (long i = 0; i < count; ++i)
        all.insert({0, i});
    controller->selectIndexPaths(all, NSIndexPath{0, 0}, 0, true, true);
    const QStringList before = filesUnder(folder.path());

    bool finished = false;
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

    for (int n = 0; n < count; ++n) {
        if (failing.contains(n))
            continue;
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.5) << n;
    }
    for (int n : failing) {
        if (n < count - 2) {
            EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.0) << "the damaged file " << n << " has no edit";
        }
    }
    // Nothing but the originals and the sidecars of the edited files.
    for (const QString& name : filesUnder(folder.path()))
        EXPECT_TRUE(before.contains(name) || name.endsWith(QLatin1String(".lumora"))) << qPrintable(name);

    NSUndoManager* undo = controller->gridUndoManager();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Paste Adjustments"));
    // The saves queued thumbnail rebuilds; let them finish as the task list would.
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    const auto drainTasks = [&] {
        return waitUntil([&] {
            manager.resumeSuspendedTasks();
            return manager.taskCount() == 0;
        }, 600);
    };
    EXPECT_TRUE(drainTasks());
    undo->undo();
    EXPECT_TRUE(drainTasks());
    for (int n = 0; n < count; ++n)
        EXPECT_DOUBLE_EQ(storedExposure(assets[n]), 0.0) << n << " back to unedited";
    controller.reset();
    delete view;
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

} // namespace
