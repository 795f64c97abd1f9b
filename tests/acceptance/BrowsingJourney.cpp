// A folder window as a person works in it: a folder added from the File menu through the folder
// chooser, kept for the next start; photos tagged one after another from the keyboard, each
// tag landing on the photo chosen; and the Preferences' panel brightness dimming the editor's
// panels, then and after a restart.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/xattr.h>

using namespace lumora::acceptance;

namespace {

/// The tags the file manager would show for the file (its "user.xdg.tags" attribute).
QString tagsOf(const QString& path)
{
    char buffer[512];
    const ssize_t size = getxattr(QFile::encodeName(path).constData(), "user.xdg.tags", buffer, sizeof buffer);
    return size > 0 ? QString::fromUtf8(buffer, int(size)) : QString();
}

class BrowsingJourney : public AcceptanceTest {
protected:
    static inline const QColor kGreen{40, 200, 90};
    /// A point of the window's client area, from its left edge or (negative x) its right edge.
    QPoint at(const QString& window, int x, int y) const
    {
        const QRect client = desktop->geometry(window);
        return client.topLeft() + QPoint(x >= 0 ? x : client.width() + x, y);
    }
    /// Whether the window shows at least `pixels` pixels near the colour.
    bool shows(const QString& window, const QColor& colour, int pixels = 300, std::chrono::milliseconds wait = 20s) const
    {
        return waitUntil([&] { return pixelsNear(desktop->screenshot(desktop->geometry(window)), colour, 24, 4) > pixels; }, wait);
    }
    /// The windows titled "Lumora" other than `window`: those the window manager lists (the
    /// folder chooser carries no process number to find it by) and those it does not manage
    /// (lists that pop up over a field).
    QStringList untitledBeside(const QString& window) const
    {
        QStringList found = desktop->xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                              QStringLiteral("^Lumora$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        found.removeAll(window);
        for (const QString& line : desktop->wmctrl({QStringLiteral("-l")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            if (fields.size() < 4 || fields.mid(3).join(QLatin1Char(' ')) != QStringLiteral("Lumora"))
                continue;
            const QString id = QString::number(fields.first().toULong(nullptr, 16));
            if (id != window && !found.contains(id))
                found << id;
        }
        return found;
    }
    /// A green photo of each name in work/Holiday, and the program started on that folder: its
    /// window once the grid shows them, else empty. Again after a quit, with `again`.
    QString startOnHoliday(const QStringList& names = {QStringLiteral("a.jpg")}, bool again = false)
    {
        if (!again) {
            skipWelcome();
            for (const QString& name : names)
                photo(QStringLiteral("Holiday/") + name, QSize(600, 400), kGreen);
        }
        const QString window = start({QStringLiteral("Holiday")}).waitForWindow(QStringLiteral("."));
        return !window.isEmpty() && shows(window, kGreen) ? window : QString();
    }
    /// The editor's panel column beside the photo, below the histogram.
    QImage panels(const QString& window) const { return desktop->screenshot(QRect(at(window, -220, 480), QSize(200, 200))); }
};

TEST_F(BrowsingJourney, AFolderAddedFromTheFileMenuIsShownAndKeptForTheNextStart)
{
    skipWelcome();
    const QColor loud(230, 40, 170);
    photo(QStringLiteral("Party/a.jpg"), QSize(600, 400), loud);
    photo(QStringLiteral("Party/b.jpg"), QSize(600, 400), loud);
    Lumora& run = start();
    const QString window = run.waitForWindow(QStringLiteral("."));
    ASSERT_FALSE(window.isEmpty()) << "no window at the start";
    pause(1500ms);
    ASSERT_EQ(run.windows().size(), 1);

    // File, Add Folder…; the question whether a folder or the Photos library is meant is
    // answered with its default button, a folder.
    desktop->focus(window);
    desktop->click(at(window, 20, 8));
    pause(700ms);
    desktop->click(at(window, 69, 187));
    ASSERT_TRUE(waitUntil([&] { return run.windows().size() == 2; }, 10s)) << "Add Folder… asked nothing";
    pause(700ms);
    desktop->key(QStringLiteral("Return"));
    // The chooser is the tall one: the question above is a short sheet.
    QString chooser;
    QStringList seen;
    ASSERT_TRUE(waitUntil([&] {
        seen.clear();
        for (const QString& shown : untitledBeside(window)) {
            const QRect area = desktop->geometry(shown);
            seen << QStringLiteral("%1 %2x%3").arg(desktop->title(shown)).arg(area.width()).arg(area.height());
            if (shown != window && area.height() > 300)
                chooser = shown;
        }
        return !chooser.isEmpty();
    }, 10s)) << "no folder chooser came up; shown: " << qPrintable(seen.join(QStringLiteral(", ")));
    pause(700ms);
    const QRect placed = desktop->geometry(chooser);
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(placed))
        << "the chooser at " << placed.x() << "," << placed.y() << " size " << placed.width() << "x" << placed.height();
    desktop->saveScreenshot(work() + QStringLiteral("/chooser.png"));

    // The folder's path typed as a person types it, and Return at once.
    desktop->type(QDir(work()).filePath(QStringLiteral("Party")));
    desktop->key(QStringLiteral("Return"));
    QStringList left;
    EXPECT_TRUE(waitUntil([&] { return (left = untitledBeside(window)).isEmpty() && run.windows().size() == 1; }, 10s))
        << "windows left on the screen: " << left.size();
    if (!left.isEmpty()) {
        const QRect area = desktop->geometry(left.first());
        ADD_FAILURE() << "one at " << area.x() << "," << area.y() << " size " << area.width() << "x" << area.height();
    }
    EXPECT_TRUE(shows(window, loud)) << "the added folder's photos never showed";
    EXPECT_TRUE(waitUntil([&] { return desktop->title(window).contains(QRegularExpression(QStringLiteral("^(Party|[ab]\\.jpg)$"))); }, 10s))
        << "the window is titled " << desktop->title(window).toStdString();

    // The next start lists the folder and shows it again.
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(run.waitForExit(15s));
    Lumora& again = start();
    const QString next = again.waitForWindow(QStringLiteral("."));
    ASSERT_FALSE(next.isEmpty());
    EXPECT_TRUE(shows(next, loud)) << "the folder was forgotten";
}

TEST_F(BrowsingJourney, PhotosTaggedOneAfterAnotherFromTheKeyboardEachTakeTheirTag)
{
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("d.jpg")};
    const QString folder = QDir(work()).filePath(QStringLiteral("Holiday"));
    const QString window = startOnHoliday(names);
    ASSERT_FALSE(window.isEmpty()) << "the photos never showed";
    desktop->focus(window);
    desktop->click(at(window, 353, 164)); // the first photo
    pause(800ms);

    // Each tag written changes the file, which the folder's watch reports a second later and
    // the grid lists again: the photo chosen stays chosen through it, so the next Right and
    // the next tag go to the next photo.
    for (int i = 0; i < names.size(); ++i) {
        desktop->key(QStringLiteral("ctrl+1"));
        pause(2500ms);
        desktop->key(QStringLiteral("Right"));
        pause(400ms);
    }
    pause(1500ms);
    QStringList tagged;
    for (const QString& name : names)
        tagged << name + QLatin1Char('=') + tagsOf(QDir(folder).filePath(name));
    const QString tag = tagsOf(QDir(folder).filePath(names.first()));
    ASSERT_FALSE(tag.isEmpty()) << "the first photo took no tag";
    for (const QString& name : names)
        EXPECT_EQ(tagsOf(QDir(folder).filePath(name)), tag) << qPrintable(tagged.join(QLatin1Char(' ')));
    EXPECT_TRUE(desktop->title(window).startsWith(names.last())) << "the last photo is no longer chosen: the title is "
                                                                 << desktop->title(window).toStdString();
}

TEST_F(BrowsingJourney, PanelBrightnessDimsTheEditorsPanelsThenAndAfterARestart)
{
    QString window = startOnHoliday();
    ASSERT_FALSE(window.isEmpty());
    Lumora& run = lumora();
    // The photo is clicked in the grid the first time; the next start shows it in the viewer
    // the window was left with, and in the strip of thumbnails below it.
    const auto edit = [&](QPoint cell) {
        desktop->focus(window);
        desktop->click(at(window, cell.x(), cell.y()));
        pause(800ms);
        const QImage before = panels(window);
        desktop->key(QStringLiteral("ctrl+e"));
        // The panels take the info's place, and are drawn once the column stops changing.
        QImage last;
        const bool opened = waitUntil([&] {
            const QImage now = panels(window);
            const bool settled = meanDifference(now, before) > 3 && !last.isNull() && meanDifference(now, last) < 0.5;
            last = now;
            pause(400ms);
            return settled;
        }, 20s);
        return opened ? meanBrightness(panels(window)) : -1.0;
    };
    const double bright = edit(QPoint(353, 164));
    ASSERT_GT(bright, 0.08) << "the editor's panels never showed";

    // Preferences, General: the Panel brightness knob dragged from near its right end to a
    // fifth of its track.
    desktop->key(QStringLiteral("ctrl+comma"));
    const QString preferences = run.waitForWindow(QStringLiteral("^Preferences$"), 20s);
    ASSERT_FALSE(preferences.isEmpty());
    pause(1000ms);
    desktop->drag(at(preferences, 460, 279), at(preferences, 290, 279), 12);
    pause(1000ms);
    const double dimmed = meanBrightness(panels(window));
    desktop->saveScreenshot(work() + QStringLiteral("/dimmed.png"));
    EXPECT_LT(dimmed, bright * 0.6) << "the panels went from " << bright << " to " << dimmed;
    desktop->close(preferences);
    ASSERT_TRUE(run.waitForNoWindow(QStringLiteral("^Preferences$")));

    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(run.waitForExit(15s));
    window = startOnHoliday({}, true);
    ASSERT_FALSE(window.isEmpty());
    const double restarted = edit(QPoint(352, 871));
    ASSERT_GE(restarted, 0) << "the editor did not open after the restart";
    EXPECT_LT(restarted, bright * 0.6) << "after a restart the panels are at " << restarted << " of " << bright;
}

TEST_F(BrowsingJourney, TheFilterButtonReadsOffOnceItsPopoverClosesByAClickElsewhere)
{
    const QString window = startOnHoliday();
    ASSERT_FALSE(window.isEmpty());
    desktop->focus(window);
    pause(500ms);
    // The button reads on in the accent blue; the popover opens below it, towards the left.
    const QPoint button = at(window, -453, 40);
    const auto blueOfButton = [&] {
        const QImage shot = desktop->screenshot(QRect(button - QPoint(20, 14), QSize(40, 28)));
        int blue = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                blue += c.blue() > c.red() + 60;
            }
        return blue;
    };
    const QRect popover(at(window, -700, 60), QSize(650, 200));
    const QImage closed = desktop->screenshot(popover);
    const auto popoverShown = [&] { return meanDifference(desktop->screenshot(popover), closed) > 10; };
    const int off = blueOfButton();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        desktop->click(button);
        ASSERT_TRUE(waitUntil(popoverShown, 8s)) << "the Filter button opened no popover";
        pause(300ms);
        const int on = blueOfButton();
        ASSERT_GT(on, off + 30) << "the button does not read on while its popover is open";
        // A click in the grid's empty part closes the popover; the button reads off again.
        desktop->click(at(window, 700, 600));
        ASSERT_TRUE(waitUntil([&] { return !popoverShown(); }, 8s)) << "a click elsewhere left the popover open";
        desktop->move(at(window, 700, 650));
        EXPECT_TRUE(waitUntil([&] { return blueOfButton() < (off + on) / 2; }, 5s))
            << "the button still reads on (" << blueOfButton() << " blue pixels, " << off << " when off, " << on << " when on)";
    }
}

// The program's tag list, damaged before a start, is kept aside and made again: the colour tags
// are at hand at once. Where no list can be made at all, the tags menu offers the set-up, whose
// sheet is titled by its question, its explanation below.
TEST_F(BrowsingJourney, TagsAreAtHandWithADamagedTagListAndTheSetUpAsksWhenNoneCanBeMade)
{
    const QString list = applicationSupport() + QStringLiteral("/Tags.plist");
    QDir().mkpath(applicationSupport());
    {
        QFile damaged(list);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("<plist><dict><key>cut short");
    }
    QString window = startOnHoliday();
    ASSERT_FALSE(window.isEmpty());
    Lumora& run = lumora();
    desktop->focus(window);
    desktop->click(at(window, 353, 164));
    pause(800ms);
    desktop->key(QStringLiteral("ctrl+1"));
    const QString photoPath = QDir(work()).filePath(QStringLiteral("Holiday/a.jpg"));
    EXPECT_TRUE(waitUntil([&] { return !tagsOf(photoPath).isEmpty(); }, 10s)) << "Ctrl+1 tagged nothing";
    EXPECT_EQ(QDir(applicationSupport()).entryList({QStringLiteral("Tags.plist.corrupt-*")}, QDir::Files).size(), 1)
        << "the damaged list was not kept";

    // A folder where the list belongs: nothing can be made there.
    desktop->key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(run.waitForExit(15s));
    ASSERT_TRUE(QFile::remove(list));
    ASSERT_TRUE(QDir().mkpath(list));
    window = startOnHoliday({}, true);
    ASSERT_FALSE(window.isEmpty());
    desktop->focus(window);
    pause(500ms);
    desktop->click(at(window, 145, 8)); // Image
    pause(700ms);
    desktop->move(at(window, 199, 163)); // Tags
    pause(700ms);
    desktop->move(at(window, 400, 163));
    desktop->click(at(window, 499, 163)); // Set up Tags…
    const QString sheet = run.waitForWindow(QStringLiteral("^Set up"), 10s);
    ASSERT_FALSE(sheet.isEmpty()) << "no set-up sheet; windows: " << qPrintable(run.windows().join(QLatin1Char(' ')));
    EXPECT_EQ(desktop->title(sheet), QStringLiteral("Set up tags?")) << "the sheet's title is more than its question";
    desktop->saveScreenshot(work() + QStringLiteral("/tags-sheet.png"));
    desktop->key(QStringLiteral("Escape"));
    EXPECT_TRUE(run.waitForNoWindow(QStringLiteral("^Set up"), 10s)) << "Escape did not cancel the set-up";
}

} // namespace
