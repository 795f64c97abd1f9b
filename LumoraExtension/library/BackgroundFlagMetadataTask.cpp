/*
 * Writes the same flag value for each asset of a batch, and does nothing when the metadata store
 * is gone.
 */
#include "LumoraExtension/library/BackgroundFlagMetadataTask.h"

#include "LumoraExtension/library/PHMetadataDBManager.h"

void BackgroundFlagMetadataTask::processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets)
{
    const auto store = metadataManager();
    if (!store)
        return;
    for (const auto& asset : assets)
        store->setAssetIsFlagged(asset, indexType() != 0);
}
