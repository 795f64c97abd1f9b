#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/PhotoLibraryEmptyText.h"
#include "app/library/CollectionSelection.h"
#include "app/library/FilesLibrary.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSUserInterfaceValidation.h"
#include "platform/display/CAAnimation.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchResult.h"

#include <QLocale>

namespace {

/// The format with each "%@" replaced by the next argument in turn; surplus arguments are
/// left out, as the platform's formatting does.
QString fillObjects(const QString& format, const QStringList& arguments)
{
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'@') {
            if (next < arguments.size())
                out += arguments[next];
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

QString formatCount(qint64 count)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::DefaultNumberOptions); // grouping separators on
    return locale.toString(count);
}


} // namespace

std::shared_ptr<CollectionSelection> MacCollectionViewController::collectionSelection(bool createIfAbsent) const
{
    if (m_selectionIdentifier.isEmpty() || !m_outlets.documentController)
        return nullptr;
    const std::shared_ptr<Document> document = m_outlets.documentController->document();
    return document ? document->collectionSelectionForSelectionIdentifier(m_selectionIdentifier, createIfAbsent) : nullptr;
}

void MacCollectionViewController::setFetchResult(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                 const std::shared_ptr<PHURLAssetCollection>& collection,
                                                 std::function<void()> completion)
{
    setFetchResult(fetchResult, collection, false, std::move(completion));
}

void MacCollectionViewController::setFetchResultOfPhotosCollection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                                   const std::shared_ptr<PHCollection>& collection,
                                                                   std::function<void()> completion)
{
    setFetchResult(fetchResult, collection, false, std::move(completion));
}

void MacCollectionViewController::setFetchResultPreserveSelection(const std::shared_ptr<PHURLFetchResult>& fetchResult,
                                                                  const std::shared_ptr<PHURLAssetCollection>& collection,
                                                                  bool preserveSelection, std::function<void()> completion)
{
    setFetchResult(fetchResult, collection, preserveSelection, std::move(completion));
}

void MacCollectionViewController::setFetchResultPreserveSelectionOfPhotosCollection(
    const std::shared_ptr<PHURLFetchResult>& fetchResult, const std::shared_ptr<PHCollection>& collection,
    bool preserveSelection, std::function<void()> completion)
{
    setFetchResult(fetchResult, collection, preserveSelection, std::move(completion));
}

void MacCollectionViewController::setFetchResult(const FetchResultPtr& fetchResult,
                                                 const std::shared_ptr<PHCollection>& collection, bool preserveSelection,
                                                 bool showNoItemsMessage, std::function<void()> completion)
{
    m_fetchResult = fetchResult;
    m_containerIdentifier = collection ? collection->localIdentifier() : QString();
    m_lastFilterDuration = 0;
    m_assetCollection = collection;
    setLibraryForFetchResult(fetchResult);
    Q_UNUSED(showNoItemsMessage); // the filter popover is set up with it once the grid has one
    invalidateFetchResultWithReindex(true, preserveSelection, [completion](bool) {
        if (completion)
            completion();
    });
}

bool MacCollectionViewController::fetchResultIsEqual(const FetchResultPtr& fetchResult,
                                                     const std::shared_ptr<PHCollection>& collection) const
{
    if (!collection || collection->localIdentifier().isEmpty() || !m_assetCollection)
        return false;
    if (collection->localIdentifier() != m_assetCollection->localIdentifier())
        return false;
    if (!m_fetchResult || !fetchResult)
        return m_fetchResult == fetchResult;
    return m_fetchResult->isEqual(fetchResult.get());
}

void MacCollectionViewController::updatedFetchResult(const FetchResultPtr& fetchResult, const QList<AssetPtr>& changedAssets)
{
    for (const AssetPtr& asset : changedAssets) {
        ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
        PhotoLibraryCache::sharedLibraryCache().purgeAssetInfoForAsset(asset);
        NSNotificationCenter::defaultCenter().postNotificationName("PhotoKit Asset Changed", asset.get());
    }
    m_fetchResult = fetchResult;
}

void MacCollectionViewController::setLibraryForFetchResult(const FetchResultPtr& fetchResult)
{
    if (auto files = std::dynamic_pointer_cast<PHURLFetchResult>(fetchResult))
        m_library = std::make_shared<FilesLibrary>(files);
}

void MacCollectionViewController::invalidateFetchResultWithReindex(bool reindex, bool preserve,
                                                                   std::function<void(bool)> completion)
{
    const FilterList filters = enabledBrowserFilters();
    const std::optional<QString> description = filterDescriptionWithFilters(filters);
    m_fetchResultIsValid = false;
    m_filteringNotCompleted = !filters.isEmpty();
    if (m_outlets.bottomStatusImageCountTextField)
        m_outlets.bottomStatusImageCountTextField->setHidden(true);

    QList<AssetPtr> selectedAssets;
    AssetPtr primaryAsset;
    qint64 primaryItem = 0;
    if (preserve) {
        selectedAssets = currentlySelectedAssetsSetAndLastItem();
        if (m_primarySelectionAsset && !selectedAssets.contains(m_primarySelectionAsset))
            selectedAssets.append(m_primarySelectionAsset);
        primaryAsset = m_primarySelectionAsset;
        primaryItem = primaryAsset && m_primarySelection ? m_primarySelection->item : 0;
    }
    m_primarySelection.reset();
    m_primarySelectionAsset.reset();
    if (m_outlets.collectionView)
        m_outlets.collectionView->setSelectionIndexPaths({});

    const std::shared_ptr<PHCollection> asked = m_assetCollection;
    // fetchAssetsWithReindex numbers its request next; only the newest request may show.
    const quint64 request = m_fetchRequestNumber + 1;
    const std::weak_ptr<bool> alive = m_alive;
    fetchAssetsWithReindex(reindex, [=, this](bool success, qint64 count) {
        if (alive.expired())
            return;
        if (m_assetCollection != asked || request != m_fetchRequestNumber) {
            if (completion)
                completion(false);
            return;
        }
        m_fetchResultIsValid = success;
        m_unfilteredAssetCount = count;
        m_filteringNotCompleted = !success;
        MacCollectionView* grid = m_outlets.collectionView;

        CATransaction::begin();
        CATransaction::setDisableActions(true);
        if (grid)
            grid->reloadData();
        CATransaction::begin();
        CATransaction::setDisableActions(true);
        if (assetCount() == 0) {
            setCurrentlySelectedAsset(nullptr);
            if (m_outlets.viewerEditViewController)
                m_outlets.viewerEditViewController->loadImageIntoViewer(nullptr);
            NSNotificationCenter::defaultCenter().postNotificationName(grid::kItemSelectionChangedNotification, windowObject());
        }
        if (!preserve && grid)
            grid->updateSelectionAppearance();
        if (!m_outlets.documentController || !m_outlets.documentController->singleFileEditMode())
            updateStatusBar(description, !success);
        if (preserve)
            preserveSelection(selectedAssets, primaryAsset, primaryItem);
        if (grid) {
            grid->clearContextualSelection();
            const NSIndexPathSet selection = selectionIndexSet();
            if (!selection.empty())
                grid->setSelectionIndexPaths(selection);
        }
        if (completion)
            completion(true);
        CATransaction::setDisableActions(false);
        CATransaction::commit();
        selectIndexPaths(selectionIndexSet(), m_primarySelection, NSCollectionViewScrollPositionNone, false);
        CATransaction::setDisableActions(false);
        CATransaction::commit();
    });
}

void MacCollectionViewController::fetchAssetsWithReindex(bool reindex, std::function<void(bool, qint64)> completion)
{
    const quint64 request = ++m_fetchRequestNumber;
    const std::shared_ptr<CollectionSelection> selection = collectionSelection();
    const int sortOrder = selection ? selection->sortOrder() : 0;
    const bool filterAny = selection ? selection->filterAny() : false;
    const std::shared_ptr<CommonLibraryProtocol> source = library();
    const std::shared_ptr<PHCollection> asked = m_assetCollection;
    const std::weak_ptr<bool> alive = m_alive;
    auto answer = [=, this](bool success, const FetchResultPtr& result, qsizetype count) {
        if (alive.expired())
            return;
        // An earlier request's answer (another container, or a sort or filter since
        // replaced) leaves the shown result alone.
        if (m_assetCollection == asked && request == m_fetchRequestNumber)
            m_filteredFetchResult = success ? result : nullptr;
        if (completion)
            completion(success, qint64(count));
    };
    if (!source) {
        answer(true, m_fetchResult, m_fetchResult ? m_fetchResult->count() : 0);
        return;
    }
    source->filteredFetchResultForAssetCollection(std::dynamic_pointer_cast<PHAssetCollection>(asked),
                                                  enabledBrowserFilters(), sortOrder, reindex, filterAny, answer);
}

MacCollectionViewController::FilterList MacCollectionViewController::enabledBrowserFilters() const
{
    FilterList enabled;
    const std::shared_ptr<CollectionSelection> selection = collectionSelection();
    if (!selection || !selection->filtersOn() || !selection->filters())
        return enabled;
    for (const auto& filter : *selection->filters())
        if (filter && filter->enabled())
            enabled.append(filter);
    return enabled;
}

std::optional<QString> MacCollectionViewController::filterDescriptionWithFilters(const FilterList& filters) const
{
    if (filters.isEmpty())
        return std::nullopt;
    QStringList texts;
    for (const auto& filter : filters)
        if (filter)
            if (const QString text = filter->localizedString(); !text.isEmpty())
                texts.append(text);
    return localizedString("Filter Description") + texts.join(QStringLiteral(", "));
}

void MacCollectionViewController::updateStatusBar(const std::optional<QString>& filterDescription,
                                                  bool activelyFiltering)
{
    const qint64 total = m_fetchResult ? m_fetchResult->count() : 0;
    const qint64 displayed = assetCount();
    const qint64 hidden = total - displayed;
    const qint64 selected = qint64(selectionIndexSet().size());

    const QString selection = localizedString(total > 0 && selected == 1 ? "One Item Selected Format"
                                              : selected >= 2          ? "Multiple Items Selected Format"
                                                                       : "No Items Selected Format");
    const QString shown = localizedString(displayed == 1 ? "One Item Displayed Format" : "Multiple Items Displayed Format");
    const QString filtered = localizedString(hidden > 0 ? "Filtered Format" : "None Filtered Format");
    const QString format = selection + QLatin1Char(' ') + shown + filtered;

    QString text;
    const QString foldersNotShown = localizedString("Contents of Photos Library Folders are not shown");
    if (std::dynamic_pointer_cast<PHCollectionList>(m_assetCollection)) {
        text = foldersNotShown;
    } else if (total == 0) {
        text.clear();
    } else if (displayed == 0 && !filterDescription) {
        text = foldersNotShown;
    } else {
        QStringList arguments;
        if (selected > 0)
            arguments << formatCount(selected);
        arguments << formatCount(displayed) << formatCount(hidden) << filterDescription.value_or(QString());
        text = fillObjects(format, arguments).trimmed();
    }
    if (NSTextField* field = m_outlets.bottomStatusImageCountTextField) {
        field->setStringValue(text);
        field->setToolTip(text);
        field->setHidden(false);
    }
    if (NSTextField* message = m_outlets.noItemsToShowTextField) {
        message->setHidden(displayed > 0);
        // An empty Photos window on a library without photos says where they come from.
        const QString library = displayed == 0 && !activelyFiltering && total == 0 && m_outlets.documentController
                                        && m_outlets.documentController->forPhotosLibrary()
                                    ? photoLibraryEmptyText()
                                    : QString();
        message->setStringValue(!library.isEmpty() ? library
                                                   : localizedString(activelyFiltering ? "Filtering in progress…" : "No items to show"));
    }
}

std::optional<NSIndexPath> MacCollectionViewController::indexPathOfAsset(const AssetPtr& asset) const
{
    const FetchResultPtr shown = m_filteredFetchResult;
    if (!asset || !shown)
        return std::nullopt;
    const qsizetype index = shown->indexOfObject(asset.get());
    if (index < 0)
        return std::nullopt;
    return NSIndexPath{0, long(index)};
}

NSIndexPathSet MacCollectionViewController::selectionIndexSet() const
{
    return m_outlets.collectionView ? m_outlets.collectionView->savedSelectionIndexPathSet() : NSIndexPathSet();
}

qint64 MacCollectionViewController::assetCount() const
{
    const FetchResultPtr shown = m_filteredFetchResult;
    return shown ? shown->count() : 0;
}

void MacCollectionViewController::sortChanged(int tag)
{
    const std::shared_ptr<CollectionSelection> selection = collectionSelection();
    if (m_selectionIdentifier.isEmpty() || !selection || assetCount() == 0)
        return;
    selection->setSortOrder(tag);
    NSUserDefaults::standardUserDefaults().setInteger(selection->sortOrder(), kSortOrderDefaultKey);
    invalidateFetchResultWithReindex(false, true, [this](bool) {
        if (MacCollectionView* view = m_outlets.collectionView)
            view->reloadData();
        grid::afterOnMainQueue(0.2, m_alive, [this] {
            if (MacCollectionView* view = m_outlets.collectionView)
                view->setSelectionIndexPaths(view->savedSelectionIndexPathSet());
        });
    });
}

void MacCollectionViewController::sortChangedBy(NSObject* sender)
{
    // The pop-up sends itself: its chosen entry is the selected one.
    if (const auto* popup = dynamic_cast<const NSPopUpButton*>(sender))
        sortChanged(int(popup->selectedTag()));
    else if (const auto* item = dynamic_cast<const NSValidatedUserInterfaceItem*>(sender))
        sortChanged(int(item->tag()));
}

void MacCollectionViewController::filtersChangedWithFilterCopy(const FilterList& filters, bool enabled, bool filterAny,
                                                               std::function<void(bool)> completion)
{
    if (const std::shared_ptr<CollectionSelection> selection = collectionSelection()) {
        selection->setFiltersOn(enabled);
        selection->setFilterAny(filterAny);
        selection->setFilters(std::make_shared<FilterList>(filters));
    }
    invalidateFetchResultWithReindex(false, true, [this, completion](bool done) {
        postToolbarShouldUpdate();
        if (completion)
            completion(done);
    });
}

void MacCollectionViewController::updateStatusBar()
{
    const std::shared_ptr<CollectionSelection> selection = collectionSelection(true);
    FilterList filters;
    if (selection && selection->filters())
        filters = *selection->filters();
    updateStatusBar(filterDescriptionWithFilters(filters), !m_fetchResultIsValid);
}
