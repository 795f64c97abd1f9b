// Details of the editor and of a long export as a person meets them: the straighten slider
// taken back to 0 degrees gives the whole photo back, a photo saved auto-enhanced opens again
// with its Auto Enhance tick on, the Levels black field follows its triangle, a panel added
// above another leaves that one's header in sight, the Reorder sheet shows every adjustment
// inside its window, and a batch export shows its progress in the Tasks popover until it ends.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSet>

#include <utility>

using namespace lumora::acceptance;

namespace {

class EditorDetailsJourney : public AcceptanceTest {
protected:
    /// A point of the window: negative x counts from its right edge.
    QPoint at(int x, int y) const
    {
        const QRect frame = desktop->geometry(m_window);
        return frame.topLeft() + QPoint(x >= 0 ? x : frame.width() + x, y);
    }
    QRect area(int x, int y, int w, int h) const { return QRect(at(x, y), QSize(w, h)); }
    /// Light pixels (text, a tick) in `rect` of the screen.
    int lightPixels(const QRect& rect) const
    {
        const QImage image = desktop->screenshot(rect);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qGray(image.pixel(x, y)) > 170;
        return count;
    }
    /// Opens the photo in `folder` (the first in the grid) in the editor.
    void openEditor(Lumora& run, const QString& folder, const QString& firstPhoto)
    {
        m_window = run.waitForWindow(QStringLiteral("%1|%2").arg(folder, firstPhoto));
        ASSERT_FALSE(m_window.isEmpty());
        const QRect grid = area(250, 100, 200, 150);
        ASSERT_TRUE(waitUntil([&] { return coloursAcross(desktop->screenshot(grid), 70) > 3; }, 30s))
            << "the grid never showed the photo";
        desktop->doubleClick(at(352, 165));
        pause(2s);
        desktop->key(QStringLiteral("ctrl+e"));
        ASSERT_TRUE(editorComesUp(m_window)) << "the editor never came up";
        pause(1s);
    }
    QRect picture() const { return area(300, 100, 1300, 660); }
    /// Adds a panel through the Add Adjustment pop-up, its entry at `entry` of the window.
    bool addFromMenu(const Lumora& run, const QPoint& entry)
    {
        desktop->click(at(1692, 254)); // Add Adjustment
        pause(1s);
        desktop->click(at(entry.x(), entry.y()));
        const bool answered = answerDefaultSetQuestion(run);
        pause(2s);
        desktop->move(at(900, 900));
        pause(1s);
        return answered;
    }
    /// Copies of the Sony JPEG of the fixtures as work/<folder>/<name>; NO when the fixture is
    /// not here (the test then skips).
    bool sonyCopies(const QString& folder, const QStringList& names)
    {
        const QString sony = fixture(QStringLiteral("jpeg/sony-a6000.jpg"));
        if (sony.isEmpty())
            return false;
        QDir().mkpath(QDir(work()).filePath(folder));
        for (const QString& name : names)
            EXPECT_TRUE(QFile::copy(sony, QDir(work()).filePath(folder + QLatin1Char('/') + name)));
        return true;
    }

    QString m_window;
};

// The crop panel's straighten slider dragged to about 15 degrees and the angle typed back to
// 0: the picture is the whole photo again, as before the drag, not the crop the angle shrank
// it to.
TEST_F(EditorDetailsJourney, StraighteningBackToZeroShowsTheWholePhotoAgain)
{
    skipWelcome();
    QImage photo(1500, 1000, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.fillRect(0, 0, 750, 500, QColor(220, 40, 40));
    painter.fillRect(750, 0, 750, 500, QColor(40, 200, 60));
    painter.fillRect(0, 500, 750, 500, QColor(40, 60, 220));
    painter.fillRect(750, 500, 750, 500, QColor(230, 210, 40));
    painter.end();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Turn")));
    ASSERT_TRUE(photo.save(QDir(work()).filePath(QStringLiteral("Turn/quadrants.jpg")), "JPEG", 95));
    Lumora& run = start({QStringLiteral("Turn")});
    openEditor(run, QStringLiteral("Turn"), QStringLiteral("quadrants"));
    ASSERT_TRUE(addAdjustmentByKey(run, QStringLiteral("super+c")));
    pause(2s);
    desktop->move(at(900, 900));
    pause(1s);
    const QImage before = desktop->screenshot(picture());

    desktop->drag(at(-153, 962), at(-120, 962), 12); // the straighten slider's knob
    pause(2s);
    desktop->move(at(900, 900));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(picture()), before) > 8; }, 15s))
        << "straightening did not turn the photo";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("straightened.png")));

    desktop->doubleClick(at(-86, 960)); // the angle's field
    desktop->key(QStringLiteral("ctrl+a"));
    desktop->type(QStringLiteral("0"));
    desktop->key(QStringLiteral("Return"));
    desktop->move(at(900, 900));
    double difference = 255;
    EXPECT_TRUE(waitUntil([&] {
        difference = meanDifference(desktop->screenshot(picture()), before);
        return difference < 2;
    }, 15s)) << "back at 0 degrees the picture differs from the whole photo by " << difference << " levels";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("back-to-zero.png")));
}

// The wand pressed, the edit saved on leaving the editor, the editor opened again: the Auto
// Enhance panel's tick is on, as it was when the edit was saved.
TEST_F(EditorDetailsJourney, APhotoSavedAutoEnhancedOpensWithItsTickOn)
{
    if (!sonyCopies(QStringLiteral("Enhance"), {QStringLiteral("sony.jpg")}))
        GTEST_SKIP() << "the Sony JPEG of the fixtures is not here";
    skipWelcome();
    Lumora& run = start({QStringLiteral("Enhance")});
    openEditor(run, QStringLiteral("Enhance"), QStringLiteral("sony"));
    const QRect tick = area(-291, 282, 12, 12);
    ASSERT_LT(lightPixels(tick), 4) << "the tick is on before any auto enhance";

    desktop->click(at(-62, 312)); // the wand
    ASSERT_TRUE(waitUntil([&] { return lightPixels(tick) >= 8; }, 30s)) << "the wand did not tick the panel";
    desktop->move(at(900, 900));
    pause(1s);
    // Leaving asks, in a sheet below the toolbar, whether to save; Save once it shows, and
    // the editor's column gives way to the info panel (no tick there) once the edit is saved:
    // on a busy machine either takes seconds, and an Edit pressed before the editor has gone
    // finds it still leaving.
    const QRect question = area(760, 70, 400, 130);
    QImage unasked = desktop->screenshot(question);
    waitUntil([&] { // the enhanced photo drawn and still
        pause(300ms);
        const QImage now = desktop->screenshot(question);
        return meanDifference(std::exchange(unasked, now), now) < 1;
    }, 15s);
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(question), unasked) > 20; }, 20s))
        << "leaving the editor did not ask whether to save";
    pause(500ms);
    desktop->click(at(1092, 157)); // Save
    ASSERT_TRUE(waitUntil([&] { return lightPixels(tick) < 4; }, 30s)) << "the editor stayed up after Save";
    pause(1s);

    desktop->focus(m_window);
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(editorComesUp(m_window)) << "the editor never came up again";
    EXPECT_TRUE(waitUntil([&] { return lightPixels(tick) >= 8; }, 10s)) << "the Auto Enhance tick is off on the reopened photo";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("reopened.png")));
}

// Levels added from its key, its black field clicked (it has the keyboard, as it often has,
// first in the panel), the black triangle dragged right: the field reads the new level.
TEST_F(EditorDetailsJourney, TheLevelsBlackFieldFollowsItsTriangle)
{
    skipWelcome();
    gradientPhoto(QStringLiteral("Levels/gradient.jpg"));
    Lumora& run = start({QStringLiteral("Levels")});
    openEditor(run, QStringLiteral("Levels"), QStringLiteral("gradient"));
    ASSERT_TRUE(addAdjustmentByKey(run, QStringLiteral("super+l")));
    pause(2s);
    desktop->click(at(-268, 944)); // the black field
    pause(1s);
    const QRect field = area(-285, 934, 62, 20);
    const QImage before = desktop->screenshot(field);
    desktop->drag(at(-296, 920), at(-236, 920), 8); // the black triangle, a quarter of the way
    desktop->move(at(900, 900));
    double difference = 0;
    EXPECT_TRUE(waitUntil([&] {
        difference = meanDifference(desktop->screenshot(field), before);
        return difference > 8;
    }, 10s)) << "the black field still reads as before (" << difference << " levels apart)";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("levels.png")));
}

// HSL Color added from the Add Adjustment pop-up, then LUT, which goes right above it: the HSL
// panel's header (its tick and title) still shows right above its row of colour swatches, as
// it did before the LUT came, where the LUT panel's buttons stood over it.
TEST_F(EditorDetailsJourney, ALUTAddedAboveHSLColorLeavesItsHeaderInSight)
{
    skipWelcome();
    photo(QStringLiteral("Panels/plain.jpg"));
    Lumora& run = start({QStringLiteral("Panels")});
    openEditor(run, QStringLiteral("Panels"), QStringLiteral("plain"));
    // The swatch row: the one line of the column crossing six or more saturated hues.
    const QRect column = area(-300, 280, 290, 740);
    const auto swatchRow = [&] {
        const QImage image = desktop->screenshot(column);
        for (int y = 0; y < image.height(); ++y) {
            QSet<int> hues;
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgb(image.pixel(x, y)).toHsv();
                if (c.hsvSaturation() > 130 && c.value() > 110)
                    hues.insert(c.hsvHue() / 30);
            }
            if (hues.size() >= 6)
                return y;
        }
        return -1;
    };
    // Where the header's tick and title stand: 26 points above the swatches' top.
    const auto headerBand = [&](int swatchTop) {
        return desktop->screenshot(QRect(column.x(), column.y() + swatchTop - 32, 200, 26));
    };
    ASSERT_TRUE(addFromMenu(run, QPoint(1684, 428))) << "the default-set question stayed"; // HSL Color
    int swatches = -1;
    ASSERT_TRUE(waitUntil([&] { return (swatches = swatchRow()) >= 32; }, 10s)) << "no HSL Color panel in sight";
    const QImage header = headerBand(swatches);
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("hsl.png")));

    ASSERT_TRUE(addFromMenu(run, QPoint(1666, 451))); // LUT
    ASSERT_TRUE(waitUntil([&] { return (swatches = swatchRow()) >= 32; }, 10s)) << "the HSL Color panel went out of sight";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("hsl-under-lut.png")));
    double difference = 255;
    EXPECT_TRUE(waitUntil([&] {
        swatches = swatchRow();
        difference = swatches >= 32 ? meanDifference(headerBand(swatches), header) : 255;
        return difference < 4;
    }, 10s)) << "above its swatches the HSL Color header differs by " << difference
             << " levels from what it showed before the LUT came";
}

// A number typed into a panel's field and confirmed with Return (the field then lets go of
// the keyboard): File > Export… is enabled and opens the export panel, as it does when the
// filmstrip has the keyboard.
TEST_F(EditorDetailsJourney, FileExportWorksAfterReturnInAPanelField)
{
    skipWelcome();
    photo(QStringLiteral("Exp/plain.jpg"));
    Lumora& run = start({QStringLiteral("Exp")});
    openEditor(run, QStringLiteral("Exp"), QStringLiteral("plain"));
    desktop->doubleClick(at(-82, 839)); // the Sharpen field
    desktop->key(QStringLiteral("ctrl+a"));
    desktop->type(QStringLiteral("0.2"));
    desktop->key(QStringLiteral("Return"));
    pause(1s);
    desktop->click(at(18, 8)); // File
    pause(1s);
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("file-menu.png")));
    const QRect panel = area(650, 20, 620, 800);
    const QImage beforePanel = desktop->screenshot(panel);
    desktop->click(at(58, 300)); // Export…
    EXPECT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(panel), beforePanel) > 10; }, 20s))
        << "File > Export… opened no export panel after Return in a panel's field";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("export-panel.png")));
    desktop->key(QStringLiteral("Escape"));
}

// Reorder Adjustments… from the Add Adjustment pop-up: the sheet hangs inside its window, and
// all seventeen adjustments are listed in sight, above the sheet's row of buttons.
TEST_F(EditorDetailsJourney, TheReorderSheetShowsEveryAdjustmentInsideItsWindow)
{
    skipWelcome();
    photo(QStringLiteral("Order/plain.jpg"));
    Lumora& run = start({QStringLiteral("Order")});
    openEditor(run, QStringLiteral("Order"), QStringLiteral("plain"));
    // The sheet hangs in the middle of the window, over the photo (too dark to count as text).
    const QRect sheet = area(1918 / 2 - 130, 20, 260, 680);
    const auto linesOfText = [&] {
        const QImage image = desktop->screenshot(sheet);
        int lines = 0;
        bool inLine = false;
        for (int y = 0; y < image.height(); ++y) {
            int light = 0;
            for (int x = 0; x < image.width(); ++x)
                light += qGray(image.pixel(x, y)) > 170;
            const bool ink = light > 2;
            lines += ink && !inLine;
            inLine = ink;
        }
        return lines;
    };
    const int before = linesOfText();
    ASSERT_LT(before, 5) << "text where the sheet will be";
    desktop->click(at(1692, 254)); // Add Adjustment
    pause(1s);
    desktop->click(at(1721, 605)); // Reorder Adjustments…
    int lines = 0;
    EXPECT_TRUE(waitUntil([&] { return (lines = linesOfText()) >= 18; }, 10s))
        << "the sheet shows " << lines - 1 << " adjustments of 17 above its buttons";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("reorder.png")));
    desktop->click(at(1918 / 2 + 10, 20 + 19 + 492 - 24)); // Cancel
}

// Ten camera photos exported at once: the Tasks popover lists the export with the photo it is
// on and what remains, and the row goes when the last file is written.
TEST_F(EditorDetailsJourney, ABatchExportShowsItsProgressInTheTasksPopover)
{
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    if (!sonyCopies(QStringLiteral("Many"), names))
        GTEST_SKIP() << "the Sony JPEG of the fixtures is not here";
    skipWelcome();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Out")));
    Lumora& run = start({QStringLiteral("Many")});
    m_window = run.waitForWindow(QStringLiteral("Many|p01"));
    ASSERT_FALSE(m_window.isEmpty());
    const QRect grid = area(250, 100, 200, 150);
    ASSERT_TRUE(waitUntil([&] { return coloursAcross(desktop->screenshot(grid), 70) > 3; }, 30s))
        << "the grid never showed the photos";
    // All ten drawn and still, as a person waits before choosing them: on a busy machine the
    // thumbnails still filling in would otherwise pass for the export panel showing below.
    const QRect thumbnails = area(250, 100, 1250, 380);
    QImage last = desktop->screenshot(thumbnails);
    ASSERT_TRUE(waitUntil([&] {
        pause(700ms);
        const QImage now = desktop->screenshot(thumbnails);
        const bool still = meanDifference(now, last) < 0.05;
        last = now;
        return still;
    }, 60s)) << "the grid never settled";
    desktop->focus(m_window);
    desktop->key(QStringLiteral("ctrl+a"));
    pause(1s);

    // The popover's first row, below the Tasks item.
    const QRect row = area(1250, 56, 530, 26);
    const QRect panel = area(650, 20, 620, 800);
    const QImage beforePanel = desktop->screenshot(panel);
    desktop->key(QStringLiteral("ctrl+shift+e"));
    ASSERT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(panel), beforePanel) > 10; }, 20s))
        << "no export panel";
    pause(1500ms);
    const QString out = QDir(work()).filePath(QStringLiteral("Out"));
    desktop->click(at(956, 320)); // the panel's folder field
    desktop->type(out);
    desktop->key(QStringLiteral("Return"));
    pause(1s);
    desktop->click(at(-401, 40));
    EXPECT_TRUE(waitUntil([&] { return lightPixels(row) > 150; }, 10s)) << "the popover does not list the export";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("tasks.png")));
    const QImage first = desktop->screenshot(row);
    EXPECT_TRUE(waitUntil([&] { return meanDifference(desktop->screenshot(row), first) > 1; }, 30s))
        << "the row does not follow the export";
    EXPECT_TRUE(waitUntil([&] { return QDir(out).entryList(QDir::Files).size() == 10; }, 120s))
        << "the export did not write its ten files";
    EXPECT_TRUE(waitUntil([&] { return lightPixels(row) < 20; }, 20s)) << "the finished export stays listed";
}

} // namespace
