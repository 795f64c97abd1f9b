// Every button of a folder window's toolbar, clicked as a person clicks it, changes what the
// window shows, and a second click (or Escape, for what opens over the window) takes it back.
// A toolbar whose items are re-made while the pointer is on them, or whose validation never
// settles, swallows these clicks.
#include "Acceptance.h"

#include <QColor>
#include <QDir>

#include <string>
#include <utility>

using namespace lumora::acceptance;

namespace {

/// How many pixels of two pictures of one area differ clearly (by more than 40 levels in a channel).
int pixelsChanged(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                    std::abs(qBlue(p[x]) - qBlue(q[x]))});
            changed += d > 40;
        }
    }
    return changed;
}

/// The info column's rows as a person reads them: each line of text splits, at its first wide
/// gap, into a label (right-aligned) and a value (left-aligned). Where the longest label's text
/// starts, where the labels end and where the values start, in the column's own x; -1 for none.
struct InfoRows {
    int rows = 0;
    int labelsStart = -1, labelsEnd = -1, valuesStart = -1;
    bool aligned = true; // every row's label ends, and its value starts, where the others' do (to a glyph's bearing)
};

InfoRows readInfoRows(const QImage& column)
{
    InfoRows found;
    const auto ink = [&](int x, int y) { return QColor(column.pixel(x, y)).value() > 140; };
    for (int y = 0; y < column.height();) {
        QList<int> xs;
        int bottom = y;
        for (; bottom < column.height(); ++bottom) {
            bool any = false;
            for (int x = 0; x < column.width(); ++x)
                if (ink(x, bottom)) {
                    any = true;
                    if (!xs.contains(x))
                        xs << x;
                }
            if (!any)
                break;
        }
        y = bottom + 1;
        std::sort(xs.begin(), xs.end());
        for (qsizetype i = 1; i < xs.size(); ++i)
            if (xs[i] - xs[i - 1] >= 8) { // wider than a space between words
                if (found.rows == 0) {
                    found.labelsEnd = xs[i - 1];
                    found.valuesStart = xs[i];
                } else if (std::abs(xs[i - 1] - found.labelsEnd) > 3 || std::abs(xs[i] - found.valuesStart) > 3) {
                    found.aligned = false;
                }
                found.labelsStart = found.rows == 0 ? xs.first() : std::min(found.labelsStart, xs.first());
                ++found.rows;
                break;
            }
    }
    return found;
}

class ToolbarJourney : public AcceptanceTest {
protected:
    /// Whether the info column shows its rows whole: a dozen of them, labels ending and values
    /// starting on one line each, the values past the first two fifths of the column, and no
    /// label's text cut at the left: the rows start 16 points in (an outline's disclosure
    /// room) and their labels' text 7 further, so a label too long for a field made narrow
    /// starts right there, cut, where the longest whole one starts clear of it. What is
    /// wrong, or empty; a picture is kept when wrong.
    QString infoColumnWhole(const QString& when)
    {
        InfoRows rows;
        const QRect column = area(-300, 80, 300, 500);
        const auto whole = [&] {
            rows = readInfoRows(desktop->screenshot(column));
            return rows.rows >= 12 && rows.aligned && rows.valuesStart > column.width() * 2 / 5 && rows.labelsStart > 16 + 7 + 2;
        };
        if (waitUntil(whole, 10s))
            return {};
        desktop->saveScreenshot(QDir::temp().filePath(QStringLiteral("toolbar-info-column-%1.png").arg(when)));
        return QStringLiteral("%1: the info column shows %2 rows, %3, labels ending at %4, values starting at %5 of its "
                              "300 points, the longest label starting at %6")
            .arg(when)
            .arg(rows.rows)
            .arg(rows.aligned ? QStringLiteral("aligned") : QStringLiteral("not aligned"))
            .arg(rows.labelsEnd)
            .arg(rows.valuesStart)
            .arg(rows.labelsStart);
    }

    /// Where the window's client area starts on the screen.
    QPoint origin() const { return desktop->geometry(m_window).topLeft(); }
    int width() const { return desktop->geometry(m_window).width(); }
    /// A point of the window, from its left edge or (negative x) from its right edge.
    QPoint at(int x, int y) const
    {
        return origin() + QPoint(x >= 0 ? x : width() + x, y);
    }
    QRect area(int x, int y, int w, int h) const { return QRect(at(x, y), QSize(w, h)); }

    /// Clicks the item and waits until `where` changed in at least `pixels` pixels; then clicks
    /// it again (or presses Escape) and waits until `where` is back. What failed, or empty.
    QString clickChangesAndUndoes(const QString& name, QPoint item, const QRect& where, int pixels, bool escape)
    {
        const QImage before = desktop->screenshot(where);
        desktop->click(item);
        int seen = 0;
        if (!waitUntil([&] { return (seen = pixelsChanged(desktop->screenshot(where), before)) >= pixels; }, 8s)) {
            desktop->saveScreenshot(QDir::temp().filePath(QStringLiteral("toolbar-%1.png").arg(name)));
            if (escape)
                desktop->key(QStringLiteral("Escape"));
            pause(500ms);
            return QStringLiteral("%1: the click changed %2 pixels of what it shows").arg(name).arg(seen);
        }
        pause(300ms);
        if (escape)
            desktop->key(QStringLiteral("Escape"));
        else
            desktop->click(item);
        // Back as it was, but for the pointer's hover marks.
        if (!waitUntil([&] { return (seen = pixelsChanged(desktop->screenshot(where), before)) < pixels / 4 + 20; }, 8s)) {
            desktop->saveScreenshot(QDir::temp().filePath(QStringLiteral("toolbar-%1-back.png").arg(name)));
            return QStringLiteral("%1: still %2 pixels changed after %3").arg(name).arg(seen).arg(escape ? "Escape" : "the second click");
        }
        // The pointer leaves the toolbar, so the next picture has no hover mark.
        desktop->move(at(width() / 2, 600));
        pause(200ms);
        return {};
    }

    /// A toolbar item of the row, what it changes and how it is taken back.
    struct Item {
        const char* name;
        int x; // from the left, or from the right when negative
        QRect where;
        int pixels;
        bool escape;
    };
    /// Clicks each item in turn (clickChangesAndUndoes); what failed, one line each.
    QStringList clickEach(std::initializer_list<Item> items)
    {
        QStringList failures;
        for (const Item& item : items) {
            const QString failure = clickChangesAndUndoes(QString::fromLatin1(item.name), at(item.x, 40), item.where,
                                                          item.pixels, item.escape);
            if (!failure.isEmpty())
                failures << failure;
        }
        return failures;
    }

    /// A folder window on photos of three loud colours and a sub-folder, once the grid shows them.
    bool folderWindow()
    {
        skipWelcome();
        photo(QStringLiteral("Holiday/a.jpg"), QSize(900, 600), QColor(230, 40, 170));
        photo(QStringLiteral("Holiday/b.jpg"), QSize(900, 600), QColor(40, 200, 90));
        photo(QStringLiteral("Holiday/c.jpg"), QSize(900, 600), QColor(50, 90, 230));
        photo(QStringLiteral("Holiday/More/d.jpg"), QSize(900, 600), QColor(250, 220, 30));
        Lumora& run = start({QStringLiteral("Holiday")});
        m_window = run.waitForWindow(QStringLiteral("."));
        if (m_window.isEmpty())
            return false;
        return waitUntil([&] {
            return pixelsNear(desktop->screenshot(area(0, 0, width(), 800)), QColor(230, 40, 170), 24, 4) > 200;
        });
    }

    /// A Photos window on a library of three photos of loud colours, once All Photos, picked
    /// in its sidebar, shows them.
    bool photosWindow()
    {
        seedDefaults({{QStringLiteral("defaultNewWindow"), 1}});
        const QStringList imported = importPhotos({photo(QStringLiteral("a.jpg"), QSize(900, 600), QColor(230, 40, 170)),
                                                   photo(QStringLiteral("b.jpg"), QSize(900, 600), QColor(40, 200, 90)),
                                                   photo(QStringLiteral("c.jpg"), QSize(900, 600), QColor(50, 90, 230))});
        if (imported.isEmpty())
            return false;
        Lumora& run = start();
        m_window = run.waitForWindow(QStringLiteral("Photo Library"));
        if (m_window.isEmpty())
            return false;
        const auto shown = [&] {
            return pixelsNear(desktop->screenshot(area(0, 0, width(), 800)), QColor(230, 40, 170), 24, 4) > 200;
        };
        // The sidebar's All Photos row, once the library's albums are listed.
        pause(1500ms);
        desktop->click(at(74, 131));
        return waitUntil(shown);
    }

    /// The lightest value (0-255) on the screen in that area: a dimmed item stays well below
    /// the 200 or so of an item that acts.
    int lightest(const QRect& where) const
    {
        const QImage image = desktop->screenshot(where);
        int value = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                value = std::max(value, image.pixelColor(x, y).value());
        return value;
    }
    /// Whether the item whose picture is centred at x, 40 comes to be drawn as acting (or dimmed).
    bool drawnActing(int x, bool acting)
    {
        return waitUntil([&] { return (lightest(area(x - 10, 30, 20, 20)) > 180) == acting; }, 5s);
    }
    /// Back and Forward, each drawn acting exactly when it has somewhere to go; what differs.
    std::string arrows(bool backActs, bool forwardActs)
    {
        desktop->move(at(width() / 2, 600));
        if (drawnActing(38, backActs) && drawnActing(104, forwardActs))
            return {};
        return QStringLiteral("Back drawn at %1, Forward at %2")
            .arg(lightest(area(28, 30, 20, 20)))
            .arg(lightest(area(94, 30, 20, 20)))
            .toStdString();
    }

    QString m_window;
};

TEST_F(ToolbarJourney, EveryFolderWindowButtonChangesTheWindowAndTurnsBack)
{
    ASSERT_TRUE(folderWindow()) << "the grid never showed the photos";
    // The row's item centres, 40 pixels below the client's top; what each changes.
    const QRect sidebar = area(0, 80, 250, 700);
    const QRect grid = area(260, 80, 1000, 700);
    const QRect firstCell = area(255, 95, 200, 140);
    const QRect info = area(-300, 80, 300, 500);
    const QRect menus = area(300, 50, 1000, 400); // where the pop-ups open below their buttons
    const QRect popovers = area(-700, 50, 700, 500);
    QStringList failures;
    failures << infoColumnWhole(QStringLiteral("folder window"));
    failures << clickEach({
        {"Browser", 165, sidebar, 300, false},
        {"Favorite", 280, area(0, 860, 250, 140), 40, false},
        {"Sort", 472, menus, 500, true},
        {"Flag", 591, firstCell, 20, false},
        {"Rating", 664, menus, 500, true},
        {"Tags", 746, menus, 500, true},
        {"Filter", -453, popovers, 2000, true},
        {"Tasks", -401, popovers, 2000, true},
        {"Thumbnail Size", -302, area(-700, 50, 700, 400), 500, true},
        {"Viewer", -134, grid, 5000, false},
    });
    // The info column, hidden and shown again, and left for the editor's and back, shows its
    // rows whole, as it did the first time.
    failures << clickEach({{"Info", -82, info, 300, false}});
    failures << infoColumnWhole(QStringLiteral("folder window, Info off and on"));
    failures << clickEach({{"Edit", -30, info, 300, false}});
    failures << infoColumnWhole(QStringLiteral("folder window, Edit and Done"));
    failures.removeAll(QString());
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));

    // Leaving the editor ends with a short animation, and leaves the viewer up; the viewer's
    // button brings it otherwise.
    const auto viewerShows = [&](std::chrono::milliseconds wait) {
        return waitUntil([&] {
            return pixelsNear(desktop->screenshot(area(300, 150, 900, 400)), QColor(230, 40, 170), 24, 4) > 5000;
        }, wait);
    };
    pause(1500ms);
    if (!viewerShows(1s))
        desktop->click(at(-134, 40));
    ASSERT_TRUE(viewerShows(20s)) << "the viewer never showed the photo";
    // The thumbnails strip shows beside the viewer, and its button hides it.
    pause(500ms);
    EXPECT_EQ(clickChangesAndUndoes(QStringLiteral("Thumbnails"), at(-193, 40), area(200, 850, 1200, 180), 2000, false),
              QString());
    desktop->click(at(-134, 40));
    pause(1500ms);

    // Into the sub-folder by the sidebar, then Back and Forward between the two.
    const QRect cells = area(200, 80, 1000, 300);
    const auto shows = [&](const QColor& colour) {
        return waitUntil([&] { return pixelsNear(desktop->screenshot(cells), colour, 30, 4) > 300; }, 10s);
    };
    const QColor pink(230, 40, 170), yellow(250, 220, 30);
    ASSERT_TRUE(shows(pink));
    // Each arrow is drawn dimmed while it has nowhere to go.
    EXPECT_EQ(arrows(false, false), "") << "with no history";
    desktop->click(at(10, 110)); // the folder's disclosure triangle
    pause(800ms);
    desktop->click(at(70, 132)); // its sub-folder's row, now below it
    ASSERT_TRUE(shows(yellow)) << "the sub-folder never showed";
    EXPECT_EQ(arrows(true, false), "") << "in the sub-folder";
    pause(300ms);
    desktop->click(at(38, 40));
    ASSERT_TRUE(shows(pink)) << "Back did not go back";
    EXPECT_EQ(arrows(false, true), "") << "back again";
    pause(300ms);
    desktop->click(at(104, 40));
    EXPECT_TRUE(shows(yellow)) << "Forward did not go forward";
    EXPECT_EQ(arrows(true, false), "") << "forward again";
}

TEST_F(ToolbarJourney, TheViewersAndTheEditorsButtonsChangeWhatTheyShow)
{
    ASSERT_TRUE(folderWindow()) << "the grid never showed the photos";
    const QRect photo = area(300, 150, 900, 400);
    const auto viewerShows = [&] {
        return waitUntil([&] { return pixelsNear(desktop->screenshot(photo), QColor(230, 40, 170), 24, 4) > 5000; }, 20s);
    };
    desktop->click(at(-134, 40));
    ASSERT_TRUE(viewerShows()) << "the viewer never showed the photo";
    desktop->move(at(width() / 2, 600));
    pause(800ms);

    // Over the viewer, as over the grid: each button changes the window and turns back.
    const QRect sidebar = area(0, 80, 250, 700);
    const QRect strip = area(200, 800, 1200, 200);
    const QRect stripCell = area(255, 805, 200, 140);
    const QRect info = area(-300, 80, 300, 500);
    const QRect menus = area(300, 50, 1000, 400);
    const QRect popovers = area(-700, 50, 700, 500);
    QStringList failures = clickEach({
        {"Viewer: Browser", 165, sidebar, 300, false},
        {"Viewer: Sort", 472, menus, 500, true},
        {"Viewer: Flag", 591, stripCell, 20, false},
        {"Viewer: Rating", 664, menus, 500, true},
        {"Viewer: Tags", 746, menus, 500, true},
        {"Viewer: Filter", -453, popovers, 2000, true},
        {"Viewer: Tasks", -401, popovers, 2000, true},
        {"Viewer: Thumbnail Size", -302, area(-700, 50, 700, 400), 500, true},
        {"Viewer: Thumbnails", -193, strip, 2000, false},
        {"Viewer: Info", -82, info, 300, false},
    });

    // Edit brings the editor: its adjustments column takes the info panel's place.
    const QImage infoPanel = desktop->screenshot(info);
    desktop->click(at(-30, 40));
    EXPECT_TRUE(waitUntil([&] { return pixelsChanged(desktop->screenshot(info), infoPanel) > 2000; }, 30s)) << "Edit brought no editor";
    pause(2s);
    desktop->move(at(width() / 2, 600));
    pause(500ms);
    ASSERT_TRUE(viewerShows()) << "the editor does not show the photo";
    failures << clickEach({
        {"Editor: Browser", 165, sidebar, 300, false},
        {"Editor: Thumbnails", -193, strip, 2000, false},
        {"Editor: Info", -82, info, 300, false},
    });
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));

    // Done leaves the editor: the info panel is back and the photo is still in the viewer.
    const QImage column = desktop->screenshot(info);
    desktop->click(at(-30, 40));
    EXPECT_TRUE(waitUntil([&] { return pixelsChanged(desktop->screenshot(info), column) > 2000; }, 20s)) << "Done left the editor up";
    EXPECT_TRUE(viewerShows());
}

TEST_F(ToolbarJourney, EveryPhotosWindowButtonChangesTheWindowAndTurnsBack)
{
    ASSERT_TRUE(photosWindow()) << "All Photos never showed the library's photos";
    // All Photos is the first place shown: the arrows have nowhere to go until a second one is.
    EXPECT_EQ(arrows(false, false), "") << "with All Photos alone";
    desktop->click(at(74, 153)); // Recently Added, below All Photos
    EXPECT_EQ(arrows(true, false), "") << "in Recently Added";
    pause(300ms);
    desktop->click(at(38, 40));
    EXPECT_EQ(arrows(false, true), "") << "back in All Photos";
    pause(300ms);
    // The first flag in a library asks, once, whether ratings and flags are kept in albums
    // of their own; answered, the flag goes on, and a second click takes it off.
    desktop->click(at(686, 40));
    const QString question = lumora().waitForWindow(QStringLiteral("^Keep ratings and flags in albums\\?$"), 10s);
    ASSERT_FALSE(question.isEmpty()) << "no question before the first flag";
    desktop->focus(question);
    desktop->key(QStringLiteral("Return"));
    ASSERT_TRUE(lumora().waitForNoWindow(QStringLiteral("^Keep ratings and flags in albums\\?$"))) << "the question stays";
    pause(1s);
    desktop->click(at(686, 40));
    pause(1s);
    desktop->move(at(width() / 2, 600));
    const QRect sidebar = area(0, 80, 250, 700);
    const QRect favourites = area(0, 860, 250, 140);
    const QRect grid = area(260, 80, 1000, 700);
    const QRect firstCell = area(255, 95, 200, 140);
    const QRect info = area(-300, 80, 300, 500);
    const QRect sheets = area(700, 40, 600, 200); // a sheet hangs below the toolbar
    const QRect menus = area(450, 50, 700, 400);
    const QRect popovers = area(-750, 50, 750, 500);
    QStringList failures;
    failures << infoColumnWhole(QStringLiteral("Photos window"));
    failures << clickEach({
        {"Browser", 165, sidebar, 300, false},
        {"New Folder", 223, sheets, 1500, true},
        {"New Album", 288, sheets, 1500, true},
        {"Favorite Album", 362, favourites, 40, false},
        {"Sort", 570, menus, 500, true},
        {"Flag", 686, firstCell, 20, false},
        {"Rating", 760, menus, 500, true},
        {"Filter", -505, popovers, 2000, true},
        {"Favorite", -453, firstCell, 20, false},
        {"Tasks", -401, popovers, 2000, true},
        {"Thumbnail Size", -302, area(-750, 50, 750, 400), 500, true},
        {"Viewer", -134, grid, 5000, false},
    });
    failures << clickEach({{"Info", -82, info, 300, false}});
    failures << infoColumnWhole(QStringLiteral("Photos window, Info off and on"));
    failures << clickEach({{"Edit", -30, info, 300, false}});
    failures << infoColumnWhole(QStringLiteral("Photos window, Edit and Done"));
    failures.removeAll(QString());
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));
    // The flag and the favourite mark went into the library and out again.
    EXPECT_EQ(sqlite(photoDatabase(), QStringLiteral("SELECT count(*) FROM assets WHERE favorite != 0")), QStringLiteral("0"));
}

TEST_F(ToolbarJourney, AnEmptyLibrarysWindowShowsWhichButtonsHaveNothingToActOn)
{
    seedDefaults({{QStringLiteral("defaultNewWindow"), 1}});
    Lumora& run = start();
    m_window = run.waitForWindow(QStringLiteral("Photo Library"));
    ASSERT_FALSE(m_window.isEmpty()) << "no Photos window";
    pause(2s);
    // With no photo to sort, rate or filter, those items are drawn dimmed, pop-ups and labels
    // alike, beside the thumbnail-size pop-up, which always acts; a dimmed pop-up opens nothing.
    const QRect sortPopup = area(490, 30, 160, 20), sortLabel = area(540, 50, 60, 16);
    const QRect ratingPopup = area(722, 30, 80, 20), ratingLabel = area(735, 50, 50, 16);
    const QRect sizePopup = area(-380, 30, 150, 20), sizeLabel = area(-350, 50, 100, 16);
    ASSERT_TRUE(waitUntil([&] { return lightest(sizePopup) > 190 && lightest(sizeLabel) > 190; }, 10s))
        << "the thumbnail-size pop-up is not where it was";
    const struct {
        const char* what;
        QRect where;
    } dimmed[] = {{"the Sort pop-up", sortPopup}, {"the Sort label", sortLabel},
                  {"the Rating pop-up", ratingPopup}, {"the Rating label", ratingLabel},
                  {"the Filter label", area(-525, 50, 40, 16)}, {"the Flag label", area(670, 50, 34, 16)}};
    for (const auto& item : dimmed)
        EXPECT_LT(lightest(item.where), 160) << item.what << " is drawn as if it acted";
    const QImage before = desktop->screenshot(area(450, 50, 700, 400));
    desktop->click(at(570, 40));
    pause(800ms);
    EXPECT_LT(pixelsChanged(desktop->screenshot(area(450, 50, 700, 400)), before), 50) << "the dimmed Sort pop-up opened";
    desktop->key(QStringLiteral("Escape"));

    // Nothing can be chosen in the sidebar: the arrows have nowhere to go, and New Folder, New
    // Album and Favorite Album no place to act on. Each is drawn dimmed, and a click on New Album
    // asks nothing.
    EXPECT_EQ(arrows(false, false), "") << "with no history";
    for (const auto& [what, x] : {std::pair{"New Folder", 223}, std::pair{"New Album", 288}, std::pair{"Favorite Album", 362}})
        EXPECT_TRUE(drawnActing(x, false)) << what << " is drawn as if it acted: " << lightest(area(x - 10, 30, 20, 20));
    const QRect sheets = area(700, 40, 600, 200);
    const QImage noSheet = desktop->screenshot(sheets);
    desktop->click(at(288, 40));
    pause(1500ms);
    EXPECT_LT(pixelsChanged(desktop->screenshot(sheets), noSheet), 50) << "the dimmed New Album asked for a name";
}

} // namespace
