#include "platform/photos/PHLibraryWatch.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

struct PHLibraryWatch::State {
    int inotifyFd = -1;
    int stopFd = -1;
    int databaseFolderWatch = -1;
    QByteArray databaseName;
    std::function<void()> onEvent;
    std::thread thread;

    ~State()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (stopFd >= 0)
            ::close(stopFd);
    }

    // Whether a batch of events can mean that the database is no longer where it was.
    bool relevant(const char* buffer, ssize_t length) const
    {
        bool any = false;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & (IN_IGNORED | IN_Q_OVERFLOW)) {
                any = any || (event->mask & IN_Q_OVERFLOW);
                continue;
            }
            // In the database folder only the database itself counts, not its journal files.
            if (event->wd == databaseFolderWatch && event->len > 0 && !(event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
                if (databaseName == QByteArray(event->name))
                    any = true;
                continue;
            }
            any = true;
        }
        return any;
    }

    void run()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            bool any = false;
            for (;;) {
                const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                any = relevant(buffer, n) || any;
            }
            if (any && onEvent)
                onEvent();
        }
    }
};

PHLibraryWatch::PHLibraryWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<PHLibraryWatch> PHLibraryWatch::start(const QString& libraryPath, const QString& databasePath,
                                                      std::function<void()> onEvent)
{
    auto state = std::make_unique<State>();
    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (state->inotifyFd < 0 || state->stopFd < 0)
        return nullptr;
    const QFileInfo database(databasePath);
    state->databaseName = database.fileName().toLocal8Bit();
    const QByteArray library = QFile::encodeName(libraryPath);
    const QByteArray folder = QFile::encodeName(database.absolutePath());
    const QByteArray file = QFile::encodeName(database.absoluteFilePath());
    // IN_ATTRIB on the file: an unlink changes its link count, while our open connection keeps
    // the inode (and so IN_DELETE_SELF) alive.
    const int a = ::inotify_add_watch(state->inotifyFd, library.constData(), IN_DELETE_SELF | IN_MOVE_SELF);
    state->databaseFolderWatch = ::inotify_add_watch(
        state->inotifyFd, folder.constData(),
        IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE);
    const int c = ::inotify_add_watch(state->inotifyFd, file.constData(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (a < 0 || state->databaseFolderWatch < 0 || c < 0)
        return nullptr;
    state->onEvent = std::move(onEvent);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<PHLibraryWatch>(new PHLibraryWatch(std::move(state)));
}

PHLibraryWatch::~PHLibraryWatch()
{
    if (!m_state || !m_state->thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->stopFd, &one, sizeof one);
    m_state->thread.join();
}
