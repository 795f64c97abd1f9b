#pragma once

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "platform/appkit/NSTextField.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"

#include <QList>
#include <memory>

class PHURLAsset;
class PHURLAssetCollection;
class RatingFilter;

namespace lumora::test {

/// An enabled "at least that many stars" filter.
std::shared_ptr<RatingFilter> ratingAtLeast(qint64 stars);

struct GridWindowDouble : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    bool photos = false;
    bool singleFile = false;
    bool modal = false;
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return photos; }
    bool singleFileEditMode() const override { return singleFile; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return modal; }
    void showInfo() override {}
    const void* notificationObject() const override { return this; }
};

struct GridViewerDouble : ViewerServices {
    bool isEditing = false;
    QList<std::shared_ptr<PHAsset>> loaded;
    bool editing() const override { return isEditing; }
    void startStopEditing(bool, bool, bool, std::function<void(bool)> completion) override
    {
        if (completion)
            completion(true);
    }
    void doToggleEditAndClose(bool, bool, std::function<void(bool)>) override {}
    void editToolbarItemPressed(NSObject*) override {}
    void showOriginalKeyDown() override {}
    void showOriginalKeyUp() override {}
    void loadImageIntoViewer(const std::shared_ptr<PHAsset>& asset) override { loaded.append(asset); }
};

/// A grid controller with its view, status text and message, none of them on screen, over the
/// test's own metadata store.
class GridTest : public MetadataStoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    /// awakeFromNib with the outlets connected (a Photos window when asked).
    void makeGrid(bool photos = false);
    virtual MacCollectionView* newGrid() { return new MacCollectionView(NSMakeRect(0, 0, 800, 600)); }
    /// Files of those names in a new folder (ratings where one is given, −9 for none),
    /// created one second apart from `firstDate` in the order given.
    std::shared_ptr<PHURLAssetCollection> folder(const QString& title, const QStringList& names,
                                                 const QList<qint64>& ratings = {});
    void show(const std::shared_ptr<PHURLAssetCollection>& collection, const QString& selectionIdentifier);
    QStringList shownNames() const;
    QString statusText() const;
    bool messageShown() const;
    QString messageText() const;

    GridWindowDouble window;
    GridViewerDouble viewer;
    std::unique_ptr<MacCollectionViewController> controller;
    MacCollectionView* grid = nullptr;
    NSTextField* status = nullptr;
    NSTextField* message = nullptr;
    NSView* statusView = nullptr;
    NSView* overlay = nullptr;
};

} // namespace lumora::test
