#pragma once

#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PHRecordList.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"
#include "platform/foundation/NSIndexSet.h"

#include <QList>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>
#include <QHash>

struct PHFetchQuery;

/// The platform's "not found" index.
inline constexpr qsizetype NSNotFound = std::numeric_limits<qsizetype>::max();

/// The untyped body of a fetch result: an ordered, immutable list of library objects, safe to
/// read from any thread. A result of a library fetch holds the fetched records and makes each
/// asset object the first time it is asked for (the same object every later time), so large
/// fetches cost little until they are read. Subclasses (the file-backed results) may answer
/// differently.
class PHFetchResultBase : public NSObject {
    LM_OBJECT(PHFetchResult)
public:
    PHFetchResultBase() = default;
    explicit PHFetchResultBase(QList<PHObjectPtr> objects, std::shared_ptr<const PHFetchQuery> query = nullptr);
    PHFetchResultBase(PHAssetRecordsPtr records, std::shared_ptr<const PHFetchQuery> query);
    PHFetchResultBase(PHRecordList records, std::shared_ptr<const PHFetchQuery> query);
    /// Shares another result's content (objects or records and fetch).
    explicit PHFetchResultBase(const std::shared_ptr<PHFetchResultBase>& content);
    ~PHFetchResultBase() override;

    virtual qsizetype count() const;
    /// nullptr outside 0 … count-1.
    virtual PHObjectPtr objectAtIndexUntyped(qsizetype index) const;
    /// The first position of an object with the same local identifier; NSNotFound for none.
    /// Constant time after the first call.
    virtual qsizetype indexOfObject(const PHObject* object) const;
    virtual bool containsObject(const PHObject* object) const { return indexOfObject(object) != NSNotFound; }
    /// The first position of that local identifier; NSNotFound for none. Constant time after the
    /// first call.
    qsizetype indexOfLocalIdentifier(const QString& localIdentifier) const;
    /// The number of assets of that media type (0 for results of collections).
    virtual qsizetype countOfAssetsWithMediaType(PHAssetMediaType mediaType) const;
    /// The local identifier at a position without making the object ("" outside the result).
    QString localIdentifierAtIndex(qsizetype index) const;
    /// The library's change sequence of the object at a position when it was fetched (0 when
    /// unknown).
    qint64 changeSequenceAtIndex(qsizetype index) const;

    /// The fetch that made this result (nullptr for one made from an array); the library uses it
    /// to compute change details.
    const std::shared_ptr<const PHFetchQuery>& fetchQuery() const { return m_query; }
    /// The library's change sequence read just before the fetch ran (-1 when unknown): every
    /// change after it may be missing from the result. Set by the fetch that made it.
    qint64 fetchSequence() const { return m_fetchSequence; }
    void setFetchSequence(qint64 sequence) { m_fetchSequence = sequence; }
    /// The fetched records (nullptr for a result made from objects).
    const PHRecordList* records() const { return m_hasRecords ? &m_records : nullptr; }

    QString description() const override;

protected:
    /// Null slots are assets not made yet (results over records only).
    mutable QList<PHObjectPtr> m_objects;
    std::shared_ptr<const PHFetchQuery> m_query;

private:
    QString identifierAt(qsizetype index) const;

    PHRecordList m_records;
    bool m_hasRecords = false;
    qint64 m_fetchSequence = -1;
    mutable std::mutex m_makeMutex;
    mutable std::once_flag m_indexOnce;
    mutable QHash<QString, qsizetype> m_index;
};

/// A fetch result of one kind of object (PHAsset, PHAssetCollection, PHCollectionList or
/// PHCollection for mixed folder contents).
template <typename T>
class PHFetchResult : public PHFetchResultBase {
public:
    PHFetchResult() = default;
    /// A result over an array, in its order (the file-backed results are made this way).
    explicit PHFetchResult(const QList<std::shared_ptr<T>>& objects)
        : PHFetchResultBase(QList<PHObjectPtr>(objects.begin(), objects.end()))
    {
    }
    explicit PHFetchResult(const std::shared_ptr<PHFetchResultBase>& content) : PHFetchResultBase(content) {}
    PHFetchResult(QList<PHObjectPtr> objects, std::shared_ptr<const PHFetchQuery> query)
        : PHFetchResultBase(std::move(objects), std::move(query))
    {
    }
    /// A result over fetched asset records (for PHAsset results).
    PHFetchResult(PHAssetRecordsPtr records, std::shared_ptr<const PHFetchQuery> query)
        : PHFetchResultBase(std::move(records), std::move(query))
    {
    }

    std::shared_ptr<T> objectAtIndex(qsizetype index) const
    {
        return std::dynamic_pointer_cast<T>(objectAtIndexUntyped(index));
    }
    std::shared_ptr<T> operator[](qsizetype index) const { return objectAtIndex(index); }
    std::shared_ptr<T> firstObject() const { return count() > 0 ? objectAtIndex(0) : nullptr; }
    std::shared_ptr<T> lastObject() const { return count() > 0 ? objectAtIndex(count() - 1) : nullptr; }
    qsizetype indexOfObject(const std::shared_ptr<T>& object) const
    {
        return PHFetchResultBase::indexOfObject(object.get());
    }
    using PHFetchResultBase::indexOfObject;
    bool containsObject(const std::shared_ptr<T>& object) const
    {
        return PHFetchResultBase::containsObject(object.get());
    }
    using PHFetchResultBase::containsObject;

    /// The objects at the given positions, in the order given; positions outside are skipped.
    QList<std::shared_ptr<T>> objectsAtIndexes(const QList<qsizetype>& indexes) const
    {
        QList<std::shared_ptr<T>> out;
        out.reserve(indexes.size());
        for (qsizetype i : indexes)
            if (auto object = objectAtIndex(i))
                out.append(std::move(object));
        return out;
    }
    /// Every object in order, as a new array.
    QList<std::shared_ptr<T>> allObjects() const
    {
        QList<std::shared_ptr<T>> out;
        out.reserve(count());
        for (qsizetype i = 0; i < count(); ++i)
            out.append(objectAtIndex(i));
        return out;
    }
    /// Calls the block for each object in order until it sets *stop.
    void enumerateObjectsUsingBlock(const std::function<void(const std::shared_ptr<T>&, qsizetype, bool*)>& block) const
    {
        bool stop = false;
        for (qsizetype i = 0; i < count() && !stop; ++i)
            block(objectAtIndex(i), i, &stop);
    }

    /// As enumerateObjectsUsingBlock, last object first with NSEnumerationReverse. Concurrent
    /// enumeration runs in order here: callers may not rely on either.
    void enumerateObjectsWithOptions(unsigned options,
                                     const std::function<void(const std::shared_ptr<T>&, qsizetype, bool*)>& block) const
    {
        bool stop = false;
        if (options & NSEnumerationReverse) {
            for (qsizetype i = count() - 1; i >= 0 && !stop; --i)
                block(objectAtIndex(i), i, &stop);
        } else {
            enumerateObjectsUsingBlock(block);
        }
    }
    /// The objects at the set's positions, in index order (reversed with NSEnumerationReverse);
    /// positions past the end are skipped.
    void enumerateObjectsAtIndexes(const NSIndexSet& indexes, unsigned options,
                                   const std::function<void(const std::shared_ptr<T>&, qsizetype, bool*)>& block) const
    {
        const std::vector<long>& all = indexes.indexes();
        const bool reverse = options & NSEnumerationReverse;
        bool stop = false;
        for (std::size_t k = 0; k < all.size() && !stop; ++k) {
            const long i = reverse ? all[all.size() - 1 - k] : all[k];
            if (i >= 0 && i < count())
                block(objectAtIndex(i), i, &stop);
        }
    }

    class const_iterator {
    public:
        const_iterator(const PHFetchResult* result, qsizetype index) : m_result(result), m_index(index) {}
        std::shared_ptr<T> operator*() const { return m_result->objectAtIndex(m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const PHFetchResult* m_result;
        qsizetype m_index;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count()); }
};

template <typename T>
using PHFetchResultPtr = std::shared_ptr<PHFetchResult<T>>;
