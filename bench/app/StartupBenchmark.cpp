// Start-up time of the application and of its peers, timed alike from outside: from the
// moment the program is started to its first top-level window being mapped and drawn (the
// window's pixels show at least a few colours). Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/bench_app
// LUMORA_BENCH_DROP_CACHES=1 (as root) drops the page cache before every cold start; it
// slows everything else on the machine, so it is not the default.

#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "LumoraBuildPaths.h"

// Times each program in a fixed table from just before its process is started until its first
// window shows drawn pixels. The binary plays two parts: normally it registers and runs the
// benchmarks, but with `--bare-window` it is the small Qt program that serves as the floor. For
// each run a settings folder is prepared, old X events are dropped, the child is started, the X
// server is watched over a separate connection, and the child is stopped after the clock has been
// read. One watcher serves all benchmarks, and the warm means are kept in a map so that later
// results can be given as ratios to the bare window.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Absolute path of this binary, which main sets before any benchmark runs, since the bare-window
// entry starts it again as a child.
std::string g_self;
std::map<std::string, double> g_warmSeconds; // per program, for the ratios

/// The floor: a bare toolkit window with a little drawing, nothing else.
int runBareWindow(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Background and rectangles make four flat colours, so the window passes the three-colour test
    // in isDrawn, and 1200 by 800 is well above its 100-pixel minimum.
    struct Bare : QWidget {
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), QColor(40, 40, 40));
            painter.fillRect(10, 10, 100, 40, QColor(200, 60, 60));
            painter.fillRect(120, 10, 100, 40, QColor(60, 200, 60));
            painter.fillRect(230, 10, 100, 40, QColor(60, 60, 200));
        }
    } window;
    window.resize(1200, 800);
    window.show();
    return application.exec();
}

/// Watches the root window for new top-level windows.
class WindowWatcher {
public:
    // Connects to the display named by DISPLAY and asks for substructure events on the first
    // screen's root, which report children being mapped. On failure m_ok stays false and the other
    // methods must not be used; the benchmark checks ok() first.
    WindowWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        // Requests are buffered and polling for events does not send them, so without this flush
        // the first windows could be mapped before the server knows of the interest.
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~WindowWatcher()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    /// Forgets events so far (the previous start's windows).
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            free(event);
    }

    /// Waits for a mapped top-level window of useful size whose pixels show at least three
    /// colours; false after `timeout`.
    bool waitForDrawnWindow(Clock::time_point deadline)
    {
        // Windows stay in this list once mapped, because a program may map its window well before
        // painting it, or map a small one first; all of them are looked at again on each round.
        std::vector<xcb_window_t> mapped;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // The top bit only marks events sent by another client, so it is masked off before
                // the type is compared.
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (map->event == m_root)
                        mapped.push_back(map->window);
                }
                free(event);
            }
            for (xcb_window_t window : mapped)
                if (isDrawn(window))
                    return true;
            // Painting sends no event to the root, so the wait is cut to 2 ms and the pixels are
            // read again. The timeout also covers events that were already queued while isDrawn
            // waited for its replies, which poll would not report.
            pollfd waiting { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
            ::poll(&waiting, 1, 2);
        }
        return false;
    }

private:
    bool isDrawn(xcb_window_t window)
    {
        // The window may be gone by now; the reply is then null and the window simply counts as
        // not drawn.
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return false;
        const int width = geometry->width;
        const int height = geometry->height;
        free(geometry);
        if (width < 100 || height < 100)
            return false;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(width),
                                        uint16_t(height), ~0u),
            nullptr);
        if (!image)
            return false;
        const uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        std::set<uint32_t> colours;
        // Bytes per row, taken from the reply so that any row padding is included. A 1200 by 800
        // window at 4 bytes a pixel gives 3,840,000 / 800 = 4800. The size check above rules out a
        // zero height.
        const int stride = length / height;
        // Every seventh pixel in both directions is enough to find three colours, and both loops
        // end as soon as the third is found, which keeps the probe short while the clock is
        // running.
        for (int y = 0; y < height && colours.size() < 3; y += 7)
            for (int x = 0; x < width && colours.size() < 3; x += 7) {
                const int offset = y * stride + x * 4;
                if (offset + 3 < length) {
                    uint32_t pixel;
                    std::memcpy(&pixel, data + offset, 4);
                    // The top byte is not part of the colour at this depth, so it is dropped to
                    // keep it from making equal colours differ.
                    colours.insert(pixel & 0xffffff);
                }
            }
        free(image);
        return colours.size() >= 3;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

// Connects on the first call and keeps that one connection for all benchmarks; the bare-window
// child never calls it.
WindowWatcher& watcher()
{
    static WindowWatcher instance;
    return instance;
}

// Starts a child with this process's environment overlaid by `environment`, and returns its pid or
// -1. `arguments` must not be empty, and each entry of `environment` must have the form
// NAME=value. The caller has to reap the child, which stop() does.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& entry : environment) {
        // The equals sign is kept in the prefix so that only the exact variable is replaced:
        // "HOME=" matches "HOME=/root" but neither "HOMEPAGE=x" nor "LUMORA_HOME=/x".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    // The pointers are collected only after `env` has its final content, as a later insertion or
    // removal could move the strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A bare name such as "darktable" is searched for in PATH, while a name with a slash is used
    // as the path itself.
    const bool usePath = arguments[0].find('/') == std::string::npos;
    const int failed = usePath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                               : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Asks the child to end and gives it up to 300 × 10 ms = 3 s before killing it. Each way out
// passes through waitpid, so no zombie is left and the next run does not overlap with this
// process.
void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void dropCaches()
{
    if (qEnvironmentVariableIntValue("LUMORA_BENCH_DROP_CACHES") != 1 || ::geteuid() != 0)
        return;
    ::sync();
    if (FILE* file = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        std::fputs("3\n", file);
        std::fclose(file);
    }
}

std::string folderToShow()
{
    return std::string(LUMORA_FIXTURES_DIR) + "/jpeg";
}

/// A settings root where the default window kind was chosen already (no welcome panel).
void prepareHome(const QString& home)
{
    // The same folder reaches the child as LUMORA_HOME through homeEnvironment, so the value
    // stored here is meant for the program about to start. It is set before the defaults are reset
    // and fetched anew, and synchronize comes last.
    qputenv("LUMORA_HOME", home.toUtf8());
    NSUserDefaults::resetStandardUserDefaults();
    NSUserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("defaultNewWindow"));
    NSUserDefaults::standardUserDefaults().synchronize();
}

struct Program {
    // Also the key into g_warmSeconds and the first part of the benchmark's name; the ratio looks
    // for "QtBareWindow" by this exact text.
    std::string name;
    /// The command line for a run with its own settings folder `home`.
    std::vector<std::string> (*command)(const std::string& home);
    std::vector<std::string> (*environment)(const std::string& home);
};

std::vector<std::string> homeEnvironment(const std::string& home)
{
    return { "HOME=" + home, "LUMORA_HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
             "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
             "XDG_RUNTIME_DIR=" + home + "/runtime" };
}

// The lambdas capture nothing, as plain function pointers require, and g_self is read when a
// command is built, after main has set it.
const Program kPrograms[] = {
    { "QtBareWindow", [](const std::string&) { return std::vector<std::string> { g_self, "--bare-window" }; }, homeEnvironment },
    { "Lumora",
      [](const std::string&) {
          return std::vector<std::string> { std::string(LUMORA_APPLICATION), folderToShow() };
      },
      homeEnvironment },
    { "darktable",
      [](const std::string& home) {
          return std::vector<std::string> { "darktable", "--configdir", home + "/darktable", folderToShow() };
      },
      homeEnvironment },
    { "RawTherapee", [](const std::string&) { return std::vector<std::string> { "rawtherapee", folderToShow() }; },
      homeEnvironment },
};

void BM_StartToFirstWindow(benchmark::State& state, const Program* program, bool cold)
{
    if (!watcher().ok()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    // Called with an empty home just to learn the executable, so a command function must do no
    // work beyond building its list.
    const std::string first = program->command("")[0];
    if (first.find('/') == std::string::npos ? QStandardPaths::findExecutable(QString::fromStdString(first)).isEmpty()
                                             : ::access(first.c_str(), X_OK) != 0) {
        state.SkipWithError("not installed");
        return;
    }
    QTemporaryDir warmHome;
    auto makeHome = [](const QString& path) {
        QDir().mkpath(path + QStringLiteral("/runtime"));
        // The XDG rules want the runtime directory to be accessible by its owner alone.
        QFile::setPermissions(path + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        prepareHome(path);
    };
    makeHome(warmHome.path());
    // Returns the seconds to the first drawn window, or -1 if the child could not be started or
    // drew nothing in time. The clock starts before the spawn, so process creation counts, and is
    // read before stop(), so shutdown does not.
    auto runOnce = [&](const std::string& home) -> double {
        watcher().drain();
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(program->command(home), program->environment(home));
        if (pid < 0)
            return -1;
        const bool drawn = watcher().waitForDrawnWindow(start + std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stop(pid);
        return drawn ? seconds : -1;
    };
    if (!cold)
        runOnce(warmHome.path().toStdString()); // fills the page cache and the settings
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        double seconds;
        if (cold) {
            QTemporaryDir freshHome;
            makeHome(freshHome.path());
            // Comes after the home is written, so that those fresh files leave the cache too, and
            // right before the timed start.
            dropCaches();
            seconds = runOnce(freshHome.path().toStdString());
        } else {
            seconds = runOnce(warmHome.path().toStdString());
        }
        if (seconds < 0) {
            state.SkipWithError("no window was drawn within 60 s");
            return;
        }
        // The benchmarks are registered with UseManualTime, so this value is what gets reported;
        // making homes, dropping caches and stopping the child stay out of it.
        state.SetIterationTime(seconds);
        total += seconds;
        ++runs;
    }
    const double mean = runs ? total / runs : 0;
    if (!cold)
        g_warmSeconds[program->name] = mean;
    // The bare window's warm run is registered first, so its mean is normally there for the rest.
    // If a filter leaves it out, the counter is not added. With a floor of 0.2 s, a mean of 0.5 s
    // gives 2.5.
    if (const auto floor = g_warmSeconds.find("QtBareWindow"); floor != g_warmSeconds.end() && floor->second > 0)
        state.counters["x_bare_window"] = mean / floor->second;
}

} // namespace

int main(int argc, char** argv)
{
    // Made absolute because spawn() treats a name without a slash as something to find in PATH.
    g_self = argv[0][0] == '/' ? argv[0] : QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[0])).toStdString();
    // Checked before the benchmark library sees the arguments, so the child becomes the bare
    // window and never registers or runs a benchmark.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--bare-window") == 0)
            return runBareWindow(argc, argv);
    for (const Program& program : kPrograms) {
        // The pointer stays valid after the loop because kPrograms has static storage. Warm goes
        // before cold, and table order puts the bare window first, which the ratio relies on.
        benchmark::RegisterBenchmark((program.name + "/warm").c_str(), BM_StartToFirstWindow, &program, false)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
        benchmark::RegisterBenchmark((program.name + "/cold").c_str(), BM_StartToFirstWindow, &program, true)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
