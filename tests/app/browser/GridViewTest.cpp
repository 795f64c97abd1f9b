#include "tests/app/browser/GridFixture.h"

#include "app/browser/MacCollectionViewItem.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

/// Records what the grid view asks and applies selections to the view as the controller would.
struct ControllerDouble : MacCollectionViewControllerOperations {
    MacCollectionView* view = nullptr;
    std::optional<NSIndexPath> primary;
    QStringList log;
    NSIndexPathSet lastSet;
    std::optional<NSIndexPath> lastPrimary;
    QStringList rejected;

    /// With a count set, the primary is none for that many queries and item 4 after them.
    mutable int primaryAfterQueries = -1;
    std::optional<NSIndexPath> primarySelection() const override
    {
        if (primaryAfterQueries < 0)
            return primary;
        return primaryAfterQueries-- > 0 ? std::nullopt : std::optional<NSIndexPath>(NSIndexPath{0, 4});
    }
    void selectIndexPaths(const NSIndexPathSet& paths, const std::optional<NSIndexPath>& p, unsigned, bool,
                          bool force) override
    {
        log << (force ? "select forced" : "select");
        lastSet = paths;
        lastPrimary = p;
        primary = p;
        view->setSelectionIndexPaths(paths);
    }
    void goToPreviousImageByExtendingSelection(bool) override { log << "previous"; }
    void goToNextImageByExtendingSelection(bool) override { log << "next"; }
    void goToFirstImageByExtendingSelection(bool) override { log << "first"; }
    void goToLastImageByExtendingSelection(bool) override { log << "last"; }
    void goToImageInPreviousRowByExtendingSelection(bool) override { log << "previous row"; }
    void goToImageInNextRowByExtendingSelection(bool) override { log << "next row"; }
    void goToPreviousContainer() override { log << "previous container"; }
    void handleSpaceBarPressed() override { log << "space"; }
    void viewerToolbarItemPressed(NSObject*) override { log << "viewer"; }
    void doubleClick(NSEvent*) override { log << "double click"; }
    void setCallSelectionPath(bool call) override { log << (call ? "call path" : "no call path"); }
    void openImageInNewTab(const NSIndexPath& path, bool) override { log << QString("new tab %1").arg(path.item); }
    bool validateContextualMenuItem(NSMenuItem* item) override { return !rejected.contains(item->title()); }
};

struct RecordingGrid : MacCollectionView {
    using MacCollectionView::MacCollectionView;
    int rightDowns = 0;
    void rightMouseDown(NSEvent*) override { ++rightDowns; }
};

struct KeyRecorder : NSResponder {
    QStringList keys;
    void keyDown(NSEvent* event) override { keys << event->characters(); }
};

class GridViewTest : public GridTest {
protected:
    MacCollectionView* newGrid() override { return new RecordingGrid(NSMakeRect(0, 0, 800, 600)); }
    void SetUp() override
    {
        GridTest::SetUp();
        makeGrid();
        show(folder("Ten", {"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg", "8.jpg", "9.jpg"}),
             "ten");
        QImage wide(480, 320, QImage::Format_ARGB32);
        wide.fill(Qt::gray);
        for (long i = 0; i < 10; ++i) {
            assets.append(controller->filteredFetchResult()->objectAtIndex(i));
            ThumbnailCache::sharedThumbnailCache().setObject(
                NSCGImage::imageWithNSImage(wide), ThumbnailCache::thumbnailCacheKeyForAsset(assets.last(), 480));
        }
        grid->reloadData();
        for (long i = 0; i < 10; ++i)
            if (auto* item = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, i})))
                item->viewDidLayout();
        twin.view = grid;
        grid->setController(&twin);
    }
    void TearDown() override
    {
        for (const auto& asset : assets)
            ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
        GridTest::TearDown();
    }
    void key(char16_t character, NSEventModifierFlags flags = 0)
    {
        const QString text(QChar{character});
        NSEvent event = NSEvent::keyEvent(NSEventTypeKeyDown, {}, flags, 0, nullptr, text, text, false, kVK_Unknown);
        grid->keyDown(&event);
    }
    /// A point of the grid view (flipped) in the window's base coordinates.
    NSEvent mouse(NSPoint point, NSEventModifierFlags flags = 0, int clicks = 1)
    {
        return NSEvent::mouseEvent(NSEventTypeLeftMouseDown, grid->convertPointToView(point, nullptr), flags, 0, nullptr,
                                   clicks);
    }
    /// The centre of the item's image, in grid coordinates.
    NSPoint onImage(long item)
    {
        auto* cell = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, item}));
        const NSRect frame = grid->frameForItemAtIndex(item);
        const CGRect image = cell->imageViewRect();
        return {frame.origin.x + image.origin.x + image.size.width / 2,
                frame.origin.y + frame.size.height - image.origin.y - image.size.height / 2};
    }
    void click(NSPoint point, NSEventModifierFlags flags = 0)
    {
        NSEvent event = mouse(point, flags);
        grid->mouseDown(&event);
    }
    void selectInView(const NSIndexPathSet& set, std::optional<long> primary)
    {
        grid->setSelectionIndexPaths(set);
        twin.primary = primary ? std::optional<NSIndexPath>(NSIndexPath{0, *primary}) : std::nullopt;
        twin.log.clear();
    }
    ControllerDouble twin;
    QList<std::shared_ptr<PHAsset>> assets;
};

NSIndexPathSet items(std::initializer_list<long> list)
{
    NSIndexPathSet set;
    for (long i : list)
        set.insert({0, i});
    return set;
}

} // namespace

TEST_F(GridViewTest, ItemsPerRow)
{
    EXPECT_EQ(grid->itemsPerRow(), 3) << "188-point cells, 15 apart, in 780 points";
    auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(grid->collectionViewLayout());
    flow->setSectionInset({0, 0, 0, 0});
    flow->setMinimumInteritemSpacing(10);
    controller->setThumbnailHeight(54); // cells 100 wide
    const struct {
        double width;
        long perRow;
    } cases[] = {{345, 3}, {99, 0}, {100, 1}, {1000, 9}};
    for (const auto& c : cases) {
        grid->setFrameSize({c.width, 600});
        EXPECT_EQ(grid->itemsPerRow(), c.perRow) << c.width;
    }
    // A cell of no width with no spacing would never use the row up.
    controller->setThumbnailHeight(-21);
    flow->setMinimumInteritemSpacing(0);
    EXPECT_EQ(grid->itemsPerRow(), 0);
    show(folder("Nothing", {}), "nothing");
    controller->setThumbnailHeight(54);
    EXPECT_EQ(grid->itemsPerRow(), 0) << "no items";
}

TEST_F(GridViewTest, ShiftKeysExtendTheSelection)
{
    const struct {
        NSIndexPathSet selection;
        std::optional<long> primary;
        char16_t key;
        NSIndexPathSet expected;
        std::optional<long> expectedPrimary;
    } cases[] = {
        {items({2}), 2, NSUpArrowFunctionKey, items({0, 1, 2}), 0},
        {items({8}), 8, NSDownArrowFunctionKey, items({8, 9}), 9},
        {items({9}), 9, NSRightArrowFunctionKey, items({9}), std::nullopt},
        {items({0}), 0, NSLeftArrowFunctionKey, items({0}), std::nullopt},
        {{}, std::nullopt, NSRightArrowFunctionKey, items({0}), 0},
        {items({4, 5, 6}), 5, NSLeftArrowFunctionKey, items({4, 5, 6}), 4},
        {items({4, 5, 6}), 4, NSLeftArrowFunctionKey, items({3, 4, 5, 6}), 3},
        {items({4, 5}), 5, NSHomeFunctionKey, items({0, 1, 2, 3, 4, 5}), 0},
        {items({4, 5}), 4, NSEndFunctionKey, items({4, 5, 6, 7, 8, 9}), 9},
        {items({4}), 4, u'x', items({4}), std::nullopt},
    };
    for (const auto& c : cases) {
        selectInView(c.selection, c.primary);
        key(c.key, NSEventModifierFlagShift | NSEventModifierFlagCommand);
        EXPECT_EQ(twin.log, QStringList{"select"}) << int(c.key);
        EXPECT_EQ(twin.lastSet, c.expected) << int(c.key);
        EXPECT_EQ(twin.lastPrimary.has_value(), c.expectedPrimary.has_value()) << int(c.key);
        if (c.expectedPrimary && twin.lastPrimary) {
            EXPECT_EQ(twin.lastPrimary->item, *c.expectedPrimary) << int(c.key);
        }
    }
}

TEST_F(GridViewTest, KeysWithoutShiftGoToTheController)
{
    KeyRecorder next;
    grid->setNextResponder(&next);
    const struct {
        char16_t key;
        NSEventModifierFlags flags;
        QString request; // empty: passed on
    } cases[] = {
        {NSLeftArrowFunctionKey, 0, "previous"},
        {NSRightArrowFunctionKey, NSEventModifierFlagOption, "next"},
        {NSHomeFunctionKey, 0, "first"},
        {NSEndFunctionKey, 0, "last"},
        {NSUpArrowFunctionKey, 0, "previous row"},
        {NSUpArrowFunctionKey, NSEventModifierFlagCommand, "previous container"},
        {NSDownArrowFunctionKey, NSEventModifierFlagCommand, "next row"},
        {u' ', 0, "space"},
        {u'v', 0, "viewer"},
        {u'v', NSEventModifierFlagCommand, ""},
        {u'v', NSEventModifierFlagControl, ""},
        {u'q', 0, ""},
    };
    for (const auto& c : cases) {
        twin.log.clear();
        next.keys.clear();
        key(c.key, c.flags);
        EXPECT_EQ(twin.log, c.request.isEmpty() ? QStringList() : QStringList{c.request}) << int(c.key);
        EXPECT_EQ(next.keys.size(), c.request.isEmpty() ? 1 : 0) << int(c.key);
    }
    grid->setNextResponder(nullptr);
}

TEST_F(GridViewTest, ClicksHitImagesOnly)
{
    const NSRect cell = grid->frameForItemAtIndex(1);
    const NSPoint belowImage{cell.origin.x + cell.size.width / 2, cell.origin.y + cell.size.height - 3};
    const NSPoint between{cell.origin.x - 7, cell.origin.y + 40};
    const struct {
        NSIndexPathSet before;
        std::optional<long> primary;
        NSPoint point;
        NSEventModifierFlags flags;
        QStringList log;
        NSIndexPathSet after;
        std::optional<long> afterPrimary;
    } cases[] = {
        {items({0}), 0, onImage(1), 0, {"call path", "select"}, items({1}), 1},
        {items({0, 1}), 0, onImage(1), 0, {"call path", "select"}, items({0, 1}), 1},
        {items({0}), 0, belowImage, 0, {"call path", "select"}, {}, std::nullopt},
        {items({0}), 0, between, 0, {"call path", "select"}, {}, std::nullopt},
        {items({1}), 1, onImage(2), NSEventModifierFlagCommand, {"no call path", "select"}, items({1, 2}), 2},
        {items({1, 2}), 2, onImage(2), NSEventModifierFlagCommand, {"no call path", "select"}, items({1}), 1},
        {items({1}), 1, belowImage, NSEventModifierFlagCommand, {"no call path", "select"}, items({1}), std::nullopt},
        {items({1}), 1, onImage(4), NSEventModifierFlagShift, {"select"}, items({1, 2, 3, 4}), 4},
        {items({1}), 1, belowImage, NSEventModifierFlagShift, {}, items({1}), 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        selectInView(c.before, c.primary);
        click(c.point, c.flags);
        EXPECT_EQ(twin.log, c.log) << i;
        if (!c.log.isEmpty()) {
            EXPECT_EQ(twin.lastSet, c.after) << i;
            EXPECT_EQ(twin.lastPrimary.has_value(), c.afterPrimary.has_value()) << i;
            if (c.afterPrimary && twin.lastPrimary) {
                EXPECT_EQ(twin.lastPrimary->item, *c.afterPrimary) << i;
            }
        }
        ++i;
    }

    // Control-click is a right click; a double click tells the controller first.
    auto* recording = static_cast<RecordingGrid*>(grid);
    selectInView(items({0}), 0);
    click(onImage(3), NSEventModifierFlagControl);
    EXPECT_EQ(recording->rightDowns, 1);
    EXPECT_TRUE(twin.log.isEmpty());
    NSEvent twice = mouse(onImage(3), 0, 2);
    grid->mouseDown(&twice);
    EXPECT_EQ(twin.log.value(0), "double click");
}

TEST_F(GridViewTest, ContextMenuTrimsRejectedItemsAndSeparators)
{
    auto menu = std::make_shared<NSMenu>();
    auto add = [&](const QString& title) { menu->addItem(std::make_shared<NSMenuItem>(title, SEL("doIt:"))); };
    auto separator = [&](const QString& title) {
        auto item = NSMenuItem::separatorItem();
        item->setTitle(title);
        menu->addItem(item);
    };
    add("Open");
    separator("s1");
    add("Copy");
    separator("s2");
    add("Trash");
    add("Delete");
    separator("s3");
    add("Info");
    grid->setMenu(menu);
    auto titles = [](const std::shared_ptr<NSMenu>& m) {
        QStringList out;
        for (long i = 0; i < m->numberOfItems(); ++i)
            out << m->itemAtIndex(i)->title();
        return out;
    };
    const struct {
        QStringList rejected;
        QStringList kept;
    } cases[] = {
        {{}, {"Open", "s1", "Copy", "s2", "Trash", "Delete", "s3", "Info"}},
        {{"Open", "s1", "Trash", "Delete", "s3"}, {"Copy", "s2", "Info"}},
        {{"s1"}, {"Open", "s1", "Copy", "s2", "Trash", "Delete", "s3", "Info"}},
        {{"Copy", "s2"}, {"Open", "s1", "Trash", "Delete", "s3", "Info"}},
    };
    NSEvent event = mouse(onImage(5));
    for (const auto& c : cases) {
        twin.rejected = c.rejected;
        EXPECT_EQ(titles(grid->menuForEvent(&event)), c.kept) << qPrintable(c.rejected.join(','));
    }
    EXPECT_EQ(menu->numberOfItems(), 8) << "the view's own menu stays whole";

    // Right-clicked items: outside the selection they become the contextual selection.
    twin.rejected.clear();
    selectInView(items({1}), 1);
    grid->menuForEvent(&event);
    EXPECT_EQ(grid->contextMenuItemIndexPathSet(), std::optional<NSIndexPathSet>(items({5})));
    grid->openImageInNewTab(nullptr);
    EXPECT_EQ(twin.log, QStringList{"new tab 5"});
    NSEvent onSelected = mouse(onImage(1));
    grid->menuForEvent(&onSelected);
    EXPECT_FALSE(grid->contextMenuItemIndexPathSet());
    EXPECT_EQ(grid->contextMenuItemAlreadySelectedIndexPath(), std::optional<NSIndexPath>(NSIndexPath{0, 1}));
    twin.log.clear();
    grid->openImageInNewTab(nullptr);
    EXPECT_TRUE(twin.log.isEmpty());
    NSEvent outside = mouse({795, 595});
    grid->menuForEvent(&outside);
    EXPECT_EQ(grid->contextMenuItemIndexPathSet(), std::optional<NSIndexPathSet>(NSIndexPathSet{}));
    grid->clearContextualSelection();
    EXPECT_FALSE(grid->contextMenuItemIndexPathSet());
}

TEST_F(GridViewTest, UpdatesOutsideTheItemsChangeNothing)
{
    selectInView(items({2}), 2);
    const long made = grid->numberOfItemsMade();
    grid->reloadItemsAtIndexPaths(items({12, 40}));
    EXPECT_EQ(grid->numberOfItemsMade(), made);
    grid->deselectItemsAtIndexPaths({});
    grid->insertItemsAtIndexPaths({});
    EXPECT_EQ(grid->selectionIndexPaths(), items({2}));
    EXPECT_EQ(grid->savedSelectionIndexPathSet(), items({2}));
    EXPECT_EQ(grid->numberOfItemsInSection(0), 10);
    EXPECT_FALSE(grid->isCompatibleWithResponsiveScrolling());
}

TEST_F(GridViewTest, SelectAllDeselectAllAndTheForcedPrimaryAfterAClick)
{
    selectInView(items({3}), std::nullopt);
    grid->selectAll(nullptr);
    EXPECT_EQ(twin.lastSet.size(), 10u);
    ASSERT_TRUE(twin.lastPrimary);
    EXPECT_EQ(twin.lastPrimary->item, 0) << "no primary: the first item";
    selectInView(items({3}), 3);
    grid->selectAll(nullptr);
    EXPECT_EQ(twin.lastPrimary->item, 3) << "the primary stays";
    grid->deselectAll(nullptr);
    EXPECT_TRUE(twin.lastSet.empty());
    EXPECT_FALSE(twin.lastPrimary);

    // A mouse-up during which the platform's selection made a primary item re-applies the
    // selection with it, forced; one without a new primary asks nothing.
    selectInView(items({4}), std::nullopt);
    NSEvent up = NSEvent::mouseEvent(NSEventTypeLeftMouseUp, grid->convertPointToView(onImage(4), nullptr), 0, 0, nullptr, 1);
    grid->mouseUp(&up);
    EXPECT_TRUE(twin.log.isEmpty());
    twin.primaryAfterQueries = 1; // none when asked first, item 4 afterwards
    grid->mouseUp(&up);
    EXPECT_EQ(twin.log, QStringList{"select forced"});
    EXPECT_EQ(twin.lastSet, items({4}));
    EXPECT_EQ(twin.lastPrimary, std::optional<NSIndexPath>(NSIndexPath{0, 4}));
}
