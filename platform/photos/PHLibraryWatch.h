#pragma once

#include <QString>
#include <functional>
#include <memory>

/// Watches an open library's folder, its database folder and its database file (inotify), so
/// that the service notices, without looking at the disk on a timer, a library that went away
/// (removal, renaming) and a database that was written, by this process or another (the
/// database file and its write-ahead log). Events only call `onMoved` or `onWritten` (from the
/// watch's own thread), once per batch read at a time; the service then looks at the library
/// itself, which decides. Internal to the library service.
class PHLibraryWatch {
public:
    /// nullptr when the system gives no watch (the service then relies on its checks on access
    /// and looks for changes on a timer).
    static std::unique_ptr<PHLibraryWatch> start(const QString& libraryPath, const QString& databasePath,
                                                 std::function<void()> onMoved, std::function<void()> onWritten);
    /// Stops the thread; neither callback is called any more once this returns. Never from
    /// within a callback, which should only hand the work to another queue.
    ~PHLibraryWatch();

    PHLibraryWatch(const PHLibraryWatch&) = delete;
    PHLibraryWatch& operator=(const PHLibraryWatch&) = delete;

private:
    struct State;
    explicit PHLibraryWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
