// The editing extension where a Photos user meets it: inside the Photos stand-in's editing host,
// on a photo of the library. The photo is opened for editing, a slider dragged, the edit saved
// with Done; opened again, the edit is back, as the photo shows and the slider says, and
// Cancel leaves the saved edit as it was. The original file is never written.
#include "Acceptance.h"

#include "LumoraBuildPaths.h"

#include <QColor>
#include <QCryptographicHash>
#include <QFile>

using namespace lumora::acceptance;

namespace {

QByteArray digest(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5) : QByteArray();
}

class ExtensionJourney : public AcceptanceTest {
protected:
    ~ExtensionJourney() override
    {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();
            m_host.waitForFinished(5000);
        }
    }

    /// Starts the host on the photo, as Photos does when a person picks Lumora among its
    /// editing extensions; the host's window once the photo shows in it, else empty.
    QString openForEditing(const QString& identifier)
    {
        QProcessEnvironment environment = desktop->environment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("LUMORA_HOME"), lumoraHome());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_host.setProcessEnvironment(environment);
        m_host.start(QStringLiteral(LUMORA_EDITING_HOST),
                     {QStringLiteral("--library"), photoLibrary(), QStringLiteral("--extension"),
                      QStringLiteral(LUMORA_EXTENSION_MODULE), identifier});
        if (!m_host.waitForStarted(20000))
            return {};
        QString window;
        waitUntil([&] {
            window = desktop->windows(m_host.processId(), QStringLiteral("^Edit$")).value(0);
            return !window.isEmpty() && desktop->geometry(window).width() > 10;
        }, 30s);
        if (window.isEmpty())
            return {};
        m_window = window;
        // The exposure slider's knob shows in the adjustments column once the extension is up.
        if (!waitUntil([&] { return desktop->screenshot(QRect(knob(), QSize(1, 1))).pixelColor(0, 0).value() > 150; }, 30s))
            return {};
        return window;
    }
    /// The host's windows other than its editing window.
    QStringList otherWindows() const
    {
        // Untitled ones too: the version's notes come in a window without a title.
        QStringList found = desktop->xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(m_host.processId())})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        found.removeAll(m_window);
        // Only what a person sees as a window: the toolkit's own helper windows are tiny.
        found.erase(std::remove_if(found.begin(), found.end(), [&](const QString& w) { return desktop->geometry(w).width() < 50; }),
                    found.end());
        return found;
    }
    /// Closes what the extension puts up over its view on a first start or a new version (the
    /// tour, the version's notes) by the window manager's close button, as a person might.
    /// What stood apart from the editor: all but the tour, a window of its own, are sheets of
    /// the editor's window (the version's notes) and hang from the middle of its top.
    QStringList dismissWhatIsOffered()
    {
        // They come a moment after the editor; each is closed as it comes.
        const auto others = [this] { return otherWindows(); };
        waitUntil([&] { return !others().isEmpty(); }, 3s);
        QStringList apart;
        const QRect editor = desktop->geometry(m_window);
        for (const QString& window : others()) {
            const QRect placed = desktop->geometry(window);
            if (desktop->title(window) != QLatin1String("Guided Tour")
                && (std::abs(placed.center().x() - editor.center().x()) > 3 || placed.top() < editor.top()
                    || placed.top() > editor.top() + 40))
                apart << QStringLiteral("a window at %1,%2 %3x%4 beside the editor at %5,%6 %7x%8")
                             .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                             .arg(editor.x()).arg(editor.y()).arg(editor.width()).arg(editor.height());
        }
        waitUntil([&] {
            for (const QString& window : others())
                desktop->close(window);
            pause(300ms);
            return others().isEmpty();
        }, 10s);
        pause(500ms);
        return apart;
    }
    /// The host's exit and what it printed, once it ended.
    QString ended()
    {
        if (!m_host.waitForFinished(20000))
            return QStringLiteral("(still running)");
        return QString::fromUtf8(m_host.readAllStandardOutput()).trimmed();
    }

    QPoint origin() const { return desktop->geometry(m_window).topLeft(); }
    QPoint at(int x, int y) const { return origin() + QPoint(x, y); }
    /// The exposure slider's knob at 0.
    QPoint knob() const { return at(948, 400); }
    QPoint done() const { return at(972, 747); }
    QPoint cancel() const { return at(1060, 747); }
    /// The mean brightness (0–1) of the middle of the photo as the host's window shows it.
    double photoBrightness() const { return brightness(QRect(at(300, 330), QSize(200, 220))); }
    double brightness(const QRect& area) const { return meanBrightness(desktop->screenshot(area)); }

    QProcess m_host;
    QString m_window;
};

TEST_F(ExtensionJourney, APhotoEditedInThePhotosHostIsSavedAndResumed)
{
    const QString original = photo(QStringLiteral("Grey.jpg"), QSize(900, 600), QColor(90, 90, 90));
    const QStringList imported = importPhotos({original});
    ASSERT_EQ(imported.size(), 1) << "the library was not filled";
    const QString id = imported.first();
    const QString uuid = id.section(QLatin1Char('/'), 0, 0);
    const QString stored = photoLibrary() + QLatin1Char('/')
                           + sqlite(photoDatabase(), QStringLiteral("SELECT r.path FROM resources r JOIN assets a ON a.id = r.asset_id "
                                                                    "WHERE a.uuid = '%1' AND r.type = 1").arg(uuid));
    const QByteArray untouched = digest(stored);
    ASSERT_FALSE(untouched.isEmpty()) << "the library's original is not at " << qPrintable(stored);
    const auto adjustments = [&] {
        return sqlite(photoDatabase(), QStringLiteral("SELECT count(*) FROM resources r JOIN assets a ON a.id = r.asset_id "
                                                      "WHERE a.uuid = '%1' AND r.uti = 'com.apple.property-list'").arg(uuid));
    };

    // Opened for editing: the photo as it is, then brighter under a dragged exposure slider.
    ASSERT_FALSE(openForEditing(id).isEmpty()) << "the extension never came up in the host";
    dismissWhatIsOffered();
    const double plain = photoBrightness();
    EXPECT_LT(plain, 0.45) << "the host does not show the photo";
    desktop->drag(knob(), knob() + QPoint(12, 0));
    double brighter = plain;
    EXPECT_TRUE(waitUntil([&] { return (brighter = photoBrightness()) > plain + 0.08; }, 10s))
        << "the drag did not brighten the photo: " << plain << " then " << brighter;
    desktop->click(done());
    EXPECT_EQ(ended(), QStringLiteral("saved"));
    EXPECT_EQ(m_host.exitCode(), 0);
    EXPECT_EQ(adjustments(), QStringLiteral("1")) << "the edit was not stored with the photo";

    // Opened again, the edit carries on where it was left: the photo is as bright as it was
    // saved and the slider stands where it was dragged, before anything is touched.
    ASSERT_FALSE(openForEditing(id).isEmpty()) << "the extension never came up again";
    const QStringList apart = dismissWhatIsOffered();
    EXPECT_TRUE(apart.isEmpty()) << qPrintable(apart.join(QLatin1Char('\n')));
    double resumed = 0;
    EXPECT_TRUE(waitUntil([&] { return std::abs((resumed = photoBrightness()) - brighter) < 0.04; }, 10s))
        << "the photo shows " << resumed << ", saved as " << brighter << " from " << plain;
    const QColor atZero = desktop->screenshot(QRect(knob(), QSize(1, 1))).pixelColor(0, 0);
    EXPECT_FALSE(atZero.value() > 150 && atZero.saturation() < 60) << "the exposure knob is back at 0";
    EXPECT_TRUE(otherWindows().isEmpty()) << "something still covers the editor";
    desktop->click(cancel());
    EXPECT_EQ(ended(), QStringLiteral("cancelled"));
    EXPECT_EQ(adjustments(), QStringLiteral("1")) << "Cancel changed the saved edit";
    EXPECT_EQ(digest(stored), untouched) << "the original was written";
}

TEST_F(ExtensionJourney, TheEditorsOwnButtonsChangeWhatItShows)
{
    // Grey with a white left third, so that turning and mirroring show.
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(QColor(90, 90, 90));
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 300; ++x)
            picture.setPixel(x, y, qRgb(245, 245, 245));
    const QString file = work() + QStringLiteral("/Third.jpg");
    ASSERT_TRUE(picture.save(file, "JPEG", 95));
    const QStringList imported = importPhotos({file});
    ASSERT_EQ(imported.size(), 1) << "the library was not filled";
    ASSERT_FALSE(openForEditing(imported.first()).isEmpty()) << "the extension never came up in the host";
    dismissWhatIsOffered();

    const QRect left(at(60, 320), QSize(60, 40)), right(at(690, 320), QSize(60, 40)), top(at(300, 52), QSize(200, 16));
    const auto shows = [&](const QRect& where, double low, double high) {
        return waitUntil([&] {
            const double b = brightness(where);
            return b >= low && b <= high;
        }, 10s);
    };
    ASSERT_TRUE(shows(left, 0.85, 1) && shows(right, 0.25, 0.45)) << "the photo is not shown as it is";
    ASSERT_TRUE(shows(top, 0, 0.05)) << "the fitted photo has no band above it";
    const double plain = photoBrightness();
    desktop->drag(knob(), knob() + QPoint(12, 0));
    double brighter = plain;
    ASSERT_TRUE(waitUntil([&] { return (brighter = photoBrightness()) > plain + 0.08; }, 10s)) << "the drag changed nothing";

    // Original, held, shows the photo without the edit; let go, the edit again.
    desktop->move(at(775, 707));
    desktop->xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return std::abs(photoBrightness() - plain) < 0.04; }, 5s)) << "Original held shows the edit";
    desktop->xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(waitUntil([&] { return std::abs(photoBrightness() - brighter) < 0.04; }, 5s)) << "the edit did not come back";

    // Zoomed in, the photo grows into the band above it; Fit brings the band back.
    desktop->click(at(947, 707));
    EXPECT_TRUE(shows(top, 0.2, 1)) << "+ did not zoom in";
    desktop->click(at(994, 707));
    EXPECT_TRUE(shows(top, 0, 0.05)) << "Fit did not fit the photo again";

    // Flip mirrors the photo: the white third goes to the right.
    desktop->click(at(700, 707));
    EXPECT_TRUE(shows(right, 0.85, 1) && shows(left, 0.25, 0.6)) << "Flip did not mirror the photo";
    // Rotate turns it upright: the left edge of the wide photo is empty now.
    desktop->click(at(640, 707));
    EXPECT_TRUE(shows(left, 0, 0.05)) << "Rotate did not turn the photo";
    desktop->move(at(400, 300));
    desktop->saveScreenshot(work() + QStringLiteral("/extension-buttons.png"));
}

} // namespace
