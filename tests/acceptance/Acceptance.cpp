/*
 * Runs the built Lumora program from outside, on an X server started for the test, and measures
 * what shows on the screen and lands on disk. SetUp makes the folders and the Desktop; lumora()
 * later makes the process object, which borrows that Desktop for its environment and window
 * queries, so TearDown ends the program before the display. Input and window searches go through
 * Desktop::run, one short-lived tool per call, while screenshots and geometry open an xcb
 * connection for the call. Callers poll with waitUntil for the program's reaction. Failed queries
 * come back as empty strings, null images or -1, which the caller has to check.
 */
#include "Acceptance.h"

#include "LumoraBuildPaths.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

// POSIX leaves it to the program to declare this; posix_spawnp takes it to hand the server our own
// environment.
extern char** environ;

namespace lumora::acceptance {

// The condition is tried before the clock is read, so even a zero timeout tries it once. A slow
// condition is not interrupted: one that runs a tool can hold the wait past its timeout.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

void pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

// ---- Desktop

Desktop::Desktop(int width, int height)
{
    // The server tells the display number it chose on a pipe: parallel journeys never race
    // for a number.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    // Only the read end is closed on exec: the server has to inherit the write end, whose number
    // it gets as an argument. Our own copy of the write end is closed after the spawn, so that the
    // read below meets the end of the pipe if the server dies without answering.
    fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(pipeEnds[1]);
    // Gives "1920x1080x24" for the default size. The depth of 24 matters to screenshot(), which
    // expects four bytes a pixel.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -noreset the server keeps its state when its last client leaves; the tools used here
    // connect and leave all the time.
    std::vector<std::string> words{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change or go away before the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return;
    }
    // Kept from here on, so that the destructor ends the server even when a later step of the
    // start fails.
    m_server = pid;
    std::string number;
    char c = 0;
    // Blocks until the server is ready and has written its number and a newline, or until the pipe
    // ends. "99\n" gives "99"; no digits at all leaves m_display at -1, which isRunning() reports
    // as not running.
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeEnds[0]);
    if (number.empty())
        return;
    // Has to be set before environment() is called, since DISPLAY is made from it.
    m_display = std::stoi(number);

    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(environment());
    m_windowManager->setProgram(QStringLiteral("openbox"));
    m_windowManager->setArguments({QStringLiteral("--sm-disable")});
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->start();
    // The window manager is up once it answers as one.
    if (!m_windowManager->waitForStarted(10000)
        || !waitUntil([&] { return run(QStringLiteral("wmctrl"), {QStringLiteral("-m")}).contains(QLatin1String("Openbox")); }, 15s))
        m_display = -1;
}

Desktop::~Desktop()
{
    // The window manager goes first, while the display it is a client of still exists: a polite
    // request, 3 s, then a kill.
    if (m_windowManager && m_windowManager->state() != QProcess::NotRunning) {
        m_windowManager->terminate();
        if (!m_windowManager->waitForFinished(3000))
            m_windowManager->kill();
        m_windowManager->waitForFinished(3000);
    }
    if (m_server > 0) {
        kill(pid_t(m_server), SIGTERM);
        int status = 0;
        // Up to 60 rounds of 50 ms, so 3 s for the server to end. waitpid gives 0 while the child
        // still runs and its pid once it has been reaped.
        for (int i = 0; i < 60 && waitpid(pid_t(m_server), &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        // After a successful reaping above, this call returns -1 and not 0, so no SIGKILL goes to
        // a process number that is no longer ours.
        if (waitpid(pid_t(m_server), &status, WNOHANG) == 0) {
            kill(pid_t(m_server), SIGKILL);
            waitpid(pid_t(m_server), &status, 0);
        }
    }
}

// The caller's environment turned towards this display. The authority file and the Wayland socket
// belong to the session the tests were started from, and a toolkit that finds the latter may open
// its windows there.
QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display());
    environment.remove(QStringLiteral("XAUTHORITY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// A tool that cannot start, fails or is killed at the timeout is not reported: the result is
// whatever it had printed, often nothing. Trimming drops the final newline, so that a single id or
// title can be compared as it is.
QString Desktop::run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(program, arguments);
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished(1000);
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

namespace {
/// A connection of its own to the display, or null when none can be made.
xcb_connection_t* connectTo(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    // xcb_connect reports failure through an error state on the object it returns, and that object
    // still has to be released.
    if (connection && xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}
} // namespace

// The image can be smaller than the area asked for, as it is cut to the screen: 100x100 at (1900,
// 1000) on a 1920x1080 screen gives 20x80. An area wholly outside gives a null image. A null
// rectangle, which geometry() returns for a window it cannot find, gives the whole screen.
QImage Desktop::screenshot(const QRect& area) const
{
    xcb_connection_t* connection = connectTo(display());
    if (!connection)
        return QImage();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    QRect wanted = area.isEmpty() ? QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels) : area;
    // The server refuses to read a rectangle that reaches outside the root window, so it is
    // clipped first.
    wanted &= QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    QImage image;
    if (!wanted.isEmpty()) {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(wanted.x()), int16_t(wanted.y()),
                          uint16_t(wanted.width()), uint16_t(wanted.height()), ~0u),
            nullptr);
        // A 24-bit server sends 32 bits a pixel, blue first: RGB32's layout on this machine.
        if (reply && xcb_get_image_data_length(reply) >= wanted.width() * wanted.height() * 4) {
            // The QImage made here only borrows the reply's memory; copy() gives it pixels of its
            // own before the reply is freed.
            image = QImage(xcb_get_image_data(reply), wanted.width(), wanted.height(), wanted.width() * 4, QImage::Format_RGB32)
                        .copy();
        }
        free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

void Desktop::saveScreenshot(const QString& path) const
{
    screenshot().save(path, "PNG");
}

void Desktop::move(const QPoint& at) const
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

// The short pause lets the program handle the pointer's arrival, such as a hover, before the
// button goes down.
void Desktop::click(const QPoint& at, int button) const
{
    move(at);
    pause(60ms);
    xdotool({QStringLiteral("click"), QString::number(button)});
}

void Desktop::doubleClick(const QPoint& at) const
{
    move(at);
    pause(60ms);
    // One xdotool call makes both clicks, so the gap between them is its 80 ms and does not grow
    // by the start of a second process.
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")});
}

void Desktop::drag(const QPoint& from, const QPoint& to, int steps) const
{
    move(from);
    pause(60ms);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int i = 1; i <= steps; ++i) {
        pause(30ms);
        // Multiplying before dividing makes the last step land exactly on the target. From x 460
        // to x 290 in 12 steps, the first stop is 460 - 14 = 446 and the twelfth is 290.
        move(from + (to - from) * i / steps);
    }
    pause(60ms);
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

void Desktop::scroll(const QPoint& at, int clicks) const
{
    move(at);
    // X has no wheel event of its own here: button 5 is a notch down and button 4 a notch up. The
    // sign of clicks picks the button and its size the count, so -3 is three presses of button 4.
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(clicks)), QStringLiteral("--delay"),
             QStringLiteral("40"), clicks > 0 ? QStringLiteral("5") : QStringLiteral("4")});
}

void Desktop::key(const QString& keys) const
{
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
}

void Desktop::type(const QString& text) const
{
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void Desktop::focus(const QString& window) const
{
    // With --sync xdotool returns only once the window is active, so keys sent next go to it.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
}

// --all asks for windows that match both the process and the title; without it either would do. A
// process that is not running has pid 0 and so no windows, which makes waitForNoWindow() true at
// once after an exit.
QStringList Desktop::windows(qint64 pid, const QString& titlePattern) const
{
    if (pid <= 0)
        return {};
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid), QStringLiteral("--name"), titlePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Desktop::title(const QString& window) const
{
    return xdotool({QStringLiteral("getwindowname"), window});
}

QRect Desktop::geometry(const QString& window) const
{
    // Asked of the server directly: xdotool's geometry adds the client's offset in the window
    // manager's frame (its left border and title bar) to the client's position a second time.
    bool isNumber = false;
    // Window ids travel through these functions as the decimal strings xdotool prints. An empty
    // string, from a search that found nothing, stops here with a null rectangle.
    const xcb_window_t id = xcb_window_t(window.toULong(&isNumber));
    if (!isNumber)
        return QRect();
    xcb_connection_t* connection = connectTo(display());
    if (!connection)
        return QRect();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    QRect rect;
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    // The position in the geometry reply is relative to the parent, which is the frame once the
    // window is managed. Translating the client's (0, 0) to the root gives its place on the
    // screen, so only the size is taken from the other reply.
    xcb_translate_coordinates_reply_t* origin =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    if (size && origin)
        rect = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
    free(size);
    free(origin);
    xcb_disconnect(connection);
    return rect;
}

// Returns once the request is sent, not once the window is gone; wait for that with
// waitForNoWindow(). The id "4194307" is passed as 0x400003.
void Desktop::close(const QString& window) const
{
    // wmctrl takes the id in hexadecimal; the window manager sends the close request.
    wmctrl({QStringLiteral("-i"), QStringLiteral("-c"), QStringLiteral("0x%1").arg(window.toULongLong(), 0, 16)});
}

QString Desktop::activeWindow() const
{
    return xdotool({QStringLiteral("getactivewindow")});
}

// ---- Lumora

QString Lumora::executable()
{
    // The path is fixed at build time. Empty for a missing or non-executable file is what SetUp()
    // skips on.
    const QString path = QStringLiteral(LUMORA_APPLICATION);
    return QFileInfo(path).isExecutable() ? path : QString();
}

Lumora::~Lumora()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Can be called again on the same object after the earlier run has ended; QProcess refuses to
// start while one is still running. The assertion leaves only this function, so a caller notices a
// failed start by the window that does not come.
void Lumora::start(const QStringList& arguments, const QString& workingDirectory)
{
    // Without the XDG folders and the session's bus address, the program falls back on HOME and
    // does not reach the settings or services of whoever runs the tests.
    QProcessEnvironment environment = m_desktop.environment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORM", "LUMORA_KEEP_HOME",
                             "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("LUMORA_HOME"), m_home + QStringLiteral("/Lumora"));
    m_process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        m_process.setWorkingDirectory(workingDirectory);
    m_process.start(executable(), arguments);
    ASSERT_TRUE(m_process.waitForStarted(20000)) << "the program does not start";
}

QString Lumora::waitForWindow(const QString& titlePattern, std::chrono::milliseconds timeout) const
{
    QString found;
    waitUntil([&] {
        found = windows(titlePattern).value(0);
        // A match that is 10 pixels wide or less, or whose geometry cannot be read and so has
        // width 0, does not end the wait.
        return !found.isEmpty() && m_desktop.geometry(found).width() > 10;
    }, timeout);
    return found;
}

bool Lumora::waitForNoWindow(const QString& titlePattern, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return windows(titlePattern).isEmpty(); }, timeout);
}

// The total since the process began, so the load of one action is the difference of two calls.
// With 100 ticks a second, a utime of 250 and an stime of 50 give 3.0. Gives -1 when the process
// is gone.
double Lumora::processorSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QByteArray line = stat.readAll();
    // The last parenthesis is looked for because the name may hold some itself. Skipping it and
    // the space makes index 0 the third field of the line, so field n is at index n - 3.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The field is given with its colon, so that it matches one name whole. The kernel gives the size
// in kB: "VmRSS: 2048 kB" becomes 2097152. Gives -1 when the process or the field is not there.
static qint64 statusBytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

qint64 Lumora::residentBytes() const
{
    return statusBytes(pid(), "VmRSS:");
}

qint64 Lumora::peakResidentBytes() const
{
    return statusBytes(pid(), "VmHWM:");
}

bool Lumora::terminate(std::chrono::milliseconds timeout)
{
    m_process.terminate();
    return waitForExit(timeout);
}

bool Lumora::waitForExit(std::chrono::milliseconds timeout)
{
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended. A process that was not started counts as ended too.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(int(timeout.count()));
}

QString Lumora::standardError()
{
    // Reading empties the channel, so the text is gathered in m_error and a second call still
    // returns what the first one did.
    m_error += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_error;
}

// ---- judging

int pixelsNear(const QImage& image, const QColor& colour, int tolerance, int step)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance
                     && std::abs(qBlue(p) - colour.blue()) <= tolerance;
        }
    return count;
}

int coloursAcross(const QImage& image, int y)
{
    QSet<QRgb> colours;
    if (y < 0 || y >= image.height())
        return 0;
    for (int x = 0; x < image.width(); ++x)
        colours.insert(image.pixel(x, y) & 0xf0f0f0);
    return int(colours.size());
}

// Images of different sizes, or null ones, count as wholly different and give 255, the largest
// value. A failed screenshot therefore reads as a change, not as a match. A difference of 30 in
// one channel everywhere gives 30 / 3 = 10.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

double meanBrightness(const QImage& image, int step)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step, ++count)
            sum += QColor(image.pixel(x, y)).valueF();
    return count ? sum / count : 0;
}

// Error messages go to the standard error, which is not read: a missing database or a wrong query
// looks the same as a query without rows.
QString sqlite(const QString& database, const QString& query)
{
    QProcess tool;
    // Read-only, so that a journey never changes what it judges.
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), database, query});
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// ---- the fixture

namespace {

// The list 1, true becomes <array><integer>1</integer><true/></array>, by recursion. A list has to
// be a QVariantList; other types, a QStringList among them, fall to the string case.
QString plistValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QStringLiteral("<integer>%1</integer>").arg(value.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits bring a double back exactly when it is read.
        return QStringLiteral("<real>%1</real>").arg(value.toDouble(), 0, 'g', 17);
    case QMetaType::QVariantList: {
        QString items;
        for (const QVariant& item : value.toList())
            items += plistValue(item);
        return QStringLiteral("<array>%1</array>").arg(items);
    }
    default:
        return QStringLiteral("<string>%1</string>").arg(value.toString().toHtmlEscaped());
    }
}

} // namespace

// A missing program or tool skips the test, while a display that does not start fails it.
// TearDown() runs in either case, so it has to cope with a null desktop.
void AcceptanceTest::SetUp()
{
    if (Lumora::executable().isEmpty())
        GTEST_SKIP() << "the program is not built";
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "wmctrl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(m_tmp.isValid());
    // Both folders must exist before the program starts, since work() is its working directory.
    QDir().mkpath(home());
    QDir().mkpath(work());
    desktop = std::make_unique<Desktop>();
    ASSERT_TRUE(desktop->isRunning()) << "no X display with a window manager could be started";
}

void AcceptanceTest::TearDown()
{
    // The picture and the program's messages are taken while both the program and the display are
    // still up.
    if (HasFailure() && desktop && desktop->isRunning()) {
        // What the screen showed when the journey failed, kept beside the test's log.
        // A parameterised journey's name holds a slash: one file name still.
        const QString name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).replace(QLatin1Char('/'), QLatin1Char('-'));
        const QString path = QDir::temp().filePath(QStringLiteral("lumora-acceptance-%1.png").arg(name));
        desktop->saveScreenshot(path);
        std::cerr << "screen at the failure: " << path.toStdString() << std::endl;
        if (m_lumora)
            std::cerr << "program's standard error:\n" << m_lumora->standardError().right(4000).toStdString() << std::endl;
    }
    // The order matters: Lumora holds a reference to the Desktop, and its process is a client of
    // that display.
    m_lumora.reset();
    desktop.reset();
}

bool AcceptanceTest::editorComesUp(const QString& window, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] {
        const QRect frame = desktop->geometry(window);
        // The point is measured from the right edge, where the panel column is: for a client 1920
        // wide at (0, 0) it is (1763, 477). One pixel there brighter than 60 of 255 counts as the
        // knob, so a change in the column's layout or width moves what is tested.
        const QPoint knob = frame.topLeft() + QPoint(frame.width() - 157, 477);
        return desktop->screenshot(QRect(knob, QSize(1, 1))).pixelColor(0, 0).value() > 60;
    }, timeout);
}

// The key goes to whatever has the focus, so the editor window must be focused beforehand.
bool AcceptanceTest::addAdjustmentByKey(const Lumora& run, const QString& keys) const
{
    desktop->key(keys);
    return answerDefaultSetQuestion(run);
}

bool AcceptanceTest::answerDefaultSetQuestion(const Lumora& run) const
{
    // No question within 3 s is a good outcome, so each call without one costs those 3 s.
    if (!waitUntil([&] { return !run.windows(QStringLiteral("default set")).isEmpty(); }, 3s))
        return true;
    desktop->key(QStringLiteral("Return"));
    return run.waitForNoWindow(QStringLiteral("default set"));
}

void AcceptanceTest::seedDefaults(const QVariantMap& values)
{
    // Read back what a previous seed wrote; the program's own writes are binary and are
    // replaced whole, which a journey that seeds after a run accepts.
    static const QString kHead = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n");
    QString body;
    // The entry defaultNewWindow = 0 becomes <key>defaultNewWindow</key><integer>0</integer>. Keys
    // are escaped here, values in plistValue().
    for (auto it = values.begin(); it != values.end(); ++it)
        body += QStringLiteral("<key>%1</key>%2\n").arg(it.key().toHtmlEscaped(), plistValue(it.value()));
    QDir().mkpath(QFileInfo(defaultsPath()).path());
    // QSaveFile writes beside the target and puts the file in place at commit(), so a failed write
    // leaves no half-written list behind.
    QSaveFile file(defaultsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((kHead + body + QStringLiteral("</dict>\n</plist>\n")).toUtf8());
    ASSERT_TRUE(file.commit());
}

// The name may hold a folder, as in "Party/a.jpg", which is made first. JPEG may shift the colour
// slightly, so compare with a tolerance, as pixelsNear() does.
QString AcceptanceTest::photo(const QString& name, const QSize& size, const QColor& colour)
{
    const QString path = QDir(work()).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

QString AcceptanceTest::gradientPhoto(const QString& name, const QSize& size)
{
    const QString path = QDir(work()).filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), 0);
    gradient.setColorAt(0, QColor(30, 60, 200));
    gradient.setColorAt(1, QColor(230, 180, 40));
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before it is saved.
    painter.end();
    EXPECT_TRUE(image.save(path, "JPEG", 92));
    return path;
}

// The library is created only when its database is missing, so later calls add to the same one.
QStringList AcceptanceTest::importPhotos(const QStringList& files)
{
    const auto tool = [&](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(LUMORA_PHOTOS_TOOL), QStringList{QStringLiteral("--library"), photoLibrary()} + arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ADD_FAILURE() << "lumora-photos " << qPrintable(arguments.join(QLatin1Char(' '))) << ": "
                          << process.readAllStandardError().toStdString();
            return QStringList();
        }
        return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    if (!QFileInfo::exists(photoDatabase()) && !QDir().mkpath(QFileInfo(photoLibrary()).path()))
        return {};
    if (!QFileInfo::exists(photoDatabase()))
        tool({QStringLiteral("create")});
    const QStringList identifiers = tool(QStringList{QStringLiteral("import")} + files);
    // The tool prints one identifier a line. Three files and two lines give an empty list, so a
    // caller can pair identifiers and files by index whenever the list is not empty.
    return identifiers.size() == files.size() ? identifiers : QStringList();
}

QString AcceptanceTest::fixture(const QString& relativePath)
{
    const QString path = QDir(QStringLiteral(LUMORA_FIXTURES_DIR)).filePath(relativePath);
    return QFileInfo::exists(path) ? path : QString();
}

// The same object serves every start of a test, so a reference kept from the first run also names
// the second. It needs the desktop that SetUp() made.
Lumora& AcceptanceTest::lumora()
{
    if (!m_lumora)
        m_lumora = std::make_unique<Lumora>(*desktop, home());
    return *m_lumora;
}

Lumora& AcceptanceTest::start(const QStringList& arguments)
{
    Lumora& run = lumora();
    // Started from work(), so a relative argument such as "Holiday" names the folder that photo()
    // filled.
    run.start(arguments, work());
    return run;
}

} // namespace lumora::acceptance
