#pragma once

#include <QString>
#include <functional>
#include <memory>

class PHURLFetchResult;
class PHURLAssetCollection;

/// What a window asks of its thumbnail grid.
class GridServices {
public:
    virtual ~GridServices() = default;
    virtual void setFetchResult(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                const std::shared_ptr<PHURLAssetCollection>& collection,
                                std::function<void()> completion) = 0;
    virtual void setContainerIdentifier(const QString& identifier) = 0;
    virtual void goToFirstImage() = 0;
    /// Flips between showing and hiding the thumbnails.
    virtual void doHideThumbnails() = 0;
    /// The grid's whole status bar written again (an unchanged container reloaded).
    virtual void updateStatusBar() {}
};
