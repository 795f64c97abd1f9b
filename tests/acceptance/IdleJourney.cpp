// A program left alone is idle, whatever it shows: after 10 s without input it uses under 1%
// of a core over the next 10 s. A validation, a layout or an observer that sets itself off
// again through its own effects shows here as a busy program.
#include "Acceptance.h"

#include <QColor>

using namespace lumora::acceptance;

namespace {

class IdleJourney : public AcceptanceTest {
protected:
    /// The share of one core the program used over 10 s, after 10 s without input.
    double idleShare()
    {
        pause(10s);
        const double before = lumora().processorSeconds();
        pause(10s);
        return (lumora().processorSeconds() - before) / 10.0;
    }
    /// A folder window on three photos of one loud colour, once the grid shows them.
    QString folderWindow()
    {
        skipWelcome();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            photo(QStringLiteral("Holiday/%1").arg(QLatin1String(name)), QSize(600, 400), loud());
        Lumora& run = start({QStringLiteral("Holiday")});
        const QString window = run.waitForWindow(QStringLiteral("."));
        if (window.isEmpty())
            return {};
        const QRect frame = desktop->geometry(window);
        return waitUntil([&] { return pixelsNear(desktop->screenshot(frame), loud(), 24, 4) > 200; }) ? window : QString();
    }
    /// A click on a toolbar item found from the window's right edge, where the viewer's and
    /// the editor's buttons are: the row's button centres sit 40 pixels below the top of the window's client area.
    void clickToolbar(const QString& window, int fromRight)
    {
        const QRect frame = desktop->geometry(window);
        desktop->click(QPoint(frame.right() - fromRight, frame.top() + 40));
    }
    static QColor loud() { return QColor(230, 40, 170); }
};

TEST_F(IdleJourney, TheGridIsIdle)
{
    ASSERT_FALSE(folderWindow().isEmpty()) << "the grid never showed the photos";
    EXPECT_LT(idleShare(), 0.01);
}

TEST_F(IdleJourney, TheViewerIsIdle)
{
    const QString window = folderWindow();
    ASSERT_FALSE(window.isEmpty()) << "the grid never showed the photos";
    // The viewer's toolbar button: the photo fills the middle of the window.
    clickToolbar(window, 134);
    const QRect frame = desktop->geometry(window);
    ASSERT_TRUE(waitUntil([&] {
        return pixelsNear(desktop->screenshot(QRect(frame.x() + 601, frame.y() + 320, 400, 200)), loud(), 24, 4) > 2000;
    }, 20s)) << "the viewer never showed the photo";
    EXPECT_LT(idleShare(), 0.01);
}

TEST_F(IdleJourney, TheEditorIsIdle)
{
    skipWelcome();
    gradientPhoto(QStringLiteral("Field.jpg"));
    Lumora& run = start({QStringLiteral("Field.jpg")});
    const QString window = run.waitForWindow(QStringLiteral("^Field\\.jpg$"));
    ASSERT_FALSE(window.isEmpty());
    const QRect frame = desktop->geometry(window);
    // The adjustments column shows the exposure slider's knob, and no loading note covers the image.
    ASSERT_TRUE(waitUntil([&] {
        const QColor knob = desktop->screenshot(QRect(frame.right() - 156, frame.top() + 419, 1, 1)).pixelColor(0, 0);
        const QColor note = desktop->screenshot(QRect(frame.x() + 800, frame.top() + 135, 1, 1)).pixelColor(0, 0);
        return knob.value() > 60 && note.value() < 20;
    }, 60s)) << "the editor never came up";
    EXPECT_LT(idleShare(), 0.01);
}

TEST_F(IdleJourney, PreferencesAreIdle)
{
    const QString window = folderWindow();
    ASSERT_FALSE(window.isEmpty()) << "the grid never showed the photos";
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+comma"));
    ASSERT_FALSE(lumora().waitForWindow(QStringLiteral("^Preferences$"), 20s).isEmpty()) << "no Preferences window";
    EXPECT_LT(idleShare(), 0.01);
}

TEST_F(IdleJourney, APhotosWindowIsIdle)
{
    // A library with photos in it: the window watches it for changes, and watching is no work.
    ASSERT_EQ(importPhotos({photo(QStringLiteral("Library/p.jpg"), QSize(600, 400), loud())}).size(), 1);
    const QString window = folderWindow();
    ASSERT_FALSE(window.isEmpty()) << "the grid never showed the photos";
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+shift+n"));
    ASSERT_FALSE(lumora().waitForWindow(QStringLiteral("^Photo Library$"), 20s).isEmpty()) << "no Photos window";
    EXPECT_LT(idleShare(), 0.01);
}

} // namespace
