#include "platform/photos/PHChange.h"

#include "platform/photos/PHAssetOrder.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QSet>

#include <algorithm>

namespace {

// A change touching more than this share of a result is applied by fetching again, which is
// then no dearer than patching.
constexpr qsizetype kPatchShare = 8;
constexpr qsizetype kAlwaysPatch = 64;

QString uuidPart(const QString& localIdentifier)
{
    const qsizetype slash = localIdentifier.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : localIdentifier.left(slash);
}

std::shared_ptr<PHFetchResultBase> rerun(const std::shared_ptr<const PHFetchQuery>& query)
{
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    qint64 sequence = -1;
    std::shared_ptr<PHFetchResultBase> result;
    if (query->entity == PHFetchQuery::Assets)
        result = std::make_shared<PHFetchResultBase>(library->fetchAssetRecords(*query, nullptr, &sequence), query);
    else
        result = std::make_shared<PHFetchResultBase>(library->fetchObjects(*query, nullptr, &sequence), query);
    result->setFetchSequence(sequence);
    return result;
}

// Collection properties that follow the assets inside.
bool usesAssetDerivedKey(const NSPredicate& predicate)
{
    static const QStringList derived = {QStringLiteral("estimatedAssetCount"), QStringLiteral("startDate"),
                                        QStringLiteral("endDate")};
    if (predicate.kind() == NSPredicate::Comparison)
        return derived.contains(predicate.key());
    for (const NSPredicate& sub : predicate.subpredicates())
        if (usesAssetDerivedKey(sub))
            return true;
    return false;
}

bool usesAssetDerivedKey(const PHFetchOptions& options)
{
    if (usesAssetDerivedKey(options.predicate()))
        return true;
    for (const NSSortDescriptor& d : options.sortDescriptors())
        if (d.key == QLatin1String("estimatedAssetCount") || d.key == QLatin1String("startDate")
            || d.key == QLatin1String("endDate"))
            return true;
    return false;
}

// How a result is brought up to date, decided on the service queue in one visit.
struct Plan {
    enum Kind { Rerun, Unchanged, Patch } kind = Rerun;
    qint64 sequence = -1;                ///< the library's sequence the patch brings the result to
    std::vector<PHAssetRecord> members;  ///< touched assets that the fetch answers now
    QList<qint64> touchedRows;           ///< row ids of the touched assets, ascending
    QSet<QString> rowless;               ///< touched assets without a row
};

} // namespace

unsigned PHChange::touchOf(const QString& kind, const QString& entity)
{
    unsigned touch = kind == QLatin1String("insert") ? Inserted
        : kind == QLatin1String("delete")             ? Deleted
        : kind == QLatin1String("content")            ? ContentChanged | Updated
                                                      : Updated;
    if (entity == QLatin1String("collection"))
        touch |= OfCollection;
    return touch;
}

namespace {

Plan planFor(const PHFetchResultBase& result, const PHFetchQuery& query, qint64 from, qint64 to,
             const QHash<QString, unsigned>& touchedByChange)
{
    Plan plan;
    const qint64 fetched = result.fetchSequence();
    if (fetched < 0)
        return plan;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* db, const NSError&) {
        if (!db)
            return;
        const qint64 now = db->lastChangeSequence(nullptr);
        if (now < 0 || fetched > now)
            return;
        // What happened since the result was fetched, and what this change did.
        QHash<QString, unsigned> touched = touchedByChange;
        if (fetched != from || now != to) {
            QList<PHLibraryDatabase::ChangeEntry> entries;
            if (!db->changesBetween(fetched, now, &entries, nullptr)
                || entries.size() > std::max(kAlwaysPatch, result.count() / kPatchShare))
                return;
            for (const auto& entry : entries) {
                if (entry.uuid == QLatin1String("*"))
                    return;
                touched[entry.uuid] |= PHChange::touchOf(entry.kind, entry.entity);
            }
        }
        QStringList assets;
        bool collections = false;
        for (auto it = touched.cbegin(); it != touched.cend(); ++it) {
            if (it.value() & PHChange::OfCollection)
                collections = true;
            else
                assets << it.key();
        }
        plan.sequence = now;

        if (query.entity != PHFetchQuery::Assets) {
            // Collections change only with collection rows, except what they say of their assets.
            if (collections || (!assets.isEmpty() && usesAssetDerivedKey(*query.options))
                || (query.scope == PHFetchQuery::ContainingAsset && assets.contains(query.containerUUID)))
                return;
            plan.kind = Plan::Unchanged;
            return;
        }
        if (query.options->fetchLimit() > 0 || !result.records()
            || (query.scope == PHFetchQuery::InCollection && touched.value(query.containerUUID) & PHChange::OfCollection)
            || db->fetchFollowsClock(query))
            return;
        if (assets.isEmpty()) {
            plan.kind = Plan::Unchanged;
            return;
        }
        if (assets.size() > std::max(kAlwaysPatch, result.count() / kPatchShare))
            return;
        if (!db->fetchAssetRecordsAmong(query, assets, &plan.members, nullptr))
            return;
        NSError error;
        const QHash<QString, qint64> rows = db->assetRowIDs(assets, &error);
        if (error)
            return;
        for (const QString& uuid : std::as_const(assets)) {
            const auto row = rows.constFind(uuid);
            if (row == rows.constEnd())
                plan.rowless.insert(uuid);
            else
                plan.touchedRows << row.value();
        }
        std::sort(plan.touchedRows.begin(), plan.touchedRows.end());
        plan.kind = Plan::Patch;
    });
    return plan;
}

struct Difference {
    std::shared_ptr<PHFetchResultBase> after;
    QList<qsizetype> removed, inserted, changed;
    bool moves = false;
};

// The result with the touched assets taken out and those the fetch answers now put back where
// its order places them; the difference as a rerun would find it. False when there is none.
bool patch(const std::shared_ptr<PHFetchResultBase>& result, Plan plan, const QHash<QString, unsigned>& touchedByChange,
           Difference* out)
{
    const std::vector<PHAssetRecord>& before = *result->records();
    const PHFetchQuery& query = *result->fetchQuery();
    PHAssetOrder order;
    if (!PHAssetOrder::fromSortDescriptors(query.options->sortDescriptors(), &order, nullptr))
        return false;

    // Where the touched assets were (one pass over row ids, cheap beside copying the records).
    // An asset whose row is gone is known by its UUID; its row id may have been given again.
    QList<qsizetype> oldTouched;
    QHash<qint64, qsizetype> oldPositionOfRow;
    if (!plan.touchedRows.isEmpty() || !plan.rowless.isEmpty()) {
        const qint64 lowest = plan.touchedRows.isEmpty() ? 0 : plan.touchedRows.first();
        const qint64 highest = plan.touchedRows.isEmpty() ? -1 : plan.touchedRows.last();
        for (size_t i = 0; i < before.size(); ++i) {
            const qint64 row = before[i].rowID;
            if (!plan.rowless.isEmpty() && plan.rowless.contains(before[i].uuid)) {
                oldTouched << qsizetype(i);
            } else if (row >= lowest && row <= highest
                       && std::binary_search(plan.touchedRows.cbegin(), plan.touchedRows.cend(), row)) {
                oldTouched << qsizetype(i);
                oldPositionOfRow.insert(row, qsizetype(i));
            }
        }
    }
    if (oldTouched.isEmpty() && plan.members.empty())
        return false;

    // Each member's place among the old records; those before it that were touched are gone.
    std::vector<PHAssetRecord>& members = plan.members;
    std::sort(members.begin(), members.end(), [&](const PHAssetRecord& a, const PHAssetRecord& b) { return order.less(a, b); });
    std::vector<size_t> places(members.size());
    for (size_t m = 0; m < members.size(); ++m)
        places[m] = size_t(std::lower_bound(before.begin(), before.end(), members[m],
                                            [&](const PHAssetRecord& r, const PHAssetRecord& v) { return order.less(r, v); })
                           - before.begin());

    QSet<qint64> memberRows;
    for (const PHAssetRecord& m : members)
        memberRows.insert(m.rowID);
    for (qsizetype i : std::as_const(oldTouched)) {
        const qint64 row = before[size_t(i)].rowID;
        if (!oldPositionOfRow.contains(row) || oldPositionOfRow.value(row) != i || !memberRows.contains(row))
            out->removed << i;
    }

    auto records = std::make_shared<std::vector<PHAssetRecord>>();
    records->reserve(before.size() - size_t(oldTouched.size()) + members.size());
    qsizetype lastOld = -1; // old position of the last object that stayed, in the new order
    qsizetype nextTouched = 0;
    size_t copied = 0;
    // The untouched records before `end`, in runs between the touched ones.
    const auto copyUntil = [&](size_t end) {
        while (copied < end) {
            size_t stop = end;
            if (nextTouched < oldTouched.size() && size_t(oldTouched[nextTouched]) < end)
                stop = size_t(oldTouched[nextTouched]);
            if (stop > copied) {
                out->moves = out->moves || qsizetype(copied) < lastOld;
                records->insert(records->end(), before.begin() + qsizetype(copied), before.begin() + qsizetype(stop));
                lastOld = qsizetype(stop) - 1;
            }
            copied = stop;
            if (copied < end) { // a touched record: skipped
                ++copied;
                ++nextTouched;
            }
        }
    };
    for (size_t m = 0; m < members.size(); ++m) {
        copyUntil(places[m]);
        const qsizetype position = qsizetype(records->size());
        const auto old = oldPositionOfRow.constFind(members[m].rowID);
        if (old == oldPositionOfRow.constEnd()) {
            out->inserted << position;
        } else {
            out->moves = out->moves || old.value() < lastOld;
            lastOld = old.value();
            const bool touched = touchedByChange.value(members[m].uuid) & (PHChange::Updated | PHChange::ContentChanged);
            if (touched || members[m].changeSequence != before[size_t(old.value())].changeSequence)
                out->changed << position;
        }
        records->push_back(std::move(members[m]));
    }
    copyUntil(before.size());

    if (out->removed.isEmpty() && out->inserted.isEmpty() && out->changed.isEmpty() && !out->moves)
        return false;
    out->after = std::make_shared<PHFetchResultBase>(PHAssetRecordsPtr(std::move(records)), result->fetchQuery());
    out->after->setFetchSequence(plan.sequence);
    return true;
}

} // namespace

bool PHChange::computeFetchResultDetails(const std::shared_ptr<PHFetchResultBase>& result,
                                         PHFetchResultChangeDetailsBase* details, ResultMaker make) const
{
    const std::shared_ptr<const PHFetchQuery>& query = result->fetchQuery();
    if (!query)
        return false;
    Plan plan;
    if (!m_everything)
        plan = planFor(*result, *query, m_from, m_to, m_touched);
    if (plan.kind == Plan::Unchanged)
        return false;
    if (plan.kind == Plan::Patch) {
        Difference difference;
        if (!patch(result, std::move(plan), m_touched, &difference))
            return false;
        details->m_before = result;
        details->m_after = make(result, difference.after);
        details->m_removed = difference.removed;
        details->m_inserted = difference.inserted;
        details->m_changed = difference.changed;
        details->m_hasMoves = difference.moves;
        return true;
    }

    const std::shared_ptr<PHFetchResultBase> after = rerun(query);

    const qsizetype oldCount = result->count(), newCount = after->count();
    QHash<QString, qsizetype> oldPositions, newPositions;
    oldPositions.reserve(oldCount);
    newPositions.reserve(newCount);
    for (qsizetype i = 0; i < oldCount; ++i)
        oldPositions.insert(result->localIdentifierAtIndex(i), i);
    for (qsizetype i = 0; i < newCount; ++i)
        newPositions.insert(after->localIdentifierAtIndex(i), i);

    QList<qsizetype> removed, inserted, changed;
    QList<qsizetype> keptOldOrder; // old positions of the objects that stayed, in their new order
    for (qsizetype i = 0; i < oldCount; ++i)
        if (!newPositions.contains(result->localIdentifierAtIndex(i)))
            removed << i;
    for (qsizetype i = 0; i < newCount; ++i) {
        const QString identifier = after->localIdentifierAtIndex(i);
        const auto old = oldPositions.constFind(identifier);
        if (old == oldPositions.constEnd()) {
            inserted << i;
            continue;
        }
        keptOldOrder << old.value();
        // A newer change sequence than when it was fetched, or touched by this change.
        const bool touched = m_everything || (m_touched.value(uuidPart(identifier)) & (Updated | ContentChanged));
        if (touched || after->changeSequenceAtIndex(i) != result->changeSequenceAtIndex(old.value()))
            changed << i;
    }
    bool moves = false;
    for (qsizetype k = 1; k < keptOldOrder.size() && !moves; ++k)
        moves = keptOldOrder[k] < keptOldOrder[k - 1];

    if (removed.isEmpty() && inserted.isEmpty() && changed.isEmpty() && !moves)
        return false;
    details->m_before = result;
    details->m_after = make(result, after);
    details->m_removed = removed;
    details->m_inserted = inserted;
    details->m_changed = changed;
    details->m_hasMoves = moves;
    return true;
}

bool PHChange::computeObjectDetails(const PHObjectPtr& object, PHObjectChangeDetailsBase* details) const
{
    const QString identifier = object->localIdentifier();
    const QString uuid = uuidPart(identifier);
    const unsigned touch = m_touched.value(uuid);
    const bool asset = identifier.endsWith(PHLocalIdentifier::assetSuffix);
    if (uuid.isEmpty() || (touch == 0 && !(m_everything && asset)))
        return false;

    PHFetchQuery query;
    query.scope = PHFetchQuery::LocalIdentifiers;
    query.identifiers = {identifier};
    if (asset)
        query.entity = PHFetchQuery::Assets;
    else if (identifier.endsWith(PHLocalIdentifier::assetCollectionSuffix))
        query.entity = PHFetchQuery::AssetCollections;
    else if (identifier.endsWith(PHLocalIdentifier::collectionListSuffix))
        query.entity = PHFetchQuery::CollectionLists;
    else
        return false;
    auto fetchOptions = std::make_shared<PHFetchOptions>();
    fetchOptions->setIncludeHiddenAssets(true);
    query.options = fetchOptions;
    const QList<PHObjectPtr> found = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(query);

    details->m_before = object;
    details->m_after = found.value(0);
    details->m_deleted = !details->m_after;
    details->m_contentChanged = asset && (touch & ContentChanged);
    return true;
}
