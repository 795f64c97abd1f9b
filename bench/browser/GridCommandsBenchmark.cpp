// The grid's commands as a person meets them: rating 10,000 selected files of a folder window
// that is filtered by rating, from the command to the refiltered grid; and validating every
// item of the main menu's grid commands once, as opening the menus does.

#include "app/browser/GridMenus.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUndoManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

// Minimal window controller for the grid: each mode question is answered with no and showInfo()
// does nothing. It owns the document in which RatedFolder registers the "rated" selection.
struct BenchWindow : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return false; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override {}
    const void* notificationObject() const override { return this; }
};

// Builds the menus once and hands out raw pointers into them, so it must outlive every use of
// those pointers. BM_ValidateTheMainMenu walks the mainMenu of the same set.
struct BenchShell : ShellServices {
    grid::GridMenus menus = grid::makeGridMenus();
    bool inPluginMode() const override { return false; }
    void terminate(NSObject*) override {}
    void showImportantUpdateInfoInWindow(NSWindow*) override {}
    NSMenu* ratingMenu() const override { return menus.ratingMenu.get(); }
    NSMenu* tagsMenu() const override { return menus.tagsMenu.get(); }
    NSMenu* applyPresetsAdd() const override { return menus.applyPresetsAdd.get(); }
    NSMenu* applyPresetsReplace() const override { return menus.applyPresetsReplace.get(); }
};

// Runs main-queue work on the calling thread until `done` holds. The condition is tested first, so
// one that is already true returns without draining anything. There is no time limit: a condition
// that never comes true hangs the benchmark. The 50 µs sleep leaves time to background threads,
// and it sets how finely the end of a timed wait is noticed.
void drainUntil(const std::function<bool()>& done)
{
    while (!done()) {
        dispatch_main_queue_drain();
        QThread::usleep(50);
    }
}

/// A folder window over `count` real (empty) files, all rated two stars, every one selected.
struct RatedFolder {
    // Declared before the controller because the controller is given its address; members are
    // destroyed in reverse order, so the window services outlast their user.
    BenchWindow window;
    // In a scrolled window, as on screen: only the visible cells are made.
    NSWindow nsWindow{NSMakeRect(0, 0, 1920, 1080)};
    NSScrollView* scroll = new NSScrollView(NSMakeRect(0, 0, 1920, 1080));
    MacCollectionView* view = new MacCollectionView(NSMakeRect(0, 0, 1905, 1080));
    MacCollectionViewController controller;
    // Deletes itself and the files in it when the fixture goes, so the assets' URLs are good only
    // as long as this object lives.
    QTemporaryDir folder;

    explicit RatedFolder(int count)
    {
        const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
        // The metadata manager is first used once its startup tasks have begun, which keeps that
        // wait out of the measured loops.
        drainUntil([&] { return manager->startupTasksBegun(); });
        QList<std::shared_ptr<PHAsset>> assets;
        QList<std::shared_ptr<MetadataCacheEntry>> entries;
        for (int n = 0; n < count; ++n) {
            // Opening for writing and closing at once is enough to create the file. A count of 3
            // gives IMG_0.jpg, IMG_1.jpg and IMG_2.jpg.
            QFile file(folder.filePath(QStringLiteral("IMG_%1.jpg").arg(n)));
            file.open(QIODevice::WriteOnly);
            file.close();
            assets.append(PHURLAsset::assetWithURL(QUrl::fromLocalFile(file.fileName())));
        }
        // One transaction for the ratings the folder starts with.
        QList<MetadataCacheEntryPtr> rows;
        for (const auto& [asset, row] : manager->fbMetadataManager()->metadataForAssets(assets, true).asKeyValueRange()) {
            row->setRating(2);
            rows.append(row);
        }
        manager->fbMetadataManager()->updateMetadataCacheEntries(rows);

        scroll->setHasVerticalScroller(true);
        scroll->setDocumentView(view);
        nsWindow.contentView()->addSubview(scroll);
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = view;
        controller.setOutlets(outlets);
        controller.awakeFromNib();
        auto collection = std::make_shared<PHURLAssetCollection>(QStringLiteral("Rated"));
        collection->loadWithFetchResult(PHURLFetchResult(assets));
        // The controller and the document must be given the same identifier, and both have it
        // before the fetch result arrives.
        controller.setSelectionIdentifier("rated");
        window.doc->collectionSelectionForSelectionIdentifier("rated", true);
        controller.setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
        nsWindow.makeKeyAndOrderFront(nullptr);
        QApplication::processEvents();
        auto filter = std::make_shared<RatingFilter>();
        filter->setEnabled(true);
        // The filter has to let ratings 2, 3 and 4 through: the files start at two, the rating
        // benchmark gives them 3 or 4, and it then expects all 10,000 to be still shown.
        filter->setOperatorCode(3);
        filter->setRatingToCompare(2);
        bool filtered = false;
        controller.filtersChangedWithFilterCopy({filter}, true, false, [&](bool) { filtered = true; });
        // Waits for the callback as well as a valid result. The callback writes to a local by
        // reference, so the wait also keeps that local alive until it has been called.
        drainUntil([&] { return filtered && controller.fetchResultIsValid(); });
        NSIndexPathSet all;
        // Selects by position in section 0, from {0, 0} to {0, count - 1}. This relies on the
        // filter having hidden nothing.
        for (long i = 0; i < count; ++i)
            all.insert({0, i});
        controller.selectIndexPaths(all, NSIndexPath{0, 0}, 0, true, true);
        // Runs what the selection queued on the main queue, so that it is not charged to the first
        // measured command.
        dispatch_main_queue_drain();

    }

};

// The fixture is built before the loop and so is not timed. The menu item carries the new rating
// in its tag, and changeRating() is called with it directly, without opening a menu.
void BM_RateTenThousandSelectedFilesInAFilteredFolder(benchmark::State& state)
{
    RatedFolder grid(10000);
    NSMenuItem item(QStringLiteral("Rating"), SEL("changeRating:"));
    // Starts at a rating the files do not have and then alternates, so each pass really changes
    // them: 2 to 3 in the first, 3 to 4 in the second.
    long tag = 3;
    for (auto _ : state) {
        item.setTag(tag);
        const auto before = grid.controller.filteredFetchResult();
        grid.controller.changeRating(&item);
        // The command is done when its one refilter has shown the grid again. The refilter
        // can start and end within one drain, so wait for its new result, not the invalid state.
        drainUntil([&] {
            return grid.controller.filteredFetchResult() != before && grid.controller.fetchResultIsValid();
        });
        state.PauseTiming();
        if (grid.controller.assetCount() != 10000)
            state.SkipWithError("the refiltered grid lost photos");
        // Empties the undo stack while the clock is stopped, so one pass does not leave its
        // actions to the next.
        grid.controller.gridUndoManager()->removeAllActions();
        tag = tag == 3 ? 4 : 3;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RateTenThousandSelectedFilesInAFilteredFolder)->Unit(benchmark::kMillisecond)->Iterations(2);

// Walks the menu depth first. An item without an action is not validated or counted, but its
// submenu is still entered; an item with both is counted and entered. The count is only added to,
// so the caller sets it to zero.
void validateAll(MacCollectionViewController& controller, NSMenu& menu, long* count)
{
    for (const NSMenuItemPtr& item : menu.itemArray()) {
        if (!item->action().isNull()) {
            benchmark::DoNotOptimize(controller.validateMenuItem(item.get()));
            ++*count;
        }
        if (item->submenu())
            validateAll(controller, *item->submenu(), count);
    }
}

void BM_ValidateTheMainMenu(benchmark::State& state)
{
    RatedFolder grid(int(state.range(0)));
    BenchShell shell;
    // The installed pointer refers to a local, so it is taken out again before the function
    // returns.
    ShellServices::install(&shell);
    FinderTagsManager::sharedManager().parseFinderTagDictionary(
        {QVariantMap{{"n", "Red"}, {"l", 6}}, QVariantMap{{"n", "Orange"}, {"l", 7}}, QVariantMap{{"n", "Blue"}, {"l", 4}}});
    long items = 0;
    for (auto _ : state) {
        // Starts again for each pass, so the counter reports the items of one walk, not the sum
        // over all iterations.
        items = 0;
        validateAll(grid.controller, *shell.menus.mainMenu, &items);
    }
    state.counters["items"] = double(items);
    ShellServices::install(nullptr);
}
// The same menus over 3 and over 10,000 selected files show how validation grows with the
// selection.
BENCHMARK(BM_ValidateTheMainMenu)->Arg(3)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A platform already chosen in the environment wins. This has to be set before QApplication is
    // constructed, because the platform plugin is loaded there.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the folder is removed only after the application object
    // is gone.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
