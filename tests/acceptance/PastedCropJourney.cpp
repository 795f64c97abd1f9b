// A crop made on one photo and pasted onto two others, as a person does it: Crop added from
// its key, the Square ratio chosen, Copy Adjustments, the editor left with the edit saved, the
// other two selected in the grid and Paste Adjustments (Replace) chosen from the Edit menu.
// The editor, the grid's thumbnails, the viewer, the editor on a pasted photo, a batch export
// and a single export all show the crop: the orange square between the photo's black and green
// bands.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QPainter>

using namespace lumora::acceptance;

namespace {

const QColor kOrange(200, 120, 40);
const QColor kGreen(40, 200, 60);

class PastedCropJourney : public AcceptanceTest {
protected:
    QPoint at(int x, int y) const
    {
        const QRect frame = desktop->geometry(m_window);
        return frame.topLeft() + QPoint(x >= 0 ? x : frame.width() + x, y);
    }
    QRect area(int x, int y, int w, int h) const { return QRect(at(x, y), QSize(w, h)); }
    /// Orange and no green in `rect` of the screen: the crop, not the whole photo.
    bool showsTheCrop(const QRect& rect, int orangeAtLeast) const
    {
        const QImage image = desktop->screenshot(rect);
        return pixelsNear(image, kOrange, 12, 2) >= orangeAtLeast && pixelsNear(image, kGreen, 12, 2) == 0;
    }
    static bool fileIsTheCrop(const QString& path, QString* why)
    {
        const QImage image(path);
        if (image.size() != QSize(600, 600)) {
            *why = QStringLiteral("%1 is %2 x %3").arg(path).arg(image.width()).arg(image.height());
            return false;
        }
        // The edges keep the neighbouring bands' colour that the photo's JPEG blurred into them.
        const int orange = pixelsNear(image.copy(4, 4, 592, 592), kOrange, 12, 4);
        *why = QStringLiteral("%1: %2 of %3 sampled pixels orange").arg(path).arg(orange).arg(148 * 148);
        return orange == 148 * 148;
    }

    QString m_window;
};

TEST_F(PastedCropJourney, ACropPastedOntoTwoPhotosShowsInTheGridTheViewerTheEditorAndBothExports)
{
    skipWelcome();
    // 900 x 600: a black band, the orange square in the middle, a green band.
    QImage photo(900, 600, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.fillRect(0, 0, 150, 600, Qt::black);
    painter.fillRect(150, 0, 600, 600, kOrange);
    painter.fillRect(750, 0, 150, 600, kGreen);
    painter.end();
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Crops")));
    QDir().mkpath(QDir(work()).filePath(QStringLiteral("Out")));
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(photo.save(QDir(work()).filePath(QStringLiteral("Crops/%1.jpg").arg(QLatin1String(name))), "JPEG", 95));

    Lumora& run = start({QStringLiteral("Crops")});
    m_window = run.waitForWindow(QStringLiteral("Crops|a\\.jpg"));
    ASSERT_FALSE(m_window.isEmpty());
    const QPoint thumbnails[] = {at(352, 165), at(555, 165), at(758, 165)};
    const QRect grid = area(250, 100, 720, 150);
    ASSERT_TRUE(waitUntil([&] { return pixelsNear(desktop->screenshot(grid), kGreen, 12, 2) > 300; }, 30s))
        << "the grid never showed the photos";

    // The first photo cropped to the square in the editor.
    desktop->doubleClick(thumbnails[0]);
    const QRect picture = area(300, 100, 1300, 660);
    ASSERT_TRUE(waitUntil([&] { return pixelsNear(desktop->screenshot(picture), kGreen, 12, 4) > 1000; }, 30s))
        << "the viewer never showed the photo";
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(editorComesUp(m_window)) << "the editor never came up";
    pause(1s);
    ASSERT_TRUE(addAdjustmentByKey(run, QStringLiteral("super+c")));
    pause(1s);
    desktop->click(at(-227, 928)); // the crop's ratio pop-up, above the help row
    pause(1s);
    desktop->click(at(-242, 1004)); // Square, the menu held above the screen's edge
    desktop->move(at(900, 900));
    ASSERT_TRUE(waitUntil([&] { return showsTheCrop(picture, 5000); }, 15s)) << "the editor does not show the crop";
    desktop->key(QStringLiteral("ctrl+shift+c"));
    pause(500ms);

    // Out of the editor, the edit saved when asked.
    desktop->key(QStringLiteral("ctrl+e"));
    pause(2s);
    desktop->click(at(1092, 157)); // Save
    pause(2s);
    desktop->key(QStringLiteral("ctrl+alt+y")); // back to the grid
    ASSERT_TRUE(waitUntil([&] { return pixelsNear(desktop->screenshot(grid), kGreen, 12, 2) > 300; }, 20s))
        << "the grid did not come back";

    // The other two selected, the crop pasted from the Edit menu.
    desktop->click(thumbnails[1]);
    desktop->xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
    desktop->click(thumbnails[2]);
    desktop->xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
    pause(500ms);
    desktop->click(at(56, 8)); // Edit
    pause(1s);
    desktop->click(at(199, 275)); // Paste Adjustments (Replace) to 2 Items
    EXPECT_TRUE(waitUntil([&] { return showsTheCrop(grid, 3000); }, 30s)) << "the grid's thumbnails are not cropped";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("pasted-grid.png")));

    // Both exported at once into a folder typed into the panel.
    desktop->key(QStringLiteral("ctrl+shift+e"));
    pause(2s);
    const QString out = QDir(work()).filePath(QStringLiteral("Out"));
    desktop->type(out);
    desktop->key(QStringLiteral("Return"));
    QString why;
    for (const char* name : {"b", "c"}) {
        const QString path = QDir(out).filePath(QStringLiteral("%1.jpg").arg(QLatin1String(name)));
        EXPECT_TRUE(waitUntil([&] { return !QImage(path).isNull(); }, 30s)) << "no batch export " << qPrintable(path);
        EXPECT_TRUE(fileIsTheCrop(path, &why)) << qPrintable(why);
    }

    // The viewer shows the last one cropped, and a single export of it is cropped too.
    desktop->click(thumbnails[2]);
    pause(500ms);
    desktop->doubleClick(thumbnails[2]);
    EXPECT_TRUE(waitUntil([&] { return showsTheCrop(picture, 20000); }, 30s)) << "the viewer does not show the crop";
    // So does the editor opened on it; left unchanged, it asks nothing.
    desktop->key(QStringLiteral("ctrl+e"));
    EXPECT_TRUE(editorComesUp(m_window)) << "the editor never came up on the pasted photo";
    pause(2s);
    EXPECT_TRUE(showsTheCrop(picture, 20000)) << "the editor does not show the pasted crop";
    desktop->key(QStringLiteral("ctrl+e"));
    pause(3s);
    desktop->key(QStringLiteral("ctrl+shift+e"));
    pause(2s);
    desktop->key(QStringLiteral("ctrl+a"));
    const QString single = QDir(work()).filePath(QStringLiteral("c alone.jpg"));
    desktop->type(single);
    desktop->key(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return !QImage(single).isNull(); }, 30s)) << "no single export";
    EXPECT_TRUE(fileIsTheCrop(single, &why)) << qPrintable(why);
}

} // namespace
