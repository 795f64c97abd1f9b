// A folder handed to the program at its start: a person sees its photos in a window named after
// it, and Quit ends the program.
#include "Acceptance.h"

#include <QColor>
#include <QDir>

using namespace lumora::acceptance;

namespace {

class FolderWindowJourney : public AcceptanceTest {
protected:
    /// The client area with the window manager's frame around it (_NET_FRAME_EXTENTS).
    QRect framed(const QString& window) const
    {
        const QStringList extents = desktop->run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                                        .section(QLatin1Char('='), 1).split(QLatin1Char(','));
        if (extents.size() != 4)
            return {};
        return desktop->geometry(window).adjusted(-extents[0].trimmed().toInt(), -extents[2].trimmed().toInt(),
                                        extents[1].trimmed().toInt(), extents[3].trimmed().toInt());
    }
    /// The share of the area's pixels that are not black: a window that never drew is black.
    double drawnShare(const QRect& area) const
    {
        const QImage shot = desktop->screenshot(area);
        int drawn = 0, all = 0;
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3, ++all)
                drawn += QColor(shot.pixel(x, y)).value() > 12;
        return all ? double(drawn) / all : 0;
    }
};

TEST_F(FolderWindowJourney, AFolderGivenAtStartShowsItsPhotosAndQuitEndsTheProgram)
{
    skipWelcome();
    const QColor loud(230, 40, 170);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        photo(QStringLiteral("Holiday/%1").arg(QLatin1String(name)), QSize(600, 400), loud);

    Lumora& run = start({QStringLiteral("Holiday")});
    // The title names the folder, and the selected photo once the grid has chosen one: a slow
    // start may show only the second.
    const QString window = run.waitForWindow(QStringLiteral("^(Holiday|[abc]\\.jpg)$"));
    ASSERT_FALSE(window.isEmpty()) << "no window names the folder or one of its photos";

    // The grid's thumbnails carry the photos' colour.
    const QRect frame = desktop->geometry(window);
    EXPECT_TRUE(waitUntil([&] { return pixelsNear(desktop->screenshot(frame), loud, 24, 4) > 200; }))
        << "the photos never show in the window";

    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(run.waitForExit(15s)) << "Quit does not end the program";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
}

TEST_F(FolderWindowJourney, TheWindowFitsTheScreenAndPreferencesComeUpDrawnAndGoAgain)
{
    skipWelcome();
    photo(QStringLiteral("Holiday/a.jpg"), QSize(600, 400), QColor(230, 40, 170));
    Lumora& run = start({QStringLiteral("Holiday")});
    const QString window = run.waitForWindow(QStringLiteral("."));
    ASSERT_FALSE(window.isEmpty());

    // The window with its title bar and borders is on the screen: its corner and its close
    // button are in reach.
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_TRUE(waitUntil([&] { return screen.contains(framed(window)); }, 10s))
        << "the framed window is at " << framed(window).x() << "," << framed(window).y() << " size "
        << framed(window).width() << "x" << framed(window).height();

    // A second window over the first is drawn, not left black, and closes with the window
    // manager's close button.
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+comma"));
    const QString preferences = run.waitForWindow(QStringLiteral("^Preferences$"), 20s);
    ASSERT_FALSE(preferences.isEmpty()) << "no Preferences window";
    const QRect area = desktop->geometry(preferences);
    ASSERT_TRUE(area.width() > 200 && area.height() > 200 && screen.contains(area))
        << "Preferences at " << area.x() << "," << area.y() << " size " << area.width() << "x" << area.height();
    double drawn = 0;
    EXPECT_TRUE(waitUntil([&] { return (drawn = drawnShare(area)) > 0.9; }, 10s))
        << "only " << drawn * 100 << "% of the Preferences window is drawn";
    desktop->saveScreenshot(work() + QStringLiteral("/preferences.png"));
    desktop->close(preferences);
    EXPECT_TRUE(run.waitForNoWindow(QStringLiteral("^Preferences$"), 10s)) << "Preferences did not close";
    EXPECT_TRUE(run.isRunning());
}

} // namespace
