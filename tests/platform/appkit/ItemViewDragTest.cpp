// Drags between the item views themselves, as a person makes them: rows chosen with clicks,
// pressed and pulled out of a table by QTest, carried by the scripted drag loop into an
// outline whose data source retargets the drop; a collection view that takes only files.
#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSCollectionView.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using appkit_test::FileSource;
using appkit_test::ScriptedDragLoop;

namespace {

// Both writers, the table's rows and the strip's items, put an archived number under this type.
// The outline registers for it, and the strip does not, which is why rows dragged across the strip
// get no answer there.
const QString kIndexType = QStringLiteral("com.orvane.index");

// Builds the cell used by both the table and the outline. The label covers x from 4 to 94, so a
// press at x 20 hits the text and one at x 150 hits the bare row.
NSView* makeLabelCell()
{
    auto* cell = new NSTableCellView;
    auto* field = NSTextField::labelWithString(QString());
    field->setFrame(NSMakeRect(4, 2, 90, 16));
    cell->addSubview(field);
    cell->setTextField(field);
    return cell;
}

// The photos table: each row drags as its archived row number.
class Photos : public NSTableViewDataSource, public NSTableViewDelegate {
public:
    long numberOfRowsInTableView(NSTableView*) override { return long(names.size()); }
    QVariant objectValueForTableColumn(NSTableView*, NSTableColumn*, long row) override { return names.value(row); }
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn*, long) override
    {
        return table->makeViewWithIdentifier(QStringLiteral("Cell"), nullptr);
    }
    // Gives each dragged row its own pasteboard item. Returning null makes the table fall back to
    // writeRowsWithIndexes, and the last test switches wholeSelectionWriter on to reach that path.
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForRow(NSTableView*, long row) override
    {
        if (wholeSelectionWriter)
            return nullptr;
        auto item = NSPasteboardItem::item();
        item->setDataForType(NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(row))), kIndexType);
        return item;
    }
    void draggingSessionWillBegin(NSTableView*, NSDraggingSession* session, NSPoint, const NSIndexSet& rows) override
    {
        began << rows;
        // Image sizes are in device pixels, so dividing by the pixel ratio brings them back to
        // points: a 400 by 40 image at ratio 2 is recorded as 200 by 20.
        for (const NSDraggingItemPtr& item : session->draggingItems())
            imageSizes << item->imageContents().size() / item->imageContents().devicePixelRatio();
    }
    void draggingSessionEnded(NSTableView*, NSDraggingSession*, NSPoint, NSDragOperation operation) override
    {
        ended << operation;
    }
    // The older form: the first selected row, for the whole selection.
    bool writeRowsWithIndexes(NSTableView*, const NSIndexSet& rows, NSPasteboard* pasteboard) override
    {
        pasteboard->declareTypes({kIndexType}, this);
        // One number stands for the whole selection: rows 1 and 2 would be written as 1 alone. A
        // reader therefore sees a single item, in the same archived form as the per-row writer.
        return pasteboard->setDataForType(
            NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(rows.firstIndex()))), kIndexType);
    }
    // Drops onto a row go above it.
    NSDragOperation validateDrop(NSTableView* table, const NSDraggingInfo* info, long row,
                                 NSTableViewDropOperation operation) override
    {
        // Recorded before any retargeting, so proposals keeps what the table first asked while
        // drops keeps where the drop ended. A drop on row 3 gives (3, On) here and (3, Above)
        // there.
        proposals << std::make_pair(row, operation);
        if (operation == NSTableViewDropOn)
            table->setDropRow(row, NSTableViewDropAbove);
        // A drag that carries a source object is answered as a move, and one without as a copy.
        // The source of the drag is later told this operation when it ends.
        return info->draggingSource() ? NSDragOperationMove : NSDragOperationCopy;
    }
    bool acceptDrop(NSTableView*, const NSDraggingInfo*, long row, NSTableViewDropOperation operation) override
    {
        drops << std::make_pair(row, operation);
        return true;
    }
    // Five rows of 20 points make the table 100 points tall, and the tests' row numbers and drop
    // points rely on this count.
    QStringList names{"Beach", "Harbour", "Lighthouse", "Dunes", "Pier"};
    bool wholeSelectionWriter = false;
    QList<std::pair<long, NSTableViewDropOperation>> proposals, drops;
    QList<NSIndexSet> began;
    QList<QSize> imageSizes;
    QList<NSDragOperation> ended;
};

// A tree node that owns its children through shared pointers and points back at its parent with a
// raw one, so the two links form no ownership cycle. The parent pointer holds only while the
// parent lives.
class Node : public NSObject {
public:
    explicit Node(QString name, Node* parent = nullptr) : name(std::move(name)), parent(parent) {}
    QString name;
    Node* parent;
    std::vector<std::shared_ptr<Node>> children;
    // Appends a child and returns its own shared pointer by value, so the result stays valid when
    // a later push_back moves the vector's storage.
    std::shared_ptr<Node> add(const QString& childName)
    {
        children.push_back(std::make_shared<Node>(childName, this));
        return children.back();
    }
};

// Albums: sections hold albums; a drop onto an album goes before it, a drop onto a
// section is refused, and every pasteboard item must be a row number or nothing moves.
class Albums : public NSOutlineViewDataSource, public NSOutlineViewDelegate {
public:
    // The root comes from its member initializer, which runs before this body. With both sections
    // expanded the rows are Places 0, Coast 1, Towns 2, Favourites 3, One 4, Two 5 and Three 6,
    // and the tests count on that order.
    Albums()
    {
        places = root->add("Places");
        places->add("Coast");
        places->add("Towns");
        favourites = root->add("Favourites");
        favourites->add("One");
        favourites->add("Two");
        favourites->add("Three");
    }
    // A null item means the invisible root. The cast is unchecked, so every other item given to
    // the outline must be a Node, as those from child() are.
    Node* of(const NSOutlineItem& item) const { return item ? static_cast<Node*>(item.get()) : root.get(); }
    long numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& item) override { return long(of(item)->children.size()); }
    // The index is not checked; it must be below the count that numberOfChildrenOfItem gave for
    // the same item.
    NSOutlineItem child(NSOutlineView*, long index, const NSOutlineItem& item) override { return of(item)->children[size_t(index)]; }
    // Only the root and its direct children can expand, whatever children an album might hold. A
    // section stays expandable even when empty.
    bool isItemExpandable(NSOutlineView*, const NSOutlineItem& item) override { return !of(item)->parent || of(item)->parent == root.get(); }
    QVariant objectValueForTableColumn(NSOutlineView*, NSTableColumn*, const NSOutlineItem& item) override { return of(item)->name; }
    NSView* viewForTableColumn(NSOutlineView* outline, NSTableColumn*, const NSOutlineItem&) override
    {
        return outline->makeViewWithIdentifier(QStringLiteral("Cell"), nullptr);
    }
    NSDragOperation validateDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& item,
                                 long childIndex) override
    {
        // Keeps the proposal as it arrived, before setDropItem changes it; the top level is stored
        // under an empty name. A child index of -1 means onto the item itself, not between its
        // children.
        proposals << std::make_pair(item ? of(item)->name : QString(), childIndex);
        Node* node = of(item);
        if (!item || (node->parent == root.get() && childIndex == -1))
            return NSDragOperationNone; // the top level, or onto a section
        if (node->parent == root.get())
            return NSDragOperationMove; // between a section's albums
        if (childIndex == -1) { // onto an album: just before it
            Node* parent = node->parent;
            // Finds the album's position among its siblings, since a node does not store its own
            // index. For "Two" the match is i = 1, so the target becomes Favourites at child 1.
            for (size_t i = 0; i < parent->children.size(); ++i)
                if (parent->children[i].get() == node)
                    outline->setDropItem(parent == places.get() ? places : favourites, long(i));
        }
        // Reached after retargeting too, so this operation applies to the new target rather than
        // to the album first proposed.
        return info->draggingSource() ? NSDragOperationMove : NSDragOperationCopy;
    }
    // Works in two passes: every pasteboard item is decoded first, and only then is the tree
    // changed. A bad item therefore returns false with no node inserted, even if earlier items
    // were good.
    bool acceptDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& item, long childIndex) override
    {
        QStringList moved;
        for (const NSPasteboardItemPtr& pasted : info->draggingPasteboard()->pasteboardItems()) {
            NSError error;
            const QVariant number = NSKeyedUnarchiver::unarchivedObjectOfClass("NSNumber", pasted->dataForType(kIndexType), &error);
            bool ok = false;
            const qlonglong row = number.toLongLong(&ok);
            // Both checks count: ok is false when the value does not convert to a number, and the
            // error code reports a failed unarchiving.
            if (!ok || error.code() != 0)
                return false;
            moved << QStringLiteral("photo %1").arg(row);
        }
        accepted << std::make_pair(of(item)->name, childIndex);
        // Grabbed before the insertion and the reload, while the drop indicator is still drawn and
        // the rows are in their old places. Taken any later, the picture could not show where the
        // line stood.
        shownAtDrop = outline->window()->contentView()->grab().toImage();
        Node* parent = of(item);
        // Adding i keeps the dragged order: at child 1, "photo 1" goes to 1 and "photo 2" to 2,
        // pushing "Two" to 3. begin() is asked for on each turn because an insertion may
        // invalidate iterators. childIndex must lie between 0 and the number of children.
        for (int i = 0; i < moved.size(); ++i)
            parent->children.insert(parent->children.begin() + childIndex + i, std::make_shared<Node>(moved[i], parent));
        // The nodes changed behind the outline's back, so it has to reload this section along with
        // its children before its row numbers match the tree again.
        outline->reloadItem(item, true);
        return true;
    }
    // Reads the tree, not the outline, so a test that also cares about what is displayed must ask
    // rowForItem as well.
    QStringList namesUnder(const std::shared_ptr<Node>& node) const
    {
        QStringList names;
        for (const auto& c : node->children)
            names << c->name;
        return names;
    }
    std::shared_ptr<Node> root = std::make_shared<Node>("root");
    std::shared_ptr<Node> places, favourites;
    QList<std::pair<QString, long>> proposals, accepted;
    QImage shownAtDrop;
};

class SwatchView : public NSView {
public:
    using NSView::NSView;
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(90, 140, 200)); }
};

class Swatch : public NSCollectionViewItem {
public:
    // The 10 by 10 frame is only a starting size; the flow layout set up in the fixture lays items
    // out at 60 by 60.
    void loadView() override { setView(new SwatchView(NSMakeRect(0, 0, 10, 10))); }
};

// A strip of imported files: takes file URLs only, a drop onto an item going before it.
class Imports : public NSCollectionViewDataSource, public NSCollectionViewDelegate {
public:
    long numberOfItemsInSection(NSCollectionView*, long) override { return long(files.size()); }
    NSCollectionViewItem* itemForRepresentedObjectAtIndexPath(NSCollectionView* view, const NSIndexPath& path) override
    {
        return view->makeItemWithIdentifier(QStringLiteral("Swatch"), path);
    }
    // The path and operation are passed by pointer so the delegate can change them. Only the
    // operation is changed here: On item 1 becomes Before item 1, with the path left alone. The
    // proposal is recorded first, as the strip made it.
    NSDragOperation validateDrop(NSCollectionView*, const NSDraggingInfo*, NSIndexPath* path,
                                 NSCollectionViewDropOperation* operation) override
    {
        proposals << std::make_pair(*path, *operation);
        if (*operation == NSCollectionViewDropOn)
            *operation = NSCollectionViewDropBefore;
        return NSDragOperationCopy;
    }
    bool acceptDrop(NSCollectionView* view, const NSDraggingInfo* info, const NSIndexPath& path,
                    NSCollectionViewDropOperation operation) override
    {
        const QList<QUrl> urls = info->draggingPasteboard()->readFileURLs();
        // Accepting only Before also proves that the change made in validateDrop reached this
        // call; a drop still marked On would be refused and leave files as it was.
        if (urls.isEmpty() || operation != NSCollectionViewDropBefore)
            return false;
        // Each further file goes one place later, so several files keep their pasteboard order in
        // front of the item they were dropped on.
        for (int i = 0; i < urls.size(); ++i)
            files.insert(files.begin() + path.item + i, urls[i].toLocalFile());
        view->reloadData();
        return true;
    }
    bool canDragItemsAtIndexPaths(NSCollectionView*, const NSIndexPathSet&, NSEvent*) override { return draggable; }
    std::shared_ptr<NSPasteboardItem> pasteboardWriterForItemAtIndexPath(NSCollectionView*, const NSIndexPath& path) override
    {
        auto item = NSPasteboardItem::item();
        // The same archived form and type as a photo row, so the table can take strip items
        // without telling them apart.
        item->setDataForType(NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(path.item))), kIndexType);
        return item;
    }
    void draggingSessionWillBegin(NSCollectionView*, NSDraggingSession*, NSPoint, const NSIndexPathSet& paths) override
    {
        began << paths;
    }
    void draggingSessionEnded(NSCollectionView*, NSDraggingSession*, NSPoint, NSDragOperation operation) override
    {
        ended << operation;
    }
    QStringList files{"a.jpg", "b.jpg", "c.jpg"};
    bool draggable = true;
    QList<std::pair<NSIndexPath, NSCollectionViewDropOperation>> proposals;
    QList<NSIndexPathSet> began;
    QList<NSDragOperation> ended;
};

// Puts a table, an outline, a strip and a file source in one window so that drags can run between
// them. The data sources are plain members that the views reach by raw pointer, so they have to
// outlive the window.
struct ItemViewDrags : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        window = new NSWindow(NSMakeRect(100, 100, 700, 260));
        // Sets the three scroll views side by side without overlap: the table at 0 to 200, the
        // outline at 210 to 410 and the strip at 420 to 700. A global point thus falls in one of
        // them at most.
        const auto scrollAt = [&](double x, double width) {
            auto* scroll = new NSScrollView(NSMakeRect(x, 60, width, 200));
            window->contentView()->addSubview(scroll);
            return scroll;
        };
        table = new NSTableView;
        table->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        table->registerViewBuilder(QStringLiteral("Cell"), [](NSObject*) { return makeLabelCell(); });
        // With no spacing and 20-point rows, row n starts at exactly n times 20. The image sizes
        // and the pixel checks in the first test depend on this, as does the same setting on the
        // outline.
        table->setIntercellSpacing({0, 0});
        table->setRowHeight(20);
        table->setAllowsMultipleSelection(true);
        table->setDataSource(&photos);
        table->setDelegate(&photos);
        scrollAt(0, 200)->setDocumentView(table);
        table->reloadData();

        outline = new NSOutlineView;
        outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        outline->registerViewBuilder(QStringLiteral("Cell"), [](NSObject*) { return makeLabelCell(); });
        outline->setIntercellSpacing({0, 0});
        outline->setRowHeight(20);
        outline->setDataSource(&albums);
        outline->setDelegate(&albums);
        outline->registerForDraggedTypes({kIndexType});
        scrollAt(210, 200)->setDocumentView(outline);
        outline->reloadData();
        // Expanding comes after the reload, and both sections must be open for the albums to have
        // rows at all; otherwise rowForItem could not find "Two" at row 5.
        outline->expandItem(albums.places);
        outline->expandItem(albums.favourites);

        strip = new NSCollectionView;
        // The cast is unchecked and relies on the collection view starting out with a flow layout.
        auto* flow = static_cast<NSCollectionViewFlowLayout*>(strip->collectionViewLayout());
        flow->setItemSize({60, 60});
        // The 10-point inset puts the first item at x 10 to 70, and with a 10-point gap the second
        // is at 80 to 140.
        flow->setSectionInset({10, 10, 10, 10});
        strip->registerItemBuilder(QStringLiteral("Swatch"), [] { return new Swatch; });
        strip->setDataSource(&imports);
        strip->setDelegate(&imports);
        strip->registerForDraggedTypes({NSPasteboardTypeFileURL});
        scrollAt(420, 280)->setDocumentView(strip);
        strip->reloadData();

        fileSource = new FileSource(NSMakeRect(420, 0, 120, 50));
        window->contentView()->addSubview(fileSource);
        window->makeKeyAndOrderFront(nullptr);
        // Events and global points need a window that is really on screen. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Runs before the fixture's members are destroyed, so the data sources are still alive while
    // the window goes.
    void TearDown() override { delete window; }

    // A point of a row's view beyond its label, where a press reaches the table.
    QPoint rowPoint(NSTableView* view, long row, int x = 150) const
    {
        // The point is in the row view's own coordinates, so only the height is used: with
        // 20-point rows it is (150, 10) whichever row is asked for.
        return QPoint(x, int(view->rectOfRow(row).size.height / 2));
    }
    QPoint globalOfRow(NSTableView* view, long row, double fraction) const
    {
        // Here the point is in the whole table's coordinates, so the row's origin counts. Row 5 at
        // 0.4 is 100 + 8 = 108 points down, and row 4 at 0.9 is 80 + 18 = 98.
        const NSRect r = view->rectOfRow(row);
        return view->mapToGlobal(QPoint(150, int(r.origin.y + r.size.height * fraction)));
    }
    // Presses on a table row, pulls it a few points down (the drag runs along loop.path
    // meanwhile) and lets go.
    void dragRow(long row)
    {
        // Asks for an existing row view only, without making one. The fatal check leaves just this
        // helper, so the calling test goes on after a failure here.
        NSTableRowView* rowView = table->rowViewAtRow(row, false);
        ASSERT_TRUE(rowView);
        QTest::mousePress(rowView, Qt::LeftButton, {}, rowPoint(table, row));
        // The drag runs to its end within this move, so loop.path must be set before dragRow is
        // called, and the release below arrives when the drop is already over.
        QTest::mouseMove(rowView, rowPoint(table, row) + QPoint(0, 8));
        QTest::mouseRelease(rowView, Qt::LeftButton, {}, rowPoint(table, row) + QPoint(0, 8));
    }

    Photos photos;
    Albums albums;
    Imports imports;
    NSWindow* window = nullptr;
    NSTableView* table = nullptr;
    NSOutlineView* outline = nullptr;
    NSCollectionView* strip = nullptr;
    FileSource* fileSource = nullptr;
};

} // namespace

TEST_F(ItemViewDrags, TwoRowsFromATableLandBeforeAnOutlineRowOnceWhileAViewForFilesRefuses)
{
    // Harbour (a click on its text), then Shift-Lighthouse: two rows chosen as a person would.
    QTest::mouseClick(table->rowViewAtRow(1, false), Qt::LeftButton, {}, rowPoint(table, 1, 20));
    ASSERT_EQ(table->selectedRowIndexes(), NSIndexSet({1})) << "a label passes its click to the table";
    QTest::mouseClick(table->rowViewAtRow(2, false), Qt::LeftButton, Qt::ShiftModifier, rowPoint(table, 2));
    ASSERT_EQ(table->selectedRowIndexes(), NSIndexSet({1, 2}));

    // Across the strip (registered, for files only), onto the middle of the album "Two".
    const long two = outline->rowForItem(albums.favourites->children[1]);
    // Counted from the top with both sections open: Places, Coast, Towns, Favourites, One, Two.
    ASSERT_EQ(two, 5);
    ScriptedDragLoop loop;
    // The path crosses the strip's first swatch, then stops twice on "Two", at 108 and 110 points
    // down, so the drop falls on the middle of the row and not between rows.
    loop.path = {globalOfRow(table, 2, 0.5), strip->mapToGlobal(QPoint(40, 40)), globalOfRow(outline, two, 0.4),
                 globalOfRow(outline, two, 0.5)};
    dragRow(2);

    EXPECT_EQ(loop.drags, 1);
    EXPECT_EQ(photos.began, QList<NSIndexSet>{NSIndexSet({1, 2})}) << "the selection, not just the pressed row";
    EXPECT_EQ(photos.imageSizes, (QList<QSize>{QSize(200, 20), QSize(200, 20)})) << "each image its row";
    EXPECT_TRUE(imports.proposals.isEmpty()) << "the strip never sees rows";
    ASSERT_FALSE(albums.proposals.isEmpty());
    // The last proposal still names "Two" with -1, while the acceptance below names Favourites
    // with 1; the difference is the retargeting done by validateDrop.
    EXPECT_EQ(albums.proposals.last(), std::make_pair(QString("Two"), -1L)) << "proposed onto the row";
    EXPECT_EQ(albums.accepted, (QList<std::pair<QString, long>>{{"Favourites", 1}})) << "retargeted, accepted once";
    EXPECT_EQ(albums.namesUnder(albums.favourites), (QStringList{"One", "photo 1", "photo 2", "Two", "Three"}));
    // "Two" is now the section's fourth child. It was on row 5, and two rows came in above it,
    // hence 7.
    EXPECT_EQ(outline->rowForItem(albums.favourites->children[3]), 7) << "the outline shows the new rows";
    EXPECT_EQ(photos.ended, QList<NSDragOperation>{NSDragOperationMove});
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({1, 2})) << "a press that dragged keeps the selection";
    EXPECT_TRUE(table->draggedRowIndexes().isEmpty());
    EXPECT_EQ(outline->dropItem(), nullptr) << "no drop target left once it is over";
    window->contentView()->grab().save(QDir::temp().filePath("lumora-item-view-drags.png"));
    // At the drop the outline showed its line above "Two", 100 points down, not the row outlined.
    const QImage& atDrop = albums.shownAtDrop;
    atDrop.save(QDir::temp().filePath("lumora-item-view-drop-line.png"));
    // The grab covers the whole content view, so the outline's offset is added to each point and
    // the sum is scaled to pixels. At ratio 2, x 120 in an outline at 210 is read at pixel 660.
    const QPoint outlineTopLeft = outline->mapTo(window->contentView(), QPoint(0, 0));
    const qreal dpr = atDrop.devicePixelRatio();
    const auto shown = [&](int x, int y) {
        return atDrop.pixelColor(int((outlineTopLeft.x() + x) * dpr), int((outlineTopLeft.y() + y) * dpr));
    };
    // Row 5 starts at 5 times 20 = 100, the boundary between "One" and "Two". The samples at 110
    // and 119 lie in the middle and at the bottom edge of "Two", where highlighting the row itself
    // would show.
    EXPECT_EQ(shown(120, 100), QColor(0, 100, 225));
    EXPECT_NE(shown(120, 110), QColor(0, 100, 225));
    EXPECT_NE(shown(120, 119), QColor(0, 100, 225)) << "no outline round the row";

    // Onto the section row itself: refused, nothing moves, the table learns none.
    loop.path = {globalOfRow(table, 2, 0.5), globalOfRow(outline, outline->rowForItem(albums.places), 0.5)};
    dragRow(2);
    EXPECT_EQ(albums.proposals.last(), std::make_pair(QString("Places"), -1L));
    // Still the one acceptance from the first drag: validateDrop answered None, so acceptDrop was
    // not called for the section.
    EXPECT_EQ(albums.accepted.size(), 1);
    EXPECT_EQ(photos.ended.last(), NSDragOperationNone);
    EXPECT_EQ(albums.namesUnder(albums.places), (QStringList{"Coast", "Towns"}));

    // Refused where it enters, taken further down: the outline is asked again as the pointer moves.
    loop.path = {globalOfRow(table, 2, 0.5), globalOfRow(outline, 0, 0.5), globalOfRow(outline, 1, 0.5)};
    dragRow(2);
    // Row 1 is "Coast", the first child of Places, so the drop is retargeted to child 0. The
    // selection is still rows 1 and 2, so both photos arrive again.
    EXPECT_EQ(albums.accepted.last(), std::make_pair(QString("Places"), 0L));
    EXPECT_EQ(albums.namesUnder(albums.places), (QStringList{"photo 1", "photo 2", "Coast", "Towns"}));
    EXPECT_EQ(photos.ended.last(), NSDragOperationMove);

    // A plain press that does not drag narrows the selection when it ends.
    QTest::mouseClick(table->rowViewAtRow(2, false), Qt::LeftButton, {}, rowPoint(table, 2));
    EXPECT_EQ(table->selectedRowIndexes(), NSIndexSet({2}));
    // Three drags in all; the plain click above started none.
    EXPECT_EQ(loop.drags, 3);
}

TEST_F(ItemViewDrags, AFileFromAThirdViewLandsBeforeTheItemItWasDroppedOn)
{
    QTemporaryDir dir;
    fileSource->path = dir.filePath("new.jpg");
    QFile file(fileSource->path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();
    // The middle of the second item (10 + 60 + 10 = 80 from the left).
    const NSRect second = strip->frameForItemAtIndex(1);
    ASSERT_EQ(second, NSMakeRect(80, 10, 60, 60));
    ScriptedDragLoop loop;
    // The end point is the centre of the second item: 80 + 30 across and 10 + 30 down. No mouse
    // move is sent to the file source, unlike the table and strip drags.
    loop.path = {fileSource->mapToGlobal(QPoint(20, 20)), strip->mapToGlobal(QPoint(110, 40))};
    QTest::mousePress(fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_FALSE(imports.proposals.isEmpty());
    EXPECT_EQ(imports.proposals.last(), std::make_pair(NSIndexPath{0, 1}, NSCollectionViewDropOn));
    // The proposal was On item 1, turned into Before, so the new path takes index 1 and "b.jpg"
    // moves to 2.
    EXPECT_EQ(imports.files, (QStringList{"a.jpg", fileSource->path, "b.jpg", "c.jpg"}));
    EXPECT_EQ(fileSource->ended, QList<NSDragOperation>{NSDragOperationCopy});
    EXPECT_FALSE(strip->dropTarget(nullptr, nullptr));

    // The same file dropped on the outline, which takes rows only: refused.
    loop.path = {fileSource->mapToGlobal(QPoint(20, 20)), globalOfRow(outline, 1, 0.5)};
    QTest::mousePress(fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(fileSource->ended.last(), NSDragOperationNone);
    // The outline's data source was not even asked, because the dragged type is not one it
    // registered for. This differs from the drop on a section, which is proposed and then refused.
    EXPECT_TRUE(albums.proposals.isEmpty());
}

TEST_F(ItemViewDrags, StripItemsDropAboveTableRowsAndTheOlderRowWriterStillDrags)
{
    // The fixture leaves the table unregistered, so it is a drop target in this test only.
    table->registerForDraggedTypes({kIndexType});
    ScriptedDragLoop loop;
    // Drags a strip item from the centre of its 60 by 60 view, moving 10 points down. As with
    // dragRow, loop.path has to be set first.
    const auto dragItem = [&](long item) {
        NSCollectionViewItem* shown = strip->itemAtIndexPath({0, item});
        ASSERT_TRUE(shown && shown->view());
        QTest::mousePress(shown->view(), Qt::LeftButton, {}, QPoint(30, 30));
        QTest::mouseMove(shown->view(), QPoint(30, 40));
        QTest::mouseRelease(shown->view(), Qt::LeftButton, {}, QPoint(30, 40));
    };
    // The second swatch onto the middle of the fourth row: asked on it, dropped above it.
    loop.path = {strip->mapToGlobal(QPoint(110, 40)), globalOfRow(table, 3, 0.5)};
    dragItem(1);
    EXPECT_EQ(imports.began, (QList<NSIndexPathSet>{NSIndexPathSet{{0, 1}}}));
    ASSERT_FALSE(photos.proposals.isEmpty());
    EXPECT_EQ(photos.proposals.last(), std::make_pair(3L, NSTableViewDropOn));
    EXPECT_EQ(photos.drops, (QList<std::pair<long, NSTableViewDropOperation>>{{3, NSTableViewDropAbove}}));
    // The strip is the source of this drag, so the table's validateDrop answers Move and the strip
    // is told the same.
    EXPECT_EQ(imports.ended, QList<NSDragOperation>{NSDragOperationMove});
    EXPECT_EQ(table->dropRow(), -1);

    // The bottom edge of the last row: above the row count. A delegate that forbids the drag stops it.
    loop.path = {strip->mapToGlobal(QPoint(40, 40)), globalOfRow(table, 4, 0.9)};
    dragItem(0);
    // The point is 98 points down, in the bottom tenth of row 4, so the drop goes above row 5.
    // That equals the row count and means after the last row.
    EXPECT_EQ(photos.drops.last(), std::make_pair(5L, NSTableViewDropAbove));
    imports.draggable = false;
    dragItem(0);
    // The count stays at 2 because canDragItemsAtIndexPaths returned false, so the second pull on
    // item 0 never entered the drag loop.
    EXPECT_EQ(loop.drags, 2);

    // The whole-selection writer: one dragged thing, read as the first row.
    photos.wholeSelectionWriter = true;
    // Nothing was selected in the table before this, so the drag carries row 0 alone. Outline row
    // 4 is "One", the first child of Favourites, which makes the target child 0.
    loop.path = {globalOfRow(table, 0, 0.5), globalOfRow(outline, 4, 0.5)};
    dragRow(0);
    EXPECT_EQ(loop.drags, 3);
    EXPECT_EQ(albums.accepted.last(), std::make_pair(QString("Favourites"), 0L));
    // The 0 comes from firstIndex in writeRowsWithIndexes, and the outline decodes it just as it
    // does a per-row item.
    EXPECT_EQ(albums.namesUnder(albums.favourites).first(), QStringLiteral("photo 0"));
}
