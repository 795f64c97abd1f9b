// A rating filter chosen in the filter popover, to the grid showing the result: 10,000 rated
// files of a folder in a 1920 × 1080 grid, the popover's rating value switched between
// "at least three" and "at least four stars" each iteration (the popup's own action), timed
// until the grid holds the new result and has laid it out.

#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Drives the real grid controller and filter popover without a nib, from a folder of rated files
// to the filtered grid. The files and their database ratings are made first, then the controller
// is wired to a stub window and given the fetch result. Filters are switched on once before
// timing. Each iteration then changes the rating threshold and pumps the main queue and Qt events
// until the controller reports a valid result of the expected size.
constexpr int kFiles = 10000;

// Stands in for the window controller: every mode query answers false, and the document is the
// only state it holds.
struct BenchWindow : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return false; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override { }
    const void* notificationObject() const override { return this; }
};

/// 10,000 empty files rated 0 to 5 in turn, their ratings in the files database.
std::shared_ptr<PHURLAssetCollection> ratedFolder(const QString& directory)
{
    QDir().mkpath(directory);
    const auto database = AssetMetadataManager::sharedAssetMetadataManager()->fbMetadataManager();
    QList<std::shared_ptr<PHAsset>> assets;
    for (int k = 0; k < kFiles; ++k) {
        // Padded to five digits, so 7 becomes IMG_00007.jpg and name order equals creation order.
        QFile file(directory + QStringLiteral("/IMG_%1.jpg").arg(k, 5, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.close();
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(file.fileName()));
        // One second apart, so that no two files tie when ordered by date.
        asset->setCreationDate(QDateTime::fromSecsSinceEpoch(1'600'000'000 + k));
        auto entry = database->metadataForAsset(asset);
        entry->setRating(k % 6);
        database->updateMetadataCacheEntry(entry);
        assets.append(asset);
    }
    auto collection = std::make_shared<PHURLAssetCollection>(QStringLiteral("Rated"));
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

void BM_RatingChosenInPopoverToGrid(benchmark::State& state)
{
    // Declared first, so the directory is removed only after everything that uses its files is
    // gone.
    QTemporaryDir folder;
    const auto collection = ratedFolder(folder.path() + QStringLiteral("/Rated"));
    BenchWindow window;
    NSWindow nsWindow(NSMakeRect(0, 0, 1920, 1080));
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 1920, 1040));
    auto* view = new MacCollectionView(NSMakeRect(0, 0, 1905, 1040));
    scroll->setDocumentView(view);
    nsWindow.contentView()->addSubview(scroll);
    // Lies in the strip above the 1040-point scroll view: 1045 plus 30 ends at 1075, inside the
    // 1080-point window. The popover is opened from it.
    auto* filterItem = new NSView(NSMakeRect(1800, 1045, 30, 30));
    nsWindow.contentView()->addSubview(filterItem);
    MacCollectionViewController controller;
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &window;
    outlets.collectionView = view;
    controller.setOutlets(outlets);
    // No nib is loaded here, so this is called by hand, after the outlets are set.
    controller.awakeFromNib();
    controller.setSelectionIdentifier("rated");
    window.doc->collectionSelectionForSelectionIdentifier("rated", true);
    FilteringViewController popover;
    popover.awakeFromNib();
    popover.popover()->setAnimates(false);
    controller.setFilteringViewController(&popover);
    bool shown = false;
    controller.setFetchResult(collection->fetchResultWithSort(0), collection, false, [&] { shown = true; });
    // Alternates between the dispatch main queue and Qt's events, as results may need both to
    // arrive. It gives up silently after 200,000 rounds, so callers that depend on the outcome
    // must test it again.
    const auto settle = [&](const std::function<bool()>& done) {
        for (int spins = 0; spins < 200000 && !done(); ++spins) {
            dispatch_main_queue_drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    };
    nsWindow.makeKeyAndOrderFront(nullptr);
    // Waits for the completion callback as well as the full count, so the filter starts from a
    // loaded grid.
    settle([&] { return shown && controller.assetCount() == kFiles; });
    controller.filterToolbarItemPressed(filterItem);
    popover.outlets().filterOverrideCheckbox->performClick(nullptr); // filters on
    settle([&] { return controller.fetchResultIsValid(); });

    NSPopUpButton* values = popover.outlets().filterRatingValuesPopup;
    long stars = 3;
    for (auto _ : state) {
        // The first iteration picks 4, and the values alternate from there, so each one changes
        // the filter.
        stars = stars == 3 ? 4 : 3;
        qint64 expected = 0;
        // Ratings 0 to 3 occur 1667 times and 4 and 5 occur 1666 times, which gives 4999 files for
        // three stars and 3332 for four. As the counts differ, the previous result cannot pass for
        // the new one.
        for (int k = 0; k < kFiles; ++k)
            expected += k % 6 >= stars ? 1 : 0;
        values->selectItemWithTag(stars);
        popover.filterRatingValueChanged(values); // what the menu choice sends
        settle([&] { return controller.fetchResultIsValid() && controller.assetCount() == expected; });
        // Forces pending layout now, so that its cost falls inside the iteration.
        view->layoutSubtreeIfNeeded();
        // Catches a settle that ran out of rounds.
        if (controller.assetCount() != expected)
            state.SkipWithError("the grid never showed the filtered result");
    }
    state.counters["files"] = kFiles;
}
BENCHMARK(BM_RatingChosenInPopoverToGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Set before the application and the benchmarks run, so code that reads it later sees the
    // temporary directory. That directory outlives the application object, which is declared after
    // it.
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
