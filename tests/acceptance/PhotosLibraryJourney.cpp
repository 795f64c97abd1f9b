// The Photos library window on a machine where nothing has made a library yet: the program makes
// it, and the empty window says, over a few lines, what it holds and how photos get into it.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

using namespace lumora::acceptance;

namespace {

class PhotosLibraryJourney : public AcceptanceTest {
protected:
    QString database() const { return photoDatabase(); }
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

} // namespace
