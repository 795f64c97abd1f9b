/*
 * Drives a window's sidebar with simulated mouse input and checks the tab view's width, the
 * favourites' height, the cursors and the divider's colours. Each LeftSide builds a complete
 * window with its own document, seeds that document with stored sizes, wires views and constraints
 * together, and only then wakes the controllers. The tests press, move and release on the real
 * widgets, then read the result in two places: the constraint's constant for what is on screen,
 * and the document for what would be remembered.
 */
#include "app/browser/BrowserTabController.h"
#include "app/browser/BrowserTabView.h"
#include "app/browser/DiskTabView.h"
#include "app/browser/FavoritesView.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSCursor.h"
#include "platform/appkit/NSTextField.h"
#include "platform/graphics/NSColor.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSWindow.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Stands in for the window's controller with fixed answers. Only the document and the single-file
// mode can vary, so a difference between two windows in a test comes from one of those or from the
// input.
struct ControllerDouble : WindowControllerServices {
    // A fresh document for each double, so a size stored by one window cannot turn up in another.
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    bool singleFile = false;
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return singleFile; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override {}
    // Its own address serves as the notification object, which gives two windows in one test
    // different objects.
    const void* notificationObject() const override { return this; }
};

/// What the window's interface file makes of the left side: a 250-point tab view with the
/// disk tab (browser outline over 200 points of favourites) and the preview tab.
struct LeftSide {
    // Declared first so that it is destroyed last: the disk view and the tab controller are given
    // a bare pointer to it.
    ControllerDouble controller;
    NSWindow window{NSMakeRect(100, 100, 900, 600)};
    BrowserTabView* tabView = nullptr;
    DiskTabView* disk = nullptr;
    FavoritesView* favorites = nullptr;
    NSBox* line = nullptr;
    NSBox* line2 = nullptr;
    NSTabViewItemPtr diskItem;
    NSTabViewItemPtr previewItem;
    std::shared_ptr<NSLayoutConstraint> width;
    std::shared_ptr<NSLayoutConstraint> height;
    BrowserTabController tabs;

    // A saved size of 0 means that nothing was stored, and the constraints then keep their
    // starting constants of 250 and 200.
    explicit LeftSide(qint64 savedWidth = 0, qint64 savedHeight = 0, bool singleFile = false)
    {
        controller.singleFile = singleFile;
        // Stored sizes go into the document before anything wakes, because they are applied during
        // loading. Set after the wake calls below, they would come too late for that.
        controller.doc->setTabWidthConstraint(savedWidth);
        controller.doc->setFavoritesHeightConstraint(savedHeight);
        NSView* content = window.contentView();
        tabView = new BrowserTabView(NSMakeRect(0, 0, 250, 600));
        tabView->setTabViewType(NSNoTabsNoBorder);
        content->addSubview(tabView);
        // The constraint has no second item, so its constant is the width itself. A drag changes
        // this constant, and the tests read it back.
        width = std::make_shared<NSLayoutConstraint>(tabView, NSLayoutAttributeWidth, NSLayoutRelationEqual, nullptr,
                                                     NSLayoutAttributeNotAnAttribute, 1, 250);
        NSLayoutConstraint::activateConstraints({width});

        disk = new DiskTabView(NSMakeRect(0, 0, 250, 600));
        favorites = new FavoritesView(NSMakeRect(0, 400, 250, 200));
        disk->addSubview(favorites);
        height = std::make_shared<NSLayoutConstraint>(favorites, NSLayoutAttributeHeight, NSLayoutRelationEqual, nullptr,
                                                      NSLayoutAttributeNotAnAttribute, 1, 200);
        diskItem = std::make_shared<NSTabViewItem>(QVariant(0));
        diskItem->setView(disk);
        previewItem = std::make_shared<NSTabViewItem>(QVariant(1));
        previewItem->setView(new NSView(NSMakeRect(0, 0, 250, 600)));
        tabView->addTabViewItem(diskItem);
        tabView->addTabViewItem(previewItem);
        tabView->selectTabViewItemAtIndex(0);

        // The divider: two lines just above the favourites, and a title over each outline.
        line = new NSBox(NSMakeRect(0, 398, 250, 1));
        line2 = new NSBox(NSMakeRect(0, 399, 250, 1));
        for (NSBox* box : {line, line2}) {
            box->setBoxType(NSBoxCustom);
            box->setBorderWidth(1);
            disk->addSubview(box);
        }
        // The y value also picks the parent. "Folders" at 8 goes into the disk view, while
        // "Favorites" at 408 goes into the favourites view.
        for (auto [title, y] : {std::pair{"Folders", 8}, std::pair{"Favorites", 408}}) {
            NSTextField* label = NSTextField::labelWithString(QString::fromLatin1(title));
            label->setFrame(NSMakeRect(12, y, 200, 18));
            (y < 400 ? static_cast<NSView*>(disk) : favorites)->addSubview(label);
            // Frames are relative to the parent. The favourites begin at 400, so 408 in the disk
            // view is 8 inside them.
            if (y > 400)
                label->setFrame(NSMakeRect(12, 8, 200, 18));
        }
        // All the wiring comes before the wake calls below, so that they find the lines, views,
        // constraints and controller already in place.
        disk->setDividerLines(line, line2);
        disk->setFavoritesView(favorites);
        disk->setDiskTabViewItem(diskItem.get());
        disk->setFavoritesViewHeight(height.get());
        disk->setDocumentController(&controller);
        tabs.setTabView(tabView);
        tabs.setTabViewWidthConstraint(width.get());
        tabs.setDocumentController(&controller);
        tabs.setView(tabView);
        tabView->awakeFromNib();
        disk->awakeFromNib();
        tabs.awakeFromNib();
        tabs.viewDidLoad();
        window.show();
        window.makeKeyAndOrderFront(nullptr);
        // A constructor cannot use the ASSERT macros, which return from the function, so a window
        // that fails to appear is recorded as a failure and construction goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A drag from (x, y), Qt coordinates of the tab view, by dx, dy in steps.
    void drag(QWidget* widget, QPoint from, QPoint by)
    {
        // The press lands exactly on `from`, which decides whether the pointer is in a drag zone.
        // The moves after it only supply the distance.
        QTest::mousePress(widget, Qt::LeftButton, {}, from);
        const int steps = 4;
        // The product is taken before the division, so the last step lands exactly on the full
        // distance: a drag of 100 moves to 25, 50, 75 and 100.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(widget, from + by * i / steps);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, from + by);
    }
    // The favourites' top edge in the disk view's Qt coordinates (both flipped: y down).
    int favoritesTop() const { return favorites->geometry().top(); }
};

// The width follows the pointer from 250 and is held between 210 and 500. A press counts up to 5
// points from the edge, and the document is written only when the width ends up different.
TEST(SidebarTabs, TheRightEdgeDragsTheWidthWithinItsBoundsAndStoresWholePoints)
{
    struct Case {
        const char* name;
        int pressFromEdge;  // points left of the right edge
        int dx;
        double width;
        qint64 stored;
    };
    // Worked from a start of 250: 1000 to the right would give 1250 and is held at 500, and 1000
    // to the left would give -750 and is held at 210. A press 5 points in, at x 245, gives 250 +
    // 100 = 350, while one at 244 leaves the width alone and the stored value at 0.
    const QList<Case> cases = {
        {"1000 right", 2, 1000, 500, 500},
        {"far left", 2, -1000, 210, 210},
        {"6 points in starts nothing", 6, 100, 250, 0},
        {"5 points in starts a drag", 5, 100, 350, 350},
        {"back to where it began", 2, 0, 250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so that each starts at 250 with nothing stored.
        LeftSide side;
        const int edge = int(side.width->constant());
        // The drag helper would send four moves to the same point for a distance of 0, so this
        // case makes its own trip, 40 points out and back.
        if (c.dx == 0) {
            // Out and back: the gesture ends at its start.
            QTest::mousePress(side.tabView, Qt::LeftButton, {}, QPoint(edge - c.pressFromEdge, 300));
            QTest::mouseMove(side.tabView, QPoint(edge - c.pressFromEdge + 40, 300));
            QTest::mouseMove(side.tabView, QPoint(edge - c.pressFromEdge, 300));
            QTest::mouseRelease(side.tabView, Qt::LeftButton, {}, QPoint(edge - c.pressFromEdge, 300));
        } else {
            side.drag(side.tabView, QPoint(edge - c.pressFromEdge, 300), QPoint(c.dx, 0));
        }
        EXPECT_EQ(side.width->constant(), c.width);
        EXPECT_EQ(side.controller.doc->tabWidthConstraint(), c.stored);
    }

    // A drag ending between points stores the width truncated.
    LeftSide side;
    // Mouse positions are whole points here, so a fractional width has to be put in through the
    // recognizer itself.
    NSPanGestureRecognizer* pan = side.tabs.panGestureRecognizer();
    QTest::mousePress(side.tabView, Qt::LeftButton, {}, QPoint(248, 300));
    // The moves get the drag under way before the translation is replaced, so that the handler is
    // called in the middle of a gesture.
    QTest::mouseMove(side.tabView, QPoint(255, 300));
    QTest::mouseMove(side.tabView, QPoint(260, 300));
    pan->setTranslation(NSMakePoint(83.7, 0), side.tabView);
    side.tabs.panGesture(pan);
    // 250 + 83.7: the live width keeps its fraction, and only the stored value loses it.
    EXPECT_DOUBLE_EQ(side.width->constant(), 333.7);
    // Released at the last position, so the pointer adds no further movement to the translation
    // set above.
    QTest::mouseRelease(side.tabView, Qt::LeftButton, {}, QPoint(260, 300));
    // 333.7 becomes 333. Rounding would have given 334.
    EXPECT_EQ(side.controller.doc->tabWidthConstraint(), 333);
}

TEST(SidebarTabs, StoredSizesApplyAtLoadAndSingleFileWindowsShowNoTabs)
{
    // 600 lies above the 500 that a drag can reach, so this also shows that a stored width is
    // applied as it is and not held to the drag's bounds.
    LeftSide saved(600, 300);
    EXPECT_EQ(saved.width->constant(), 600);
    EXPECT_EQ(saved.height->constant(), 300);
    LeftSide fresh(0, 0);
    EXPECT_EQ(fresh.width->constant(), 250);
    EXPECT_EQ(fresh.height->constant(), 200);
    // Single-file mode wins over a stored width: the 400 is ignored and the sidebar takes no room.
    LeftSide single(400, 0, true);
    EXPECT_EQ(single.width->constant(), 0);
    EXPECT_TRUE(single.tabView->isHidden());
}

TEST(SidebarTabs, TheDividerDragsOnlyOnTheDiskTabInItsZoneAndWindowsStayApart)
{
    LeftSide side;
    // A second window alive at the same time, to show that dragging and switching tabs in the
    // first leaves this one alone.
    LeftSide other;
    const int top = side.favoritesTop();
    // 5 points above the favourites: dragged 50 up, the favourites grow by 50.
    side.drag(side.disk, QPoint(100, top - 5), QPoint(0, -50));
    // The favourites hang below the divider, so moving it up makes them taller: 200 + 50 = 250.
    EXPECT_EQ(side.height->constant(), 250);
    EXPECT_EQ(side.controller.doc->favoritesHeightConstraint(), 250);
    // Outside the zone: 12 points above, and inside the favourites.
    const int newTop = side.favoritesTop();
    // The top edge is read again because the drag above moved it. Neither refused press changes
    // the height, so the same value still holds for the drag after them.
    side.drag(side.disk, QPoint(100, newTop - 12), QPoint(0, -50));
    side.drag(side.disk, QPoint(100, newTop + 3), QPoint(0, -50));
    EXPECT_EQ(side.height->constant(), 250);
    // Far down stops at 90.
    side.drag(side.disk, QPoint(100, newTop - 2), QPoint(0, 1000));
    // 250 - 1000 would be -750, so the lower bound decides the height.
    EXPECT_EQ(side.height->constant(), 90);

    // The preview tab in one window turns that window's divider off, not the other's.
    side.tabView->selectTabViewItemAtIndex(1);
    EXPECT_FALSE(side.disk->panGestureRecognizer()->isEnabled());
    EXPECT_TRUE(other.disk->panGestureRecognizer()->isEnabled());
    side.tabView->selectTabViewItemAtIndex(0);
    EXPECT_TRUE(side.disk->panGestureRecognizer()->isEnabled());
    // The recognizer's flag alone would not prove that a drag is ignored, so a real one is tried
    // while the preview tab is in front.
    side.tabView->selectTabViewItemAtIndex(1);
    const qint64 before = side.controller.doc->favoritesHeightConstraint();
    side.drag(side.disk, QPoint(100, side.favoritesTop() - 5), QPoint(0, -40));
    EXPECT_EQ(side.controller.doc->favoritesHeightConstraint(), before);

    // The other window still starts from its own 200, untouched by the 250 and 90 above: 200 + 30
    // = 230.
    other.drag(other.disk, QPoint(100, other.favoritesTop() - 5), QPoint(0, -30));
    EXPECT_EQ(other.height->constant(), 230);
}

// The expected cursor changes at each stop, so a cursor left over from the stop before cannot pass
// a check.
TEST(SidebarTabs, CursorsFollowThePointer)
{
    LeftSide side;
    const int top = side.favoritesTop();
    QTest::mouseMove(side.disk, QPoint(100, top - 5));
    // The short wait runs the event loop, so that the move has been handled before the cursor is
    // read.
    QTest::qWait(30);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::resizeUpDownCursor());
    QTest::mouseMove(side.disk, QPoint(100, 100));
    QTest::qWait(30);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::arrowCursor());
    // The tab view's right edge shows its resize cursor over the disk view too, which leaves
    // the cursor to it there; 6 points in is the disk view's arrow again.
    QTest::mouseMove(side.disk, QPoint(248, 100));
    QTest::qWait(30);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::resizeLeftRightCursor());
    QTest::mouseMove(side.disk, QPoint(244, 100));
    QTest::qWait(30);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::arrowCursor());
    // 4 points from the edge at 250, within the 5 points in which a press starts a width drag.
    QTest::mouseMove(side.disk, QPoint(246, 100));
    QTest::qWait(30);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::resizeLeftRightCursor());

    // What the user sees: the tab view with the favourites below the divider zone.
    const QImage shot = side.window.grab().toImage();
    // The picture is kept for a person to look at. The checks below read the image in memory, not
    // this file.
    shot.save(QDir::temp().filePath(QStringLiteral("lumora-sidebar-tabs.png")));
    const QColor highlight = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Box Highlight Color"))->qtColor();
    const QColor border = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Box Border Color"))->qtColor();
    // The boxes sit inside nested views while the image covers the whole window, so the sample
    // points are converted to window coordinates first.
    const QPoint lineAt = side.line->mapTo(&side.window, QPoint(100, 0));
    const QPoint line2At = side.line2->mapTo(&side.window, QPoint(100, 0));
    // The grabbed image is in device pixels and the points are not. At a scale of 2, a point at
    // (100, 40) is read from pixel (200, 80).
    const double scale = shot.devicePixelRatio();
    // The comparison goes through rgb(), which leaves the alpha channel out, so only the visible
    // colour has to match.
    EXPECT_EQ(shot.pixelColor(int(lineAt.x() * scale), int(lineAt.y() * scale)).rgb(), highlight.rgb());
    EXPECT_EQ(shot.pixelColor(int(line2At.x() * scale), int(line2At.y() * scale)).rgb(), border.rgb());
}

} // namespace
