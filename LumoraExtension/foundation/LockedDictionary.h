#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSObject.h"

#include <QDebug>
#include <QHash>
#include <QList>
#include <QVariant>
#include <functional>
#include <optional>

/// A dictionary whose every operation is one dispatch_sync onto the object's own serial
/// queue ("Locked Dictionary"). Results that are collections are snapshots. Never call it
/// from a block running on its own queue.
template <typename K, typename V>
class LockedDictionary : public NSObject {
public:
    explicit LockedDictionary(qsizetype capacity = 0)
        : m_lock(dispatch_queue_create(QStringLiteral("Locked Dictionary")))
    {
        m_dictionary.reserve(capacity);
    }
    explicit LockedDictionary(const QHash<K, V>& dictionary)
        : LockedDictionary(0)
    {
        m_dictionary = dictionary;
    }

    QString className() const override { return QStringLiteral("LockedDictionary"); }

    /// The value for the key, or nullopt ("nil") when there is none.
    std::optional<V> objectForKey(const K& key) const
    {
        std::optional<V> value;
        dispatch_sync(m_lock, [&] {
            const auto it = m_dictionary.constFind(key);
            if (it != m_dictionary.constEnd())
                value = it.value();
        });
        return value;
    }
    void setObject(const V& value, const K& key)
    {
        dispatch_sync(m_lock, [&] { m_dictionary.insert(key, value); });
    }
    void removeObjectForKey(const K& key)
    {
        dispatch_sync(m_lock, [&] { m_dictionary.remove(key); });
    }
    void removeObjectsForKeys(const QList<K>& keys)
    {
        dispatch_sync(m_lock, [&] {
            for (const K& key : keys)
                m_dictionary.remove(key);
        });
    }
    void removeAllObjects()
    {
        dispatch_sync(m_lock, [&] { m_dictionary.clear(); });
    }
    QList<K> allKeys() const
    {
        QList<K> keys;
        dispatch_sync(m_lock, [&] { keys = m_dictionary.keys(); });
        return keys;
    }
    qsizetype count() const
    {
        qsizetype n = 0;
        dispatch_sync(m_lock, [&] { n = m_dictionary.size(); });
        return n;
    }
    /// A copy of every entry, for callers that walk or save them all.
    QHash<K, V> unlockedDictionary() const
    {
        QHash<K, V> copy;
        dispatch_sync(m_lock, [&] { copy = m_dictionary; });
        return copy;
    }
    /// The block runs on the caller's thread over a snapshot, so it may change the dictionary.
    void enumerateKeysAndObjectsUsingBlock(const std::function<void(const K&, const V&, bool* stop)>& block) const
    {
        const QHash<K, V> snapshot = unlockedDictionary();
        bool stop = false;
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd() && !stop; ++it)
            block(it.key(), it.value(), &stop);
    }

    QString description() const override
    {
        QString text;
        // Values Qt cannot print (shared objects) are described by their count.
        if constexpr (requires(QDebug debug, const QHash<K, V>& dictionary) { debug << dictionary; })
            dispatch_sync(m_lock, [&] { QDebug(&text).nospace() << m_dictionary; });
        else
            text = QStringLiteral("{%1 entries}").arg(count());
        return text;
    }

private:
    QHash<K, V> m_dictionary;
    dispatch_queue_t m_lock;
};

/// The process's one cache of image properties keyed by file path, created with capacity 200
/// on first use and never emptied.
LockedDictionary<QString, QVariantMap>& sharedMetadataDictionary();
