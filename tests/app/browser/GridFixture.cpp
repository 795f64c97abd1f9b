/*
 * Builds a grid controller on test doubles and real files, and reads back what it shows. SetUp
 * prepares the metadata store, then a test calls makeGrid, folder and show in that order, since
 * show needs both the controller and a collection. The controller works with raw pointers to the
 * views and to the window and viewer doubles, all of which belong to the fixture. The text and
 * name helpers read the controller and the labels directly, so they too need makeGrid first.
 */
#include "tests/app/browser/GridFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/photos/PHFetchResult.h"

#include <QDir>
#include <QFileInfo>

namespace lumora::test {

std::shared_ptr<RatingFilter> ratingAtLeast(qint64 stars)
{
    auto filter = std::make_shared<RatingFilter>();
    filter->setEnabled(true);
    filter->setOperatorCode(3);
    filter->setRatingToCompare(stars);
    return filter;
}

void GridTest::SetUp()
{
    MetadataStoreTest::SetUp();
    // Static controller state outlives a test, so it is cleared before a new controller can pick
    // it up.
    MacCollectionViewController::resetProcessWideState();
    manager(); // the real databases of this test's home
}

void GridTest::TearDown()
{
    // The controller goes first because its outlets point at the views deleted below. Without
    // makeGrid the pointers are null and the deletes do nothing.
    controller.reset();
    delete grid;
    delete status;
    delete message;
    delete statusView;
    delete overlay;
    grid = nullptr;
    MetadataStoreTest::TearDown();
}

void GridTest::makeGrid(bool photos)
{
    window.photos = photos;
    controller = std::make_unique<MacCollectionViewController>();
    grid = newGrid();
    status = NSTextField::labelWithString(QString());
    message = NSTextField::labelWithString(QString());
    statusView = new NSView;
    overlay = new NSView;
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &window;
    outlets.collectionView = grid;
    outlets.viewerEditViewController = &viewer;
    outlets.noItemsToShowTextField = message;
    outlets.bottomStatusView = statusView;
    outlets.bottomStatusImageCountTextField = status;
    outlets.waitingForIndexingSpinnerSuperview = overlay;
    controller->setOutlets(outlets);
    // Comes last, when the outlets are connected, as it would after loading an interface file.
    controller->awakeFromNib();
}

std::shared_ptr<PHURLAssetCollection> GridTest::folder(const QString& title, const QStringList& names,
                                                       const QList<qint64>& ratings)
{
    const QString directory = home() + QLatin1Char('/') + title;
    QDir().mkpath(directory);
    QList<std::shared_ptr<PHAsset>> assets;
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile file(directory + QLatin1Char('/') + names[i]);
        file.open(QIODevice::WriteOnly);
        // One byte is enough for a file to exist; a test that needs a readable image has to
        // overwrite it.
        file.write("x");
        file.close();
        auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(file.fileName()));
        // Distinct dates give a definite order: the third name gets 1'600'000'002.
        asset->setCreationDate(first.addSecs(i));
        // A list shorter than the names leaves the rest unrated. With { 4, -9 } and three names,
        // only the first file gets an entry written.
        if (i < ratings.size() && ratings[i] != -9) {
            auto entry = manager()->fbMetadataManager()->metadataForAsset(asset);
            entry->setRating(ratings[i]);
            manager()->fbMetadataManager()->updateMetadataCacheEntry(entry);
        }
        assets.append(asset);
    }
    auto collection = std::make_shared<PHURLAssetCollection>(title);
    collection->loadWithFetchResult(PHURLFetchResult(assets));
    return collection;
}

void GridTest::show(const std::shared_ptr<PHURLAssetCollection>& collection, const QString& selectionIdentifier)
{
    controller->setSelectionIdentifier(selectionIdentifier);
    window.doc->collectionSelectionForSelectionIdentifier(selectionIdentifier, true);
    // The result is set last, when the identifier it belongs to is already in place.
    controller->setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
}

// Names come in the order of the filtered result, without their folders; no result gives an empty
// list.
QStringList GridTest::shownNames() const
{
    QStringList names;
    if (const auto shown = controller->filteredFetchResult())
        for (qsizetype i = 0; i < shown->count(); ++i)
            names.append(QFileInfo(shown->objectAtIndex(i)->localIdentifier()).fileName());
    return names;
}

// The marker keeps a hidden label apart from a visible one with empty text.
QString GridTest::statusText() const { return status->isHidden() ? QStringLiteral("<hidden>") : status->stringValue(); }

bool GridTest::messageShown() const { return !message->isHidden(); }

QString GridTest::messageText() const { return message->stringValue(); }

} // namespace lumora::test
