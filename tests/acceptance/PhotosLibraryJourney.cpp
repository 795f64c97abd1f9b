// The Photos library window on a machine where nothing has made a library yet: the program makes
// it, and the empty window says, over a few lines, what it holds and how photos get into it.
// A photo imported by the Photos tool while the window is open shows in its grid. Two photos of
// a library edited and reverted together from the Image menu, as a person does it.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

using namespace lumora::acceptance;

namespace {

class PhotosLibraryJourney : public AcceptanceTest {
protected:
    QString database() const { return photoDatabase(); }

    QPoint at(int x, int y) const { return desktop->geometry(m_window).topLeft() + QPoint(x, y); }
    /// Whether the grid's cell at (x, y) shows `colour` over most of a patch in its middle.
    bool cellShows(int x, int y, const QColor& colour) const
    {
        return pixelsNear(desktop->screenshot(QRect(at(x - 30, y - 20), QSize(60, 40))), colour, 30) > 2000;
    }
    /// How many of the photo's resources are stored edits, as the library's database lists them.
    QString storedEdits(const QString& identifier) const
    {
        return sqlite(database(), QStringLiteral("SELECT count(*) FROM resources r JOIN assets a ON a.id = r.asset_id "
                                                 "WHERE a.uuid = '%1' AND r.uti = 'com.apple.property-list'")
                                      .arg(identifier.section(QLatin1Char('/'), 0, 0)));
    }
    /// Closes the notice that a batch change of library photos runs in the background.
    void dismissBackgroundNotice(const Lumora& run) const
    {
        if (waitUntil([&] { return !run.windows(QStringLiteral("in the background")).isEmpty(); }, 5s))
            for (const QString& window : run.windows(QStringLiteral("in the background")))
                desktop->close(window);
        run.waitForNoWindow(QStringLiteral("in the background"), 5s);
    }

    QString m_window;
};

/// The separate lines of text a person reads in `area` of `image`: runs of rows holding grey
/// pixels far from the area's background (its top left pixel).
int textLines(const QImage& image, const QRect& area)
{
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int dark = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) < 24
                && std::abs(c.lightness() - image.pixelColor(area.left(), area.top()).lightness()) > 60)
                ++dark;
        }
        const bool text = dark >= 2;
        if (text && !inLine)
            ++lines;
        inLine = text;
    }
    return lines;
}

TEST_F(PhotosLibraryJourney, AFreshInstallMakesTheLibraryAndExplainsHowItIsFilled)
{
    // A person who chose Photos windows at the welcome panel, on a machine without a library.
    seedDefaults({{QStringLiteral("defaultNewWindow"), 1}});
    ASSERT_FALSE(QFileInfo::exists(database()));
    Lumora& run = start();
    const QString window = run.waitForWindow(QStringLiteral("Photo Library|Albums|All Photos|Recents"));
    ASSERT_FALSE(window.isEmpty()) << "no Photos window";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(database()); })) << "no library was made";
    EXPECT_EQ(sqlite(database(), QStringLiteral("SELECT count(*) FROM assets")), QStringLiteral("0"));

    // The grid's middle says, over a few lines, that the library is empty and how it is filled;
    // a bare "No items to show" is one short line.
    const QRect frame = desktop->geometry(window);
    const QRect middle(frame.x() + frame.width() / 2 - 260, frame.y() + frame.height() / 2 - 90, 520, 180);
    int lines = 0;
    waitUntil([&] {
        lines = textLines(desktop->screenshot(), middle);
        return lines >= 2;
    }, 20s);
    desktop->saveScreenshot(work() + QStringLiteral("/photos-fresh.png"));
    EXPECT_GE(lines, 2) << "the empty library is not explained (see photos-fresh.png)";

    // The library stays as it was made: an empty window changes nothing in it.
    EXPECT_EQ(sqlite(database(), QStringLiteral("SELECT count(*) FROM assets")), QStringLiteral("0"));
}

TEST_F(PhotosLibraryJourney, APhotoImportedWhileTheWindowIsOpenShowsInItsGrid)
{
    seedDefaults({{QStringLiteral("defaultNewWindow"), 1}});
    const QColor orange(200, 120, 40), blue(50, 90, 230);
    ASSERT_EQ(importPhotos({photo(QStringLiteral("Orange.jpg"), QSize(900, 600), orange)}).size(), 1) << "the library was not filled";
    Lumora& run = start();
    m_window = run.waitForWindow(QStringLiteral("Photo Library"));
    ASSERT_FALSE(m_window.isEmpty()) << "no Photos window";
    pause(1500ms);
    desktop->click(at(74, 131)); // All Photos
    const QPoint first(353, 165), second(556, 165);
    ASSERT_TRUE(waitUntil([&] { return cellShows(first.x(), first.y(), orange); })) << "the grid never showed the photo";
    pause(2s);

    // The Photos tool imports a second photo, as another program does while this one runs: the
    // window shows it beside the first in a moment, with nothing done in it.
    ASSERT_EQ(importPhotos({photo(QStringLiteral("Blue.jpg"), QSize(900, 600), blue)}).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return cellShows(second.x(), second.y(), blue); }, 10s))
        << "the imported photo never showed in the grid";
    EXPECT_TRUE(cellShows(first.x(), first.y(), orange));
}

TEST_F(PhotosLibraryJourney, TwoEditedPhotosRevertedTogetherAreBothOriginalsAgain)
{
    seedDefaults({{QStringLiteral("defaultNewWindow"), 1}});
    // Invert Image turns the grey level over and keeps each colour's offset from it, so the two
    // photos are a dark and a light one: a mid-grey orange would come out nearly as it was.
    const QColor dark(25, 35, 110), light(235, 225, 150);
    const QStringList ids = importPhotos({photo(QStringLiteral("Navy.jpg"), QSize(900, 600), dark),
                                          photo(QStringLiteral("Pale.jpg"), QSize(900, 600), light)});
    ASSERT_EQ(ids.size(), 2) << "the library was not filled";
    Lumora& run = start();
    m_window = run.waitForWindow(QStringLiteral("Photo Library"));
    ASSERT_FALSE(m_window.isEmpty()) << "no Photos window";
    // All Photos in the sidebar, once the library's albums are listed.
    pause(1500ms);
    desktop->click(at(74, 131));
    const QPoint first(353, 165), second(556, 165);
    ASSERT_TRUE(waitUntil([&] { return cellShows(first.x(), first.y(), dark) && cellShows(second.x(), second.y(), light); }))
        << "the grid never showed the two photos";

    // Both selected and edited at once: Image > Replace with Preset on 2 Items > Invert Image.
    desktop->click(at(first.x(), first.y()));
    desktop->key(QStringLiteral("ctrl+a"));
    pause(500ms);
    const auto imageMenu = [&](int itemY) {
        desktop->click(at(145, 8));
        pause(1s);
        desktop->move(at(240, itemY));
        pause(1s);
    };
    imageMenu(209);
    desktop->move(at(554, 209));
    desktop->move(at(559, 605)); // Invert Image, the submenu's last preset
    pause(500ms);
    desktop->click(at(559, 605));
    dismissBackgroundNotice(run);
    ASSERT_TRUE(waitUntil([&] { return storedEdits(ids[0]) == QLatin1String("1") && storedEdits(ids[1]) == QLatin1String("1"); }, 60s))
        << "the edits were not stored with the photos: " << qPrintable(storedEdits(ids[0])) << ", "
        << qPrintable(storedEdits(ids[1]));
    const auto bothChanged = [&] {
        return !cellShows(first.x(), first.y(), dark) && !cellShows(second.x(), second.y(), light);
    };
    EXPECT_TRUE(waitUntil(bothChanged, 60s)) << "the grid does not show both photos changed";
    // What the grid settles on, not a frame on the way: the stored renders.
    pause(3s);
    EXPECT_TRUE(bothChanged()) << "the grid went back to a photo as it was";
    desktop->saveScreenshot(work() + QStringLiteral("/photos-inverted.png"));

    // Both still selected: Image > Revert 2 Items to Original gives both originals back, and no
    // alert says there is nothing to process.
    imageMenu(253);
    desktop->click(at(240, 253));
    EXPECT_FALSE(waitUntil([&] { return !run.windows(QStringLiteral("nothing to process")).isEmpty(); }, 3s))
        << "the revert found nothing to process";
    dismissBackgroundNotice(run);
    EXPECT_TRUE(waitUntil([&] { return storedEdits(ids[0]) == QLatin1String("0") && storedEdits(ids[1]) == QLatin1String("0"); }, 30s))
        << "not both reverted in the library: " << qPrintable(storedEdits(ids[0])) << ", " << qPrintable(storedEdits(ids[1]));
    EXPECT_TRUE(waitUntil([&] { return cellShows(first.x(), first.y(), dark) && cellShows(second.x(), second.y(), light); }, 30s))
        << "the grid does not show both originals again";
    desktop->saveScreenshot(work() + QStringLiteral("/photos-reverted.png"));
}

} // namespace
