#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSObject.h"

#include <QDebug>
#include <QList>
#include <QSet>
#include <functional>

/// A set whose every operation is one dispatch_sync onto the object's own serial queue
/// ("Locked Set"), so operations on one set are totally ordered. Results that are
/// collections are snapshots. Never call it from a block running on its own queue.
template <typename T>
class LockedSet : public NSObject {
public:
    explicit LockedSet(qsizetype capacity = 0)
        : m_lock(dispatch_queue_create(QStringLiteral("Locked Set")))
    {
        m_set.reserve(capacity);
    }

    static std::shared_ptr<LockedSet> setWithArray(const QList<T>& array)
    {
        auto set = std::make_shared<LockedSet>(array.size());
        set->m_set = QSet<T>(array.begin(), array.end());
        return set;
    }

    QString className() const override { return QStringLiteral("LockedSet"); }

    bool containsObject(const T& object) const
    {
        bool found = false;
        dispatch_sync(m_lock, [&] { found = m_set.contains(object); });
        return found;
    }
    void addObject(const T& object)
    {
        dispatch_sync(m_lock, [&] { m_set.insert(object); });
    }
    void addObjectsFromArray(const QList<T>& array)
    {
        dispatch_sync(m_lock, [&] {
            for (const T& object : array)
                m_set.insert(object);
        });
    }
    template <typename Collection>
    void removeObjects(const Collection& objects)
    {
        dispatch_sync(m_lock, [&] {
            for (const T& object : objects)
                m_set.remove(object);
        });
    }
    void removeAllObjects()
    {
        dispatch_sync(m_lock, [&] { m_set.clear(); });
    }
    QList<T> allObjects() const
    {
        QList<T> snapshot;
        dispatch_sync(m_lock, [&] { snapshot = m_set.values(); });
        return snapshot;
    }
    qsizetype count() const
    {
        qsizetype n = 0;
        dispatch_sync(m_lock, [&] { n = m_set.size(); });
        return n;
    }

    /// The local identifiers of the fetch result's assets that are members, in the fetch
    /// result's order. Works with any fetch result offering count() and objectAtIndex(i)
    /// whose objects answer localIdentifier().
    template <typename FetchResult>
    QList<T> matchingObjectsFromFetchResult(const FetchResult& fetchResult) const
    {
        QList<T> matches;
        const auto total = fetchResult.count();
        matches.reserve(total);
        dispatch_sync(m_lock, [&] {
            for (decltype(fetchResult.count()) i = 0; i < total; ++i) {
                const auto asset = fetchResult.objectAtIndex(i);
                if (!asset)
                    continue;
                const T identifier = asset->localIdentifier();
                if (m_set.contains(identifier))
                    matches.append(identifier);
            }
        });
        return matches;
    }

    /// The block runs on the caller's thread over a snapshot, so it may use the set again.
    void enumerateObjectsUsingBlock(const std::function<void(const T&, bool* stop)>& block) const
    {
        const QList<T> snapshot = allObjects();
        bool stop = false;
        for (const T& object : snapshot) {
            block(object, &stop);
            if (stop)
                break;
        }
    }

    QString description() const override
    {
        QString text;
        dispatch_sync(m_lock, [&] { QDebug(&text).nospace() << m_set; });
        return text;
    }

private:
    QSet<T> m_set;
    dispatch_queue_t m_lock;
};
