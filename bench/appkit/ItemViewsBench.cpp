// Item view costs: a 100,000-item collection view scrolled a screen per frame and painted,
// and expanding an outline item of 10,000 children.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

// Two benchmarks, each building its own window, scroll view and data source before its loop. The
// collection view asks Numbers for cells, which come from the registered builder and get their
// label text per index path; each iteration then moves the clip view and grabs the result. The
// outline view reads a two-level tree from Flat, and only its expansion is timed. Both set the
// data source before reloadData and process pending events before timing, so first display stays
// out of the figures.
class LabelItem : public NSCollectionViewItem {
public:
    void loadView() override
    {
        auto* view = new NSView;
        auto* label = NSTextField::labelWithString(QString());
        label->setFrame(NSMakeRect(4, 4, 120, 18));
        view->addSubview(label);
        setTextField(label);
        setView(view);
    }
};

class Numbers : public NSCollectionViewDataSource {
public:
    long numberOfItemsInSection(NSCollectionView*, long) override { return 100000; }
    NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView* view, const NSIndexPath& path) override
    {
        NSCollectionViewItem* item = view->makeItemWithIdentifier(QStringLiteral("Label"), path);
        // The result is dropped because the call is made for its effect: loading the view runs
        // loadView, which sets the text field used on the next line.
        item->view();
        item->textField()->setStringValue(QString::number(path.item));
        return item;
    }
};

void BM_CollectionViewScreenPerFrame(benchmark::State& state)
{
    NSWindow window(NSMakeRect(0, 0, 1280, 800));
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 1280, 800));
    scroll->setHasVerticalScroller(true);
    window.contentView()->addSubview(scroll);
    Numbers numbers;
    auto* collection = new NSCollectionView;
    static_cast<NSCollectionViewFlowLayout*>(collection->collectionViewLayout())->setItemSize({160, 120});
    collection->registerItemBuilder(QStringLiteral("Label"), [] { return new LabelItem; });
    collection->setDataSource(&numbers);
    scroll->setDocumentView(collection);
    collection->reloadData();
    window.makeKeyAndOrderFront(nullptr);
    QApplication::processEvents();
    const double screen = scroll->contentView()->boundsRect().size.height;
    // The largest scroll origin that still shows a full screen.
    const double end = collection->frame().size.height - screen;
    double y = 0;
    for (auto _ : state) {
        // Wraps before passing the end: with a screen of 800 and an end of 2000, y goes 800, 1600,
        // then 0, since 2400 is too far. A last partial screen is not visited.
        y = y + screen > end ? 0 : y + screen;
        scroll->contentView()->scrollToPoint({0, y});
        benchmark::DoNotOptimize(scroll->grab()); // the frame painted
    }
    // Read once after the loop, so it is a total and not a figure per frame. A value that climbs
    // with the iterations means cells are being made instead of reused.
    state.counters["items_made"] = double(collection->numberOfItemsMade());
}
BENCHMARK(BM_CollectionViewScreenPerFrame)->Unit(benchmark::kMillisecond);

class Node : public NSObject {
public:
    std::vector<std::shared_ptr<NSObject>> children;
};

class Flat : public NSOutlineViewDataSource {
public:
    Flat()
    {
        parent->children.reserve(10000);
        for (int i = 0; i < 10000; ++i)
            parent->children.push_back(std::make_shared<Node>());
    }
    long numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& item) override
    {
        // A null item stands for the invisible root. The answers are 1 for the root, 10,000 for
        // parent and 0 for a leaf.
        return !item ? 1 : item == parent ? long(parent->children.size()) : 0;
    }
    NSOutlineItem child(NSOutlineView*, long index, const NSOutlineItem& item) override
    {
        // The index is ignored for the root, which has just the one child.
        return !item ? NSOutlineItem(parent) : parent->children[size_t(index)];
    }
    bool isItemExpandable(NSOutlineView*, const NSOutlineItem& item) override { return item == parent; }
    QVariant objectValueForTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem&) override
    {
        return QStringLiteral("Folder");
    }
    // This initializer runs before the constructor body, so the constructor can already fill its
    // children.
    std::shared_ptr<Node> parent = std::make_shared<Node>();
};

void BM_OutlineExpandTenThousandRows(benchmark::State& state)
{
    NSWindow window(NSMakeRect(0, 0, 400, 800));
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 400, 800));
    window.contentView()->addSubview(scroll);
    Flat data;
    auto* outline = new NSOutlineView;
    outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
    outline->setDataSource(&data);
    scroll->setDocumentView(outline);
    outline->reloadData();
    window.makeKeyAndOrderFront(nullptr);
    QApplication::processEvents();
    for (auto _ : state) {
        outline->expandItem(data.parent);
        state.PauseTiming();
        // One row for the parent and 10,000 for its children.
        if (outline->numberOfRows() != 10001)
            state.SkipWithError("expansion lost rows");
        // Collapsed untimed, so that the next iteration again starts from a closed parent;
        // otherwise it would expand an item that is already open.
        outline->collapseItem(data.parent);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OutlineExpandTenThousandRows)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the variable while QApplication is constructed, so it has to be set first. A value
    // given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
