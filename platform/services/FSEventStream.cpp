/*
 * Reports changes in folder trees to a callback, batched over a latency. start() registers a
 * stream with the process-wide Hub, which puts an inotify watch on the folders below the roots;
 * folders that inotify cannot take on are polled by comparing snapshots. The Hub's reader thread,
 * the folder poll and the mount-table poll all end in Private::report, which gathers paths until
 * deliver passes them to the callback on the stream's queue. The Hub's mutex guards its own state
 * and each stream's watchOfPath, the stream's mutex guards the rest of its changing state, and the
 * two are not held together.
 */
#include "platform/services/FSEventStream.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR makes the kernel refuse, with ENOTDIR, a path that stopped being a folder after it
// was listed; addWatchLocked then skips it. IN_DONT_FOLLOW keeps a link from pulling in a folder
// outside the tree.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;
constexpr std::uint32_t kFileMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

// A backend must signal failure with a negative result and leave the reason in errno: the Hub
// reads errno right after initialize and addWatch to choose between skipping and polling.
class InotifyBackend final : public FSWatchBackend {
public:
    int initialize() override { return inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }
    int addWatch(int fd, const QByteArray& path, std::uint32_t mask) override
    {
        return inotify_add_watch(fd, path.constData(), mask);
    }
    int removeWatch(int fd, int wd) override { return inotify_rm_watch(fd, wd); }
};

// Seconds between passes of both the folder poll and the mount poll; atomic because their queues
// read it while setPollInterval may write it.
std::atomic<double> g_pollInterval{2.0};

std::mutex g_mountReaderMutex;
// Hold g_mountReaderMutex for as long as the returned reference is used.
std::function<QByteArray()>& mountReader()
{
    static std::function<QByteArray()> reader;
    return reader;
}

/// The mount points of a table in /proc/self/mounts form (octal escapes decoded).
QSet<QByteArray> mountPointsOf(const QByteArray& table)
{
    QSet<QByteArray> points;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A line without a second field, such as the empty piece after the final newline, names no
        // mount point.
        if (fields.size() < 2)
            continue;
        const QByteArray& raw = fields.at(1);
        QByteArray point;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A space in a path is written as \040. In /mnt/My\040Disk the three digits after the
            // backslash are octal for 32, so a space is appended and i jumps over them, giving
            // "/mnt/My Disk". Anything that is not octal is copied as it stands.
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point.append(char(code));
                    i += 3;
                    continue;
                }
            }
            point.append(raw.at(i));
        }
        points.insert(point);
    }
    return points;
}

QByteArray readMountTable()
{
    std::function<QByteArray()> reader;
    {
        std::lock_guard lock(g_mountReaderMutex);
        // Copied so that the reader runs without this lock. addStarted calls this function with
        // the Hub's mutex held, so a replacement reader must not start or stop a stream itself.
        reader = mountReader();
    }
    if (reader)
        return reader();
    QFile file(QStringLiteral("/proc/self/mounts"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isUnder(const QByteArray& path, const QByteArray& folder)
{
    // The slash test rejects a mere common prefix: for the folder /a/pics, /a/pics/x has a slash
    // at index 7 and matches, while /a/pics2 has a 2 there and does not.
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == '/');
}

QByteArray joined(const QByteArray& folder, const char* name)
{
    QByteArray result = folder;
    if (!result.endsWith('/'))
        result.append('/');
    return result.append(name);
}

/// Names, sizes and modification times of a folder's entries: what polling compares.
using FolderSnapshot = QHash<QByteArray, QPair<qint64, qint64>>;

// False means the folder could not be opened, which poll() takes as its being gone. An entry
// deleted between readdir and fstatat is simply left out.
bool snapshotOfFolder(const QByteArray& folder, FolderSnapshot& snapshot)
{
    snapshot.clear();
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The time catches a rewrite that keeps the size. It is held in nanoseconds: 2 s and 5 ns
        // become 2000000005.
        snapshot.insert(QByteArray(entry->d_name),
                        {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec});
    }
    closedir(dir);
    return true;
}

bool isRealFolder(const QByteArray& path)
{
    struct stat st {};
    return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

class FSEventStream::Private {
public:
    FSEventStream* q = nullptr;
    QList<QByteArray> roots;
    double latency = 1.0;
    FSEventStreamCallback callback;
    dispatch_queue_t queue;

    mutable std::mutex mutex;
    bool started = false;
    bool invalidated = false;
    // Goes up at each start and stop. Timers carry the value they were armed under, so one armed
    // in the first run (1) finds 2 after a stop or 3 after a restart and does nothing.
    std::uint64_t generation = 0;
    // Paths waiting for the next callback with their combined flags; a folder that changes fifty
    // times within one latency is delivered once.
    QHash<QString, unsigned> pending;
    bool deliveryScheduled = false;
    QHash<QByteArray, qint64> watchOfPath;   // guarded by the hub's mutex; values are hub keys
    QHash<QByteArray, FolderSnapshot> polled; // guarded by `mutex`
    bool pollScheduled = false;

    void report(const QByteArray& path, unsigned flags = kFSEventStreamEventFlagNone);
    void deliver(std::uint64_t forGeneration);
    void schedulePoll();
    void poll(std::uint64_t forGeneration);
    void startPolling(const QByteArray& folder);
    void armPollLocked();
};

namespace {

// Watch numbers of two inotify descriptors may coincide, so the descriptor goes into the upper
// half: descriptor 5 and watch 3 give 5 * 2^32 + 3 = 21474836483. The quint32 cast keeps a sign
// extension out of that half. removeEntryLocked splits the key again.
qint64 watchKey(int fd, int wd)
{
    return (qint64(fd) << 32) | quint32(wd);
}

// Skipped ends the walk below a folder. Polled does not, since each subfolder still needs a watch
// or a poll of its own.
enum class WatchResult { Watched, Polled, Skipped };

struct WatchEntry {
    std::weak_ptr<FSEventStream> stream;
    // Valid while the entry exists, even without locking `stream`: the destructor removes the
    // stream's entries under the Hub's mutex before its Private is freed.
    FSEventStream::Private* owner;
    QByteArray path;
    bool folder;
    // Kept per watch, so that the backend that made it also removes it after setBackend has chosen
    // another.
    std::shared_ptr<FSWatchBackend> backend;
};

/// The process's one inotify instance and its reader thread.
class Hub {
public:
    static Hub& shared()
    {
        static Hub* hub = new Hub; // lives as long as the process, like its thread
        return *hub;
    }

    // Takes effect at the next watchTree, when ensureInstance compares it with the backend in use;
    // null asks for the built-in inotify one.
    void setBackend(const std::shared_ptr<FSWatchBackend>& backend)
    {
        std::lock_guard lock(m_mutex);
        m_requestedBackend = backend;
    }

    /// Watches the tree (or file) at `root` for the stream; folders that cannot be watched
    /// are handed back for polling.
    void watchTree(const FSEventStreamRef& stream, const QByteArray& root, bool isRoot, QList<QByteArray>& unwatched)
    {
        std::lock_guard lock(m_mutex);
        ensureInstance();
        auto* owner = streamPrivate(stream);
        struct stat st {};
        if (lstat(root.constData(), &st) != 0)
            return;
        // Only a root may be a single file. Files inside a tree are reported through the watch of
        // their folder.
        if (!S_ISDIR(st.st_mode)) {
            if (isRoot && S_ISREG(st.st_mode))
                addWatchLocked(stream, owner, root, false, unwatched);
            return;
        }
        std::vector<QByteArray> stack{root};
        while (!stack.empty()) {
            QByteArray folder = std::move(stack.back());
            stack.pop_back();
            // The watch comes before the listing: a subfolder made in between appears in the
            // listing, as an event or as both, and the second sighting is skipped because
            // watchOfPath already has it. Listing first would lose a folder made between the two
            // steps. The skip also handles overlapping roots: once /a is walked, the root /a/b
            // needs nothing more.
            if (addWatchLocked(stream, owner, folder, true, unwatched) == WatchResult::Skipped)
                continue;
            DIR* dir = opendir(folder.constData());
            if (!dir)
                continue; // deleted mid-walk or unreadable: its watch reports what follows
            while (dirent* entry = readdir(dir)) {
                if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                    continue;
                bool dirEntry = entry->d_type == DT_DIR;
                // Some file systems do not fill in d_type, so the entry is looked up, again
                // without following links.
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat est {};
                    dirEntry = fstatat(dirfd(dir), entry->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode);
                }
                if (dirEntry)
                    stack.push_back(joined(folder, entry->d_name));
            }
            closedir(dir);
        }
    }

    /// Drops the stream's watches of `folder` and everything below it.
    void unwatchTree(FSEventStream::Private* owner, const QByteArray& folder)
    {
        std::lock_guard lock(m_mutex);
        // Collected first, because removing from watchOfPath inside the loop would invalidate its
        // iterator. An empty folder name selects all watches of the stream.
        QList<QByteArray> gone;
        for (auto it = owner->watchOfPath.cbegin(); it != owner->watchOfPath.cend(); ++it) {
            if (folder.isEmpty() || isUnder(it.key(), folder))
                gone.append(it.key());
        }
        for (const QByteArray& path : gone)
            removeEntryLocked(owner, path, owner->watchOfPath.take(path));
    }

    int watchCount(const FSEventStream::Private* owner) const
    {
        std::lock_guard lock(m_mutex);
        return int(owner->watchOfPath.size());
    }

    void addStarted(const FSEventStreamRef& stream)
    {
        std::lock_guard lock(m_mutex);
        m_started.push_back(stream);
        // One chain of timers serves all streams. The first table is read before the caller sets
        // its watches, so a mount made meanwhile differs from it and is noticed at the next pass.
        if (!m_mountPolling) {
            m_mountPolling = true;
            m_mountPoints = mountPointsOf(readMountTable());
            scheduleMountPoll();
        }
    }

    /// Compares the mount table with the last one; a change inside a tree reports the mount
    /// point and watches its folder afresh (the mounted or the uncovered contents).
    void pollMounts()
    {
        const QSet<QByteArray> now = mountPointsOf(readMountTable());
        std::vector<FSEventStreamRef> streams;
        QSet<QByteArray> changed;
        {
            std::lock_guard lock(m_mutex);
            // Both directions count: going from {/, /a} to {/, /b} gives {/a, /b}, one unmounted
            // and one mounted.
            changed = (now - m_mountPoints) + (m_mountPoints - now);
            m_mountPoints = now;
            for (const auto& weak : m_started)
                if (auto s = weak.lock())
                    streams.push_back(s);
            // With no stream left the chain ends; the next addStarted reads a fresh table and
            // starts it again.
            if (streams.empty()) {
                m_mountPolling = false;
                return;
            }
        }
        for (const QByteArray& point : std::as_const(changed)) {
            for (const auto& stream : streams) {
                auto* owner = streamPrivate(stream);
                const bool inside = std::any_of(owner->roots.cbegin(), owner->roots.cend(),
                                                [&](const QByteArray& root) { return isUnder(point, root); });
                if (!inside)
                    continue;
                // A watch belongs to the folder it was set on, not to the path, so after a mount
                // the old one sees the covered folder. It must go first, because addWatchLocked
                // skips a path that is still in watchOfPath.
                unwatchTree(owner, point);
                QList<QByteArray> unwatched;
                watchTree(stream, point, false, unwatched);
                for (const QByteArray& folder : unwatched)
                    owner->startPolling(folder);
                owner->report(point);
            }
        }
        std::lock_guard lock(m_mutex);
        scheduleMountPoll();
    }

    void removeStarted(const FSEventStream* stream)
    {
        std::lock_guard lock(m_mutex);
        // Streams already destroyed are swept out too. A stream calling this from its destructor
        // leaves the same way, since its weak reference no longer locks by then.
        std::erase_if(m_started, [&](const std::weak_ptr<FSEventStream>& s) {
            auto locked = s.lock();
            return !locked || locked.get() == stream;
        });
    }

private:
    static FSEventStream::Private* streamPrivate(const FSEventStreamRef& stream);

    void scheduleMountPoll()
    {
        static const dispatch_queue_t queue = dispatch_queue_create(QStringLiteral("FSEventStream Mounts"));
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(g_pollInterval.load() * NSEC_PER_SEC)), queue,
                       [this] { pollMounts(); });
    }

    void ensureInstance()
    {
        const auto& wanted = m_requestedBackend;
        // A backend whose initialize failed is kept as well and not tried again: m_fd stays
        // negative, and addWatchLocked uses m_initErrno as the reason until another backend is
        // set.
        if (m_backend && (wanted ? wanted == m_backend : m_defaultBackend))
            return;
        // A new backend gets its own descriptor and reader; watches of the old one stay valid
        // until they are dropped, because entries are keyed by descriptor and watch.
        m_backend = wanted ? wanted : std::make_shared<InotifyBackend>();
        m_defaultBackend = !wanted;
        m_fd = m_backend->initialize();
        m_initErrno = m_fd < 0 ? errno : 0;
        if (m_fd >= 0)
            startReader(m_fd);
    }

    void startReader(int fd)
    {
        // Detached and not joined, which relies on the Hub living as long as the process.
        std::thread([this, fd] { readLoop(fd); }).detach();
    }

    static int maxUserWatches()
    {
        QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return file.readAll().trimmed().toInt();
    }

    void logFallbackOnce(int error, const QByteArray& folder)
    {
        // exchange returns the earlier value, so one fallback is logged per process, whichever
        // stream meets it first.
        if (m_loggedFallback.exchange(true))
            return;
        if (error == ENOSPC) {
            NSLog(QStringLiteral("File watching: the inotify watch limit fs.inotify.max_user_watches = %1 is reached at "
                                 "'%2'; folders beyond it are polled every %3 s (raise the limit with sysctl to watch them)")
                      .arg(maxUserWatches())
                      .arg(QFile::decodeName(folder))
                      .arg(g_pollInterval.load()));
        } else {
            NSLog(QStringLiteral("File watching: inotify is unavailable (%1) for '%2'; folders are polled every %3 s")
                      .arg(QString::fromLocal8Bit(std::strerror(error)))
                      .arg(QFile::decodeName(folder))
                      .arg(g_pollInterval.load()));
        }
    }

    // The caller holds m_mutex. Folders put into `unwatched` must go to startPolling after it is
    // released, since that reads the disk and takes the stream's mutex.
    WatchResult addWatchLocked(const FSEventStreamRef& stream, FSEventStream::Private* owner, const QByteArray& path,
                               bool folder, QList<QByteArray>& unwatched)
    {
        if (owner->watchOfPath.contains(path))
            return WatchResult::Skipped;
        int wd = -1;
        int error = m_initErrno;
        if (m_fd >= 0) {
            wd = m_backend->addWatch(m_fd, path, folder ? kFolderMask : kFileMask);
            error = errno;
        }
        if (wd < 0) {
            if (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP)
                return WatchResult::Skipped; // gone or unreadable: nothing to poll either
            logFallbackOnce(error, path);
            // Polling compares folder listings, so a single file has no fallback.
            if (!folder)
                return WatchResult::Skipped;
            unwatched.append(path);
            return WatchResult::Polled;
        }
        const qint64 key = watchKey(m_fd, wd);
        owner->watchOfPath.insert(path, key);
        // inotify answers a second watch on the same folder with the same number, so two streams
        // on one folder share a key and its vector. The later call replaces the mask, which
        // changes nothing because both pass kFolderMask.
        m_entries[key].push_back(WatchEntry{stream, owner, path, folder, m_backend});
        return WatchResult::Watched;
    }

    void removeEntryLocked(FSEventStream::Private* owner, const QByteArray& path, qint64 key)
    {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        // Fetched before the erase, which may destroy the entry holding it. The kernel's watch
        // serves all entries of the key and is removed with the last one; doing so earlier would
        // silence the other streams.
        const auto backend = it.value().empty() ? nullptr : it.value().front().backend;
        std::erase_if(it.value(), [&](const WatchEntry& e) { return e.owner == owner && e.path == path; });
        if (it.value().empty()) {
            m_entries.erase(it);
            if (backend)
                backend->removeWatch(int(key >> 32), int(quint32(key)));
        }
    }

    // An event copied out of the buffer. The strong reference keeps the stream, and with it
    // `owner`, alive until handle is done.
    struct Pending {
        FSEventStreamRef stream;
        FSEventStream::Private* owner;
        QByteArray folder;
        QByteArray child;
        std::uint32_t mask;
    };

    void readLoop(int fd)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const ssize_t length = read(fd, buffer, sizeof buffer);
            if (length <= 0) {
                if (length < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                return;
            }
            std::vector<Pending> work;
            std::vector<FSEventStreamRef> overflowed;
            {
                std::lock_guard lock(m_mutex);
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    // Steps over the fixed part and the padded name: 16 bytes plus a len of 16
                    // move the offset by 32, to the next event.
                    offset += ssize_t(sizeof(inotify_event) + event->len);
                    // The kernel dropped events without saying for which watches, so the started
                    // streams are all told to rescan from their roots.
                    if (event->mask & IN_Q_OVERFLOW) {
                        for (const auto& weak : m_started)
                            if (auto s = weak.lock())
                                overflowed.push_back(s);
                        continue;
                    }
                    auto it = m_entries.find(watchKey(fd, event->wd));
                    // Events still queued for a watch that was removed here, its closing
                    // IN_IGNORED included, find no entry and are dropped.
                    if (it == m_entries.end())
                        continue;
                    if (event->mask & IN_IGNORED) {
                        // The kernel dropped the watch (folder deleted): forget it everywhere.
                        for (const WatchEntry& e : it.value())
                            e.owner->watchOfPath.remove(e.path);
                        m_entries.erase(it);
                        continue;
                    }
                    for (const WatchEntry& e : it.value()) {
                        if (auto s = e.stream.lock())
                            work.push_back(Pending{s, e.owner, e.path, event->len ? QByteArray(event->name) : QByteArray(),
                                                   event->mask});
                    }
                }
            }
            for (const auto& stream : overflowed) {
                auto* owner = streamPrivate(stream);
                for (const QByteArray& root : owner->roots)
                    owner->report(root, kFSEventStreamEventFlagMustScanSubDirs);
            }
            // Done after the mutex is released, because handle calls watchTree and unwatchTree,
            // which lock it again.
            for (const Pending& p : work)
                handle(p);
        }
    }

    void handle(const Pending& p)
    {
        // A folder's own move or deletion is already reported by its parent's watch; only a
        // root has no parent in the tree.
        const bool self = p.mask & (IN_MOVE_SELF | IN_DELETE_SELF);
        if (!self || p.owner->roots.contains(p.folder))
            p.owner->report(p.folder);
        // A changed file needs no more than the report above; what follows adjusts the watches,
        // which only folders affect.
        if (!(p.mask & IN_ISDIR) || p.child.isEmpty())
            return;
        const QByteArray child = joined(p.folder, p.child.constData());
        if (p.mask & (IN_CREATE | IN_MOVED_TO)) {
            QList<QByteArray> unwatched;
            watchTree(p.stream, child, false, unwatched);
            for (const QByteArray& folder : unwatched)
                p.owner->startPolling(folder);
        } else if (p.mask & IN_MOVED_FROM) {
            // The kernel's watch moves along with the folder and would go on reporting under the
            // old path. A deleted folder needs no such step: its IN_IGNORED clears the entry in
            // readLoop.
            unwatchTree(p.owner, child);
        }
    }

    // Guards the members below except the atomic flag, and also the watchOfPath of each stream.
    mutable std::mutex m_mutex;
    std::shared_ptr<FSWatchBackend> m_requestedBackend;
    std::shared_ptr<FSWatchBackend> m_backend;
    bool m_defaultBackend = false;
    int m_fd = -1;
    int m_initErrno = 0;
    std::atomic<bool> m_loggedFallback{false};
    QHash<qint64, std::vector<WatchEntry>> m_entries;
    std::vector<std::weak_ptr<FSEventStream>> m_started;
    bool m_mountPolling = false;
    QSet<QByteArray> m_mountPoints;
};

} // namespace

FSEventStream::Private* Hub::streamPrivate(const FSEventStreamRef& stream)
{
    return stream->privateData();
}

void FSEventStream::Private::report(const QByteArray& path, unsigned flags)
{
    std::lock_guard lock(mutex);
    if (!started)
        return;
    // Combining the flags keeps a rescan request when a plain report of the same path follows
    // before delivery.
    pending[stringWithFileSystemRepresentation(path)] |= flags;
    if (deliveryScheduled)
        return;
    // The latency runs from the first report and later ones do not extend it: at 1.0 s, reports at
    // 0.0, 0.4 and 0.9 s go out together at about 1.0 s.
    deliveryScheduled = true;
    std::weak_ptr<FSEventStream> weak = q->weak_from_this();
    const std::uint64_t gen = generation;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(latency * NSEC_PER_SEC)), queue, [weak, gen] {
        if (auto self = weak.lock())
            self->d->deliver(gen);
    });
}

void FSEventStream::Private::deliver(std::uint64_t forGeneration)
{
    QStringList paths;
    QList<unsigned> flags;
    FSEventStreamCallback handler;
    {
        std::lock_guard lock(mutex);
        if (forGeneration != generation)
            return;
        // Reset before the return below, so that the next report can arm a new timer even when
        // nothing is delivered now.
        deliveryScheduled = false;
        if (!started || pending.isEmpty())
            return;
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            paths.append(it.key());
            flags.append(it.value());
        }
        pending.clear();
        handler = callback;
    }
    // Called without the mutex, so the callback may itself stop the stream, which locks it.
    if (handler)
        handler(q->shared_from_this(), paths, flags);
}

void FSEventStream::Private::startPolling(const QByteArray& folder)
{
    FolderSnapshot snapshot;
    // This snapshot is the baseline: what the folder already holds is not reported, only
    // differences found by later passes.
    if (!snapshotOfFolder(folder, snapshot))
        return;
    std::lock_guard lock(mutex);
    if (!started)
        return;
    polled.insert(folder, snapshot);
    armPollLocked();
}

void FSEventStream::Private::armPollLocked()
{
    // One timer serves all polled folders of the stream.
    if (pollScheduled || polled.isEmpty())
        return;
    pollScheduled = true;
    std::weak_ptr<FSEventStream> weak = q->weak_from_this();
    const std::uint64_t gen = generation;
    static const dispatch_queue_t pollQueue = dispatch_queue_create(QStringLiteral("FSEventStream Polling"));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(g_pollInterval.load() * NSEC_PER_SEC)), pollQueue,
                   [weak, gen] {
                       if (auto self = weak.lock())
                           self->d->poll(gen);
                   });
}

void FSEventStream::Private::poll(std::uint64_t forGeneration)
{
    QHash<QByteArray, FolderSnapshot> folders;
    {
        std::lock_guard lock(mutex);
        if (forGeneration != generation || !started)
            return;
        pollScheduled = false;
        // Taken out so that the disk is read without the mutex and report(), which locks it, can
        // be called from the loop. Folders that startPolling adds meanwhile go into the emptied
        // hash and stay when the rest is put back.
        folders.swap(polled);
    }
    QList<QByteArray> newFolders;
    for (auto it = folders.begin(); it != folders.end();) {
        FolderSnapshot now;
        if (!snapshotOfFolder(it.key(), now)) {
            report(it.key()); // the folder is gone
            it = folders.erase(it);
            continue;
        }
        if (now != it.value()) {
            report(it.key());
            for (auto e = now.cbegin(); e != now.cend(); ++e) {
                const QByteArray child = joined(it.key(), e.key().constData());
                if (!it.value().contains(e.key()) && isRealFolder(child))
                    newFolders.append(child);
            }
            it.value() = now;
        }
        ++it;
    }
    {
        std::lock_guard lock(mutex);
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            polled.insert(it.key(), it.value());
    }
    QList<QByteArray> unwatched;
    // New folders are offered to inotify first, since watches may have become free; only those
    // refused are polled.
    for (const QByteArray& folder : newFolders)
        Hub::shared().watchTree(q->shared_from_this(), folder, false, unwatched);
    for (const QByteArray& folder : unwatched)
        startPolling(folder);
    std::lock_guard lock(mutex);
    if (started)
        armPollLocked();
}

// The unnamed third argument has no effect. Nothing is watched until start(), and an empty path
// list gives null.
FSEventStreamRef FSEventStream::create(const QStringList& pathsToWatch, double latency, unsigned,
                                       FSEventStreamCallback callback)
{
    if (pathsToWatch.isEmpty())
        return nullptr;
    FSEventStreamRef stream(new FSEventStream);
    stream->d = std::make_unique<Private>();
    stream->d->q = stream.get();
    for (const QString& path : pathsToWatch) {
        QByteArray encoded = QFile::encodeName(path);
        // Roots are compared as text in isUnder and handle, so /a/b// must become /a/b; the size
        // test leaves a lone / as it is.
        while (encoded.size() > 1 && encoded.endsWith('/'))
            encoded.chop(1);
        stream->d->roots.append(encoded);
    }
    stream->d->latency = latency < 0 ? 0 : latency;
    stream->d->callback = std::move(callback);
    stream->d->queue = dispatch_get_main_queue();
    return stream;
}

FSEventStream::~FSEventStream()
{
    if (d) {
        Hub::shared().unwatchTree(d.get(), QByteArray());
        Hub::shared().removeStarted(this);
    }
}

void FSEventStream::scheduleWithDispatchQueue(const std::shared_ptr<DispatchQueue>& queue)
{
    std::lock_guard lock(d->mutex);
    // A null queue keeps the present one. A delivery already armed stays on the queue it was
    // given.
    if (queue)
        d->queue = queue;
}

void FSEventStream::scheduleWithRunLoop()
{
    scheduleWithDispatchQueue(dispatch_get_main_queue());
}

bool FSEventStream::start()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->started || d->invalidated)
            return false;
        // Set before any watch exists, because report and startPolling ignore a stream that is not
        // started and early changes would be lost.
        d->started = true;
        ++d->generation;
    }
    auto self = shared_from_this();
    Hub::shared().addStarted(self);
    QList<QByteArray> unwatched;
    for (const QByteArray& root : d->roots)
        Hub::shared().watchTree(self, root, true, unwatched);
    for (const QByteArray& folder : unwatched)
        d->startPolling(folder);
    // True says that the stream is running, not that its roots exist: watchTree passes over a
    // missing one.
    return true;
}

void FSEventStream::stop()
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->started)
            return;
        // Timers already armed cannot be recalled; the new generation turns them into no-ops, and
        // clearing both scheduled flags lets a restart arm its own. Paths not yet delivered are
        // discarded.
        d->started = false;
        ++d->generation;
        d->pending.clear();
        d->polled.clear();
        d->deliveryScheduled = false;
        d->pollScheduled = false;
    }
    Hub::shared().unwatchTree(d.get(), QByteArray());
    Hub::shared().removeStarted(this);
}

// Final, unlike stop(): start() refuses the stream from then on.
void FSEventStream::invalidate()
{
    stop();
    std::lock_guard lock(d->mutex);
    d->invalidated = true;
}

QStringList FSEventStream::pathsBeingWatched() const
{
    QStringList paths;
    for (const QByteArray& root : d->roots)
        paths.append(QFile::decodeName(root));
    return paths;
}

double FSEventStream::latency() const
{
    return d->latency;
}

// A root that is a single file counts as well.
int FSEventStream::watchedFolderCount() const
{
    return Hub::shared().watchCount(d.get());
}

int FSEventStream::polledFolderCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->polled.size());
}

void FSEventStream::setWatchBackend(const std::shared_ptr<FSWatchBackend>& backend)
{
    Hub::shared().setBackend(backend);
}

// Zero or less restores 2 seconds. A timer already armed keeps its old interval.
void FSEventStream::setPollInterval(double seconds)
{
    g_pollInterval = seconds > 0 ? seconds : 2.0;
}

// An empty function brings back /proc/self/mounts.
void FSEventStream::setMountTableReader(std::function<QByteArray()> reader)
{
    std::lock_guard lock(g_mountReaderMutex);
    mountReader() = std::move(reader);
}
