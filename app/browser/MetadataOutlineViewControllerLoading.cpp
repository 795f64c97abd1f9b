// The info panel's rows: following the selection, loading metadata and the outline's cells.
#include "app/browser/MetadataOutlineViewController.h"

#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "app/browser/MetadataOutlineDataCell.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageManager.h"

#include <QPalette>

#include <cmath>

namespace {

// Part of the cache key under which loadPhotosAsset stores the viewer's placeholder; whoever looks
// the picture up has to use the same slot.
constexpr long long kViewerPlaceholderSlot = 10000;
// These identifiers tie the builders registered in viewDidLoad to the requests in
// viewForTableColumn.
const QString kDataCell = QStringLiteral("MetadataOutlineDataCell");
const QString kMultilineCell = QStringLiteral("MetadataOutlineMultilineDataCell");
const QString kMapCell = QStringLiteral("MetadataOutlineMapDataCell");

// The asset travels as a pointer to its base class. A missing entry or an object of another class
// gives null, which gridSelectionChangedWithAsset treats as an empty selection.
std::shared_ptr<PHAsset> assetFromUserInfo(const NSNotification& note)
{
    return std::dynamic_pointer_cast<PHAsset>(
        note.userInfo.value(QStringLiteral("asset")).value<std::shared_ptr<NSObject>>());
}

// Two objects can stand for one asset, so the local identifier decides when the pointers differ.
// Two nulls count as the same here; isCurrent rules that case out for itself.
bool sameAsset(const std::shared_ptr<PHAsset>& a, const std::shared_ptr<PHAsset>& b)
{
    if (a == b)
        return true;
    return a && b && a->localIdentifier() == b->localIdentifier();
}

} // namespace

void MetadataOutlineViewController::awakeFromNib()
{
    // Every cell made with the controller as owner calls this again.
    if (awake())
        return;
    // awake() tests whether this list is empty, so filling it first is what makes a repeated call
    // return above. Without it the observers would be registered again and each notification
    // handled twice.
    m_metadataSectionNames = QStringList(5, localizedString(QStringLiteral("TIFF")));
    auto& center = NSNotificationCenter::defaultCenter();
    const auto main = dispatch_get_main_queue();
    // The first three observers listen only to m_documentController, so it has to be set before
    // this runs. The tokens are kept in m_observers.
    m_observers.append(center.addObserverForName(QStringLiteral("Item Selection Changed Notification"),
                                                 m_documentController, main, [this](const NSNotification& note) {
                                                     gridSelectionChangedWithAsset(assetFromUserInfo(note));
                                                 }));
    m_observers.append(center.addObserverForName(QStringLiteral("Will Enter Edit Mode Notification"), m_documentController,
                                                 main, [this](const NSNotification&) {
                                                     // Cells built in edit mode get no tool tips, so the
                                                     // flag is set before the reload that rebuilds them.
                                                     m_inEditMode = true;
                                                     reloadOutline();
                                                 }));
    m_observers.append(center.addObserverForName(QStringLiteral("Did Exit Edit Mode Notification"), m_documentController,
                                                 main, [this](const NSNotification& note) {
                                                     const auto asset = assetFromUserInfo(note);
                                                     // A Photos asset's edit changed its metadata: read it afresh.
                                                     if (!isURLAsset(asset)) {
                                                         // Leaving the asset current would make
                                                         // loadMetadataProperties return at once, as it skips
                                                         // an asset that is already shown.
                                                         m_currentAsset->store(nullptr);
                                                         loadMetadataProperties(asset, false);
                                                     }
                                                     // Cleared before the reload, so the rebuilt cells
                                                     // get their tool tips back.
                                                     m_inEditMode = false;
                                                     reloadOutline();
                                                 }));
    // Looked up when a handler runs, not when it is registered, so the handler sees the info as it
    // is by then.
    const auto infoFor = [](const std::shared_ptr<PHAsset>& asset) {
        return PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset);
    };
    observeLateMetadata(QStringLiteral("Full Size Preview Loaded Notification"),
                        [this, infoFor](const std::shared_ptr<PHAsset>& asset, const NSNotification&) {
                            const auto info = infoFor(asset);
                            // Turning the flag off also cancels the delayed basics of
                            // loadPhotosAsset, which would otherwise replace these fuller rows.
                            // File assets are skipped for this notification, as their metadata is
                            // read from the file itself.
                            m_showAssetBasicsOnly = false;
                            showDisplayDictionary(m_metadataParser->metadataDisplay(info ? info->previewMetadataDictionary() : QVariantMap(), info), asset);
                        },
                        true);
    observeLateMetadata(QStringLiteral("Full Size Video Loaded Notification"),
                        [this, infoFor](const std::shared_ptr<PHAsset>& asset, const NSNotification&) {
                            const auto info = infoFor(asset);
                            m_showAssetBasicsOnly = false;
                            showDisplayDictionary(m_metadataParser->metadataDisplay(info ? info->previewMetadataDictionary() : QVariantMap(), info), asset);
                        },
                        false);
    observeLateMetadata(QStringLiteral("Full Size Preview Load Failure Notification"),
                        [this, infoFor](const std::shared_ptr<PHAsset>& asset, const NSNotification&) {
                            const auto info = infoFor(asset);
                            // This only queues the update, and the flag is off by the time it
                            // runs. A preview dictionary with entries is therefore shown in full,
                            // and an empty one falls back to the asset's basics.
                            updateDisplayDictionary(info ? info->previewMetadataDictionary() : QVariantMap(), asset);
                            m_showAssetBasicsOnly = false;
                            reloadOutline();
                        },
                        false);
    observeLateMetadata(QStringLiteral("Full Size Video Load Failure Notification"),
                        [this](const std::shared_ptr<PHAsset>& asset, const NSNotification&) {
                            // The empty dictionary makes the queued update choose the asset's
                            // basics.
                            updateDisplayDictionary({}, asset);
                            m_showAssetBasicsOnly = false;
                            reloadOutline();
                        },
                        false);
    observeLateMetadata(QStringLiteral("Full Size Original Loaded Notification"),
                        [this](const std::shared_ptr<PHAsset>& asset, const NSNotification& note) {
                            // The original's location may come as a URL or as a plain path string,
                            // and both are accepted. Without it the rows on screen stay as they
                            // are.
                            const QVariant url = note.userInfo.value(QStringLiteral("FullSizeImageURL"));
                            if (!url.isValid())
                                return;
                            const QUrl file = url.canConvert<QUrl>() ? url.toUrl() : QUrl::fromLocalFile(url.toString());
                            showDisplayDictionary(metadataDictionaryFromURL(file, *m_metadataParser), asset);
                            m_showAssetBasicsOnly = false;
                        },
                        false);

    makeMapMenu();
    // Its steps sort out stale selections and look for file damage, which keeps that decoding off
    // the main thread.
    m_metadataFetchQueue = dispatch_queue_create(QStringLiteral("Metadata"));
    m_imageRenderingContext = CIContext::contextWithOptions();
    // A multi-line cell at the panel's usual width lends its value field for measuring.
    MetadataOutlineMultilineDataCell measuring(NSMakeRect(0, 0, 260, 22));
    m_multilineTextField.reset(NSTextField::labelWithString(QString()));
    // The measuring cell is a local and goes away at the end of this method, so its field's frame
    // is copied to a label the controller owns.
    m_multilineTextField->setFrame(measuring.textField()->frame());
    // A first parser for handlers that may run early; loadMetadataProperties makes a new one for
    // each asset it loads.
    m_metadataParser = std::make_shared<MetadataParser>();
}

// Wraps an action so that it runs on the main queue a moment after the notification, and only if
// the asset it names is still the current one by then. The action is handed the current asset, and
// should use that and the note's user info, not the note's object, which may be gone after the
// delay.
void MetadataOutlineViewController::observeLateMetadata(
    const QString& name, std::function<void(const std::shared_ptr<PHAsset>&, const NSNotification&)> action,
    bool skipFileAssets)
{
    // With no object given, posts from any sender are heard. With no queue, the block runs on the
    // thread that posts, hence the move to the main queue below.
    m_observers.append(NSNotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, nullptr, [this, action, skipFileAssets, alive = std::weak_ptr<bool>(m_alive)](const NSNotification& note) {
            if (!catalinaOrLater())
                return;
            // The poster holds the asset only while it posts: read what is needed now.
            const auto* object = static_cast<const PHAsset*>(note.object);
            // The identifier in the user info comes first, and the posting object is asked only
            // when that is empty. A note that yields neither is dropped, as it could not be
            // matched to an asset.
            QString identifier = note.userInfo.value(QStringLiteral("Asset")).toString();
            if (identifier.isEmpty() && object)
                identifier = object->localIdentifier();
            if (identifier.isEmpty() || (skipFileAssets && isURLAsset(object)))
                return;
            // The comparison waits until the delay is over, so a selection made within that tenth
            // of a second already counts.
            dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                           [this, action, identifier, note, alive] {
                               // The alive handle is tested before currentAsset() because that
                               // call reads the controller, which may have been destroyed during
                               // the delay.
                               const auto current = alive.expired() ? nullptr : currentAsset();
                               if (current && current->localIdentifier() == identifier)
                                   action(current, note);
                           });
        }));
}

void MetadataOutlineViewController::viewDidLoad(MetadataOutlineView* outlineView)
{
    // Makes sure the set-up is done, as the measuring field it creates is used below. If it ran
    // before, this call does nothing.
    awakeFromNib();
    // From here on gridSelectionChangedWithAsset loads assets; before that, each selection just
    // empties the rows. It is set even when no outline is given.
    m_visible = true;
    m_outlineView = outlineView;
    if (!outlineView)
        return;
    auto& theme = ThemeManager::sharedThemeManager();
    if (const auto background = theme.colorForKey(QStringLiteral("General Background Color"))) {
        QPalette palette = outlineView->palette();
        palette.setColor(QPalette::Window, qColorFromNSColor(background.get()));
        outlineView->setPalette(palette);
        outlineView->setAutoFillBackground(true);
    }
    outlineView->setIndentationPerLevel(0);
    outlineView->setPanelWidth(outlineView->frame().size.width);
    if (const auto key = theme.fontForKeys(QStringLiteral("Info Key Font"), QStringLiteral("Info Key Style"),
                                           QStringLiteral("Info Key Size")))
        m_keyFont = key->qtFont();
    if (const auto value = theme.fontForKeys(QStringLiteral("Info Value Font"), QStringLiteral("Info Value Style"),
                                             QStringLiteral("Info Value Size"))) {
        m_valueFont = value->qtFont();
        setLocationFont(m_valueFont);
    }
    // Row heights are measured with this field, so it needs the font the value cells use; with
    // another font, wrapped text would not fit its row.
    m_multilineTextField->setFont(m_valueFont);
    // The builders go in before the data source, the delegate and the reload, since filling the
    // outline asks for cells by these identifiers.
    outlineView->registerViewBuilder(kDataCell, [](NSObject*) -> NSView* { return new MetadataOutlineDataCell(); });
    outlineView->registerViewBuilder(kMultilineCell, [](NSObject*) -> NSView* { return new MetadataOutlineMultilineDataCell(); });
    outlineView->registerViewBuilder(kMapCell, [](NSObject*) -> NSView* { return new MetadataOutlineMapDataCell(); });
    outlineView->setDataSource(this);
    outlineView->setDelegate(this);
    // Brings up rows that were loaded before the outline existed, when reloadOutline had nothing
    // to refresh.
    outlineView->reloadData();
}

void MetadataOutlineViewController::setSingleFileEditMode(bool singleFile)
{
    // Only the view is hidden; the observers stay registered and the rows keep following the
    // selection.
    if (m_outlineView)
        m_outlineView->setHidden(singleFile);
}

void MetadataOutlineViewController::gridSelectionChangedWithAsset(const std::shared_ptr<PHAsset>& asset)
{
    // A null asset takes the clearing branch of loadMetadataProperties, which comes before its
    // other tests.
    if (!asset || !m_visible)
        loadMetadataProperties(nullptr, true);
    else
        loadMetadataProperties(asset, false);
}

bool MetadataOutlineViewController::isCurrent(const std::shared_ptr<PHAsset>& asset) const
{
    const auto current = currentAsset();
    // Null on either side gives false, so once the selection is cleared, late results for any
    // asset are dropped by this test.
    return asset && current && sameAsset(asset, current);
}

// Starts a load in stages: the asset becomes current, the "Metadata" queue drops it if the
// selection has changed, and the main queue then builds the rows. The current asset is checked
// again after each hop, so a slow result can't replace the rows of a newer selection.
void MetadataOutlineViewController::loadMetadataProperties(const std::shared_ptr<PHAsset>& asset, bool force)
{
    m_showAssetBasicsOnly = false;
    if (!asset) {
        m_currentAsset->store(nullptr);
        // The flat items are what the outline reads, so the lists are emptied before the reload.
        for (auto& group : m_groups)
            group.clear();
        m_flatRows.clear();
        m_flatItems.clear();
        reloadOutline();
        return;
    }
    // Selecting the shown asset again keeps its rows and starts no second load.
    if (isCurrent(asset) || force)
        return;
    // Stored before the step is queued, since that step compares its asset with this one and would
    // otherwise give up.
    m_currentAsset->store(asset);
    m_metadataParser = std::make_shared<MetadataParser>();
    // The step holds its own reference, so a newer selection can replace m_metadataParser while
    // this one is still in use.
    const auto parser = m_metadataParser;
    // The queued step runs off the main thread, where the controller may be destroyed at any
    // moment. It reads the current asset through this weak handle and leaves the controller's
    // members alone until it is back on the main queue.
    std::weak_ptr<std::atomic<std::shared_ptr<PHAsset>>> current = m_currentAsset;
    std::weak_ptr<bool> alive = m_alive;
    dispatch_async(m_metadataFetchQueue, [this, asset, parser, current, alive] {
        const auto shared = current.lock();
        const auto now = shared ? shared->load() : nullptr;
        // When A, B and C are picked quickly, the steps for A and B that are still waiting find C
        // current and end here, before any decoding.
        if (!now || !sameAsset(now, asset))
            return; // the user moved on
        if (const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset)) {
            // Found here, off the main thread: it decodes the picture at a small size.
            const QString damage = decodeDamageForURL(file->url());
            dispatch_async(dispatch_get_main_queue(), [this, file, asset, parser, alive, damage] {
                // Decoding takes time, so both checks are made again: the controller may have gone
                // or the selection changed meanwhile.
                if (alive.expired() || !isCurrent(asset))
                    return;
                // The damage text goes in after the dictionary is built, and only if there is
                // some, so an intact file has no "Damaged" row.
                QVariantMap display = metadataDictionaryFromURL(file->url(), *parser);
                if (!damage.isEmpty())
                    display.insert(QString::fromLatin1(kDamageDisplayKey), damage);
                showDisplayDictionary(display, asset);
            });
            return;
        }
        dispatch_async(dispatch_get_main_queue(), [this, asset, alive] {
            if (!alive.expired() && isCurrent(asset))
                loadPhotosAsset(asset);
        });
    });
}

// Fills the rows of a Photos asset from whatever is at hand first: the preview dictionary already
// known, then the one present after a placeholder request, then the original's data.
// m_showAssetBasicsOnly is true while nothing complete has been shown, and a timer uses it to
// decide whether the plain basics are still wanted.
void MetadataOutlineViewController::loadPhotosAsset(const std::shared_ptr<PHAsset>& asset)
{
    m_showAssetBasicsOnly = true;
    if (!catalinaOrLater())
        return; // the rows on screen stay
    const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, true);
    if (!info)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The basics the asset info itself knows, unless something fuller came first.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500 * NSEC_PER_MSEC), dispatch_get_main_queue(), [this, asset, info, alive] {
        // Half a second later the basics appear only if the flag is still on, which means no
        // fuller result has switched it off.
        if (alive.expired() || !m_showAssetBasicsOnly || !isCurrent(asset))
            return;
        showDisplayDictionary(m_metadataParser->metadataDisplay(QVariantMap(), info), asset);
    });
    const QVariantMap preview = info->previewMetadataDictionary();
    // A dictionary that is already there is shown without waiting. Its "{TIFF}" group is taken as
    // the sign that it is complete; without it these rows are provisional and the request below
    // goes ahead.
    if (!preview.isEmpty()) {
        m_showAssetBasicsOnly = false;
        showDisplayDictionary(m_metadataParser->metadataDisplay(preview, info), asset);
        if (preview.contains(QStringLiteral("{TIFF}")))
            return;
    }
    m_showAssetBasicsOnly = true;
    info->placeholderImageWithHighestQuality(
        true, false, false, [this, asset, info, alive](bool, const NSError&, const std::shared_ptr<CIImage>& image) {
            // The request may answer on another thread, so the checks and the view work move to
            // the main queue.
            dispatch_async(dispatch_get_main_queue(), [this, asset, info, alive, image] {
                // No image means the request failed, and the rows stay as they are.
                if (alive.expired() || !image || !isCurrent(asset))
                    return;
                // The placeholder is rendered and cached only while the viewer shows its image
                // view; without a query it is never cached.
                if (m_imageViewVisible && m_imageViewVisible()) {
                    if (const auto rendered = m_imageRenderingContext->createCGImage(image, image->extent()))
                        ThumbnailCache::sharedThumbnailCache().setObject(
                            NSCGImage::imageWithCGImage(rendered),
                            ThumbnailCache::thumbnailCacheKeyForAsset(asset, kViewerPlaceholderSlot));
                }
                m_showAssetBasicsOnly = false;
                // Read again, because the dictionary may have been filled since the request was
                // made. If "{TIFF}" is still absent, the original's own data is the last source
                // tried.
                const QVariantMap preview = info->previewMetadataDictionary();
                if (!preview.contains(QStringLiteral("{TIFF}"))) {
                    loadOriginalForMetadataForAsset(asset);
                    return;
                }
                showDisplayDictionary(m_metadataParser->metadataDisplay(preview, info), asset);
            });
        });
}

// The last resort for a Photos asset whose preview has no "{TIFF}" group. It reads the original's
// data, accepts RAW images only, and stores the result in the asset info before showing it.
void MetadataOutlineViewController::loadOriginalForMetadataForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!catalinaOrLater() || !asset || isURLAsset(asset))
        return;
    PHImageRequestOptions options;
    // Only data already on this machine is used; an original that has to be downloaded leaves the
    // rows as they are.
    options.setNetworkAccessAllowed(false);
    // The unedited original is asked for, as an edited version would come as a rendered image and
    // not as RAW.
    options.setVersion(PHImageRequestOptionsVersionOriginal);
    options.setSynchronous(false);
    std::weak_ptr<bool> alive = m_alive;
    PHImageManager::defaultManager()->requestImageDataAndOrientationForAsset(
        asset, &options,
        [this, asset, alive](const QByteArray& data, const QString& uti, int orientation, const QVariantMap& info) {
            if (info.contains(PHImageErrorKey) || info.value(PHImageCancelledKey).toBool() || data.isEmpty()
                || uti.isEmpty() || !UTTypeConformsTo(uti, kUTTypeRawImage))
                return; // the basics stay
            const auto assetInfo = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, true);
            if (!assetInfo)
                return;
            // Stored in the asset info before the hop to the main queue, where the rows are built
            // from it. This happens even if the selection has changed, so the work isn't lost when
            // the asset is picked again.
            assetInfo->updatePreviewMetadataDictionary(
                assetInfo->metadataForFullSizeImageData(data, uti, std::uint32_t(orientation), false));
            dispatch_async(dispatch_get_main_queue(), [this, asset, assetInfo, alive] {
                if (alive.expired() || !isCurrent(asset))
                    return;
                m_showAssetBasicsOnly = false;
                showDisplayDictionary(m_metadataParser->metadataDisplay(assetInfo->previewMetadataDictionary(), assetInfo),
                                      asset);
            });
        });
}

void MetadataOutlineViewController::updateDisplayDictionary(const QVariantMap& display, const std::shared_ptr<PHAsset>& asset)
{
    if (!isCurrent(asset))
        return;
    std::weak_ptr<bool> alive = m_alive;
    // Queued, so it sees what the caller's remaining steps set.
    dispatch_async(dispatch_get_main_queue(), [this, display, asset, alive] {
        if (alive.expired())
            return;
        // The basics are the fallback for an empty dictionary, and also the choice while the flag
        // is on. Both ways end in showDisplayDictionary, so the rows and the map actions stay in
        // step.
        if (display.isEmpty() || m_showAssetBasicsOnly)
            showDisplayDictionary(m_metadataParser->metadataDisplayForAsset(asset, 1), asset);
        else
            showDisplayDictionary(m_metadataParser->metadataDisplay(display, asset), asset);
    });
}

QVariantMap MetadataOutlineViewController::metadataDictionaryFromURL(const QUrl& url, MetadataParser& parser) const
{
    const QVariantMap properties = metadataPropertiesForURL(url);
    // Orientation 1 means upright, the neutral value for a file whose properties could not be
    // read.
    const int orientation = properties.isEmpty() ? 1 : cgImageOrientation(properties);
    return parser.metadataDisplay(properties, orientation, url.toLocalFile());
}

// The order matters: the open-in-map actions read the stored dictionary, the rows are built from
// the same one, and the outline asks for its items only when it is reloaded at the end.
void MetadataOutlineViewController::showDisplayDictionary(const QVariantMap& display, const std::shared_ptr<PHAsset>& asset)
{
    setParsedMetadataDict(display);
    loadMetadataArrayFromParsedDict(display, asset);
    reloadOutline();
}

void MetadataOutlineViewController::loadMetadataArrayFromParsedDict(const QVariantMap& display,
                                                                    const std::shared_ptr<PHAsset>& asset)
{
    // The defaults describe a file, so for one no pair label or subtype row is made.
    MetadataOutlineAssetFacts facts;
    QVariantMap creation;
    if (asset && !isURLAsset(asset)) {
        facts.isPhotosAsset = true;
        facts.mediaSubtypes = asset->mediaSubtypes();
        // An entry of another kind, or none at all, fails the cast and leaves the pair flags off;
        // the file type then comes from the dictionary.
        if (const auto entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(AssetMetadataManager::metadataCacheEntryForAsset(asset))) {
            facts.isRAWPlusJPEG = entry->isRAWPlusJPEG;
            facts.editingJPEG = entry->editingJPEG;
        }
    } else if (asset && m_metadataParser) {
        // The file's own dates, to tell whether it was made when it was shot.
        creation = m_metadataParser->metadataDisplayForAsset(asset, 1);
    }
    // The order of the groups here is their order in the panel, with the map row last, as the GPS
    // builder adds it at its end.
    m_groups = {fileRowsFromDisplayDictionary(display, facts), exposureRowsFromDisplayDictionary(display),
                exifRowsFromDisplayDictionary(display, creation), iptcRowsFromDisplayDictionary(display),
                gpsRowsFromDisplayDictionary(display)};
    m_flatRows.clear();
    // 100 only saves reallocations; a longer list still grows.
    m_flatRows.reserve(100);
    for (const auto& group : m_groups)
        m_flatRows.append(group);
    // The outline works with shared objects, so each row is wrapped in one, at the same index as
    // in m_flatRows. Rebuilding makes new objects, so a reload has to follow.
    m_flatItems.clear();
    for (const auto& row : m_flatRows)
        m_flatItems.append(std::make_shared<MetadataOutlineRowItem>(row));
}

void MetadataOutlineViewController::reloadOutline()
{
    // Loading can start before viewDidLoad provides an outline; the rows are then kept until it
    // reloads.
    if (!m_outlineView)
        return;
    m_outlineView->reloadData();
    m_outlineView->expandItem(nullptr, true);
}

long MetadataOutlineViewController::numberOfChildrenOfItem(NSOutlineView*, const NSOutlineItem& item)
{
    // A null item stands for the root, which holds all the rows; a row has no children.
    return item ? 0 : long(m_flatItems.size());
}

NSOutlineItem MetadataOutlineViewController::child(NSOutlineView*, long index, const NSOutlineItem& item)
{
    // Rejects children of a row and indexes out of range, which could come from an outline still
    // working with an older count.
    if (item || index < 0 || index >= m_flatItems.size())
        return nullptr;
    return m_flatItems[index];
}

NSView* MetadataOutlineViewController::viewForTableColumn(NSOutlineView* outlineView, NSTableColumn*,
                                                         const NSOutlineItem& item)
{
    // Anything that isn't a row item, null included, gets no view.
    const auto* rowItem = dynamic_cast<const MetadataOutlineRowItem*>(item.get());
    if (!rowItem || !outlineView)
        return nullptr;
    const MetadataOutlineRow& row = rowItem->row;
    if (row.label == metadataMapRowKey) {
        auto* cell = dynamic_cast<MetadataOutlineMapDataCell*>(outlineView->makeViewWithIdentifier(kMapCell, this));
        // Called even when the cast gave null, since setupMap returns at once for a null cell.
        setupMap(row.value.toString(), cell);
        return cell;
    }
    QString value = row.value.toString();
    // The only row whose value is stored as a number to be named late: a mask of 10 becomes the
    // names for 2 and 8.
    if (row.label == localizedString(QStringLiteral("Asset Sub Type")))
        value = stringForMediaSubtypes(row.value.toUInt());
    const bool multiline = metadataRowNeedsMultipleLines(row.label);
    // The same wrapping test picks the cell here and the height in heightOfRowByItem; if they
    // disagreed, long text would land in a row of one line.
    auto* cell = dynamic_cast<MetadataOutlineDataCell*>(
        outlineView->makeViewWithIdentifier(multiline ? kMultilineCell : kDataCell, this));
    if (!cell)
        return nullptr;
    const auto colour = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color"));
    // A cell may have served another row before, so its texts, fonts, colours and tool tip are all
    // set each time.
    cell->keyTextField()->setStringValue(row.label);
    cell->keyTextField()->setFont(m_keyFont);
    cell->keyTextField()->setTextColor(colour);
    cell->textField()->setStringValue(value);
    cell->textField()->setFont(m_valueFont);
    cell->textField()->setTextColor(colour);
    cell->textField()->setToolTip(m_inEditMode ? QString() : value);
    return cell;
}

double MetadataOutlineViewController::heightOfRowByItem(NSOutlineView*, const NSOutlineItem& item)
{
    const auto* rowItem = dynamic_cast<const MetadataOutlineRowItem*>(item.get());
    // The single-line height stands in for an item that isn't a row.
    if (!rowItem)
        return 22;
    const MetadataOutlineRow& row = rowItem->row;
    if (row.label == metadataMapRowKey)
        return MetadataOutlineMapDataCell::rowHeight;
    // The raw value is measured here, which is right for the wrapping rows, as their cells show it
    // unchanged.
    if (metadataRowNeedsMultipleLines(row.label))
        return heightNeededForString(row.value.toString());
    return 22;
}

double MetadataOutlineViewController::heightNeededForString(const QString& text)
{
    // Taken once, before the first sizeToFit below changes the field's width; measured later, it
    // would follow the last text instead of the panel. Zero means not yet taken.
    if (m_multilineTextFieldWidth == 0)
        m_multilineTextFieldWidth = (m_multilineTextField ? m_multilineTextField->bounds().size.width : 0) - 15;
    double fitted = 0;
    if (m_multilineTextField) {
        m_multilineTextField->setStringValue(text);
        // Sizing the field to its text gives the width the text would need on one line.
        m_multilineTextField->sizeToFit();
        fitted = m_multilineTextField->frame().size.width;
    }
    // With a usable width of 185, a text 350 wide makes (350 + 20) / 185 = 2 lines and 38 points,
    // and one 351 wide makes 3 lines and 54. Without a measuring field the width is -15, which
    // metadataRowHeight treats as one line, 22 points.
    return metadataRowHeight({QString(), text}, true, fitted, m_multilineTextFieldWidth);
}
