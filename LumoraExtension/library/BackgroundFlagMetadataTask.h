#pragma once

#include "LumoraExtension/library/BackgroundMetadataTask.h"

/// Puts the batch's assets in the flagged set, or takes them out for index type 0.
class BackgroundFlagMetadataTask : public BackgroundMetadataTask {
    LM_OBJECT(BackgroundFlagMetadataTask)
public:
    using BackgroundMetadataTask::BackgroundMetadataTask;
    void processAssetArrayUnderQueue(const QList<std::shared_ptr<PHAsset>>& assets) override;
};
