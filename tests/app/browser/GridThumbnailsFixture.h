#pragma once

#include "app/shell/document/BatchProcessingServices.h"
#include "tests/app/browser/GridFixture.h"

#include <QColor>
#include <QStringList>

class NSScrollView;
class PHURLAssetCollection;

namespace lumora::test {

/// Batch processing as the grid meets it: the rebuild requests, recorded.
struct BatchDouble : BatchProcessingServices {
    QList<std::shared_ptr<PHAsset>> rebuilt, userRebuilt, generated;
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long, bool userInitiated) override
    {
        (userInitiated ? userRebuilt : rebuilt) += assets;
    }
    void generateThumbnailsForAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, long, bool) override
    {
        generated += assets;
    }
};

/// A grid in a scroll view of 800 × 600 over real image files, on the virtual clock, with the
/// cells it reloads recorded.
class ThumbnailGridTest : public GridTest {
protected:
    void SetUp() override;
    void TearDown() override;
    MacCollectionView* newGrid() override;
    /// Makes the grid on first use and shows the collection.
    void openGrid(const std::shared_ptr<PHURLAssetCollection>& collection);
    /// `count` small JPEGs "IMG_0000.jpg"… of different colours.
    std::shared_ptr<PHURLAssetCollection> numberedFolder(const QString& title, int count);
    /// Copies of the fixtures; nullptr when one is absent.
    std::shared_ptr<PHURLAssetCollection> fixtureFolder(const QString& title, const QStringList& fixtures);
    /// Files already in home()/title.
    std::shared_ptr<PHURLAssetCollection> folderOfFiles(const QString& title, const QStringList& names);
    /// A sidecar with an edit and a "256" thumbnail of that colour (the other sizes missing).
    void writeEditedSidecar(const QString& imagePath, const QColor& colour);
    /// Refresh passes back to back: every loading request finishes between two.
    void runPasses(int count);
    void advance(double seconds);
    void scrollToItem(long item);
    void clearCache();

    NSScrollView* scroll = nullptr;
    BatchDouble batch;
    NSIndexPathSet reloads;
    QList<std::shared_ptr<PHAsset>> seen;
};

} // namespace lumora::test
