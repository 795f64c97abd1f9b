// A photo edited as a person edits one: opened from the grid, a slider dragged, the drag undone
// and redone, the photo exported, the program quit and started again, and the edit still there.
// Rating and flag keys typed in the grid reach the metadata database. A .cube file imported
// into the LUT panel, confirmed with Return, changes the photo as one step that Undo takes back.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace lumora::acceptance;

namespace {

class EditingJourney : public AcceptanceTest {
protected:
    /// Where the window's client area starts on the screen.
    QPoint origin() const { return desktop->geometry(m_window).topLeft(); }
    int width() const { return desktop->geometry(m_window).width(); }
    QPoint at(int x, int y) const { return origin() + QPoint(x >= 0 ? x : width() + x, y); }

    /// The mean brightness (0–1) of the middle of the viewer's image.
    double imageBrightness() const { return meanBrightness(desktop->screenshot(imageArea())); }

    /// A folder window on two photos, once the grid shows the second (never edited here), a
    /// green one.
    bool folderWindow(Lumora& run)
    {
        m_window = run.waitForWindow(QStringLiteral("."));
        if (m_window.isEmpty())
            return false;
        return waitUntil([&] {
            return pixelsNear(desktop->screenshot(QRect(at(460, 95), QSize(200, 140))), QColor(40, 200, 90), 30, 2) > 200;
        });
    }
    /// Folder Holiday of a blue to yellow gradient (a.jpg, returned) and a green photo (b.jpg),
    /// the gradient opened in the viewer by a double-click and edited by Ctrl+E; whether the
    /// editor came up. `failure` says which step failed.
    bool editTheGradient(Lumora** run, QString* original, std::string* failure)
    {
        skipWelcome();
        *original = gradientPhoto(QStringLiteral("Holiday/a.jpg"));
        photo(QStringLiteral("Holiday/b.jpg"), QSize(900, 600), QColor(40, 200, 90));
        *run = &start({QStringLiteral("Holiday")});
        if (!folderWindow(**run)) {
            *failure = "the grid never showed the photos";
            return false;
        }
        desktop->doubleClick(at(355, 165));
        if (!waitUntil([&] { return coloursAcross(desktop->screenshot(QRect(at(300, 400), QSize(1000, 1))), 0) > 8; })) {
            *failure = "the viewer never showed the photo";
            return false;
        }
        desktop->key(QStringLiteral("ctrl+e"));
        if (!editorReady()) {
            *failure = "the editor never came up";
            return false;
        }
        pause(1s);
        return true;
    }
    /// The editor is up: the exposure slider's knob shows in the adjustments column, and the
    /// column and the picture have stopped changing. On a busy machine the column shows
    /// seconds before the editor's own picture, smaller, replaces the viewer's, and its rows
    /// move once more as the photo's properties arrive.
    bool editorReady()
    {
        return waitUntil([&] {
            return desktop->screenshot(QRect(at(-157, 477), QSize(1, 1))).pixelColor(0, 0).value() > 60;
        }, 30s) && settled([&] { return QRect(at(0, 0), QSize(width(), 700)); });
    }
    /// Whether what `area` shows stays the same for a second within `timeout`: a person judges
    /// a picture once it has stopped changing.
    bool settled(const std::function<QRect()>& area, std::chrono::milliseconds timeout = 20s)
    {
        QImage last;
        QElapsedTimer still;
        return waitUntil([&] {
            const QImage now = desktop->screenshot(area());
            if (now != last) {
                last = now;
                still.restart();
            }
            return still.elapsed() >= 1000;
        }, timeout);
    }
    /// A panel is up: the window with the keyboard focus, over the program's own.
    bool panelShown() const
    {
        const QString active = desktop->activeWindow();
        return !active.isEmpty() && active != m_window && desktop->geometry(active).width() > 200;
    }
    QRect imageArea() const { return QRect(at(500, 250), QSize(700, 300)); }

    QString m_window;
};

TEST_F(EditingJourney, EditedFromTheGridUndoneRedoneExportedAndFoundAgainAfterARestart)
{
    // A double-click on the thumbnail shows it in the viewer, Ctrl+E starts editing it.
    Lumora* started = nullptr;
    QString original;
    std::string failure;
    ASSERT_TRUE(editTheGradient(&started, &original, &failure)) << failure;
    Lumora& run = *started;
    const double unedited = imageBrightness();

    // Exposure up by a drag of its knob; undo takes it back, redo brings it again.
    desktop->drag(at(-157, 477), at(-137, 477), 10);
    ASSERT_TRUE(waitUntil([&] { return imageBrightness() > unedited + 0.05; }, 10s)) << "the drag does not show";
    // The drag's last render, not one on the way to it.
    EXPECT_TRUE(settled([&] { return imageArea(); })) << "the edited picture never settles";
    const double edited = imageBrightness();
    desktop->key(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(waitUntil([&] { return std::abs(imageBrightness() - unedited) < 0.01; }, 10s))
        << "undo left the edit: " << imageBrightness() << " against " << unedited << " before the drag";
    desktop->key(QStringLiteral("ctrl+shift+z"));
    EXPECT_TRUE(waitUntil([&] { return std::abs(imageBrightness() - edited) < 0.01; }, 10s))
        << "redo did not bring it back: " << imageBrightness() << " against " << edited << " edited";

    // Exported beside the photo under a name typed into the panel: the file holds the edit, and
    // the original is as it was.
    QFile originalFile(original);
    ASSERT_TRUE(originalFile.open(QIODevice::ReadOnly));
    const QByteArray originalBytes = originalFile.readAll();
    originalFile.close();
    desktop->key(QStringLiteral("ctrl+shift+e"));
    ASSERT_TRUE(waitUntil([&] { return panelShown(); }, 20s)) << "no export panel";
    pause(1s);
    desktop->key(QStringLiteral("ctrl+a"));
    // A name alone, on a first export with the preferences as they come: the panel opens in the
    // home folder, not in the folder the program was started from.
    const QString exported = home() + QStringLiteral("/a brighter.jpg");
    desktop->type(QStringLiteral("a brighter.jpg"));
    desktop->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return !QImage(exported).isNull(); }, 30s))
        << "no export was written into the home folder"
        << (QFileInfo::exists(work() + QStringLiteral("/a brighter.jpg")) ? " (it went to the folder the program started in)" : "");
    EXPECT_EQ(QFileInfo(exported).fileName(), QStringLiteral("a brighter.jpg"));
    EXPECT_GT(meanBrightness(QImage(exported)), meanBrightness(QImage(original)) + 0.05) << "the export lacks the edit";
    ASSERT_TRUE(originalFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(originalFile.readAll(), originalBytes) << "the original was written over";
    originalFile.close();

    // Quit, saving the edit when asked.
    desktop->focus(m_window);
    desktop->key(QStringLiteral("ctrl+q"));
    if (!run.waitForExit(5s)) {
        desktop->key(QStringLiteral("Return"));
        ASSERT_TRUE(run.waitForExit(15s)) << "Quit does not end the program";
    }

    // The next start comes back as it was left, the photo in the viewer, and finds the edit:
    // the viewer and then the editor show it.
    Lumora next(*desktop, home());
    next.start({QStringLiteral("Holiday")}, work());
    m_window = next.waitForWindow(QStringLiteral("."));
    ASSERT_FALSE(m_window.isEmpty()) << "the second run shows no window";
    EXPECT_TRUE(waitUntil([&] { return imageBrightness() > unedited + 0.05; }, 20s)) << "the viewer lost the edit";
    desktop->key(QStringLiteral("ctrl+e"));
    ASSERT_TRUE(editorReady()) << "the second run's editor never came up";
    EXPECT_TRUE(waitUntil([&] { return imageBrightness() > unedited + 0.05; }, 10s)) << "the editor lost the edit";
    next.terminate(10s);
}

TEST_F(EditingJourney, RatingAndFlagKeysReachTheDatabase)
{
    skipWelcome();
    photo(QStringLiteral("Holiday/a.jpg"), QSize(900, 600), QColor(230, 180, 40));
    photo(QStringLiteral("Holiday/b.jpg"), QSize(900, 600), QColor(40, 200, 90));
    Lumora& run = start({QStringLiteral("Holiday")});
    ASSERT_TRUE(folderWindow(run)) << "the grid never showed the photos";

    // The ratings database is found where the program keeps it, once it has made it.
    QString database;
    const auto findDatabase = [&] {
        QDirIterator it(home(), {QStringLiteral("metadata.db")}, QDir::Files, QDirIterator::Subdirectories);
        database = it.hasNext() ? it.next() : QString();
        return !database.isEmpty();
    };
    const auto row = [&](const char* name) {
        return sqlite(database, QStringLiteral("SELECT rating, flagged FROM assets WHERE fileName LIKE '%/%1'")
                                    .arg(QLatin1String(name)));
    };

    desktop->click(at(355, 165));
    pause(500ms);
    desktop->key(QStringLiteral("3"));
    ASSERT_TRUE(waitUntil(findDatabase, 20s)) << "no metadata database was made";
    EXPECT_TRUE(waitUntil([&] { return row("a.jpg").startsWith(QLatin1String("3|")); }, 10s)) << row("a.jpg").toStdString();
    desktop->key(QStringLiteral("f"));
    EXPECT_TRUE(waitUntil([&] { return row("a.jpg") == QLatin1String("3|1"); }, 10s)) << row("a.jpg").toStdString();

    // The next photo by the arrow key, rejected; the first keeps its own.
    desktop->key(QStringLiteral("Right"));
    pause(500ms);
    desktop->key(QStringLiteral("x"));
    EXPECT_TRUE(waitUntil([&] { return row("b.jpg").startsWith(QLatin1String("-1|")); }, 10s)) << row("b.jpg").toStdString();
    EXPECT_EQ(row("a.jpg"), QStringLiteral("3|1"));

    // Both are there after a restart, and the grid still answers for them.
    desktop->focus(m_window);
    desktop->key(QStringLiteral("ctrl+q"));
    ASSERT_TRUE(run.waitForExit(15s));
    EXPECT_EQ(row("a.jpg"), QStringLiteral("3|1"));
    EXPECT_TRUE(row("b.jpg").startsWith(QLatin1String("-1|")));
}

TEST_F(EditingJourney, AnImportedLUTChangesThePhotoAsOneStepThatUndoTakesBack)
{
    const QString cube = fixture(QStringLiteral("lut/TEAL_ORANGE.cube"));
    if (cube.isEmpty())
        GTEST_SKIP() << "fixture LUTs not present";
    Lumora* started = nullptr;
    QString original;
    std::string failure;
    ASSERT_TRUE(editTheGradient(&started, &original, &failure)) << failure;
    Lumora& run = *started;

    // Add Adjustment > LUT, joining the default set as the question proposes.
    desktop->click(at(-226, 254));
    pause(1s);
    desktop->click(at(-255, 451));
    if (waitUntil([&] { return !run.windows(QStringLiteral("default set")).isEmpty(); }, 3s))
        desktop->key(QStringLiteral("Return"));
    ASSERT_TRUE(run.waitForNoWindow(QStringLiteral("default set")));
    pause(2s);
    const QRect picture = imageArea();
    const QImage plain = desktop->screenshot(picture);
    // The LUT panel's Import LUTs… and My LUTs buttons.
    const QRect buttons(at(-300, 944), QSize(260, 24));
    const QImage panel = desktop->screenshot(buttons);

    // Import LUTs…, the file's path typed into the panel's name field and confirmed with Return:
    // the program lives on, and the photo takes the imported LUT's look.
    desktop->click(at(-235, 956));
    ASSERT_TRUE(waitUntil([&] { return panelShown(); }, 10s)) << "no import panel";
    pause(1s);
    desktop->type(cube);
    desktop->key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(); }, 10s)) << "the import panel stayed";
    double changed = 0;
    EXPECT_TRUE(waitUntil([&] { return (changed = meanDifference(desktop->screenshot(picture), plain)) > 8; }, 20s))
        << "the imported LUT does not show: " << changed << " levels from the photo";
    ASSERT_TRUE(run.isRunning()) << "the program ended on the Return that confirmed the import";
    // The look's last render, not a frame on the way to it (Redo once came back 55 levels from
    // such a frame).
    EXPECT_TRUE(settled([&] { return picture; })) << "the picture never settles on the LUT's look";
    const QImage looked = desktop->screenshot(picture);
    desktop->saveScreenshot(work() + QStringLiteral("/lut-imported.png"));

    // Undo takes the import's change back in one step, of its own: the LUT panel added before
    // it stays; Redo brings the LUT again.
    desktop->click(at(850, 400));
    desktop->key(QStringLiteral("ctrl+z"));
    double left = 0;
    EXPECT_TRUE(waitUntil([&] { return (left = meanDifference(desktop->screenshot(picture), plain)) < 2; }, 20s))
        << "Undo left the LUT: " << left << " levels from the photo";
    EXPECT_LT(meanDifference(desktop->screenshot(buttons), panel), 3) << "Undo took the LUT panel away with the import";
    desktop->key(QStringLiteral("ctrl+shift+z"));
    EXPECT_TRUE(waitUntil([&] { return (left = meanDifference(desktop->screenshot(picture), looked)) < 2; }, 20s))
        << "Redo did not bring the LUT back: " << left << " levels from its look";
}

} // namespace
