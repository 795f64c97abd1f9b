// Drags between views of one window, run by the scripted drag loop along QTest mouse moves,
// and drops of bad data from outside the process. Also the tab view.
#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using appkit_test::FileSource;
using appkit_test::ScriptedDragLoop;
using appkit_test::scriptedDrag;

namespace {

// The same type string ties the two sides together: SourceRows writes row numbers under it and
// DestinationRows registers for it. FileWell does not register for it, which the first test relies
// on.
const QString kIndexType = QStringLiteral("com.orvane.index");
constexpr double kRowHeight = 20;

// Rows of text, top down (a flipped view), each a solid band with its own colour.
class RowsView : public NSView {
public:
    RowsView(const NSRect& frame, QStringList rows) : NSView(frame), rows(std::move(rows)) {}
    bool isFlipped() const override { return true; }
    // Rows count from 0 in the view's own coordinates, with y growing downwards: row 1 spans y =
    // 20 to 40. Drag images, drop targets and the painting all depend on this same spacing.
    NSRect rectOfRow(long row) const { return NSMakeRect(0, row * kRowHeight, bounds().size.width, kRowHeight); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        for (int i = 0; i < rows.size(); ++i) {
            // The band is one unit shorter than the row, so a white line parts neighbours. The hue
            // steps by 47 degrees and wraps at 360: row 8 gives 376, which becomes 16.
            painter.fillRect(QRectF(0, i * kRowHeight, width(), kRowHeight - 1), QColor::fromHsv((i * 47) % 360, 90, 230));
            painter.drawText(QRectF(4, i * kRowHeight, width(), kRowHeight), Qt::AlignVCenter, rows[i]);
        }
        // dropLine names the row whose upper edge gets the line, so 1 draws at y = 20 and a value
        // equal to the row count draws below the last row. A negative value means no line.
        if (dropLine >= 0) {
            painter.setPen(QPen(Qt::blue, 2));
            painter.drawLine(QPointF(0, dropLine * kRowHeight), QPointF(width(), dropLine * kRowHeight));
        }
    }
    QStringList rows;
    long dropLine = -1;
};

// Drags its first two rows as archived row numbers: moves inside the program, copies outside.
class SourceRows : public RowsView, public NSDraggingSource {
public:
    using RowsView::RowsView;
    // The answer depends on where the drag is. Combined with the Move and Copy that
    // DestinationRows offers, it leaves Move as the operation for a drag between these views.
    NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(NSDraggingSession*,
                                                                        NSDraggingContext context) override
    {
        return context == NSDraggingContextWithinApplication ? NSDragOperationMove : NSDragOperationCopy;
    }
    void draggingSessionWillBeginAtPoint(NSDraggingSession* session, const NSPoint&) override
    {
        // The images lose 24 points on the right, as a caller trims a row to its title.
        session->enumerateDraggingItems([&](NSDraggingItem& item, long, bool*) {
            // Frame and image must shrink by the same amount to stay matched: both go from 180 to
            // 156 wide, and the copy keeps the left part, where the text starts. The width is
            // logged by reading the image back from the item, so the test sees what the item
            // stored and not what was passed in.
            NSRect frame = item.draggingFrame();
            frame.size.width -= 24;
            const QImage image = item.imageContents();
            item.setDraggingFrame(frame, image.copy(0, 0, image.width() - 24, image.height()));
            cutWidths << item.imageContents().width();
        });
    }
    // One entry is added per finished session, refused drags included, which log
    // NSDragOperationNone. The source keeps its rows even after a move.
    void draggingSessionEndedAtPoint(NSDraggingSession*, const NSPoint&, NSDragOperation operation) override
    {
        ended << operation;
    }
    // The drag starts on the press itself, without waiting for the mouse to move, and takes rows 0
    // and 1 wherever the press landed. Each row becomes its own dragging item, in row order, and
    // that order decides how they are inserted at the destination.
    void mouseDown(NSEvent* event) override
    {
        QList<NSDraggingItemPtr> items;
        for (long row : {0L, 1L}) {
            auto writer = NSPasteboardItem::item();
            writer->setDataForType(NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(row))), kIndexType);
            auto item = std::make_shared<NSDraggingItem>(writer);
            // The frame and the picture are cut from the same row rectangle, so the image begins
            // exactly over the row it shows.
            item->setDraggingFrame(rectOfRow(row), NSDraggingItem::imageOfViewRect(this, rectOfRow(row)));
            items << item;
        }
        beginDraggingSession(items, event, this);
    }
    QList<int> cutWidths;
    QList<NSDragOperation> ended;
};

// Takes rows under the index type (and text), retargeting a drop on a row to above it.
class DestinationRows : public RowsView {
public:
    using RowsView::RowsView;
    // The first position goes through draggingUpdated as well, so a drop target is already set if
    // the drag never moves again after entering. The counter shows whether the view was asked at
    // all.
    NSDragOperation draggingEntered(NSDraggingInfo* info) override
    {
        ++entered;
        return draggingUpdated(info);
    }
    NSDragOperation draggingUpdated(NSDraggingInfo* info) override
    {
        // The location arrives in window coordinates, which nullptr stands for here. It must be
        // converted before it can be compared with the rectangles of rectOfRow.
        const NSPoint p = convertPointFromView(info->draggingLocation(), nullptr);
        NSDropTarget target = NSDraggingInfo::proposedDropTarget(
            p, rows.size(), [this](long row) { return rectOfRow(row); }, true);
        // Kept before the retargeting below, so a test can tell the raw proposal from the target
        // used: a drop on row 1 is recorded as such, while the info object receives "above row 1".
        proposed = target;
        if (target.operation == NSTableViewDropOn)
            target.operation = NSTableViewDropAbove;
        // performDragOperation reads the row back from the info object, so the adjusted target has
        // to be stored there. Setting dropLine alone would change the picture but not the place of
        // insertion.
        info->setDropTarget(target);
        dropLine = target.row;
        sourceMask = info->draggingSourceOperationMask();
        sawSource = info->draggingSource();
        update();
        // Both operations are offered and the source's mask settles which one results: Move for
        // rows from SourceRows, Copy for an outside drag that allows copying alone.
        return NSDragOperationMove | NSDragOperationCopy;
    }
    void draggingExited(NSDraggingInfo*) override { ++exited; }
    // Works in two passes: the first turns each item into a row text, the second inserts them.
    // Returning false during the first pass leaves rows and performs untouched, even if earlier
    // items were good.
    bool performDragOperation(NSDraggingInfo* info) override
    {
        // Every item must be a row number, or nothing moves.
        QStringList moved;
        for (const NSPasteboardItemPtr& item : info->draggingPasteboard()->pasteboardItems()) {
            // Text wins when an item carries both types, and its index data is then not looked at.
            if (item->types().contains(NSPasteboardTypeString)) {
                const QString text = item->stringForType(NSPasteboardTypeString);
                // Null, not empty, is the sign of unreadable text, so an empty string would still
                // be taken as a row.
                if (text.isNull())
                    return false;
                moved << text;
                continue;
            }
            NSError error;
            // The class check matters because QVariant converts text to numbers: an archived
            // string "7" would pass toLongLong with ok set to true. Asking for NSNumber is what
            // keeps such a string out.
            const QVariant number = NSKeyedUnarchiver::unarchivedObjectOfClass("NSNumber", item->dataForType(kIndexType), &error);
            bool ok = false;
            const qlonglong row = number.toLongLong(&ok);
            if (!ok || error.code() != 0 || row < 0)
                return false;
            moved << QStringLiteral("moved %1").arg(row);
        }
        ++performs;
        // Adding i keeps the items in dragged order: with a target row of 1, they land at 1 and 2.
        // A target row equal to the row count appends.
        const long at = info->dropTarget().row;
        for (int i = 0; i < moved.size(); ++i)
            rows.insert(at + i, moved[i]);
        return true;
    }
    void concludeDragOperation(NSDraggingInfo*) override
    {
        // draggingUpdated left the line at the last target row, and -1 removes it at the next
        // repaint.
        dropLine = -1;
        update();
    }
    int entered = 0, exited = 0, performs = 0;
    NSDropTarget proposed;
    NSDragOperation sourceMask = NSDragOperationNone;
    // Stays null when the drag comes from outside the program, which the second test checks.
    NSDraggingSource* sawSource = nullptr;
};

// Takes file URLs that name files.
class FileWell : public NSView {
public:
    using NSView::NSView;
    // Accepts on entry without looking at the data; the check for real files waits until the drop.
    NSDragOperation draggingEntered(NSDraggingInfo*) override
    {
        ++entered;
        return NSDragOperationCopy;
    }
    bool performDragOperation(NSDraggingInfo* info) override
    {
        // An empty list means no URL named an existing file, and the drop is refused. Accepted
        // URLs are stored as local paths, so tests can compare them with plain file names.
        const QList<QUrl> urls = info->draggingPasteboard()->readFileURLs();
        if (urls.isEmpty())
            return false;
        for (const QUrl& url : urls)
            files << url.toLocalFile();
        return true;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), files.isEmpty() ? QColor(220, 220, 220) : QColor(120, 200, 120));
        painter.drawText(rect(), Qt::AlignCenter, files.isEmpty() ? QStringLiteral("files") : QStringLiteral("1 file"));
    }
    int entered = 0;
    QStringList files;
};

// The four views do not overlap, so a global point inside one of them picks out a single view.
// Source rows sit on the left, destination rows in the middle, and the file well and file source
// share the right column.
struct DemoWindow {
    DemoWindow()
        : window(NSMakeRect(100, 100, 640, 240))
    {
        source = new SourceRows(NSMakeRect(10, 20, 180, 200), {"alpha", "beta", "gamma"});
        destination = new DestinationRows(NSMakeRect(200, 20, 180, 200), {"one", "two", "three", "four"});
        well = new FileWell(NSMakeRect(390, 120, 120, 100));
        fileSource = new FileSource(NSMakeRect(390, 20, 120, 80));
        for (NSView* view : {static_cast<NSView*>(source), static_cast<NSView*>(destination),
                             static_cast<NSView*>(well), static_cast<NSView*>(fileSource)})
            window.contentView()->addSubview(view);
        // The destination takes two types and the well one, with none in common. That is why
        // dragged rows can cross the well without it being asked.
        destination->registerForDraggedTypes({kIndexType, NSPasteboardTypeString});
        well->registerForDraggedTypes({NSPasteboardTypeFileURL});
        window.makeKeyAndOrderFront(nullptr);
    }
    QPoint global(NSView* view, QPoint local) const { return view->mapToGlobal(local); }
    NSWindow window;
    SourceRows* source;
    DestinationRows* destination;
    FileWell* well;
    FileSource* fileSource;
};

// Three drags run in one window and the logs are not reset between them. Later checks therefore
// look at the last entry, or confirm that a count from the first drag has not grown.
TEST(DragAndDrop, RowsDraggedIntoAnotherViewAreRetargetedAndAcceptedOnce)
{
    DemoWindow demo;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&demo.window));
    // Must exist before the first press, since the press starts the drag. Its path uses global
    // positions, while the QTest calls take positions local to the view.
    ScriptedDragLoop loop;
    // Over the source, across the file well (registered, but not for rows), onto the
    // middle of the destination's second row.
    loop.path = {demo.global(demo.source, {50, 10}), demo.global(demo.well, {60, 50}),
                 demo.global(demo.destination, {60, 25}), demo.global(demo.destination, {60, 30})};
    QTest::mousePress(demo.source, Qt::LeftButton, {}, QPoint(50, 10));
    // The release leaves no button held down when the next drag begins.
    QTest::mouseRelease(demo.source, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(loop.drags, 1);
    EXPECT_EQ(demo.well->entered, 0); // no matching type: never asked
    EXPECT_EQ(demo.destination->entered, 1);
    // The last point has y = 30, the middle of row 1, which spans 20 to 40.
    EXPECT_EQ(demo.destination->proposed, (NSDropTarget{1, NSTableViewDropOn}));
    EXPECT_EQ(demo.destination->performs, 1);
    // The drop on row 1 became a drop above row 1, so the two items take indexes 1 and 2 and "two"
    // moves to index 3.
    EXPECT_EQ(demo.destination->rows, (QStringList{"one", "moved 0", "moved 1", "two", "three", "four"}));
    EXPECT_EQ(demo.destination->sourceMask, NSDragOperationMove); // the mask inside the program
    EXPECT_EQ(demo.destination->sawSource, static_cast<NSDraggingSource*>(demo.source));
    EXPECT_EQ(demo.source->ended, QList<NSDragOperation>{NSDragOperationMove});
    EXPECT_EQ(demo.source->cutWidths, (QList<int>{180 - 24, 180 - 24}));

    // The same rows dropped on the file well: refused, the source learns none.
    loop.path = {demo.global(demo.source, {50, 10}), demo.global(demo.well, {60, 50})};
    QTest::mousePress(demo.source, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseRelease(demo.source, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(demo.source->ended.last(), NSDragOperationNone);
    EXPECT_TRUE(demo.well->files.isEmpty());
    EXPECT_EQ(demo.destination->performs, 1);

    // A file URL from the third view lands in the well.
    QTemporaryDir dir;
    // The file has to exist on disk before the drag, because the well turns down URLs that name no
    // file. The temporary directory lives until the end of the test.
    demo.fileSource->path = dir.filePath("photo.jpg");
    QFile file(demo.fileSource->path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();
    loop.path = {demo.global(demo.fileSource, {20, 20}), demo.global(demo.well, {60, 50})};
    QTest::mousePress(demo.fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(demo.fileSource, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(demo.well->files, QStringList{demo.fileSource->path});
    EXPECT_EQ(demo.fileSource->ended, QList<NSDragOperation>{NSDragOperationCopy});

    // Mid-drag picture for the record: the drop line above the second row.
    demo.destination->dropLine = 1;
    // grab paints the window at once, so the line can be cleared straight afterwards.
    demo.window.grab().save(QDir::temp().filePath("lumora-drag-demo.png"));
    demo.destination->dropLine = -1;
}

// The cases share one window, and the rows are compared with a copy taken before the first case,
// so a change made by one case would also show in those after it.
TEST(DragAndDrop, BadDataFromOutsideIsRefusedAndNothingMoves)
{
    DemoWindow demo;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&demo.window));
    const QStringList rowsBefore = demo.destination->rows;

    struct Case {
        const char* name;
        QString format;
        QByteArray data;
        QList<QUrl> urls;
        bool toWell;
    } cases[] = {
        {"index that is no archived number", kIndexType, QByteArray("not an archive"), {}, false},
        {"index archiving a string", kIndexType, NSKeyedArchiver::archivedDataWithRootObject(QVariant("7")), {}, false},
        {"text that is no UTF-8", "text/plain", QByteArray("\xff\xfe\xc3", 3), {}, false},
        {"malformed item container", NSPasteboard::kItemContainerFormat, QByteArray("LMPB\x01\xff\xff", 7), {}, false},
        {"file URL naming no file", QString(), {}, {QUrl::fromLocalFile("/nonexistent/lumora/photo.jpg")}, true},
    };
    for (const Case& c : cases) {
        QMimeData mime;
        // A case carries either raw data or URLs. The URL case has an empty format and therefore
        // sets no data.
        if (!c.format.isEmpty())
            mime.setData(c.format, c.data);
        if (!c.urls.isEmpty())
            mime.setUrls(c.urls);
        NSView* target = c.toWell ? static_cast<NSView*>(demo.well) : demo.destination;
        // Both Copy and Move are offered, so an ignored result comes from the refusal of the data
        // and not from a lack of shared operations.
        const Qt::DropAction result = scriptedDrag(&mime, Qt::CopyAction | Qt::MoveAction,
                                                   {demo.global(target, {30, 30}), demo.global(target, {40, 30})});
        EXPECT_EQ(result, Qt::IgnoreAction) << c.name;
        EXPECT_EQ(demo.destination->rows, rowsBefore) << c.name;
        EXPECT_EQ(demo.destination->performs, 0) << c.name;
        EXPECT_TRUE(demo.well->files.isEmpty()) << c.name;
    }

    // A sound drop from outside, for contrast: copies (the outside mask), moves nothing.
    QMimeData good;
    good.setData(kIndexType, NSKeyedArchiver::archivedDataWithRootObject(QVariant(qlonglong(2))));
    // The point y = 5 lies in the upper half of row 0, so the retargeted drop goes above row 0 and
    // the new row comes first. The outside drag allows Copy alone, which cuts the destination's
    // answer of Move or Copy down to Copy.
    EXPECT_EQ(scriptedDrag(&good, Qt::CopyAction, {demo.global(demo.destination, {40, 5})}), Qt::CopyAction);
    EXPECT_EQ(demo.destination->sourceMask, NSDragOperationCopy);
    EXPECT_EQ(demo.destination->sawSource, nullptr);
    EXPECT_EQ(demo.destination->rows.first(), QStringLiteral("moved 2"));
}

TEST(DragAndDrop, OperationsAndProposedTargets)
{
    // Each entry pairs a destination's answer with a source's mask. Answer and mask with nothing
    // in common give None, and where both Link and Move are possible, Move is chosen.
    struct Op {
        NSDragOperation answer, mask, chosen;
    } ops[] = {
        {NSDragOperationMove | NSDragOperationCopy, NSDragOperationCopy, NSDragOperationCopy},
        {NSDragOperationCopy, NSDragOperationMove, NSDragOperationNone},
        {NSDragOperationGeneric, NSDragOperationEvery, NSDragOperationGeneric},
        {NSDragOperationLink | NSDragOperationMove, NSDragOperationEvery, NSDragOperationMove},
    };
    for (const Op& op : ops)
        EXPECT_EQ(chosenDragOperation(op.answer, op.mask), op.chosen) << op.answer << " " << op.mask;
    // Qt has no drop action for a generic operation, so it travels as a move.
    EXPECT_EQ(qtDropActionsForOperations(NSDragOperationGeneric), Qt::DropActions(Qt::MoveAction));
    EXPECT_EQ(dragOperationsForQtActions(Qt::CopyAction | Qt::LinkAction), NSDragOperationCopy | NSDragOperationLink);

    // Three rows of 20 in a flipped view: edges drop above, middles on.
    const auto rect = [](long row) { return NSMakeRect(0, row * 20.0, 100, 20); };
    // Rows span 0 to 20, 20 to 40 and 40 to 60. At y = 18 the point is still in row 0 but near its
    // lower edge, so the target is above row 1. Both 59 and 90 give row 3, the row count, which
    // means after the last row.
    struct Case {
        double y;
        NSDropTarget target;
    } cases[] = {
        {2, {0, NSTableViewDropAbove}}, {10, {0, NSTableViewDropOn}}, {18, {1, NSTableViewDropAbove}},
        {30, {1, NSTableViewDropOn}},   {59, {3, NSTableViewDropAbove}}, {90, {3, NSTableViewDropAbove}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSDraggingInfo::proposedDropTarget({50, c.y}, 3, rect, true), c.target) << c.y;
    // Not flipped: the top edge of the bottom-up row 0 is y = 20.
    EXPECT_EQ(NSDraggingInfo::proposedDropTarget({50, 19}, 3, rect, false), (NSDropTarget{0, NSTableViewDropAbove}));
}

// Tab views -----------------------------------------------------------------------------------------------

class TabLog : public NSTabViewDelegate {
public:
    void tabViewDidSelectTabViewItem(NSTabView*, NSTabViewItem* item) override
    {
        selected << item->identifier().toString();
    }
    // A string literal in a QVariant is held as a QString, so it compares equal to the identifier
    // made from the same text.
    bool tabViewShouldSelectTabViewItem(NSTabView*, NSTabViewItem* item) override
    {
        return item->identifier() != QVariant("locked");
    }
    QStringList selected;
};

// The whole sequence runs twice with fresh objects, once without tabs and once with a visible tab
// bar, and the selection rules must hold in both.
TEST(NSTabView, SelectionByIndexAndIdentifierShowsOneViewAndTellsTheDelegate)
{
    for (NSTabViewType type : {NSNoTabsNoBorder, NSTopTabsBezelBorder}) {
        NSWindow window(NSMakeRect(100, 100, 300, 200));
        auto* tabs = new NSTabView(NSMakeRect(0, 0, 300, 200));
        tabs->setTabViewType(type);
        window.contentView()->addSubview(tabs);
        TabLog log;
        // Set before the items are added, so that the automatic selection of the first one reaches
        // the log.
        tabs->setDelegate(&log);
        QList<NSView*> views;
        for (const char* id : {"sidebar", "preview", "text", "locked"}) {
            auto item = std::make_shared<NSTabViewItem>(QString::fromLatin1(id));
            item->setLabel(QString::fromLatin1(id));
            views << new NSView();
            item->setView(views.last());
            tabs->addTabViewItem(item);
        }
        window.makeKeyAndOrderFront(nullptr);
        // isVisible is true only once the parents are shown too, so the visibility checks below
        // need the window on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(log.selected, QStringList{"sidebar"}); // the first added is selected
        tabs->selectTabViewItemAtIndex(1);
        tabs->selectTabViewItemWithIdentifier(QStringLiteral("text"));
        tabs->selectTabViewItemWithIdentifier(QStringLiteral("text")); // already: no call
        tabs->selectTabViewItemWithIdentifier(QStringLiteral("locked")); // refused
        // An unknown identifier leaves the selection and the log as they were.
        tabs->selectTabViewItemWithIdentifier(QStringLiteral("missing"));
        EXPECT_EQ(log.selected, (QStringList{"sidebar", "preview", "text"}));
        // The refused and unknown requests above must not have moved the selection off "text",
        // which is at index 2.
        EXPECT_EQ(tabs->indexOfTabViewItem(tabs->selectedTabViewItem().get()), 2);
        EXPECT_EQ(tabs->indexOfTabViewItemWithIdentifier(QStringLiteral("preview")), 1);
        for (int i = 0; i < views.size(); ++i)
            EXPECT_EQ(views[i]->isVisible(), i == 2) << i;
        const NSRect content = tabs->contentRect();
        EXPECT_EQ(views[2]->frame(), content);
        if (type == NSNoTabsNoBorder) {
            EXPECT_EQ(content, tabs->bounds());
            // The tab bar exists in this mode too, but hidden, and the content takes up the full
            // bounds.
            EXPECT_EQ(tabs->findChild<QTabBar*>()->isVisible(), false);
        } else {
            // The visible tab bar takes its height from the 200 of the whole view.
            EXPECT_LT(content.size.height, 200);
            // A click on the first tab selects it.
            auto* bar = tabs->findChild<QTabBar*>();
            ASSERT_TRUE(bar && bar->isVisible());
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
            EXPECT_EQ(log.selected.last(), QStringLiteral("sidebar"));
            EXPECT_TRUE(views[0]->isVisible());
        }
        // Removing the selected item selects a neighbour.
        tabs->selectTabViewItemAtIndex(1);
        // With "preview" at index 1 removed, the selection goes to "text", the item after it, and
        // not back to "sidebar".
        tabs->removeTabViewItem(tabs->selectedTabViewItem());
        EXPECT_EQ(tabs->numberOfTabViewItems(), 3);
        EXPECT_EQ(tabs->selectedTabViewItem()->identifier(), QVariant("text"));
        // log is declared after window and so is destroyed first. Detaching it keeps the tab view
        // from holding a pointer to a dead delegate while the window is torn down.
        tabs->setDelegate(nullptr);
    }
}

} // namespace
