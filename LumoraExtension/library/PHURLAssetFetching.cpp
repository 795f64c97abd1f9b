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

QString lastPathComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::vector<qsizetype> identityOrder(qsizetype count)
{
    std::vector<qsizetype> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), qsizetype(0));
    return order;
}

} // namespace

QList<PHAssetPtr> PHURLAsset::sortArray(const QList<PHAssetPtr>& assets, int sortOrderTag)
{
    const qsizetype count = assets.size();
    QStringList paths;
    paths.reserve(count);
    for (const auto& asset : assets)
        paths.append(asset ? asset->localIdentifier() : QString());

    std::vector<qsizetype> order = identityOrder(count);
    if (sortOrderTag == 0) {
        QStringList names;
        names.reserve(count);
        for (const QString& path : paths)
            names.append(lastPathComponent(path));
        const FinderOrder byName(names);
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const int c = byName.compare(a, b);
            return c != 0 ? c < 0 : paths.at(a) < paths.at(b);
        });
    } else {
        // Read every date once. Undated assets go after all dated ones in both directions:
        // treating them as equal to everything would not be an ordering at all.
        std::vector<std::optional<qint64>> dates;
        dates.reserve(std::size_t(count));
        for (const auto& asset : assets) {
            const QDateTime date = asset ? asset->creationDate() : QDateTime();
            dates.push_back(date.isValid() ? std::optional<qint64>(date.toMSecsSinceEpoch()) : std::nullopt);
        }
        const FinderOrder byPath(paths);
        const bool newestFirst = sortOrderTag == 1;
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            const auto& da = dates[std::size_t(a)];
            const auto& db = dates[std::size_t(b)];
            if (da && db && *da != *db)
                return newestFirst ? *da > *db : *da < *db;
            if (da.has_value() != db.has_value())
                return da.has_value();
            return byPath.compare(a, b) < 0;
        });
    }

    QList<PHAssetPtr> sorted;
    sorted.reserve(count);
    for (qsizetype i : order)
        sorted.append(assets.at(i));
    return sorted;
}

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

std::shared_ptr<PHURLFetchResult> PHURLAsset::fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                               const PHFetchOptions* options)
{
    QList<PHAssetPtr> assets;
    assets.reserve(identifiers.size());
    for (const QString& identifier : identifiers) {
        auto asset = assetWithURL(QUrl::fromLocalFile(identifier));
        const QStringList tags = tagNamesForPath(identifier);
        if (!tags.isEmpty())
            asset->setTags(tags);
        assets.append(std::move(asset));
    }
    return std::make_shared<PHURLFetchResult>(sortArray(assets, OVFetchOptionsExtensions::sortOrderTag(options)));
}

std::int32_t PHURLAsset::requestContentEditingInputWithOptions(
    const PHContentEditingInputRequestOptions*,
    std::function<void(const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& info)> completionHandler) const
{
    // The document manager wants a shared asset; one made on the stack gets a twin of its URL.
    auto self = std::const_pointer_cast<PHURLAsset>(std::static_pointer_cast<const PHURLAsset>(weak_from_this().lock()));
    if (!self)
        self = assetWithURL(m_url);
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(self, true, true);
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    const auto input = EditDocument::contentEditingInputForAdjustmentData(data, m_url);
    if (completionHandler)
        completionHandler(input, QVariantMap());
    return 0;
}
