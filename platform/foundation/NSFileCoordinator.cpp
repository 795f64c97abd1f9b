/*
 * Keeps a process-wide set of presenters and a process-wide table of locks, and runs accessors
 * under those locks. Both coordinate calls take the same route: check the URL, look up the lock,
 * take it shared or exclusive, then call the accessor. Registering a presenter has no effect on
 * the locking.
 */
#include "platform/foundation/NSFileCoordinator.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <memory>

namespace {

QMutex gPresentersMutex;
QSet<const NSFilePresenter*>& presenters()
{
    static QSet<const NSFilePresenter*> set;
    return set;
}

/// One reader-writer lock per absolute path, kept for the life of the process (paths are few).
std::shared_ptr<QReadWriteLock> lockForPath(const QString& path)
{
    // This mutex guards only the table. Callers wait for the returned lock after it is released,
    // so a long write on one path does not hold up lookups for others.
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<QReadWriteLock>> locks;
    QMutexLocker guard(&mutex);
    auto& lock = locks[path];
    if (!lock)
        lock = std::make_shared<QReadWriteLock>();
    return lock;
}

bool checkURL(const QUrl& url, NSError* error)
{
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
        return true;
    setError(error, NSError(NSCocoaErrorDomain, NSFileReadUnknownError,
                            {{NSLocalizedDescriptionKey, QStringLiteral("The file couldn\u2019t be opened.")},
                             {NSURLErrorKey, url.toString()}}));
    return false;
}

} // namespace

void NSFileCoordinator::addFilePresenter(NSFilePresenter* presenter)
{
    QMutexLocker lock(&gPresentersMutex);
    // Kept as a bare address, neither owned nor dereferenced here. Adding twice leaves one entry,
    // so one removal clears it.
    presenters().insert(presenter);
}

void NSFileCoordinator::removeFilePresenter(NSFilePresenter* presenter)
{
    QMutexLocker lock(&gPresentersMutex);
    presenters().remove(presenter);
}

bool NSFileCoordinator::isFilePresenterRegistered(const NSFilePresenter* presenter)
{
    QMutexLocker lock(&gPresentersMutex);
    return presenters().contains(presenter);
}

bool NSFileCoordinator::coordinateReadingItemAtURL(const QUrl& url, unsigned, NSError* error,
                                                   const std::function<void(const QUrl&)>& accessor)
{
    if (!checkURL(url, error))
        return false;
    const auto lock = lockForPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    QReadLocker reading(lock.get());
    if (accessor)
        accessor(url);
    return true;
}

bool NSFileCoordinator::coordinateWritingItemAtURL(const QUrl& url, unsigned, NSError* error,
                                                   const std::function<void(const QUrl&)>& accessor)
{
    if (!checkURL(url, error))
        return false;
    const auto lock = lockForPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    // Held until the accessor returns. The lock is not recursive, so the accessor must not
    // coordinate the same path again.
    QWriteLocker writing(lock.get());
    if (accessor)
        accessor(url);
    return true;
}
