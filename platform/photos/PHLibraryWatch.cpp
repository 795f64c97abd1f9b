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
    QByteArray logName; // the write-ahead log beside the database
    std::function<void()> onMoved;
    std::function<void()> onWritten;
    std::thread thread;

    ~State()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (stopFd >= 0)
            ::close(stopFd);
    }

    enum : unsigned { Moved = 1, Written = 2 };

    // What a batch of events can mean: the database is no longer where it was, or it was written.
    unsigned classify(const char* buffer, ssize_t length) const
    {
        unsigned seen = 0;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                seen |= Moved | Written;
                continue;
            }
            if (event->mask & IN_IGNORED)
                continue;
            if (event->wd == databaseFolderWatch && event->len > 0) {
                // In the database folder only the database and its log count; the shared-memory
                // index and a rollback journal change with every reader and writer alike.
                const QByteArray name(event->name);
                const bool database = name == databaseName;
                if (database && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                    seen |= Moved;
                // A commit writes the log (or, without one, the database). The writer makes it
                // visible to readers just after its last write: a closing writer's close comes
                // after that.
                if ((database || name == logName) && (event->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO)))
                    seen |= Written;
                continue;
            }
            seen |= Moved;
        }
        return seen;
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
            unsigned seen = 0;
            for (;;) {
                const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                seen |= classify(buffer, n);
            }
            if ((seen & Moved) && onMoved)
                onMoved();
            if ((seen & Written) && onWritten)
                onWritten();
        }
    }
};

PHLibraryWatch::PHLibraryWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<PHLibraryWatch> PHLibraryWatch::start(const QString& libraryPath, const QString& databasePath,
                                                      std::function<void()> onMoved, std::function<void()> onWritten)
{
    auto state = std::make_unique<State>();
    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (state->inotifyFd < 0 || state->stopFd < 0)
        return nullptr;
    const QFileInfo database(databasePath);
    state->databaseName = QFile::encodeName(database.fileName());
    state->logName = state->databaseName + "-wal";
    const QByteArray library = QFile::encodeName(libraryPath);
    const QByteArray folder = QFile::encodeName(database.absolutePath());
    const QByteArray file = QFile::encodeName(database.absoluteFilePath());
    // IN_ATTRIB on the file: an unlink changes its link count, while our open connection keeps
    // the inode (and so IN_DELETE_SELF) alive.
    const int a = ::inotify_add_watch(state->inotifyFd, library.constData(), IN_DELETE_SELF | IN_MOVE_SELF);
    state->databaseFolderWatch = ::inotify_add_watch(
        state->inotifyFd, folder.constData(),
        IN_DELETE_SELF | IN_MOVE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    const int c = ::inotify_add_watch(state->inotifyFd, file.constData(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (a < 0 || state->databaseFolderWatch < 0 || c < 0)
        return nullptr;
    state->onMoved = std::move(onMoved);
    state->onWritten = std::move(onWritten);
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
