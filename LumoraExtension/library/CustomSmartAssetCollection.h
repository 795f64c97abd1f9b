#pragma once

#include "LumoraExtension/library/CustomAssetCollection.h"

/// A wrapper shown as a smart album (type 2, subtype 2): it refuses every edit operation, and
/// the album tree leaves it out.
class CustomSmartAssetCollection : public CustomAssetCollection {
    LM_OBJECT(CustomSmartAssetCollection)
public:
    CustomSmartAssetCollection(const std::shared_ptr<PHAssetCollection>& collection, long long assetCount);
    bool canPerformEditOperation(PHCollectionEditOperation) const override { return false; }
};
