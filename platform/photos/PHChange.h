#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

/// The untyped body of the change details of one fetch result (see the typed class below).
class PHFetchResultChangeDetailsBase : public NSObject {
    LM_OBJECT(PHFetchResultChangeDetails)
public:
    /// Positions of removed objects in the result before the changes, ascending.
    const QList<qsizetype>& removedIndexes() const { return m_removed; }
    /// Positions of inserted objects in the result after the changes, ascending.
    const QList<qsizetype>& insertedIndexes() const { return m_inserted; }
    /// Positions, in the result after the changes, of objects that stayed but changed.
    const QList<qsizetype>& changedIndexes() const { return m_changed; }
    /// Whether objects that stayed changed their order.
    bool hasMoves() const { return m_hasMoves; }
    /// Always true: the indexes describe the whole difference.
    bool hasIncrementalChanges() const { return true; }

    const std::shared_ptr<PHFetchResultBase>& untypedResultBefore() const { return m_before; }
    const std::shared_ptr<PHFetchResultBase>& untypedResultAfter() const { return m_after; }

protected:
    friend class PHChange;
    std::shared_ptr<PHFetchResultBase> m_before;
    std::shared_ptr<PHFetchResultBase> m_after;
    QList<qsizetype> m_removed, m_inserted, m_changed;
    bool m_hasMoves = false;
};

/// How one fetch result differs after a change: the result run again, and which positions were
/// removed, inserted and changed.
template <typename T>
class PHFetchResultChangeDetails : public PHFetchResultChangeDetailsBase {
public:
    PHFetchResultPtr<T> fetchResultBeforeChanges() const { return std::static_pointer_cast<PHFetchResult<T>>(m_before); }
    PHFetchResultPtr<T> fetchResultAfterChanges() const { return std::static_pointer_cast<PHFetchResult<T>>(m_after); }
    QList<std::shared_ptr<T>> removedObjects() const { return fetchResultBeforeChanges()->objectsAtIndexes(m_removed); }
    QList<std::shared_ptr<T>> insertedObjects() const { return fetchResultAfterChanges()->objectsAtIndexes(m_inserted); }
    QList<std::shared_ptr<T>> changedObjects() const { return fetchResultAfterChanges()->objectsAtIndexes(m_changed); }
};

/// The untyped body of the change details of one object.
class PHObjectChangeDetailsBase : public NSObject {
    LM_OBJECT(PHObjectChangeDetails)
public:
    bool objectWasDeleted() const { return m_deleted; }
    /// True when an asset's photo or its adjustments changed (an edit saved or reverted).
    bool assetContentChanged() const { return m_contentChanged; }

protected:
    friend class PHChange;
    PHObjectPtr m_before;
    PHObjectPtr m_after;
    bool m_deleted = false;
    bool m_contentChanged = false;
};

template <typename T>
class PHObjectChangeDetails : public PHObjectChangeDetailsBase {
public:
    std::shared_ptr<T> objectBeforeChanges() const { return std::dynamic_pointer_cast<T>(m_before); }
    /// nullptr when the object was deleted.
    std::shared_ptr<T> objectAfterChanges() const { return std::dynamic_pointer_cast<T>(m_after); }
};

/// One committed change of the library (by this process or another): the entries of the
/// library's change sequence after `fromSequence` up to and including `toSequence`.
///
/// Change details describe the difference between a result and its fetch run against the
/// library as it is when asked, so a result fetched long before gets the whole difference since
/// it was fetched. Results made from arrays have no fetch and never change. Rather than run the
/// fetch again, an asset result is patched: the assets touched since it was fetched are looked
/// up under its fetch and put in place by its order; only what cannot be patched (a fetch limit,
/// a changed album, the recently added album, a change of very many assets) runs again.
class PHChange : public NSObject {
    LM_OBJECT(PHChange)
public:
    /// OfCollection marks an album or folder (the others are assets).
    enum Touch : unsigned { Inserted = 1, Updated = 2, ContentChanged = 4, Deleted = 8, OfCollection = 16 };
    /// What one entry of the library's change sequence did to its object.
    static unsigned touchOf(const QString& kind, const QString& entity);

    PHChange(qint64 fromSequence, qint64 toSequence, QHash<QString, unsigned> touched = {}, bool touchesEverything = false)
        : m_from(fromSequence), m_to(toSequence), m_touched(std::move(touched)), m_everything(touchesEverything)
    {
    }

    qint64 fromSequence() const { return m_from; }
    qint64 toSequence() const { return m_to; }
    /// What happened to each object (by UUID) in this change.
    const QHash<QString, unsigned>& touchedObjects() const { return m_touched; }

    /// nullptr when the result is unchanged.
    template <typename T>
    std::shared_ptr<PHFetchResultChangeDetails<T>> changeDetailsForFetchResult(const PHFetchResultPtr<T>& result) const
    {
        auto details = std::make_shared<PHFetchResultChangeDetails<T>>();
        if (!result || !computeFetchResultDetails(result, details.get(), &makeTyped<T>))
            return nullptr;
        return details;
    }

    /// The result as its fetch would answer now: itself when nothing it holds changed since it
    /// was fetched, else patched from the touched rows or fetched again. nullptr without a fetch.
    static std::shared_ptr<PHFetchResultBase> resultUpToDate(const std::shared_ptr<PHFetchResultBase>& result);

    /// nullptr when this change did not touch the object.
    template <typename T>
    std::shared_ptr<PHObjectChangeDetails<T>> changeDetailsForObject(const std::shared_ptr<T>& object) const
    {
        auto details = std::make_shared<PHObjectChangeDetails<T>>();
        if (!object || !computeObjectDetails(object, details.get()))
            return nullptr;
        return details;
    }

private:
    using ResultMaker = std::shared_ptr<PHFetchResultBase> (*)(const std::shared_ptr<PHFetchResultBase>& before,
                                                              const std::shared_ptr<PHFetchResultBase>& rerun);
    template <typename T>
    static std::shared_ptr<PHFetchResultBase> makeTyped(const std::shared_ptr<PHFetchResultBase>&,
                                                        const std::shared_ptr<PHFetchResultBase>& rerun)
    {
        return std::make_shared<PHFetchResult<T>>(rerun);
    }
    bool computeFetchResultDetails(const std::shared_ptr<PHFetchResultBase>& result, PHFetchResultChangeDetailsBase* details,
                                   ResultMaker make) const;
    bool computeObjectDetails(const PHObjectPtr& object, PHObjectChangeDetailsBase* details) const;

    qint64 m_from;
    qint64 m_to;
    QHash<QString, unsigned> m_touched;
    bool m_everything = false;
};

using PHChangePtr = std::shared_ptr<PHChange>;
