#pragma once

// The assembled program as a person meets it: the built Lumora started as its own process in a
// fresh home, on an X display of its own under a real window manager, driven only through the
// X server (xdotool sends its input through XTest, wmctrl asks the window manager) and judged by
// what a person could see or find: the screen's pixels, window titles, files and databases.
// Nothing here reaches into the program.

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace lumora::acceptance {

using namespace std::chrono_literals;

/// Polls `done` every 50 ms until it holds or `timeout` passes; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
/// Lets time pass, as a person pausing does.
void pause(std::chrono::milliseconds duration);

/// An Xvfb display of its own with openbox managing its windows, ended with the object.
class Desktop {
public:
    explicit Desktop(int width = 1920, int height = 1080);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool isRunning() const { return m_display >= 0; }
    /// ":N", as DISPLAY names it.
    QString display() const { return QStringLiteral(":%1").arg(m_display); }
    /// The environment a program of this desktop starts with (DISPLAY set).
    QProcessEnvironment environment() const;

    /// Runs an X client of the desktop (xdotool, wmctrl, xprop) with the arguments; its output.
    QString run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;
    QString xdotool(const QStringList& arguments) const { return run(QStringLiteral("xdotool"), arguments); }
    QString wmctrl(const QStringList& arguments) const { return run(QStringLiteral("wmctrl"), arguments); }

    /// What the screen shows in `area` (the whole screen when empty), as RGB32.
    QImage screenshot(const QRect& area = QRect()) const;
    /// Saves the whole screen to `path` (PNG), for a person to look at after a failure.
    void saveScreenshot(const QString& path) const;

    // Input, as the pointer and the keyboard make it.
    void move(const QPoint& at) const;
    void click(const QPoint& at, int button = 1) const;
    void doubleClick(const QPoint& at) const;
    void rightClick(const QPoint& at) const { click(at, 3); }
    /// Presses at `from`, moves to `to` in `steps` steps, releases.
    void drag(const QPoint& from, const QPoint& to, int steps = 10) const;
    void scroll(const QPoint& at, int clicks) const; // positive: down
    /// Keys as xdotool names them ("ctrl+e", "Return", "Escape"), to whatever has the focus.
    void key(const QString& keys) const;
    void type(const QString& text) const;
    /// Gives the window the keyboard focus, as clicking its title would.
    void focus(const QString& window) const;

    // Windows, as the window system lists them.
    /// Visible windows of `pid` whose title matches the regular expression.
    QStringList windows(qint64 pid, const QString& titlePattern = QStringLiteral(".")) const;
    QString title(const QString& window) const;
    /// The window's client area on the screen, inside the window manager's frame.
    QRect geometry(const QString& window) const;
    /// Asks the window manager to close the window, as its close button does.
    void close(const QString& window) const;
    /// The window that has the keyboard focus.
    QString activeWindow() const;

private:
    int m_display = -1;
    qint64 m_server = 0;
    std::unique_ptr<QProcess> m_windowManager;
};

/// A run of the built program, in a home of its own on a desktop.
class Lumora {
public:
    /// The built executable, or empty when it is not built.
    static QString executable();

    Lumora(const Desktop& desktop, const QString& home) : m_desktop(desktop), m_home(home) {}
    ~Lumora();

    /// Starts the program with the arguments, from `workingDirectory`.
    void start(const QStringList& arguments = {}, const QString& workingDirectory = QString());
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

    QStringList windows(const QString& titlePattern = QStringLiteral(".")) const { return m_desktop.windows(pid(), titlePattern); }
    /// The first visible window matching the title once there is one, else empty.
    QString waitForWindow(const QString& titlePattern, std::chrono::milliseconds timeout = 30s) const;
    /// Waits until no visible window matches.
    bool waitForNoWindow(const QString& titlePattern, std::chrono::milliseconds timeout = 20s) const;

    /// Processor time the process has used so far, all threads, in seconds.
    double processorSeconds() const;
    /// Resident memory now and at its peak, in bytes.
    qint64 residentBytes() const;
    qint64 peakResidentBytes() const;

    /// Sends SIGTERM and waits; whether it ended in time.
    bool terminate(std::chrono::milliseconds timeout = 10s);
    /// Waits for the process to end by itself.
    bool waitForExit(std::chrono::milliseconds timeout = 20s);
    /// What the program wrote to its standard error so far.
    QString standardError();

private:
    const Desktop& m_desktop;
    QString m_home;
    QProcess m_process;
    QString m_error;
};

/// Counts the pixels of `image` within `tolerance` of `colour` in every channel, every `step`.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 12, int step = 1);
/// How many distinct colours a row of `image` shows (coarsened to 16 levels): a shown photo has many.
int coloursAcross(const QImage& image, int y);
/// The mean absolute difference of two images of one size, in levels per channel.
double meanDifference(const QImage& a, const QImage& b);
/// The mean brightness (HSV value, 0 to 1) of `image`, sampled every `step` pixels.
double meanBrightness(const QImage& image, int step = 5);

/// Runs sqlite3 on the database with the query; its output (one row a line, '|' between columns).
QString sqlite(const QString& database, const QString& query);

/// Each journey: a new user's home, a desktop, photos to work on.
class AcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The run's files: home (HOME and LUMORA_HOME below it) and work (the photos).
    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }
    QString lumoraHome() const { return home() + QStringLiteral("/Lumora"); }
    QString work() const { return m_tmp.filePath(QStringLiteral("work")); }
    /// The program's user defaults file.
    QString defaultsPath() const { return lumoraHome() + QStringLiteral("/Preferences/com.orvane.Lumora.plist"); }
    /// The application-support folder (databases, edit documents).
    QString applicationSupport() const { return lumoraHome() + QStringLiteral("/Application Support"); }

    /// Writes user defaults as the program stores them (an XML property list), keeping what is there.
    void seedDefaults(const QVariantMap& values);
    /// A fresh user who has already chosen folder windows, so no welcome panel comes up.
    void skipWelcome() { seedDefaults({{QStringLiteral("defaultNewWindow"), 0}}); }

    /// A JPEG in work/ of one colour, or (gradient) a left-to-right blue to yellow gradient.
    QString photo(const QString& name, const QSize& size = QSize(900, 600), const QColor& colour = QColor(200, 120, 40));
    QString gradientPhoto(const QString& name, const QSize& size = QSize(900, 600));
    /// A real camera file of the shared fixtures, or empty (the test should then skip).
    static QString fixture(const QString& relativePath);

    /// Whether the editor came up in `window` within `timeout`: its column shows the exposure
    /// slider's knob.
    bool editorComesUp(const QString& window, std::chrono::milliseconds timeout = 60s) const;
    /// Adds an adjustment panel by its key in the Add Adjustment menu ("super+u" for Curves),
    /// answering the question the first panel added asks (whether new panels join the default
    /// set) with its default button; whether the question, if any, went away.
    bool addAdjustmentByKey(const Lumora& run, const QString& keys) const;
    /// Answers the default-set question with its default button when it comes within 3 s;
    /// whether it went away (YES when none came).
    bool answerDefaultSetQuestion(const Lumora& run) const;
    /// The Photos library where the program looks for it, and its database.
    QString photoLibrary() const { return lumoraHome() + QStringLiteral("/Pictures/Lumora Photos.photoslibrary"); }
    QString photoDatabase() const { return photoLibrary() + QStringLiteral("/database/Photos.sqlite"); }
    /// Makes that library when there is none and imports `files` into it, as a person does with
    /// the Photos stand-in's own tool; the photos' local identifiers, in order (empty on failure).
    QStringList importPhotos(const QStringList& files);

    /// Starts the program (constructed on first use) with the arguments from work/.
    Lumora& start(const QStringList& arguments = {});
    Lumora& lumora();

    std::unique_ptr<Desktop> desktop;

private:
    QTemporaryDir m_tmp;
    std::unique_ptr<Lumora> m_lumora;
};

} // namespace lumora::acceptance
