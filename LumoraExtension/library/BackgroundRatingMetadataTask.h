#pragma once

#include "LumoraExtension/library/BackgroundMetadataTask.h"

/// Puts the batch's assets in the set of one rating, or takes them out for index type 0; the
/// other ratings' sets stay as they are.
class BackgroundRatingMetadataTask : public BackgroundMetadataTask {
    LM_OBJECT(BackgroundRatingMetadataTask)
public:
    BackgroundRatingMetadataTask(const QString& name, const PHFetchResultPtr<PHAsset>& fetchResult,
                                 const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                 const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType,
                                 qint64 ratingNumber);
    BackgroundRatingMetadataTask(const QString& name, const QList<std::shared_ptr<PHAsset>>& assets,
                                 const std::shared_ptr<PhotoLibraryIndexer>& indexer,
                                 const std::shared_ptr<PHMetadataDBManager>& metadataManager, int indexType,
                                 qint64 ratingNumber);

    qint64 ratingNumber() const { return m_ratingNumber; }
    QString description() const override;
    void processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets) override;

private:
    qint64 m_ratingNumber = 0;
};
