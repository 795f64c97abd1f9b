#pragma once

#include <functional>
#include <memory>

class PHAsset;

/// The Photos library model; here only the special-album moves that rating and flag changes
/// ask for. For now they move nothing and complete with success on the main queue.
class PhotoLibrary {
public:
    static PhotoLibrary& sharedLibrary();
    void updateRatingCollectionsForAsset(const std::shared_ptr<PHAsset>& asset, long long rating,
                                         std::function<void(bool success)> completion);
    void updateFlagCollectionForAsset(const std::shared_ptr<PHAsset>& asset, bool flagged,
                                      std::function<void(bool success)> completion);
};
