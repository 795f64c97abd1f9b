/*
 * Stores preferences as one property list file per domain, with a layer of registered defaults
 * that is kept in memory only. All NSUserDefaults objects work on one Store: a change updates the
 * domain in memory under its mutex, marks it dirty and schedules a delayed save on a background
 * thread. A save first merges what another process has written, then writes the file. Observer
 * calls are gathered under the mutex but delivered after it is released, so that a block may read
 * or change defaults itself. At exit the thread is stopped and a last save runs without callbacks.
 */
#include "platform/foundation/NSUserDefaults.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cstdlib>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

struct NSUserDefaultsKeyObservation::State {
    QString domain;
    QString key;
    NSUserDefaults::KeyObserver block;
    // Held while the block runs, so that ending the observation on another thread waits for
    // it; recursive so that the block may end its own observation.
    std::recursive_mutex callMutex;
    // Atomic because collectLocked() reads it without callMutex; deliver() checks it again with
    // that mutex held.
    std::atomic<bool> alive { true };
};

namespace {

using ObservationState = NSUserDefaultsKeyObservation::State;

// Coalesces bursts of changes (a slider storing its value) into one write.
constexpr auto kFlushDelay = std::chrono::milliseconds(500);

// A cheap fingerprint for noticing that a file was changed elsewhere without reading it. The inode
// catches a file replaced by a rename even if its size is the same.
struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp& other) const
    {
        return exists == other.exists && inode == other.inode && size == other.size
            && mtimeNs == other.mtimeNs;
    }
};

// A missing file gives the default stamp, so two stamps of a missing file compare equal.
FileStamp stampOf(const QString& path)
{
    struct stat info { };
    FileStamp stamp;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
    stamp.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}

QString domainPath(const QString& domain)
{
    return userDefaultsDirectory() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

/// Reads a domain file; `usable` tells whether it existed and parsed. One that exists but
/// cannot be used is renamed aside, never left to be overwritten by the next save.
QVariantMap loadDomainFile(const QString& domain, const QString& path, bool* usable = nullptr)
{
    if (usable)
        *usable = false;
    // A missing file is the normal first run, so nothing is logged.
    if (!QFile::exists(path))
        return {};
    NSError error;
    const QVariant plist = propertyListFromFile(path, &error);
    if (plist.typeId() == QMetaType::QVariantMap) {
        if (usable)
            *usable = true;
        return plist.toMap();
    }
    // The file can parse well and still be refused, for example when its root is an array; then
    // there is no error to quote.
    const QString reason
        = error ? error.localizedDescription() : QStringLiteral("its root is not a dictionary");
    const QString aside = moveUnreadableFileAside(path);
    if (!aside.isEmpty())
        NSLog(QStringLiteral("user defaults of %1 unreadable (%2); kept as %3, starting empty")
                  .arg(domain, reason, aside));
    else
        NSLog(QStringLiteral("user defaults of %1 unreadable (%2) and could not be moved aside")
                  .arg(domain, reason));
    return {};
}

// Used with Store::mutex held.
struct Domain {
    bool loaded = false;
    QVariantMap values;
    bool dirty = false;
    // Goes up with each change, so a save can tell whether the values moved on while it was
    // writing.
    quint64 generation = 0;
    // Removed keys are listed too; a listed key that is absent from values means a removal to
    // carry over into the merge.
    QSet<QString> pendingKeys; // changed here since the last write
    bool replaceWhole = false; // the whole domain was replaced: another process's keys do not survive
    // The file as last read or written here; a different stamp on disk means someone else touched
    // it.
    FileStamp stamp;
};

// Holds the observer by shared_ptr, so its state and mutex outlive an observation that ends during
// the call.
struct Call {
    std::shared_ptr<ObservationState> observer;
    QVariant value;
};

class Store {
public:
    // Never destroyed: the saver thread and late callers (other statics' destructors) may
    // still use it while the program ends; the final save runs from an exit handler.
    static Store& shared()
    {
        // The initialiser runs once, even with several threads arriving together, so the exit
        // handler is registered once.
        static Store* store = [] {
            auto* created = new Store();
            std::atexit(&Store::atExit);
            return created;
        }();
        return *store;
    }

    std::mutex mutex; // guards everything below
    QHash<QString, Domain> domains;
    QVariantMap registration;
    QList<std::shared_ptr<ObservationState>> observers;

    // The reference points into the hash, and adding another domain may move it; do not keep it
    // across a call for a different name. Call with mutex held; the first use of a domain reads
    // its file.
    Domain& domainLocked(const QString& name)
    {
        Domain& domain = domains[name];
        if (!domain.loaded) {
            const QString path = domainPath(name);
            domain.values = loadDomainFile(name, path);
            domain.stamp = stampOf(path);
            domain.loaded = true;
        }
        return domain;
    }

    // A stored value hides the registered one. With neither, the result is an invalid QVariant.
    QVariant effectiveLocked(const Domain& domain, const QString& key) const
    {
        auto found = domain.values.constFind(key);
        return found != domain.values.cend() ? found.value() : registration.value(key);
    }

    /// Observer calls for the keys whose answer in `domain` went from `before` to now.
    void collectLocked(const QString& domainName, const Domain& domain,
        const QHash<QString, QVariant>& before, QList<Call>* calls) const
    {
        for (const auto& observer : observers) {
            if (observer->domain != domainName || !observer->alive)
                continue;
            // Keys without a recorded earlier answer are skipped, so callers must fill before
            // ahead of the change.
            auto found = before.constFind(observer->key);
            if (found == before.cend())
                continue;
            const QVariant now = effectiveLocked(domain, observer->key);
            if (now != found.value())
                calls->append({ observer, now });
        }
    }

    void markDirtyLocked(Domain& domain, const QString& key)
    {
        domain.dirty = true;
        ++domain.generation;
        // Without this entry a merge would take the other process's value and lose the change made
        // here.
        domain.pendingKeys.insert(key);
    }

    void scheduleFlush()
    {
        std::lock_guard lock(m_timerMutex);
        if (m_stop)
            return;
        // The first change fixes the deadline and later ones do not move it: changes at 0, 200 and
        // 400 ms are all written at about 500 ms. A steady stream of changes therefore cannot put
        // the save off forever.
        if (!m_scheduled) {
            m_scheduled = true;
            m_deadline = std::chrono::steady_clock::now() + kFlushDelay;
        }
        // The thread starts with the first change, so a program that only reads has none.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { timerLoop(); });
            if (QCoreApplication::instance())
                qAddPostRoutine(&Store::flushAtExit);
        }
        m_timerCondition.notify_all();
    }

    /// Writes the domain when it has changes and takes in another process's write.
    /// Observers and the notification run only when `notify` (never during exit).
    bool flushDomain(const QString& name, bool notify, const void* sender)
    {
        std::lock_guard writeLock(m_writeMutex);
        const QString path = domainPath(name);
        FileStamp known;
        {
            // The mutex is released before the file is examined, so readers do not wait for this
            // part of the disk work.
            std::lock_guard lock(mutex);
            auto found = domains.find(name);
            if (found == domains.end() || !found->loaded)
                return true; // nothing read, nothing changed
            known = found->stamp;
        }

        const FileStamp current = stampOf(path);
        // loadDomainFile() turns this back to false when the file is missing or damaged, which
        // leads to the rewrite branch below.
        bool external = !(current == known);
        QVariantMap onDisk;
        // If loading moves the file aside, the stamp has to be taken again to match what is left
        // at the path.
        FileStamp afterLoad = current;
        if (external) {
            // Only a file another process wrote and that parses says anything; a deleted or
            // damaged one must not wipe the values held here.
            onDisk = loadDomainFile(name, path, &external);
            afterLoad = stampOf(path);
        }

        QList<Call> calls;
        QVariantMap snapshot;
        quint64 generation = 0;
        bool write = false;
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            Domain& domain = domainLocked(name);
            if (external) {
                // Keys changed here win and the rest come from disk: with a=1, b=2 on disk, a=5,
                // b=1 here and only a pending, the result is a=5, b=2.
                QVariantMap merged = onDisk;
                if (domain.replaceWhole) {
                    merged = domain.values;
                } else {
                    for (const QString& key : std::as_const(domain.pendingKeys)) {
                        auto mine = domain.values.constFind(key);
                        if (mine != domain.values.cend())
                            merged.insert(key, mine.value());
                        else
                            merged.remove(key);
                    }
                }
                // The old answers are taken for the keys of both versions, so that keys which
                // appear, change or disappear can all be reported.
                QHash<QString, QVariant> before;
                QSet<QString> keys(domain.values.keyBegin(), domain.values.keyEnd());
                for (auto it = merged.keyBegin(); it != merged.keyEnd(); ++it)
                    keys.insert(*it);
                for (const QString& key : std::as_const(keys))
                    before.insert(key, effectiveLocked(domain, key));
                changed = merged != domain.values;
                // Has to follow the recording of the old answers and precede collectLocked(),
                // which compares them with the new values.
                domain.values = merged;
                if (notify)
                    collectLocked(name, domain, before, &calls);
            } else if (!(current == known)) {
                // The file went away or was put aside: write it again from what is held here.
                domain.dirty = true;
                ++domain.generation;
            }
            // Recorded even if nothing is written, otherwise the same outside change would be
            // loaded again at the next save.
            domain.stamp = afterLoad;
            if (domain.dirty) {
                // The copy lets the slow write run without the mutex, while other threads go on
                // reading and changing values.
                snapshot = domain.values;
                generation = domain.generation;
                write = true;
            }
        }

        bool ok = true;
        if (write) {
            NSError error;
            ok = writePropertyListToFile(snapshot, path, NSPropertyListBinaryFormat_v1_0, &error);
            std::lock_guard lock(mutex);
            Domain& domain = domainLocked(name);
            if (ok) {
                // Remembering the stamp of our own write keeps it from looking like another
                // process's change next time.
                domain.stamp = stampOf(path);
                // A change made during the write is not in the snapshot. Its higher generation
                // leaves the domain dirty, and the pending keys stay for the next save.
                if (domain.generation == generation) {
                    domain.dirty = false;
                    domain.pendingKeys.clear();
                    domain.replaceWhole = false;
                }
            } else {
                // The domain stays dirty after a failure, so a later flush tries again.
                NSLog(QStringLiteral("user defaults of %1 not saved: %2")
                          .arg(name, error.localizedDescription()));
            }
        }
        if (notify)
            deliver(calls, changed, sender);
        return ok;
    }

    bool flushAll(bool notify)
    {
        // The names are copied first because flushDomain() takes the mutex itself. Clean domains
        // are skipped, so outside changes to them are picked up by synchronize() and not by the
        // timer.
        QStringList names;
        {
            std::lock_guard lock(mutex);
            for (auto it = domains.cbegin(); it != domains.cend(); ++it)
                if (it->loaded && it->dirty)
                    names << it.key();
        }
        bool ok = true;
        // The call stands before the && so that one failed domain does not keep the others from
        // being saved.
        for (const QString& name : names)
            ok = flushDomain(name, notify, nullptr) && ok;
        return ok;
    }

    static void deliver(const QList<Call>& calls, bool changed, const void* sender)
    {
        for (const Call& call : calls) {
            // Blocks run on the thread that made or noticed the change, which can be the saver
            // thread. Do not call this with Store::mutex held: a block that reads a default would
            // then lock it twice.
            std::lock_guard guard(call.observer->callMutex);
            // The observation may have ended after the call was collected.
            if (call.observer->alive && call.observer->block)
                call.observer->block(call.observer->key, call.value);
        }
        if (changed)
            NSNotificationCenter::defaultCenter().postNotificationName(
                NSUserDefaultsDidChangeNotification, sender);
    }

private:
    static void flushAtExit() { Store::shared().flushAll(false); }

    static void atExit()
    {
        Store& store = Store::shared();
        // Set before the thread is told to stop, so that a flush it begins from here on runs
        // without callbacks.
        store.m_exiting = true;
        {
            std::lock_guard lock(store.m_timerMutex);
            // Changed under the timer mutex, so the thread cannot miss it between testing the flag
            // and starting to wait.
            store.m_stop = true;
        }
        store.m_timerCondition.notify_all();
        // A thread cannot join itself, which would be the case if exit() were called from a block
        // on the saver thread.
        if (store.m_thread.joinable() && store.m_thread.get_id() != std::this_thread::get_id())
            store.m_thread.join();
        // Covers changes whose deadline had not come; the loop ends without saving them.
        store.flushAll(false);
    }

    void timerLoop()
    {
        std::unique_lock lock(m_timerMutex);
        while (!m_stop) {
            if (!m_scheduled) {
                m_timerCondition.wait(lock);
                continue;
            }
            // A wake-up before the deadline, from another change or for no reason, just goes round
            // the loop again.
            if (m_timerCondition.wait_until(lock, m_deadline) == std::cv_status::timeout
                || std::chrono::steady_clock::now() >= m_deadline) {
                if (m_stop)
                    break;
                // Cleared before the flush, so a change made while it runs schedules a save of its
                // own.
                m_scheduled = false;
                // Flushing may run blocks that set defaults, and those end in scheduleFlush(),
                // which needs this mutex.
                lock.unlock();
                flushAll(!m_exiting); // no callbacks into objects that are being torn down
                lock.lock();
            }
        }
    }

    std::mutex m_writeMutex; // one save at a time
    std::mutex m_timerMutex;
    std::condition_variable m_timerCondition;
    std::thread m_thread;
    bool m_stop = false;
    std::atomic<bool> m_exiting { false };
    bool m_scheduled = false;
    std::chrono::steady_clock::time_point m_deadline;
};

// The name becomes a file name in domainPath(); a slash would lead into another folder.
bool isUsableDomainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// NSString's numeric readings: leading white space, then the longest number prefix.
qint64 leadingInteger(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // The pattern has already matched digits, so a failure here means overflow and the result is
    // clamped. "42px" gives 42, "abc" gives 0, and a minus sign with twenty nines gives the
    // smallest qint64.
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (ok)
        return value;
    return match.captured(1).startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                          : std::numeric_limits<qint64>::max();
}

double leadingDouble(const QString& text)
{
    // An exponent counts only with digits after it: "1e" reads as 1 and ".5e2x" as 50.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// Bool is left out because the readers that use this deal with it separately.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Converting a double outside the range of qint64 is undefined in C++, hence the clamping. The
// fraction is dropped towards zero, so -2.7 gives -2.
qint64 truncatedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    // The literal is 2 to the power 63, one more than the largest qint64, so equality already
    // overflows.
    if (value >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

// ---- observation token ------------------------------------------------------------------

NSUserDefaultsKeyObservation::NSUserDefaultsKeyObservation(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

NSUserDefaultsKeyObservation::~NSUserDefaultsKeyObservation()
{
    // The observation lasts only as long as its token, so a caller has to keep the token.
    remove();
}

void NSUserDefaultsKeyObservation::remove()
{
    // A second call, such as the destructor's after an explicit one, does nothing.
    if (!m_state)
        return;
    {
        // Waits for a block running on another thread. The lock is given up before Store::mutex is
        // taken, because a running block may take the two in the order callMutex, then
        // Store::mutex.
        std::lock_guard guard(m_state->callMutex);
        m_state->alive = false;
    }
    Store& store = Store::shared();
    std::lock_guard lock(store.mutex);
    store.observers.removeOne(m_state);
    m_state.reset();
}

// ---- NSUserDefaults ---------------------------------------------------------------------

NSUserDefaults& NSUserDefaults::standardUserDefaults()
{
    static NSUserDefaults* standard = new NSUserDefaults(); // never destroyed: used until the very end
    return *standard;
}

NSUserDefaults& NSUserDefaults::sharedSuite(const QString& suiteName)
{
    static std::mutex mutex;
    static auto* suites = new QHash<QString, NSUserDefaults*>(); // never destroyed, as above
    if (suiteName.isEmpty())
        return standardUserDefaults();
    std::lock_guard lock(mutex);
    // The table holds pointers, so a reference handed out stays valid when the table grows.
    NSUserDefaults*& suite = (*suites)[suiteName];
    if (!suite)
        suite = new NSUserDefaults(suiteName);
    return *suite;
}

void NSUserDefaults::resetStandardUserDefaults()
{
    Store& store = Store::shared();
    // Saves before forgetting; the next access reads the files again. Observers stay registered
    // and are not told.
    store.flushAll(false);
    std::lock_guard lock(store.mutex);
    store.domains.clear();
    store.registration.clear();
}

NSUserDefaults::NSUserDefaults(const QString& suiteName)
{
    // An empty suite name selects the application's own domain, named after the bundle identifier.
    const QString name = suiteName.isEmpty() ? NSBundle::mainBundle().bundleIdentifier() : suiteName;
    if (isUsableDomainName(name))
        m_domain = name;
    else
        NSLog(QStringLiteral("user defaults suite name \u201c%1\u201d cannot name a file; ignoring the suite")
                  .arg(name));
}

void NSUserDefaults::registerDefaults(const QVariantMap& defaults)
{
    Store& store = Store::shared();
    QList<Call> calls;
    bool changed = false;
    {
        std::lock_guard lock(store.mutex);
        QStringList changedKeys;
        QHash<QString, QHash<QString, QVariant>> before; // domain -> key -> answer
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            NSError error;
            const QVariant value = normalizedPropertyList(it.value(), &error);
            if (!value.isValid()) {
                NSLog(QStringLiteral("registerDefaults: value for key %1 is not a property list (%2)")
                          .arg(it.key(), error.localizedDescription()));
                // One bad value does not stop the others from being registered.
                continue;
            }
            if (store.registration.value(it.key()) == value)
                continue;
            // Registered values are shared by all domains, so observers of each domain are
            // considered. The old answer must be taken before the insert below.
            for (const auto& observer : std::as_const(store.observers))
                if (observer->key == it.key())
                    before[observer->domain].insert(
                        it.key(), store.effectiveLocked(store.domainLocked(observer->domain), it.key()));
            store.registration.insert(it.key(), value);
            changedKeys << it.key();
        }
        changed = !changedKeys.isEmpty();
        // An observer whose domain stores its own value for the key sees the same answer as before
        // and is not called.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            store.collectLocked(it.key(), store.domainLocked(it.key()), it.value(), &calls);
    }
    Store::deliver(calls, changed, this);
}

QVariant NSUserDefaults::objectForKey(const QString& key) const
{
    if (!isValid())
        return {};
    Store& store = Store::shared();
    std::lock_guard lock(store.mutex);
    // The first read of a domain loads its file here, with the mutex held.
    return store.effectiveLocked(store.domainLocked(m_domain), key);
}

bool NSUserDefaults::boolForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0.0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        // "yes" and " TRUE " count as true. Other text is read as a number, so "2" is true, while
        // "0.0" and "on" are false.
        if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return leadingDouble(text) != 0.0;
    }
    return false;
}

qint64 NSUserDefaults::integerForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        // A stored 3.9 gives 3, the same as the text "3.9", where the pattern stops at the point.
        return truncatedInteger(value.toDouble());
    case QMetaType::QString:
        return leadingInteger(value.toString());
    default:
        return isNumber(value) ? value.toLongLong() : 0;
    }
}

double NSUserDefaults::doubleForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString)
        return leadingDouble(value.toString());
    return 0.0;
}

float NSUserDefaults::floatForKey(const QString& key) const
{
    return float(doubleForKey(key));
}

QString NSUserDefaults::stringForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest form that reads back as the same number, so 0.1 gives "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return isNumber(value) ? QString::number(value.toLongLong()) : QString();
    }
}

QVariantList NSUserDefaults::arrayForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QStringList NSUserDefaults::stringArrayForKey(const QString& key) const
{
    QStringList strings;
    for (const QVariant& item : arrayForKey(key)) {
        // A single item that is not a string empties the whole result instead of being left out.
        if (item.typeId() != QMetaType::QString)
            return {};
        strings << item.toString();
    }
    return strings;
}

QVariantMap NSUserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

QByteArray NSUserDefaults::dataForKey(const QString& key) const
{
    const QVariant value = objectForKey(key);
    // Only real byte arrays are returned; a stored string is not converted.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

void NSUserDefaults::setObject(const QVariant& value, const QString& key)
{
    if (!isValid())
        return;
    QVariant stored;
    // An invalid value is a request to remove the key, which is how removeObjectForKey() works.
    if (value.isValid()) {
        NSError error;
        stored = normalizedPropertyList(value, &error);
        if (!stored.isValid()) {
            NSLog(QStringLiteral("Attempt to set a non-property-list object for key %1 (%2)")
                      .arg(key, error.localizedDescription()));
            return;
        }
    }
    Store& store = Store::shared();
    QList<Call> calls;
    bool changed = false;
    bool modified = false;
    {
        std::lock_guard lock(store.mutex);
        Domain& domain = store.domainLocked(m_domain);
        const QVariant before = store.effectiveLocked(domain, key);
        auto found = domain.values.find(key);
        if (stored.isValid()) {
            // QVariant can call values of different numeric types equal, so the types are compared
            // too; otherwise replacing true with 1 would not be stored.
            modified = found == domain.values.end() || found.value() != stored
                || found.value().typeId() != stored.typeId();
            if (modified)
                domain.values.insert(key, stored);
        } else if (found != domain.values.end()) {
            domain.values.erase(found);
            modified = true;
        }
        if (modified) {
            store.markDirtyLocked(domain, key);
            // Storing a value equal to the registered default is saved but changes no answer, so
            // nobody is told. Removing a stored 12 over a registered 10 reports 10.
            changed = store.effectiveLocked(domain, key) != before;
            if (changed)
                store.collectLocked(m_domain, domain, { { key, before } }, &calls);
        }
    }
    // Setting the same value again causes no disk write.
    if (modified)
        store.scheduleFlush();
    Store::deliver(calls, changed, this);
}

void NSUserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}

void NSUserDefaults::setInteger(qint64 value, const QString& key)
{
    setObject(QVariant(value), key);
}

void NSUserDefaults::setDouble(double value, const QString& key)
{
    setObject(QVariant(value), key);
}

void NSUserDefaults::setFloat(float value, const QString& key)
{
    // Widened so that float and double settings are stored as the same type. 0.1f reads back as
    // 0.10000000149011612 through doubleForKey(), and floatForKey() narrows it to the original
    // float.
    setObject(QVariant(double(value)), key);
}

void NSUserDefaults::removeObjectForKey(const QString& key)
{
    setObject(QVariant(), key);
}

QVariantMap NSUserDefaults::dictionaryRepresentation() const
{
    if (!isValid())
        return {};
    Store& store = Store::shared();
    std::lock_guard lock(store.mutex);
    // Starts from the registered values and lets the domain's own overwrite them, the same
    // precedence as effectiveLocked().
    QVariantMap all = store.registration;
    const Domain& domain = store.domainLocked(m_domain);
    for (auto it = domain.values.cbegin(); it != domain.values.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

QVariantMap NSUserDefaults::persistentDomainForName(const QString& domainName) const
{
    if (!isUsableDomainName(domainName))
        return {};
    Store& store = Store::shared();
    std::lock_guard lock(store.mutex);
    // Registered defaults are not mixed in, unlike in objectForKey().
    return store.domainLocked(domainName).values;
}

void NSUserDefaults::setPersistentDomain(const QVariantMap& values, const QString& domainName)
{
    if (!isUsableDomainName(domainName))
        return;
    NSError error;
    const QVariant normalized = normalizedPropertyList(values, &error);
    if (!normalized.isValid()) {
        NSLog(QStringLiteral("setPersistentDomain %1: not a property list (%2)")
                  .arg(domainName, error.localizedDescription()));
        return;
    }
    Store& store = Store::shared();
    QList<Call> calls;
    bool changed = false;
    {
        std::lock_guard lock(store.mutex);
        Domain& domain = store.domainLocked(domainName);
        const QVariantMap next = normalized.toMap();
        QHash<QString, QVariant> before;
        // The old answers of this domain's observers have to be taken before the values are
        // replaced.
        for (const auto& observer : std::as_const(store.observers))
            if (observer->domain == domainName)
                before.insert(observer->key, store.effectiveLocked(domain, observer->key));
        changed = next != domain.values;
        domain.values = next;
        // Makes the next merge ignore what is on disk, so keys missing from the new values do not
        // come back. This is also why the domain is marked dirty even when the values are equal.
        domain.replaceWhole = true;
        domain.dirty = true;
        ++domain.generation;
        store.collectLocked(domainName, domain, before, &calls);
    }
    store.scheduleFlush();
    Store::deliver(calls, changed, this);
}

void NSUserDefaults::removePersistentDomainForName(const QString& domainName)
{
    // The domain's file is written as an empty dictionary, not deleted, and registered defaults
    // show through again.
    setPersistentDomain({}, domainName);
}

bool NSUserDefaults::synchronize()
{
    if (!isValid())
        return false;
    // Runs at once on the calling thread, also for a domain without changes, so this is the way to
    // pick up another process's writes. A domain not read yet has nothing to save and gives true.
    return Store::shared().flushDomain(m_domain, true, this);
}

NSUserDefaultsObserverToken NSUserDefaults::addObserverForKey(const QString& key, KeyObserver block)
{
    if (!isValid() || !block)
        return nullptr;
    // Shared between the store, the token and calls under way. The block is not run for the
    // current value, just for later changes.
    auto state = std::make_shared<ObservationState>();
    state->domain = m_domain;
    state->key = key;
    state->block = std::move(block);
    Store& store = Store::shared();
    {
        std::lock_guard lock(store.mutex);
        store.observers.append(state);
    }
    return NSUserDefaultsObserverToken(new NSUserDefaultsKeyObservation(state));
}
