#pragma once

#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSIndexSet.h"

#include <QString>
#include <functional>
#include <memory>

/// One thumbnail request of the grid's loading queue, carrying what it is for, so that a
/// queued duplicate is skipped and a request gone off screen is cancelled.
class ThumbnailRequestBlockOperation : public NSBlockOperation {
public:
    static std::shared_ptr<ThumbnailRequestBlockOperation> operationWithBlock(std::function<void()> block);

    /// `localIdentifier` of the asset whose thumbnail the block fetches.
    QString assetIdentifier() const { return m_assetIdentifier; }
    void setAssetIdentifier(const QString& identifier) { m_assetIdentifier = identifier; }
    /// The grid position (section 0, item n) the thumbnail is for.
    NSIndexPath indexPath() const { return m_indexPath; }
    void setIndexPath(const NSIndexPath& indexPath) { m_indexPath = indexPath; }

private:
    QString m_assetIdentifier;
    NSIndexPath m_indexPath;
};
