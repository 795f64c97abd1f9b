/*
 * Works out how a fetch result or a single object differs from the library as it is now. For a
 * result, planFor reads the library's change sequence and picks one of three courses: leave it,
 * patch its old records, or fetch again. patch merges the touched assets into the old record list,
 * while the rerun path compares old and new results by local identifier. The sequence stored on a
 * result says where reading of later changes must start, so rerun, patch and resultUpToDate stamp
 * the results they build. Object details skip the plan and look the object up by its identifier.
 */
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
// Floor under the share, applied through std::max: a result of 100 objects still allows 64 touched
// entries rather than 12, while one of 4000 allows 4000 / 8 = 500.
constexpr qsizetype kAlwaysPatch = 64;

// Cuts at the first slash, so "X/Y/Z" gives "X". Without a slash the answer is empty, which
// computeObjectDetails takes as an object it cannot look up.
QString uuidPart(const QString& localIdentifier)
{
    const qsizetype slash = localIdentifier.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : localIdentifier.left(slash);
}

std::shared_ptr<PHFetchResultBase> rerun(const std::shared_ptr<const PHFetchQuery>& query)
{
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    // Should the fetch leave this unset, the negative value makes planFor fetch again next time
    // instead of patching from an unknown point.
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
    // Compound predicates are searched depth first; one matching comparison at any depth is
    // enough.
    for (const NSPredicate& sub : predicate.subpredicates())
        if (usesAssetDerivedKey(sub))
            return true;
    return false;
}

// Sorting counts as much as filtering: an asset change can reorder collections sorted by such a
// key even when the same ones still match.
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

// What the changes committed after `sequence` did to the object so far (0: nothing).
unsigned touchAfter(qint64 sequence, const QString& uuid, bool asset)
{
    // Stays 0 when there is no database, the sequence has not advanced or the entries cannot be
    // read, so the caller sees those cases as untouched. The lambda writes to this local by
    // reference, so withDatabase must have finished running it before it returns.
    unsigned touch = 0;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* db, const NSError&) {
        if (!db)
            return;
        const qint64 now = db->lastChangeSequence(nullptr);
        if (now <= sequence)
            return;
        QList<PHLibraryDatabase::ChangeEntry> entries;
        if (!db->changesBetween(sequence, now, &entries, nullptr))
            return;
        // An entry with the UUID "*" counts for an asset but not for a collection. Flags of
        // several entries add up: an update followed by a delete gives Updated | Deleted.
        for (const auto& entry : std::as_const(entries))
            if (entry.uuid == uuid || (asset && entry.uuid == QLatin1String("*")))
                touch |= PHChange::touchOf(entry.kind, entry.entity);
    });
    return touch;
}

// How a result is brought up to date, decided on the service queue in one visit.
struct Plan {
    // Rerun is the starting value, so an early return in planFor falls back to a full fetch, which
    // needs none of the other fields.
    enum Kind { Rerun, Unchanged, Patch } kind = Rerun;
    qint64 sequence = -1;                ///< the library's sequence the patch brings the result to
    std::vector<PHAssetRecord> members;  ///< touched assets that the fetch answers now
    QList<qint64> touchedRows;           ///< row ids of the touched assets, ascending
    QSet<QString> rowless;               ///< touched assets without a row
};

} // namespace

unsigned PHChange::touchOf(const QString& kind, const QString& entity)
{
    // A content change sets Updated as well, and a kind other than the three named here counts as
    // a plain update.
    unsigned touch = kind == QLatin1String("insert") ? Inserted
        : kind == QLatin1String("delete")             ? Deleted
        : kind == QLatin1String("content")            ? ContentChanged | Updated
                                                      : Updated;
    if (entity == QLatin1String("collection"))
        touch |= OfCollection;
    return touch;
}

namespace {

// Chooses the course for one result. `from` and `to` bound the change whose effects are in
// `touchedByChange`. resultUpToDate passes the result's own sequence for both and an empty hash,
// which leaves the library's change entries as the only source.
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
        // If the result was fetched where this change starts and nothing was committed after it,
        // touchedByChange already holds everything. For a change from 10 to 12, a result fetched
        // at 10 with the library at 12 skips the entries; with the library at 15, those from 10 to
        // 15 are read and merged in.
        if (fetched != from || now != to) {
            QList<PHLibraryDatabase::ChangeEntry> entries;
            if (!db->changesBetween(fetched, now, &entries, nullptr)
                || entries.size() > std::max(kAlwaysPatch, result.count() / kPatchShare))
                return;
            for (const auto& entry : entries) {
                // A wildcard names no asset that could be looked up, so patching is ruled out.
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
        // Set before the kind is known, since resultUpToDate needs it for an unchanged result too.
        plan.sequence = now;

        if (query.entity != PHFetchQuery::Assets) {
            // Collections change only with collection rows, except what they say of their assets.
            if (collections || (!assets.isEmpty() && usesAssetDerivedKey(*query.options))
                || (query.scope == PHFetchQuery::ContainingAsset && assets.contains(query.containerUUID)))
                return;
            plan.kind = Plan::Unchanged;
            return;
        }
        // Patching looks only at touched assets, so it cannot serve a fetch whose answer can shift
        // by other means: a limit may let in an untouched asset when another leaves, a changed
        // album may hold different members or another order, and a fetch that follows the clock
        // can change without a commit.
        if (query.options->fetchLimit() > 0 || !result.records()
            || (query.scope == PHFetchQuery::InCollection && touched.value(query.containerUUID) & PHChange::OfCollection)
            || db->fetchFollowsClock(query))
            return;
        if (assets.isEmpty()) {
            plan.kind = Plan::Unchanged;
            return;
        }
        // The earlier limit covers only entries read from the library; this one also catches a
        // large touchedByChange used by itself.
        if (assets.size() > std::max(kAlwaysPatch, result.count() / kPatchShare))
            return;
        // A touched asset missing from the members has either left the result or was never in it.
        // patch tells these apart by searching the old records.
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
        // patch takes the first and last row as a range and uses binary search, both of which need
        // ascending order.
        std::sort(plan.touchedRows.begin(), plan.touchedRows.end());
        plan.kind = Plan::Patch;
    });
    return plan;
}

// Filled by patch. `after` stays null when patch returns false, so callers must check that first.
struct Difference {
    std::shared_ptr<PHFetchResultBase> after;
    QList<qsizetype> removed, inserted, changed;
    bool moves = false;
};

// The result with the touched assets taken out and those the fetch answers now put back where
// its order places them; the difference as a rerun would find it. False when there is none.
// The kept records are shared with the old result, in runs.
bool patch(const std::shared_ptr<PHFetchResultBase>& result, Plan plan, const QHash<QString, unsigned>& touchedByChange,
           Difference* out)
{
    const PHRecordList& before = *result->records();
    const size_t count = before.size();
    const PHFetchQuery& query = *result->fetchQuery();
    PHAssetOrder order;
    if (!PHAssetOrder::fromSortDescriptors(query.options->sortDescriptors(), &order, nullptr))
        return false;
    // Finds the first old position whose record does not sort before `value`, or `count` when all
    // of them do. The search holds only while the old records are in the order that `order`
    // describes.
    const auto lowerBound = [&](const PHAssetRecord& value) {
        size_t low = 0, high = count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (order.less(before[middle], value))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };

    // Each member's place among the old records. A member whose sort keys did not change is
    // found at its own place; the others were looked for in one pass over the old records.
    std::vector<PHAssetRecord>& members = plan.members;
    // Sorted members get places that never decrease, so copyUntil below only has to move forward.
    std::sort(members.begin(), members.end(), [&](const PHAssetRecord& a, const PHAssetRecord& b) { return order.less(a, b); });
    std::vector<size_t> places(members.size());
    QHash<qint64, qsizetype> oldPositionOfRow;
    for (size_t m = 0; m < members.size(); ++m) {
        places[m] = lowerBound(members[m]);
        if (places[m] < count && before[places[m]].rowID == members[m].rowID && !plan.rowless.contains(members[m].uuid))
            oldPositionOfRow.insert(members[m].rowID, qsizetype(places[m]));
    }
    QList<qsizetype> oldTouched;
    for (const qsizetype position : std::as_const(oldPositionOfRow))
        oldTouched << position;
    // These rows belong to assets whose sort keys changed, that no longer match, or that were
    // never in the result. Only a scan of the old records can tell which.
    QList<qint64> unplaced;
    for (qint64 row : std::as_const(plan.touchedRows))
        if (!oldPositionOfRow.contains(row))
            unplaced << row;
    // An asset whose row is gone is known by its UUID; its row id may have been given again.
    if (!unplaced.isEmpty() || !plan.rowless.isEmpty()) {
        // With nothing unplaced, the range 0 to -1 is empty and the scan looks for rowless assets
        // alone. Otherwise it spares rows outside the range the binary search.
        const qint64 lowest = unplaced.isEmpty() ? 0 : unplaced.first();
        const qint64 highest = unplaced.isEmpty() ? -1 : unplaced.last();
        before.forEach([&](const PHAssetRecord& r, size_t i) {
            if (!plan.rowless.isEmpty() && plan.rowless.contains(r.uuid)) {
                // Only the position is noted. Leaving the row out of oldPositionOfRow is what
                // makes the loop below count this record as removed.
                oldTouched << qsizetype(i);
            } else if (r.rowID >= lowest && r.rowID <= highest
                       && std::binary_search(unplaced.cbegin(), unplaced.cend(), r.rowID)) {
                oldTouched << qsizetype(i);
                oldPositionOfRow.insert(r.rowID, qsizetype(i));
            }
        });
    }
    // The positions were gathered from a hash and a scan, in no fixed order. copyUntil consumes
    // them one after another, and the removed positions must come out ascending.
    std::sort(oldTouched.begin(), oldTouched.end());
    // Touched assets that were not in the result and do not match now leave it as it was.
    if (oldTouched.isEmpty() && members.empty())
        return false;

    QSet<qint64> memberRows;
    for (const PHAssetRecord& m : members)
        memberRows.insert(m.rowID);
    for (qsizetype i : std::as_const(oldTouched)) {
        const qint64 row = before[size_t(i)].rowID;
        // A touched record stays only if its row maps back to this very position and the fetch
        // still answers that row.
        if (oldPositionOfRow.value(row, -1) != i || !memberRows.contains(row))
            out->removed << i;
    }

    PHRecordList::Builder records;
    qsizetype size = 0;
    qsizetype lastOld = -1; // old position of the last object that stayed, in the new order
    qsizetype nextTouched = 0;
    size_t copied = 0;
    // The untouched records before `end`, in runs between the touched ones.
    const auto copyUntil = [&](size_t end) {
        // `copied` is the next old position to deal with and passes over touched records too, so
        // each old record is either copied once or skipped once.
        while (copied < end) {
            size_t stop = end;
            if (nextTouched < oldTouched.size() && size_t(oldTouched[nextTouched]) < end)
                stop = size_t(oldTouched[nextTouched]);
            if (stop > copied) {
                // A run that starts before the last old position placed means a later object has
                // overtaken it.
                out->moves = out->moves || qsizetype(copied) < lastOld;
                records.appendRange(before, copied, stop);
                size += qsizetype(stop - copied);
                lastOld = qsizetype(stop) - 1;
            }
            copied = stop;
            if (copied < end) { // a touched record: skipped
                ++copied;
                ++nextTouched;
            }
        }
    };
    // Merges the members into the old order. Say A B C D E were fetched and C now sorts first: its
    // place is 0 and its old position 2, so C is appended and lastOld becomes 2. copyUntil(5) then
    // finds 0 < 2, sets moves, appends A B, skips the old C and appends D E, giving C A B D E.
    for (size_t m = 0; m < members.size(); ++m) {
        copyUntil(places[m]);
        const auto old = oldPositionOfRow.constFind(members[m].rowID);
        if (old == oldPositionOfRow.constEnd()) {
            out->inserted << size;
        } else {
            out->moves = out->moves || old.value() < lastOld;
            lastOld = old.value();
            const bool touched = touchedByChange.value(members[m].uuid) & (PHChange::Updated | PHChange::ContentChanged);
            // The flags cover only the given change. Comparing sequences also finds updates from
            // other commits, and it is all that resultUpToDate has, since it passes no flags.
            if (touched || members[m].changeSequence != before[size_t(old.value())].changeSequence)
                out->changed << size;
        }
        // The member is moved from only after the last reads of its UUID, row and sequence.
        records.append(std::move(members[m]));
        ++size;
    }
    copyUntil(count);

    if (out->removed.isEmpty() && out->inserted.isEmpty() && out->changed.isEmpty() && !out->moves)
        return false;
    out->after = std::make_shared<PHFetchResultBase>(records.finish(), result->fetchQuery());
    // Stamped with the sequence seen by planFor, so the next update starts from there and does not
    // miss a commit made since.
    out->after->setFetchSequence(plan.sequence);
    return true;
}

} // namespace

// Fills `details` only when it returns true; false means there is no difference to report or the
// result has no fetch.
bool PHChange::computeFetchResultDetails(const std::shared_ptr<PHFetchResultBase>& result,
                                         PHFetchResultChangeDetailsBase* details, ResultMaker make) const
{
    const std::shared_ptr<const PHFetchQuery>& query = result->fetchQuery();
    if (!query)
        return false;
    Plan plan;
    // For a change that touches everything, m_touched is no full list of what to patch, so the
    // plan keeps its default and the fetch runs again.
    if (!m_everything)
        plan = planFor(*result, *query, m_from, m_to, m_touched);
    if (plan.kind == Plan::Unchanged)
        return false;
    if (plan.kind == Plan::Patch) {
        Difference difference;
        if (!patch(result, std::move(plan), m_touched, &difference))
            return false;
        details->m_before = result;
        // `make` wraps the untyped result as PHFetchResult<T>. The typed details class casts it
        // back statically, so the wrapping must not be left out.
        details->m_after = make(result, difference.after);
        details->m_removed = difference.removed;
        details->m_inserted = difference.inserted;
        details->m_changed = difference.changed;
        details->m_hasMoves = difference.moves;
        return true;
    }

    const std::shared_ptr<PHFetchResultBase> after = rerun(query);

    const qsizetype oldCount = result->count(), newCount = after->count();
    // Objects are matched by local identifier, because positions in the two results are not
    // comparable by themselves.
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
    // One step down in the old positions proves a move. With A B C D before and C A D E after,
    // removed is [1], inserted is [3] and the kept positions are 2, 0, 3; 0 after 2 sets moves.
    // Removals and insertions alone leave the list ascending.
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

std::shared_ptr<PHFetchResultBase> PHChange::resultUpToDate(const std::shared_ptr<PHFetchResultBase>& result)
{
    const std::shared_ptr<const PHFetchQuery> query = result ? result->fetchQuery() : nullptr;
    if (!query)
        return nullptr;
    const qint64 fetched = result->fetchSequence();
    Plan plan = planFor(*result, *query, fetched, fetched, {});
    const qint64 now = plan.sequence;
    if (plan.kind == Plan::Rerun)
        return rerun(query);
    if (plan.kind == Plan::Patch) {
        Difference difference;
        // When patching finds no difference, control falls through and the old result is kept or
        // restamped below.
        if (patch(result, std::move(plan), {}, &difference))
            return difference.after;
    }
    if (now == fetched)
        return result;
    // A new result object carries the later sequence, so the one passed in keeps the sequence it
    // was fetched at.
    auto same = std::make_shared<PHFetchResultBase>(result);
    same->setFetchSequence(now);
    return same;
}

bool PHChange::computeObjectDetails(const PHObjectPtr& object, PHObjectChangeDetailsBase* details) const
{
    const QString identifier = object->localIdentifier();
    const QString uuid = uuidPart(identifier);
    const bool asset = identifier.endsWith(PHLocalIdentifier::assetSuffix);
    if (uuid.isEmpty())
        return false;
    unsigned touch = m_touched.value(uuid);
    // As a result's details reach up to the library as it is now, so do an object's: an observer
    // that hears of this change after a later one committed learns of both here, since the later
    // change finds the results already up to date and tells of nothing.
    if (touch == 0 && !(m_everything && asset) && (touch = touchAfter(m_to, uuid, asset)) == 0)
        return false;

    // The object is fetched afresh by its identifier, whose suffix decides the entity to ask for.
    // An unknown suffix ends in false.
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
    // Without this, an asset that has just been hidden would not be found and would be reported as
    // deleted.
    fetchOptions->setIncludeHiddenAssets(true);
    query.options = fetchOptions;
    const QList<PHObjectPtr> found = PHPhotoLibrary::sharedPhotoLibrary()->fetchObjects(query);

    details->m_before = object;
    // value(0) gives a null pointer for an empty list, and that null is what marks the object as
    // deleted.
    details->m_after = found.value(0);
    details->m_deleted = !details->m_after;
    // touch may have come from touchAfter, so an edit committed after this change counts as well.
    details->m_contentChanged = asset && (touch & ContentChanged);
    return true;
}
