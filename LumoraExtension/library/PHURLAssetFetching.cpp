// PHURLAsset: sorting, fetching by path and the content-editing input of a file.
#include "LumoraExtension/library/PHURLAsset.h"

#include "LumoraExtension/library/FinderOrder.h"
#include "LumoraExtension/library/OVFetchOptionsExtensions.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/photos/PHContentEditingInput.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text comes back. A
// path that ends in a slash gives an empty name.
QString lastPathComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The paths less the folder they all start with: a shared prefix up to a "/" cannot change
// how they collate, and shorter texts make cheaper keys.
QStringList withoutCommonFolder(const QStringList& paths)
{
    // Fewer than two paths share nothing, and first() below needs a list that is not empty.
    if (paths.size() < 2)
        return paths;
    // The length of the shared prefix, slash included. It starts as the whole folder of the first
    // path and can only shrink as the other paths are compared with it.
    qsizetype common = paths.first().lastIndexOf(QLatin1Char('/')) + 1;
    for (const QString& path : paths) {
        qsizetype i = 0;
        while (i < common && i < path.size() && path.at(i) == paths.first().at(i))
            ++i;
        // Stopping here also keeps i - 1 from becoming -1, which lastIndexOf would take as "search
        // from the last character". An empty path, as a null asset gives, ends up here too.
        if (i == 0)
            return paths;
        // Cuts the match back to a whole folder. For "/p/ab/1.jpg" and "/p/ac/2.jpg" common starts
        // at 6, the match stops at i = 4, the last slash before that is at 2, so common becomes 3
        // and "ab/1.jpg" and "ac/2.jpg" remain.
        common = paths.first().lastIndexOf(QLatin1Char('/'), i - 1) + 1;
        if (common == 0)
            return paths;
    }
    QStringList stripped;
    stripped.reserve(paths.size());
    for (const QString& path : paths)
        stripped.append(path.mid(common));
    return stripped;
}

// The positions 0 to count - 1, for sorts that move indexes and leave the items where they are.
std::vector<qsizetype> identityOrder(qsizetype count)
{
    std::vector<qsizetype> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), qsizetype(0));
    return order;
}

} // namespace

// Returns the kept key only when it was made for localeName. Otherwise the key is made with the
// lock released, so other threads are not held up by collation; two threads may both make it, and
// the last one stored stays. It is stored with the locale that sortKey reports, not the one asked
// for, so key and locale belong together.
QByteArray PHURLAsset::nameSortKey(const QString& localeName) const
{
    {
        std::lock_guard lock(m_lock);
        if (m_nameSortKey && m_nameSortKeyLocale == localeName)
            return *m_nameSortKey;
    }
    QString madeFor;
    QByteArray key = FinderOrder::sortKey(lastPathComponent(m_privateLocalIdentifier), &madeFor);
    std::lock_guard lock(m_lock);
    m_nameSortKey = key;
    m_nameSortKeyLocale = madeFor;
    return key;
}

// Tag 0 sorts by file name, tag 1 by date with the newest first, and any other tag by date with
// the oldest first. Positions are sorted and the list is built from them at the end, so null
// assets and duplicates are kept and the count stays the same.
QList<PHAssetPtr> PHURLAsset::sortArray(const QList<PHAssetPtr>& assets, int sortOrderTag)
{
    const qsizetype count = assets.size();
    QStringList paths;
    paths.reserve(count);
    for (const auto& asset : assets)
        paths.append(asset ? asset->localIdentifier() : QString());

    std::vector<qsizetype> order;
    if (sortOrderTag == 0) {
        // Keys kept by the assets: a folder sorted again (another order and back, a refetch)
        // makes none. Equal keys fall back to the exact names, then the paths.
        QString locale;
        // The key of the empty text is dropped. The call is made for the locale name, which
        // nameSortKey compares with that of its kept key.
        FinderOrder::sortKey(QString(), &locale);
        std::vector<QByteArray> keys;
        std::vector<QStringView> names;
        keys.reserve(std::size_t(count));
        names.reserve(std::size_t(count));
        for (qsizetype i = 0; i < count; ++i) {
            const QString& path = paths.at(i);
            // These are views into the strings held by paths, so paths must not change until the
            // sort is done.
            names.push_back(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1));
            // The cast gives null for a null asset and for one of another class; their keys are
            // made anew on each sort.
            const auto* file = dynamic_cast<const PHURLAsset*>(assets.at(i).get());
            keys.push_back(file ? file->nameSortKey(locale) : FinderOrder::sortKey(names.back().toString()));
        }
        order = FinderOrder::sortedPositions(keys, [&](qsizetype a, qsizetype b) {
            const int c = names[std::size_t(a)].compare(names[std::size_t(b)], Qt::CaseSensitive);
            return c != 0 ? c < 0 : paths.at(a) < paths.at(b);
        });
    } else {
        order = identityOrder(count);
        // Read every date once. Undated assets go after all dated ones in both directions:
        // treating them as equal to everything would not be an ordering at all.
        std::vector<std::optional<qint64>> dates;
        dates.reserve(std::size_t(count));
        for (const auto& asset : assets) {
            const QDateTime date = asset ? asset->creationDate() : QDateTime();
            dates.push_back(date.isValid() ? std::optional<qint64>(date.toMSecsSinceEpoch()) : std::nullopt);
        }
        const bool newestFirst = sortOrderTag == 1;
        // With dates 5, none and 9 at positions 0, 1 and 2, tag 1 gives the order 2, 0, 1 and any
        // other date tag gives 0, 2, 1.
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const auto& da = dates[std::size_t(a)];
            const auto& db = dates[std::size_t(b)];
            if (da.has_value() != db.has_value())
                return da.has_value();
            if (da && *da != *db)
                return newestFirst ? *da > *db : *da < *db;
            // std::sort is not stable, so the input position settles a tie and the outcome does
            // not depend on the algorithm.
            return a < b;
        });
        // Only assets of one date (or none) need the name comparison: collation keys are
        // made for the paths of those runs alone, with one collator.
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        QStringList runPaths;
        // Maps an asset's position to its place in runPaths, which is the index byPath knows it
        // by. If the order is 2, 0, 1 and assets 0 and 1 share a date, the run is [1, 3) and keyOf
        // becomes 0, 1, -1. The -1 of an asset alone on its date is not looked up, as only members
        // of a run are compared.
        std::vector<qsizetype> keyOf(static_cast<std::size_t>(count), -1);
        for (std::size_t begin = 0; begin < order.size();) {
            std::size_t end = begin + 1;
            // Two empty optionals compare equal, so the undated assets at the end form one run and
            // get sorted by path as well.
            while (end < order.size() && dates[std::size_t(order[end])] == dates[std::size_t(order[begin])])
                ++end;
            if (end - begin > 1) {
                runs.emplace_back(begin, end);
                for (std::size_t i = begin; i < end; ++i) {
                    keyOf[std::size_t(order[i])] = runPaths.size();
                    runPaths.append(paths.at(order[i]));
                }
            }
            begin = end;
        }
        if (!runs.empty()) {
            const FinderOrder byPath(withoutCommonFolder(runPaths));
            for (const auto& [begin, end] : runs)
                std::sort(order.begin() + qsizetype(begin), order.begin() + qsizetype(end), [&](qsizetype a, qsizetype b) {
                    return byPath.compare(keyOf[std::size_t(a)], keyOf[std::size_t(b)]) < 0;
                });
        }
    }

    QList<PHAssetPtr> sorted;
    sorted.reserve(count);
    for (qsizetype i : order)
        sorted.append(assets.at(i));
    return sorted;
}

// Compares whole paths, not just file names. byPath knows the paths by their index, so positions
// are sorted and then turned back into paths; equal paths are all kept.
QStringList PHURLAsset::sortPathArrayLikeFinder(const QStringList& paths)
{
    const FinderOrder byPath(paths);
    std::vector<qsizetype> order = identityOrder(paths.size());
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return byPath.compare(a, b) < 0; });
    QStringList sorted;
    sorted.reserve(paths.size());
    for (qsizetype i : order)
        sorted.append(paths.at(i));
    return sorted;
}

// Takes each identifier as a local file path and makes one asset for it, repeated ones included.
// The result follows the sort order in the options, not the order of the identifiers.
std::shared_ptr<PHURLFetchResult> PHURLAsset::fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                               const PHFetchOptions* options)
{
    QList<PHAssetPtr> assets;
    assets.reserve(identifiers.size());
    for (const QString& identifier : identifiers) {
        auto asset = assetWithURL(QUrl::fromLocalFile(identifier));
        // Tags are set only when the file has some; otherwise the asset keeps what assetWithURL
        // gave it.
        const QStringList tags = tagNamesForPath(identifier);
        if (!tags.isEmpty())
            asset->setTags(tags);
        assets.append(std::move(asset));
    }
    return std::make_shared<PHURLFetchResult>(sortArray(assets, OVFetchOptionsExtensions::sortOrderTag(options)));
}

// Calls the handler on the calling thread before returning, with an empty info map. The return
// value is 0 for every request, so it cannot tell requests apart.
std::int32_t PHURLAsset::requestContentEditingInputWithOptions(
    const PHContentEditingInputRequestOptions*,
    std::function<void(const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& info)> completionHandler) const
{
    // The document manager wants a shared asset; one made on the stack gets a twin of its URL.
    auto self = std::const_pointer_cast<PHURLAsset>(std::static_pointer_cast<const PHURLAsset>(weak_from_this().lock()));
    if (!self)
        self = assetWithURL(m_url);
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(self, true, true);
    // Without a document the input is still made, from empty adjustment data, so the handler gets
    // called in that case too.
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    const auto input = EditDocument::contentEditingInputForAdjustmentData(data, m_url);
    if (completionHandler)
        completionHandler(input, QVariantMap());
    return 0;
}
