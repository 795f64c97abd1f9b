#pragma once

#include <QString>
#include <functional>
#include <memory>

/// Watches an open library's folder, its database folder and its database file for removal
/// and renaming (inotify), so that the service notices a library that went away without
/// looking at the disk on a timer. Each event only calls `onEvent` (from the watch's own
/// thread); the service then checks the library itself, which decides. Internal to the
/// library service.
class PHLibraryWatch {
public:
    /// nullptr when the system gives no watch (the service then relies on its checks on access).
    static std::unique_ptr<PHLibraryWatch> start(const QString& libraryPath, const QString& databasePath,
                                                 std::function<void()> onEvent);
    /// Stops the thread; `onEvent` is not called any more once this returns. Never from within
    /// `onEvent`, which should only hand the work to another queue.
    ~PHLibraryWatch();

    PHLibraryWatch(const PHLibraryWatch&) = delete;
    PHLibraryWatch& operator=(const PHLibraryWatch&) = delete;

private:
    struct State;
    explicit PHLibraryWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
