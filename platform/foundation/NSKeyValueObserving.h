#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/// Key-value observation of an object's published keys, with the platform's options and
/// change dictionaries. The object announces a change with didChangeValueForKey(); the
/// handlers run on the thread that made the change, in registration order, outside any lock.

enum NSKeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    /// The handler runs once at once, during addObserver, with the current value as new.
    NSKeyValueObservingOptionInitial = 0x04,
};

inline const QString NSKeyValueChangeKindKey = QStringLiteral("kind");
inline const QString NSKeyValueChangeNewKey = QStringLiteral("new");
inline const QString NSKeyValueChangeOldKey = QStringLiteral("old");
/// The only change kind published here: the value was set.
inline constexpr int NSKeyValueChangeSetting = 1;

/// observeValueForKeyPath:ofObject:change:context: as a block.
using NSKeyValueObserverBlock = std::function<void(const QString& keyPath, const QVariantMap& change)>;
/// Identifies one registration; 0 is never handed out.
using NSKeyValueObservationToken = std::uint64_t;

class NSKeyValueObservable {
public:
    NSKeyValueObservable() = default;
    NSKeyValueObservable(const NSKeyValueObservable&) = delete;
    NSKeyValueObservable& operator=(const NSKeyValueObservable&) = delete;
    virtual ~NSKeyValueObservable();

    /// The current value of a published key; an invalid QVariant for an unknown one.
    virtual QVariant valueForKey(const QString& key) const = 0;

    /// Registers a handler for one key; an empty block registers nothing and answers 0.
    NSKeyValueObservationToken addObserver(const QString& keyPath, unsigned options, NSKeyValueObserverBlock block);
    /// Unknown or already removed tokens are ignored. A removed handler is not called again,
    /// even by a change already being delivered.
    void removeObserver(NSKeyValueObservationToken token);
    /// How many handlers watch the key (all keys for an empty one).
    std::size_t observerCount(const QString& keyPath = {}) const;

protected:
    /// Tells the handlers of `key` its value changed from `oldValue` to valueForKey(key).
    void didChangeValueForKey(const QString& key, const QVariant& oldValue);

private:
    struct Registration {
        NSKeyValueObservationToken token;
        QString keyPath;
        unsigned options;
        std::shared_ptr<NSKeyValueObserverBlock> block;
    };
    mutable std::mutex m_lock;
    std::vector<Registration> m_registrations;
};
