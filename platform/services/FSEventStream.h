#pragma once

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class DispatchQueue;

/// Deliver event paths as a list of strings (the only creation flag honoured).
inline constexpr unsigned kFSEventStreamCreateFlagUseCFTypes = 0x1;
/// The one event flag reported: something changed in the named folder.
inline constexpr unsigned kFSEventStreamEventFlagNone = 0x0;
/// A queue overflow: the roots are reported, their contents must be rescanned.
inline constexpr unsigned kFSEventStreamEventFlagMustScanSubDirs = 0x1;

/// The kernel side of watching, so tests can reach the limits of the real one. Answers follow
/// inotify: a watch descriptor, or -1 with `errno` set.
class FSWatchBackend {
public:
    virtual ~FSWatchBackend() = default;
    /// A file descriptor to read events from, or -1 (errno set) when watching is unavailable.
    virtual int initialize() = 0;
    virtual int addWatch(int fd, const QByteArray& path, std::uint32_t mask) = 0;
    virtual int removeWatch(int fd, int wd) = 0;
};

class FSEventStream;
using FSEventStreamRef = std::shared_ptr<FSEventStream>;
/// Event paths are the folders in which something changed, each once per delivery.
using FSEventStreamCallback =
    std::function<void(const FSEventStreamRef& stream, const QStringList& eventPaths, const QList<unsigned>& eventFlags)>;

/// A recursive watch of one or more folder trees (inotify), delivering the changed folders
/// after `latency` seconds counted from the first event of a burst.
///
/// Every folder of a tree is watched; folders created or moved in are added with their
/// subtrees, folders deleted or moved out dropped; symbolic links are not followed. A folder
/// that cannot be watched (the watch limit is reached, or inotify is missing) is polled
/// instead (names, sizes and modification times), and its changes are coalesced the same way;
/// the first such failure is logged once. A path that is a file is watched on its own. A
/// queue overflow reports every root with kFSEventStreamEventFlagMustScanSubDirs. A file
/// system mounted or unmounted inside a tree (the mount table is polled) reports its folder,
/// whose subtree is watched afresh.
///
/// Thread-safety: all calls may come from any thread; the callback runs on the scheduled
/// queue (the main queue unless told), never after `stop()` has returned there.
class FSEventStream : public std::enable_shared_from_this<FSEventStream> {
public:
    /// Nil for an empty path list.
    static FSEventStreamRef create(const QStringList& pathsToWatch, double latency, unsigned flags,
                                   FSEventStreamCallback callback);
    ~FSEventStream();

    void scheduleWithDispatchQueue(const std::shared_ptr<DispatchQueue>& queue);
    /// The main queue: this stand-in's equivalent of the current run loop.
    void scheduleWithRunLoop();
    /// NO when already started or invalidated.
    bool start();
    void stop();
    void invalidate();

    QStringList pathsBeingWatched() const;
    double latency() const;
    /// Folders with a kernel watch, and those polled instead (tests, diagnostics).
    int watchedFolderCount() const;
    int polledFolderCount() const;

    /// Replaces the kernel backend for streams started from now on; nil restores inotify.
    /// The process keeps one instance of a backend and one reader thread.
    static void setWatchBackend(const std::shared_ptr<FSWatchBackend>& backend);
    /// Seconds between two polls of folders without a watch, and of the mount table (default 2).
    static void setPollInterval(double seconds);
    /// Where the mount table is read from (tests); nil reads /proc/self/mounts.
    static void setMountTableReader(std::function<QByteArray()> reader);

    class Private;
    Private* privateData() const { return d.get(); }

private:
    FSEventStream() = default;
    std::unique_ptr<Private> d;
    friend class Private;
};
