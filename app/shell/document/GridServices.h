#pragma once

#include "platform/foundation/NSIndexSet.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class NSMenuItem;
class NSObject;
class NSView;
class PHAsset;
class PHCollection;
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
    /// A Photos container's contents. The grid sorts and filters them through the photo library,
    /// which fetches them from the container itself; no file collection stands for one.
    virtual void setFetchResultOfPhotosCollection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                  const std::shared_ptr<PHCollection>& collection,
                                                  std::function<void()> completion)
    {
        (void)collection;
        setFetchResult(fetchResult, nullptr, std::move(completion));
    }
    virtual void goToFirstImage() = 0;
    /// Flips between showing and hiding the thumbnails.
    virtual void doHideThumbnails() = 0;
    /// The grid's whole status bar written again (an unchanged container reloaded).
    virtual void updateStatusBar() {}

    // What the one-up viewer of the window asks; the defaults are a grid without a viewer.
    /// 0 grid only, 1 the one-up viewer above a thumbnail strip.
    virtual int filmstripMode() const { return 0; }
    virtual void setFilmstripMode(int mode) { (void)mode; }
    /// In points.
    virtual int filmstripHeight() const { return 0; }
    virtual bool hideThumbnails() const { return false; }
    /// Shows or hides the viewer as the grid's toolbar button does.
    virtual void viewerToolbarItemPressed(NSObject* sender) { (void)sender; }
    virtual void registerAssetAsUnsupported(const std::shared_ptr<PHAsset>& asset) { (void)asset; }
    virtual void prefetchNextAsset() {}
    virtual void revertToOriginal(NSObject* sender) { (void)sender; }
    /// An item whose represented object is the number 1 comes from the viewer's menu.
    virtual bool validateMenuItem(NSMenuItem* item) { (void)item; return false; }
    virtual bool validateContextualMenuItem(NSMenuItem* item) { (void)item; return false; }

    // What the sidebar's load road and saved selections use.
    /// The collection has a local identifier equal to the shown one's and the shown result
    /// equals `fetchResult`.
    virtual bool fetchResultIsEqual(const std::shared_ptr<PHURLFetchResult>& /*fetchResult*/,
                                    const std::shared_ptr<PHURLAssetCollection>& /*collection*/) const
    {
        return false;
    }
    virtual QString containerIdentifier() const { return QString(); }
    /// setFetchResult keeping the current grid selection when `preserveSelection`.
    virtual void setFetchResultPreserveSelection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                 const std::shared_ptr<PHURLAssetCollection>& collection,
                                                 bool /*preserveSelection*/, std::function<void()> completion)
    {
        setFetchResult(fetchResult, collection, std::move(completion));
    }
    /// The same for a Photos container, which is no file collection.
    virtual void setFetchResultPreserveSelectionOfPhotosCollection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                                   const std::shared_ptr<PHCollection>& /*collection*/,
                                                                   bool preserveSelection, std::function<void()> completion)
    {
        setFetchResultPreserveSelection(fetchResult, nullptr, preserveSelection, std::move(completion));
    }
    virtual void setSelectionIdentifier(const QString& /*identifier*/) {}
    /// Assets shown after filtering.
    virtual qint64 assetCount() const { return 0; }
    virtual std::optional<NSIndexPath> indexPathOfAsset(const std::shared_ptr<PHAsset>& /*asset*/) const
    {
        return std::nullopt;
    }
    virtual void clearPrimarySelection() {}
    virtual void realSelectIndexPath(const QList<NSIndexPath>& /*indexPaths*/,
                                     const std::optional<NSIndexPath>& /*primarySelection*/, long /*scrollPosition*/)
    {
    }
    /// The view that takes keyboard focus; nullptr without one.
    virtual NSView* collectionView() const { return nullptr; }
    /// The photos the grid's commands act on (its selection); none by default.
    virtual QList<std::shared_ptr<PHAsset>> assetsToProcess() const { return {}; }

    // What the window's adjustment clipboard asks.
    virtual bool primarySelectionIsAdjusted() const { return false; }
    virtual bool selectionContainsAssets() const { return false; }
    virtual std::shared_ptr<PHAsset> primarySelectionAsset() const { return nullptr; }
};
