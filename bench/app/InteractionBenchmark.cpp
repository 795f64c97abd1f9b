// What a person waits for after a click or a key, timed from outside as the person sees it:
// the input goes in through the X server's XTest extension and the clock stops at the first
// changed frame of the window (a toolbar click) or at its last change before it stands still
// (the editor's full image, the viewer's next photo). Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app/bench_app_interaction
// The photos are copies of the 24 MP camera JPEG of the shared fixtures.

#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "LumoraBuildPaths.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStrips = 24; // rows of the window read back per look

/// One connection to the X server: finds the program's window, reads rows of it back and sends
/// input through XTest as a pointer and a keyboard would.
class Screen {
public:
    Screen()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pidAtom = atom("_NET_WM_PID");
        xcb_query_extension_reply_t* test =
            xcb_query_extension_reply(m_connection, xcb_query_extension(m_connection, 5, "XTEST"), nullptr);
        m_ok = test && test->present;
        free(test);
        loadKeyboardMapping();
    }
    ~Screen()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    /// The largest viewable top-level window of the process, or 0.
    xcb_window_t windowOf(pid_t pid)
    {
        xcb_window_t best = 0;
        int bestArea = 0;
        for (xcb_window_t window : topLevels()) {
            if (pidOf(window) != uint32_t(pid))
                continue;
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            const auto [x, y, w, h] = geometry(window);
            (void)x, (void)y;
            if (viewable && w * h > bestArea) {
                best = window;
                bestArea = w * h;
            }
        }
        return best;
    }

    struct Rect {
        int x, y, w, h;
    };
    /// The window's place on the screen.
    Rect geometry(xcb_window_t window)
    {
        Rect rect{0, 0, 0, 0};
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)) {
            rect = {g->x, g->y, g->width, g->height};
            free(g);
        }
        if (xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
                m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr)) {
            rect.x = t->dst_x;
            rect.y = t->dst_y;
            free(t);
        }
        return rect;
    }

    /// Rows of the window, spread over `area` (window coordinates), one request each, all in flight
    /// at once: a cheap look that sees any change of more than a few lines.
    std::vector<std::string> look(xcb_window_t window, const Rect& area)
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (int i = 0; i < kStrips; ++i) {
            const int y = area.y + (area.h - 1) * i / (kStrips - 1);
            cookies.push_back(xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(area.x), int16_t(y),
                                            uint16_t(area.w), 1, ~0u));
        }
        std::vector<std::string> rows;
        for (xcb_get_image_cookie_t cookie : cookies) {
            xcb_get_image_reply_t* image = xcb_get_image_reply(m_connection, cookie, nullptr);
            rows.emplace_back(image ? std::string(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                                                  size_t(xcb_get_image_data_length(image)))
                                    : std::string());
            free(image);
        }
        return rows;
    }

    /// A region of the window as 32-bit pixels, for finding things in it.
    std::vector<uint32_t> pixels(xcb_window_t window, const Rect& area)
    {
        std::vector<uint32_t> out;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(area.x), int16_t(area.y), uint16_t(area.w),
                          uint16_t(area.h), ~0u),
            nullptr);
        if (!image)
            return out;
        const int length = xcb_get_image_data_length(image);
        out.resize(size_t(area.w) * size_t(area.h));
        if (length >= int(out.size() * 4))
            std::memcpy(out.data(), xcb_get_image_data(image), out.size() * 4);
        free(image);
        return out;
    }

    void moveTo(int x, int y) { fakeInput(XCB_MOTION_NOTIFY, 0, x, y); }
    void press(int button) { fakeInput(XCB_BUTTON_PRESS, uint8_t(button), 0, 0); }
    void release(int button) { fakeInput(XCB_BUTTON_RELEASE, uint8_t(button), 0, 0); }
    /// Presses the keys in order and lets them go in reverse ("Control_L", "e").
    void keys(const std::vector<uint32_t>& keysyms)
    {
        for (uint32_t keysym : keysyms)
            fakeInput(XCB_KEY_PRESS, keycodeOf(keysym), 0, 0);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
            fakeInput(XCB_KEY_RELEASE, keycodeOf(*it), 0, 0);
    }
    void flush() { xcb_flush(m_connection); }
    /// Waits until the server has handled everything sent so far.
    void sync()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        free(reply);
        return value;
    }

    std::vector<xcb_window_t> topLevels()
    {
        std::vector<xcb_window_t> windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            windows.push_back(children[i]);
            // Under a window manager the client is one level down, in its frame.
            xcb_query_tree_reply_t* sub = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, children[i]), nullptr);
            if (sub) {
                const xcb_window_t* inner = xcb_query_tree_children(sub);
                for (int j = 0; j < xcb_query_tree_children_length(sub); ++j)
                    windows.push_back(inner[j]);
                free(sub);
            }
        }
        free(tree);
        return windows;
    }

    uint32_t pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        uint32_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            std::memcpy(&pid, xcb_get_property_value(reply), 4);
        free(reply);
        return pid;
    }

    void loadKeyboardMapping()
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        m_minKeycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        if (!mapping)
            return;
        m_perKeycode = mapping->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
        m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
        free(mapping);
    }

    uint8_t keycodeOf(uint32_t keysym) const
    {
        for (size_t i = 0; m_perKeycode && i < m_keysyms.size(); ++i)
            if (m_keysyms[i] == keysym)
                return uint8_t(m_minKeycode + int(i / m_perKeycode));
        return 0;
    }

    /// The XTest FakeInput request, written out: the extension's library is not among the
    /// build's packages, and the request is one fixed 36-byte record.
    void fakeInput(uint8_t type, uint8_t detail, int x, int y)
    {
        static xcb_extension_t extension = {"XTEST", 0};
        struct {
            uint8_t majorOpcode, minorOpcode;
            uint16_t length;
            uint8_t type, detail, pad0[2];
            uint32_t time;
            xcb_window_t root;
            uint8_t pad1[8];
            int16_t rootX, rootY;
            uint8_t pad2[7];
            uint8_t deviceid;
        } request{};
        request.type = type;
        request.detail = detail;
        request.root = type == XCB_MOTION_NOTIFY ? m_root : 0;
        request.rootX = int16_t(x);
        request.rootY = int16_t(y);
        static const xcb_protocol_request_t kind = {2, &extension, 2 /* FakeInput */, 1};
        struct iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_send_request(m_connection, 0, parts + 2, &kind);
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
    bool m_ok = false;
    int m_minKeycode = 8;
    int m_perKeycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
};

Screen& screen()
{
    static Screen instance;
    return instance;
}

constexpr uint32_t kControl = 0xffe3, kRight = 0xff53, kLeft = 0xff51, kLetterE = 0x65;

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
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

/// A run of the program in a fresh home on `arguments`, ended with the object.
class Run {
public:
    explicit Run(const std::vector<std::string>& arguments)
    {
        const std::string home = m_home.path().toStdString();
        qputenv("LUMORA_HOME", m_home.path().toUtf8());
        NSUserDefaults::resetStandardUserDefaults();
        NSUserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("defaultNewWindow"));
        NSUserDefaults::standardUserDefaults().synchronize();
        std::vector<std::string> command{LUMORA_APPLICATION};
        command.insert(command.end(), arguments.begin(), arguments.end());
        m_pid = spawn(command, {"HOME=" + home, "LUMORA_HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"});
        const Clock::time_point deadline = Clock::now() + 60s;
        while (m_pid > 0 && !m_window && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            m_window = screen().windowOf(m_pid);
        }
    }
    ~Run()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 500 && ::waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i)
            std::this_thread::sleep_for(10ms);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    xcb_window_t window() const { return m_window; }
    Screen::Rect frame() const { return screen().geometry(m_window); }
    /// The window's own area, inside its edges.
    Screen::Rect area() const
    {
        const Screen::Rect f = frame();
        return {0, 0, f.w, f.h};
    }

    /// Waits until the window has not changed for `still`; when it last changed, or nothing
    /// after `timeout`.
    std::optional<Clock::time_point> settle(Clock::duration still, Clock::duration timeout,
                                            const Screen::Rect* region = nullptr) const
    {
        const Screen::Rect where = region ? *region : area();
        std::vector<std::string> last = screen().look(m_window, where);
        Clock::time_point changed = Clock::now();
        const Clock::time_point deadline = changed + timeout;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            std::vector<std::string> now = screen().look(m_window, where);
            if (now != last) {
                last = std::move(now);
                changed = Clock::now();
            } else if (Clock::now() - changed >= still) {
                return changed;
            }
        }
        return std::nullopt;
    }
    /// Waits for the first change of the window from `before`; when it came, or nothing.
    std::optional<Clock::time_point> firstChange(const std::vector<std::string>& before, Clock::duration timeout) const
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (screen().look(m_window, area()) != before)
                return Clock::now();
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

private:
    QTemporaryDir m_home;
    pid_t m_pid = -1;
    xcb_window_t m_window = 0;
};

/// A folder of `count` copies of the 24 MP camera JPEG, or empty when the fixture is absent.
QString cameraFolder(QTemporaryDir& folder, int count)
{
    const QString fixtures = qEnvironmentVariable("LUMORA_FIXTURES", QStringLiteral(LUMORA_FIXTURES_DIR));
    const QString source = fixtures + QStringLiteral("/jpeg/sony-a6000.jpg");
    if (!QFile::exists(source))
        return {};
    for (int i = 0; i < count; ++i)
        if (!QFile::copy(source, folder.filePath(QStringLiteral("DSC%1.jpg").arg(1000 + i))))
            return {};
    return folder.path();
}

// Where the toolbar's row lies in a browser window: under the menu bar, an item's button at
// its top and its label below.
constexpr int kToolbarTop = 24;
constexpr int kToolbarHeight = 56;

/// The toolbar's items, left to right, as the screen shows them: the runs of columns of the
/// row that show something other than its background, cut at gaps of 6 columns.
std::vector<Screen::Rect> toolbarItems(const Run& run)
{
    const Screen::Rect area = run.area();
    const Screen::Rect row{0, kToolbarTop, area.w, kToolbarHeight};
    const std::vector<uint32_t> pixels = screen().pixels(run.window(), row);
    std::vector<Screen::Rect> items;
    if (pixels.empty())
        return items;
    const auto grey = [](uint32_t p) { return int(((p >> 16) & 0xff) * 11 + ((p >> 8) & 0xff) * 16 + (p & 0xff) * 5) / 32; };
    const int background = grey(pixels[size_t(row.h / 2) * size_t(row.w) + size_t(row.w - 2)]);
    int start = -1, gap = 0;
    for (int x = 0; x < row.w; ++x) {
        bool content = false;
        for (int y = 0; y < row.h && !content; ++y)
            content = std::abs(grey(pixels[size_t(y) * size_t(row.w) + size_t(x)]) - background) > 24;
        if (content) {
            if (start < 0)
                start = x;
            gap = 0;
        } else if (start >= 0 && ++gap >= 6) {
            items.push_back({start, row.y, x - gap - start + 1, row.h});
            start = -1;
        }
    }
    return items;
}

/// Starts the program on two copies of the camera JPEG and waits for its window to stand still.
std::unique_ptr<Run> startOnCameraFolder(benchmark::State& state, QTemporaryDir& photos, const std::vector<std::string>& extra = {})
{
    if (!screen().ok()) {
        state.SkipWithError("no X display with XTest: run under xvfb-run");
        return nullptr;
    }
    const QString folder = cameraFolder(photos, 2);
    if (folder.isEmpty()) {
        state.SkipWithError("the camera JPEG fixture is absent");
        return nullptr;
    }
    std::vector<std::string> arguments = extra;
    arguments.push_back(folder.toStdString());
    auto run = std::make_unique<Run>(arguments);
    if (!run->window() || !run->settle(1500ms, 60s)) {
        state.SkipWithError("the window did not come up and stand still");
        return nullptr;
    }
    return run;
}

void click(const Run& run, int x, int y)
{
    const Screen::Rect frame = run.frame();
    screen().moveTo(frame.x + x, frame.y + y);
    screen().flush();
    screen().sync();
    std::this_thread::sleep_for(300ms); // the pointer's own highlight first
    screen().press(1);
    screen().release(1);
    screen().flush();
}

/// Click on a toolbar button (the viewer's, which shows and hides the viewer) to the window's
/// first changed frame.
void BM_ToolbarClickToChangedFrame(benchmark::State& state)
{
    QTemporaryDir photos;
    const std::unique_ptr<Run> run = startOnCameraFolder(state, photos);
    if (!run)
        return;
    const std::vector<Screen::Rect> items = toolbarItems(*run);
    const size_t viewerFromRight = size_t(state.range(0));
    if (items.size() <= viewerFromRight) {
        state.SkipWithError("the toolbar's items were not found");
        return;
    }
    const Screen::Rect item = items[items.size() - 1 - viewerFromRight];
    for (auto _ : state) {
        const Screen::Rect frame = run->frame();
        screen().moveTo(frame.x + item.x + item.w / 2, frame.y + item.y + 14);
        screen().flush();
        run->settle(500ms, 10s);
        const std::vector<std::string> before = screen().look(run->window(), run->area());
        const Clock::time_point start = Clock::now();
        screen().press(1);
        screen().release(1);
        screen().flush();
        const std::optional<Clock::time_point> changed = run->firstChange(before, 10s);
        if (!changed) {
            state.SkipWithError("the click changed nothing");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*changed - start).count());
        run->settle(1s, 30s);
    }
}

/// Ctrl+E on the selected 24 MP photo to the editor's full image: the window's last change
/// before it stands still for a second.
void BM_EditKeyToFullImage(benchmark::State& state)
{
    QTemporaryDir photos;
    const std::unique_ptr<Run> run = startOnCameraFolder(state, photos);
    if (!run)
        return;
    // The first photo, selected by a click in the grid; Return shows it in the viewer.
    const Screen::Rect area = run->area();
    click(*run, 90, kToolbarTop + kToolbarHeight + 80);
    run->settle(1s, 30s);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        screen().keys({kControl, kLetterE});
        screen().flush();
        const std::optional<Clock::time_point> last = run->settle(1s, 60s);
        if (!last) {
            state.SkipWithError("the editor never stood still");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*last - start).count());
        // Done editing: the same keys again, nothing changed so nothing is asked.
        screen().keys({kControl, kLetterE});
        screen().flush();
        run->settle(1s, 60s);
    }
    (void)area;
}

/// The viewer's next photo (the right arrow) to its full image, beside the editor's figure.
void BM_ViewerNextImage(benchmark::State& state)
{
    QTemporaryDir photos;
    const std::unique_ptr<Run> run = startOnCameraFolder(state, photos);
    if (!run)
        return;
    click(*run, 90, kToolbarTop + kToolbarHeight + 80);
    screen().keys({0xff0d}); // Return: the viewer
    screen().flush();
    run->settle(1s, 60s);
    bool forward = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        screen().keys({forward ? kRight : kLeft});
        screen().flush();
        forward = !forward;
        const std::optional<Clock::time_point> last = run->settle(1s, 60s);
        if (!last) {
            state.SkipWithError("the viewer never stood still");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*last - start).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv); // the settings written for each run need Qt
    benchmark::RegisterBenchmark("ToolbarClickToChangedFrame", BM_ToolbarClickToChangedFrame)
        ->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("EditKeyToFullImage/24MP", BM_EditKeyToFullImage)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("ViewerNextImage/24MP", BM_ViewerNextImage)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
