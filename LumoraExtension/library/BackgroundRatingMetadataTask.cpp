/*
 * Applies one rating number to the batches that the base task's loop delivers, adding or removing
 * it according to the index type. Both constructors leave the input and the counters to the base
 * and keep just the rating, which does not change while the queue works.
 */
#include "LumoraExtension/library/BackgroundRatingMetadataTask.h"

#include "LumoraExtension/library/PHMetadataDBManager.h"

BackgroundRatingMetadataTask::BackgroundRatingMetadataTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                                                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                                           const std::shared_ptr<PHMetadataDBManager>& metadataManager,
                                                           int indexType, qint64 ratingNumber)
    : BackgroundMetadataTask(name, fetchResult, indexer, metadataManager, indexType), m_ratingNumber(ratingNumber)
{
}

BackgroundRatingMetadataTask::BackgroundRatingMetadataTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                                                           const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                                           const std::shared_ptr<PHMetadataDBManager>& metadataManager,
                                                           int indexType, qint64 ratingNumber)
    : BackgroundMetadataTask(name, assets, indexer, metadataManager, indexType), m_ratingNumber(ratingNumber)
{
}

QString BackgroundRatingMetadataTask::description() const
{
    return QStringLiteral("%1, rating = %2").arg(BackgroundMetadataTask::description()).arg(m_ratingNumber);
}

void BackgroundRatingMetadataTask::processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets)
{
    // Locked once for the whole batch, so the manager cannot vanish between two assets. If it is
    // already gone the batch is skipped, yet the base loop goes on counting down and completes as
    // usual.
    const auto store = metadataManager();
    if (!store)
        return;
    // With rating 3, index type 1 calls setAssetRating(asset, 3, true) and index type 0 calls it
    // with false.
    for (const auto& asset : assets)
        store->setAssetRating(asset, m_ratingNumber, indexType() != 0);
}
