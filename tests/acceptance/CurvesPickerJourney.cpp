// The curves picker as a person uses it: Curves added from its key, the black point picker
// pressed (it shows pressed), a click on the photo's dark half makes that grey the black point,
// the picker lets go, and one undo takes the whole pick back.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QPainter>

using namespace lumora::acceptance;

namespace {

class CurvesPickerJourney : public AcceptanceTest {
protected:
    QPoint at(int x, int y) const
    {
        const QRect frame = desktop->geometry(m_window);
        return frame.topLeft() + QPoint(x >= 0 ? x : frame.width() + x, y);
    }
    /// The mean level (0–255) of a square of the screen around `centre`.
    double level(QPoint centre) const
    {
        const QImage image = desktop->screenshot(QRect(centre - QPoint(40, 40), QSize(80, 80)));
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        return sum / std::max(1, image.width() * image.height());
    }
    /// Pixels of the picker button that are in the highlight colour (blue over grey).
    int highlighted(QPoint button) const
    {
        const QImage image = desktop->screenshot(QRect(button - QPoint(11, 9), QSize(22, 18)));
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                count += c.blue() > c.red() + 30;
            }
        return count;
    }

    QString m_window;
};

TEST_F(CurvesPickerJourney, TheBlackPickerShowsPressedSetsThePickedGreyBlackAndUndoesInOneStep)
{
    skipWelcome();
    // Dark grey on the left, light grey on the right.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 600, 800, QColor(60, 60, 60));
    painter.fillRect(600, 0, 600, 800, QColor(200, 200, 200));
    painter.end();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Greys")));
    ASSERT_TRUE(image.save(QDir(work()).filePath(QStringLiteral("Greys/two.jpg")), "JPEG", 95));

    Lumora& run = start({QStringLiteral("Greys")});
    m_window = run.waitForWindow(QStringLiteral("Greys|two"));
    ASSERT_FALSE(m_window.isEmpty());
    desktop->focus(m_window);
    desktop->key(QStringLiteral("ctrl+alt+y"));
    const QPoint dark = at(650, 450), light = at(1200, 450);
    ASSERT_TRUE(waitUntil([&] { return std::abs(level(dark) - 60) < 6 && std::abs(level(light) - 200) < 6; }, 30s))
        << "the viewer never showed the photo";
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(editorComesUp(m_window)) << "the editor never came up";
    pause(1s);

    // Curves from its key in the Add Adjustment menu.
    ASSERT_TRUE(addAdjustmentByKey(run, QStringLiteral("super+u")));
    const QPoint blackPicker = at(-143, 969);
    ASSERT_TRUE(waitUntil([&] { return level(blackPicker) > 40; }, 10s)) << "no Curves panel at the column's foot";
    pause(1s);
    ASSERT_EQ(highlighted(blackPicker), 0) << "the picker shows pressed before it is pressed";

    desktop->click(blackPicker);
    desktop->move(at(900, 150));
    EXPECT_TRUE(waitUntil([&] { return highlighted(blackPicker) > 40; }, 5s)) << "the pressed picker does not show pressed";
    desktop->click(dark);
    desktop->move(at(900, 150));
    EXPECT_TRUE(waitUntil([&] { return level(dark) < 8; }, 15s)) << "the picked grey did not become black: " << level(dark);
    // The rest of the range stretched: 200 becomes (200 − 60) / (255 − 60) of full scale.
    EXPECT_NEAR(level(light), 183, 8);
    EXPECT_TRUE(waitUntil([&] { return highlighted(blackPicker) == 0; }, 5s)) << "the picker stays pressed after its pick";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("picked.png")));

    // One undo step takes the pick back; redo brings it again.
    desktop->key(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(waitUntil([&] { return std::abs(level(dark) - 60) < 6 && std::abs(level(light) - 200) < 6; }, 10s))
        << "undo did not take the pick back: " << level(dark) << " " << level(light);
    desktop->key(QStringLiteral("ctrl+shift+z"));
    EXPECT_TRUE(waitUntil([&] { return level(dark) < 8; }, 10s)) << "redo did not bring the pick back";
}

} // namespace
