/*
 * Turns asset fetch requests into results and answers asset properties by name. The public fetch
 * functions describe the request in a PHFetchQuery and hand it to runAssetFetch(), which prefers
 * an answer remembered by the library and otherwise reads the records. Long identifier lists are
 * picked out of a remembered list of the library, while transient collections are filtered and
 * sorted in memory through valueForKey(). Answers carry the fetch sequence they were read at, and
 * one with a negative sequence is not remembered.
 */
#include "platform/photos/PHAsset.h"

#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetOrder.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>

namespace {

// The query outlives the call inside its result, so it gets its own copy of the options. Null
// becomes the defaults, which lets the code below dereference query options without a check.
std::shared_ptr<const PHFetchOptions> copyOptions(const PHFetchOptions* options)
{
    return options ? std::make_shared<PHFetchOptions>(*options) : std::make_shared<PHFetchOptions>();
}

// What makes one plain fetch of a container the same as another; "" for fetches not kept.
QString rememberedKey(const PHFetchQuery& query)
{
    const PHFetchOptions& o = *query.options;
    // The key records neither predicate nor limit, so two fetches differing only in those would
    // otherwise share one answer.
    if ((query.scope != PHFetchQuery::All && query.scope != PHFetchQuery::InCollection) || !o.predicate().isNull()
        || o.fetchLimit() > 0)
        return {};
    // Any option that changes the records or their order has to be part of this key, or one fetch
    // would receive another's answer. Sort keys are added in sequence with their direction:
    // creationDate descending adds "creationDate-|".
    QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|")
                      .arg(int(query.scope))
                      .arg(query.containerUUID)
                      .arg(query.mediaType)
                      .arg(int(o.includeHiddenAssets()))
                      .arg(int(o.includeAllBurstAssets()))
                      .arg(o.includeAssetSourceTypes());
    for (const NSSortDescriptor& d : o.sortDescriptors())
        key += d.key + (d.ascending ? QStringLiteral("+|") : QStringLiteral("-|"));
    return key;
}

// A library-wide fetch is asked for again and again (each view, each change): the last answer
// is brought up to date from the rows changed since instead of read whole. nullptr for a fetch
// that is not kept or a library that cannot be read.
std::shared_ptr<PHFetchResultBase> rememberedAnswer(const std::shared_ptr<PHFetchQuery>& query)
{
    const auto library = PHPhotoLibrary::sharedPhotoLibrary();
    const QString key = rememberedKey(*query);
    if (key.isEmpty())
        return nullptr;
    // When the remembered answer cannot be brought up to date, or comes back with a negative
    // sequence, control falls through to a full read that replaces it.
    if (const auto remembered = library->rememberedFetch(key)) {
        if (const auto current = PHChange::resultUpToDate(remembered); current && current->fetchSequence() >= 0) {
            // The same object coming back means nothing needs storing again.
            if (current != remembered)
                library->rememberFetch(key, current);
            return current;
        }
    }
    // Starts negative so that a read that does not set it counts as failed, and its records are
    // not kept.
    qint64 sequence = -1;
    auto records = library->fetchAssetRecords(*query, nullptr, &sequence);
    if (sequence < 0)
        return nullptr;
    auto answer = std::make_shared<PHFetchResultBase>(std::move(records), query);
    answer->setFetchSequence(sequence);
    library->rememberFetch(key, answer);
    return answer;
}

// Many assets asked for by identifier (a filter's matches) are taken from the library-wide
// answer, which knows each asset's place, rather than sought in the database one by one.
constexpr qsizetype kIdentifiersWorthTheWholeLibrary = 256;

PHFetchResultPtr<PHAsset> fetchManyByIdentifier(const std::shared_ptr<PHFetchQuery>& query)
{
    const PHFetchOptions& o = *query->options;
    // The list taken from below is read without predicate, limit, source types or media type, so a
    // query using any of these goes to the library instead. So does a short one: 255 identifiers
    // are too few, 256 are enough.
    if (query->identifiers.size() < kIdentifiersWorthTheWholeLibrary || !o.predicate().isNull() || o.fetchLimit() > 0
        || o.includeAssetSourceTypes() != 0 || query->mediaType != 0)
        return nullptr;
    PHAssetOrder order;
    // Sort descriptors that PHAssetOrder does not accept are left to the ordinary fetch, as null
    // tells runAssetFetch().
    if (!PHAssetOrder::fromSortDescriptors(o.sortDescriptors(), &order, nullptr))
        return nullptr;
    // Asked for by name, hidden assets and burst members are answered too.
    auto wholeQuery = std::make_shared<PHFetchQuery>();
    auto wholeOptions = std::make_shared<PHFetchOptions>();
    wholeOptions->setIncludeHiddenAssets(true);
    wholeOptions->setIncludeAllBurstAssets(true);
    wholeQuery->options = wholeOptions;
    const auto whole = rememberedAnswer(wholeQuery);
    if (!whole || !whole->records())
        return nullptr;
    const PHRecordList& all = *whole->records();
    // The records are copied into a new vector because their container position is rewritten
    // below, and the remembered list must keep its own.
    auto records = std::make_shared<std::vector<PHAssetRecord>>();
    records->reserve(size_t(query->identifiers.size()));
    QSet<QString> seen;
    qint64 place = 0; // the place in the list of distinct asset identifiers, as the database counts
    for (const QString& identifier : std::as_const(query->identifiers)) {
        // An identifier without an asset UUID, or one already seen, is skipped before it takes a
        // place.
        if (PHLocalIdentifier::uuidOf(identifier, PHLocalIdentifier::assetSuffix).isEmpty() || seen.contains(identifier))
            continue;
        seen.insert(identifier);
        const qsizetype at = whole->indexOfLocalIdentifier(identifier);
        if (at != NSNotFound) {
            records->push_back(all[size_t(at)]);
            records->back().containerPosition = place;
        }
        // An asset that is not found still uses up its place: for A, an unknown B and C, A gets 0
        // and C gets 2.
        ++place;
    }
    // The records were gathered in the order asked for, which already is the container order.
    if (!order.isContainerOrder())
        order.sort(records.get());
    auto result = std::make_shared<PHFetchResult<PHAsset>>(PHAssetRecordsPtr(std::move(records)), query);
    // The records are as old as the list they came from, so the result takes over that list's
    // sequence.
    result->setFetchSequence(whole->fetchSequence());
    return result;
}

// Tries the remembered answers first and reads directly when they give null. An identifier query
// that fetchManyByIdentifier() declines goes straight to the direct read, since rememberedKey()
// keeps no such scope.
PHFetchResultPtr<PHAsset> runAssetFetch(std::shared_ptr<PHFetchQuery> query)
{
    if (query->scope == PHFetchQuery::LocalIdentifiers) {
        if (auto result = fetchManyByIdentifier(query))
            return result;
    } else if (const auto answer = rememberedAnswer(query)) {
        // The remembered answer is untyped; this wraps it as a result of assets.
        return std::make_shared<PHFetchResult<PHAsset>>(answer);
    }
    qint64 sequence = -1;
    // The query must be read here, before the next statement moves it into the result.
    auto records = PHPhotoLibrary::sharedPhotoLibrary()->fetchAssetRecords(*query, nullptr, &sequence);
    auto result = std::make_shared<PHFetchResult<PHAsset>>(std::move(records), std::move(query));
    result->setFetchSequence(sequence);
    return result;
}

// Missing values come before present ones and equal each other, so an ascending sort puts them
// first and a descending sort last.
int compareForSort(const QVariant& a, const QVariant& b)
{
    const bool na = !a.isValid() || a.isNull(), nb = !b.isValid() || b.isNull();
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    // Only the type of the first value is looked at. That suffices because both values come from
    // valueForKey() with the same key, which gives one type per key.
    if (a.metaType().id() == QMetaType::QDateTime) {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.metaType().id() == QMetaType::QString)
        return QString::compare(a.toString(), b.toString());
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A transient collection is filtered and sorted in memory, with the same rules as the library.
PHFetchResultPtr<PHAsset> fetchTransient(const PHAssetCollection& collection, const PHFetchOptions* options)
{
    // A named local, because the reference below may refer to it for the rest of the function.
    const PHFetchOptions defaults;
    const PHFetchOptions& o = options ? *options : defaults;
    QList<PHAssetPtr> assets;
    for (const PHAssetPtr& asset : *collection.transientAssets()) {
        if (!asset)
            continue;
        // Without a predicate in the options, evaluate() is true and each non-null asset is kept.
        if (!o.predicate().evaluate([&](const QString& key) { return asset->valueForKey(key); }))
            continue;
        assets.append(asset);
    }
    if (!o.sortDescriptors().isEmpty()) {
        const auto descriptors = o.sortDescriptors();
        // The first descriptor that tells two assets apart decides. If none does, the stable sort
        // leaves them in the collection's order; a key unknown to valueForKey() is such a tie.
        std::stable_sort(assets.begin(), assets.end(), [&](const PHAssetPtr& x, const PHAssetPtr& y) {
            for (const NSSortDescriptor& d : descriptors) {
                const int c = compareForSort(x->valueForKey(d.key), y->valueForKey(d.key));
                if (c != 0)
                    return d.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // The limit is applied after sorting, so a limit of 3 on ten assets gives the first three in
    // sorted order. Zero means no limit.
    if (o.fetchLimit() > 0 && assets.size() > o.fetchLimit())
        assets.resize(o.fetchLimit());
    return std::make_shared<PHFetchResult<PHAsset>>(assets);
}

} // namespace

// The base class is initialised before the member, so the UUID is read before the record is moved
// away.
PHAsset::PHAsset(PHAssetRecord record) : PHObject(record.uuid + PHLocalIdentifier::assetSuffix), m_record(std::move(record))
{
}

PHAsset::~PHAsset() = default;

QString PHAsset::localIdentifier() const
{
    return PHObject::localIdentifier();
}

bool PHAsset::canPerformEditOperation(PHAssetEditOperation operation) const
{
    switch (operation) {
    case PHAssetEditOperationDelete:
    case PHAssetEditOperationProperties:
        return true;
    // Only images and videos have content that can be edited; deleting and changing properties are
    // allowed for each media type.
    case PHAssetEditOperationContent:
        return mediaType() == PHAssetMediaTypeImage || mediaType() == PHAssetMediaTypeVideo;
    }
    return false;
}

// Supplies the values for in-memory predicates and sorting, so the type returned for a key decides
// how it compares. An unknown key gives an invalid variant, the same as a missing value.
QVariant PHAsset::valueForKey(const QString& key) const
{
    // Sort descriptors pass their keys here unchanged, so the prefix has to be removed here as
    // well as in NSPredicate.
    const QString k = key.startsWith(QLatin1String("self.")) ? key.mid(5) : key;
    if (k == QLatin1String("localIdentifier"))
        return localIdentifier();
    if (k == QLatin1String("mediaType"))
        return int(mediaType());
    if (k == QLatin1String("mediaSubtypes"))
        return mediaSubtypes();
    if (k == QLatin1String("sourceType"))
        return sourceType();
    if (k == QLatin1String("pixelWidth"))
        return quint64(pixelWidth());
    if (k == QLatin1String("pixelHeight"))
        return quint64(pixelHeight());
    if (k == QLatin1String("creationDate")) {
        // An invalid date is answered as an invalid variant, so that comparisons and sorting treat
        // it as missing rather than as an instant.
        const QDateTime d = creationDate();
        return d.isValid() ? QVariant(d) : QVariant();
    }
    if (k == QLatin1String("modificationDate")) {
        const QDateTime d = modificationDate();
        return d.isValid() ? QVariant(d) : QVariant();
    }
    if (k == QLatin1String("duration"))
        return duration();
    if (k == QLatin1String("favorite") || k == QLatin1String("isFavorite"))
        return isFavorite();
    if (k == QLatin1String("hidden") || k == QLatin1String("isHidden"))
        return isHidden();
    if (k == QLatin1String("burstIdentifier")) {
        // An empty identifier means no burst and is answered as missing, so it does not take part
        // in comparisons as an empty string.
        const QString b = burstIdentifier();
        return b.isEmpty() ? QVariant() : QVariant(b);
    }
    if (k == QLatin1String("representsBurst"))
        return representsBurst();
    return {};
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                   const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Assets;
    query->scope = PHFetchQuery::LocalIdentifiers;
    query->identifiers = identifiers;
    query->options = copyOptions(options);
    return runAssetFetch(std::move(query));
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                const PHFetchOptions* options)
{
    if (!collection)
        return std::make_shared<PHFetchResult<PHAsset>>();
    // A transient collection holds its assets itself, so no query is built and the library is not
    // asked.
    if (collection->isTransient())
        return fetchTransient(*collection, options);
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Assets;
    query->scope = PHFetchQuery::InCollection;
    query->containerUUID = PHLocalIdentifier::uuidOf(collection->localIdentifier(), PHLocalIdentifier::assetCollectionSuffix);
    query->options = copyOptions(options);
    // Without a container UUID there is nothing to look up; the empty result still carries its
    // query.
    if (query->containerUUID.isEmpty())
        return std::make_shared<PHFetchResult<PHAsset>>(QList<PHObjectPtr>(), std::move(query));
    return runAssetFetch(std::move(query));
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsWithOptions(const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Assets;
    query->scope = PHFetchQuery::All;
    query->options = copyOptions(options);
    return runAssetFetch(std::move(query));
}

PHFetchResultPtr<PHAsset> PHAsset::fetchAssetsWithMediaType(PHAssetMediaType mediaType, const PHFetchOptions* options)
{
    auto query = std::make_shared<PHFetchQuery>();
    query->entity = PHFetchQuery::Assets;
    query->scope = PHFetchQuery::All;
    // The media type also enters the remembered key, so fetches for images and for videos keep
    // separate answers.
    query->mediaType = mediaType;
    query->options = copyOptions(options);
    return runAssetFetch(std::move(query));
}
