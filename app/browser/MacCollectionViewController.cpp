/*
 * Sets up the grid of one window, draws its fixed artwork and answers the notifications that
 * concern it. setOutlets() has to run before awakeFromNib(), which registers the handlers,
 * installs the layout and then builds the placeholder images from its item size. viewWillAppear()
 * adds the observers tied to the window and starts the timers. Handlers reload cells, refilter, or
 * set flags such as m_inToolState, which responderTimer() reads before it moves the focus. Delayed
 * blocks carry m_alive, so they do nothing once it has expired.
 */
#include "app/browser/MacCollectionViewController.h"

#include "app/browser/GridSupport.h"

#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewItem.h"
#include "app/browser/MacPHCollectionViewItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "app/library/PersistentThumbnailDatabaseCache.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/render/PrefetchController.h"
#include "LumoraExtension/render/PrefetchRenderer.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/NSColor.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

namespace {

// One pointer for all grids in the process, not owned here. It stays null until an awakeFromNib()
// runs with the persistent cache enabled.
PersistentThumbnailDatabaseCache* g_persistentCache = nullptr;

// The grid's own artwork, drawn once per grid: a folder, the stop sign of an image that
// cannot be shown, and the badges.
QImage folderArtwork(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is painted on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 140, 210));
    // The tab is drawn first, so the body covers its lower part. All measures are fractions of the
    // size: at 128 the tab starts near 23 and the body near 33.
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.18, s * 0.38, s * 0.16), s * 0.03, s * 0.03);
    p.setBrush(QColor(100, 170, 235));
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.26, s * 0.84, s * 0.56), s * 0.05, s * 0.05);
    return image;
}

QImage stopArtwork(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setBrush(Qt::white);
    // A bar with a dot below it makes the exclamation mark. At 64 the bar ends near 38 and the dot
    // begins near 44, which leaves a gap between them.
    p.drawRect(QRectF(size * 0.44, size * 0.18, size * 0.12, size * 0.42));
    p.drawEllipse(QRectF(size * 0.43, size * 0.68, size * 0.14, size * 0.14));
    return image;
}

// Names in the table become white text on 30 by 16 pixels; the others are drawn as shapes on 16 by
// 16. A name that is neither in the table nor tested below gets the last shape, the edited badge.
QImage badgeArtwork(const QString& name)
{
    static const QHash<QString, QString> texts{{"badge_raw", "RAW"},     {"badge_r+j", "R+J"},
                                               {"badge_j+r", "J+R"},     {"badge_video", "VID"},
                                               {"badge_live", "LIVE"},   {"badge_audio", "AUD"},
                                               {"badge_panorama", "PAN"}, {"badge_burst", "BUR"}};
    const bool wide = texts.contains(name);
    QImage image(wide ? 30 : 16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (wide) {
        QFont font = p.font();
        // Set in pixels, not points, so the text keeps its fit in the 16 pixel high badge whatever
        // the screen's resolution.
        font.setPixelSize(9);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(image.rect(), Qt::AlignCenter, texts.value(name));
    } else if (name == QLatin1String("flagBadge")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 140, 20));
        p.drawRect(QRectF(3, 2, 2, 13));
        p.drawPolygon(QPolygonF({QPointF(5, 2), QPointF(14, 5), QPointF(5, 9)}));
    } else if (name == QLatin1String("favorite_Mac_filled")) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath heart;
        heart.moveTo(8, 14);
        heart.cubicTo(0, 8, 2, 2, 8, 5);
        heart.cubicTo(14, 2, 16, 8, 8, 14);
        p.drawPath(heart);
    } else { // "badge_edited"
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.drawLine(QPointF(8, 5), QPointF(8, 11));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    }
    return image;
}

} // namespace

void MacCollectionViewController::registerActions(NSActionTable& table)
{
    registerThumbnailActions(table);
    registerCommandActions(table);
    registerOutsideEditingActions(table);
    registerFilterActions(table);
}

MacCollectionViewController::MacCollectionViewController() = default;

MacCollectionViewController::~MacCollectionViewController()
{
    // The observer blocks hold a plain `this`, so they go first, while the members their handlers
    // use still exist.
    m_observers.clear();
    // Prefetching is cancelled before its controller is destroyed.
    if (m_prefetchController)
        m_prefetchController->cancel();
    m_prefetchController.reset();
    // A plain owning pointer, filled by awakeFromNib(); nothing else frees it here.
    delete m_savedItemForCalculations;
    releaseToolbarPopups();
}

// Makes this object the grid's data source, delegate, prefetch source and controller in one step.
// awakeFromNib() reads these outlets, so they must be set before it runs.
void MacCollectionViewController::setOutlets(const Outlets& outlets)
{
    m_outlets = outlets;
    if (m_outlets.collectionView) {
        m_outlets.collectionView->setDataSource(this);
        m_outlets.collectionView->setDelegate(this);
        m_outlets.collectionView->setPrefetchDataSource(this);
        m_outlets.collectionView->setController(this);
    }
}

PersistentThumbnailDatabaseCache* MacCollectionViewController::persistentCache() { return g_persistentCache; }

// Drops the pointer only; the shared cache itself is left alone, and the next awakeFromNib() may
// set the pointer again.
void MacCollectionViewController::resetProcessWideState() { g_persistentCache = nullptr; }

// The object that stands for this window in notifications. postToolbarShouldUpdate() posts with it
// and observe() filters on it, so windows do not answer each other's posts. It is null without a
// document controller, and a null filter accepts any sender.
const void* MacCollectionViewController::windowObject() const
{
    return m_outlets.documentController ? m_outlets.documentController->notificationObject() : nullptr;
}

void MacCollectionViewController::observe(const QString& name, bool fromWindowController,
                                          void (MacCollectionViewController::*handler)(const NSNotification&))
{
    // Records the name and registers a block on the main queue that calls `handler`. With
    // `fromWindowController` only this window's posts arrive; without it the handler hears posts
    // from any sender and has to sort out itself what concerns this grid.
    m_observedNames.append(name);
    m_observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
        name, fromWindowController ? windowObject() : nullptr, dispatch_get_main_queue(),
        [this, handler](const NSNotification& notification) { (this->*handler)(notification); }));
}

void MacCollectionViewController::postToolbarShouldUpdate()
{
    NSNotificationCenter::defaultCenter().postNotificationName("Toolbar Should Update Notification", windowObject());
}

void MacCollectionViewController::awakeFromNib()
{
    NSViewController::awakeFromNib();
    WindowControllerServices* window = m_outlets.documentController;
    // Without a window controller the grid behaves as a file browser's.
    const bool fileBrowser = !window || window->forFileBrowser();

    // One table in the order the handlers must run when two share a notification: the Edit
    // With item is refreshed on activation before the thumbnail passes restart.
    using C = MacCollectionViewController;
    observe(NSApplication::NSApplicationDidBecomeActiveNotification, false, &C::appCameToFront);
    observe("ToolbarItem Added Notification", true, &C::toolbarItemAddedRemovedNotification);
    observe("ToolbarItem Removed Notification", true, &C::toolbarItemAddedRemovedNotification);
    observe("Toolbar Should Update Notification", true, &C::toolbarShouldUpdateNotification);
    observe("Interactive Thumbnail Changed Notification", false, &C::interactiveThumbnailChangedNotification);
    observe("Will Enter Edit Mode Notification", true, &C::willEnterEdit);
    observe("Did Exit Edit Mode Notification", true, &C::didExitEdit);
    observe("Thumbnails Updated Notification", false, &C::thumbnailsUpdated);
    observe("Thumbnail Array Updated Notification", false, &C::thumbnailArrayUpdated);
    observe("Edit Model Changed Notification", false, &C::editModelUpdated);
    observe("Adjustment State Changed Notification", false, &C::adjustmentStateUpdated);
    observe("Ratings Changed Notification", false, &C::ratingsUpdated);
    observe("Flag Changed Notification", false, &C::flagsUpdated);
    observe("Tags Changed Notification", false, &C::tagsUpdated);
    observe("Thumbnail Cache Updated Notification", false, &C::thumbnailCacheUpdated);
    observe("Background Asset Modification Task Completed", false, &C::backgroundTaskCompleted);
    observe(NSApplication::NSApplicationDidBecomeActiveNotification, false, &C::didBecomeActive);
    observe(NSApplication::NSApplicationWillResignActiveNotification, false, &C::willBecomeInactive);
    observe("Starting to Load Album Notification", true, &C::albumStartingToLoad);
    observe("Finished Loading Album Notification", true, &C::albumFinishedLoading);
    observe("Finder Tags Setup Notification", false, &C::finderTagsSetup);
    // Asset metadata changes matter only to a window that is not a file browser, so only there is
    // metadataChanged() registered.
    if (!fileBrowser) {
        observe("Assets Metadata Changed", false, &C::metadataChanged);
        m_thumbnailSizeTagForLargeLoading = 0;
    } else {
        m_thumbnailSizeTagForLargeLoading = 2;
    }
    observe("Flag and Rating Indexing Has Completed", false, &C::flagAndRatingsForPhotoLibraryUpdated);
    observe("Window Layout Changed Notification", true, &C::windowLayoutDidChange);

    m_prefetchController = std::make_unique<PrefetchController>(PrefetchController::prefetcherClassOf<PrefetchRenderer>());
    // Called for its effect alone, after the observer for the Finder tags notification is in
    // place.
    FinderTagsManager::sharedManager();
    m_thumbnailLoadingQueue = std::make_unique<NSOperationQueue>(QStringLiteral("Thumbnail Loading Queue"));
    // One operation at a time, at utility quality of service, so thumbnail loading stays serial
    // and yields to work the user is waiting for.
    m_thumbnailLoadingQueue->setMaxConcurrentOperationCount(1);
    m_thumbnailLoadingQueue->setQualityOfService(NSQualityOfServiceUtility);

    MacCollectionView* grid = m_outlets.collectionView;
    if (grid) {
        // The insets and the item spacing set here are also what the grid's itemsPerRow() reads to
        // count the items in a row.
        auto layout = std::make_unique<NSCollectionViewFlowLayout>();
        layout->setItemSize({300, 200});
        layout->setSectionInset({10, 10, 10, 10});
        layout->setMinimumInteritemSpacing(15);
        layout->setMinimumLineSpacing(10);
        grid->setCollectionViewLayout(std::move(layout));
    }
    // Made after the layout is installed, because drawIntoPlaceholder() takes its size from the
    // layout's items.
    m_placeholderImage = makePlaceholderImage();
    m_corruptImage = makeCorruptImage();
    m_folderImage = makeImageNamed("OpenFolderIcon");
    m_largeFolderImage = makeImageNamed("largeOpenFolder");
    loadBadges();

    if (NSView* status = m_outlets.bottomStatusView) {
        status->setWantsLayer(true);
        if (const CALayerPtr layer = status->layer())
            layer->setBackgroundColor(grid::themeColor("Grid Status Bar Background Color"));
    }
    // Starts hidden, with its colour already set for when it is shown.
    if (NSTextField* text = m_outlets.bottomStatusImageCountTextField) {
        text->setTextColor(ThemeManager::sharedThemeManager().colorForKey("Label Text Field Text Color"));
        text->setHidden(true);
    }
    if (m_outlets.waitingForIndexingSpinnerSuperview)
        m_outlets.waitingForIndexingSpinnerSuperview->setHidden(true);
    if (grid) {
        grid->setWantsLayer(true);
        if (const CALayerPtr layer = grid->layer())
            layer->setBackgroundColor(grid::themeColor("Grid Background Color"));
        grid->setSelectable(true);
        // Shift, Command and Select All build selections of several items, which the grid must be
        // set to accept.
        grid->setAllowsMultipleSelection(true);
        grid->registerForDraggedTypes({QStringLiteral("com.orvane.asset"), QStringLiteral("com.orvane.index")});
        // Each identifier is tied to the function that makes its cells, so both must be registered
        // before the grid is asked for a cell of that kind.
        grid->registerItemBuilder(MacCollectionViewItem::kIdentifier, [] { return MacCollectionViewItem::makeItem(); });
        grid->registerItemBuilder(MacPHCollectionViewItem::kIdentifier, [] { return MacPHCollectionViewItem::makeItem(); });
    }
    // Made here directly and not through the grid, so this object owns it and deletes it in the
    // destructor.
    m_savedItemForCalculations = MacCollectionViewItem::makeItem();
    const std::shared_ptr<Document> document = window ? window->document() : nullptr;
    // A stored tag outside the size table reads as the new-window size everywhere.
    if (document && (document->thumbnailSizeTag() < 0 || document->thumbnailSizeTag() > 4))
        document->setThumbnailSizeTag(2);
    m_thumbnailHeight = thumbnailHeightForSizeTag(document ? document->thumbnailSizeTag() : 2);
    m_appIsActive = true;
    // With the default switched on this leaves the pointer as it is, so persistentCache() may
    // return null and callers have to allow for it.
    if (!NSUserDefaults::standardUserDefaults().boolForKey("disablePersistentCache"))
        g_persistentCache = &PersistentThumbnailDatabaseCache::sharedPersistentThumbnailCache();
    // The shared Edit With submenu of the main menu, rebuilt by every window's grid.
    if (!m_editWithMenu)
        if (ShellServices* shell = ShellServices::installed())
            m_editWithMenu = shell->editWithMenu();
    // Runs last, when the menu it fills has been fetched.
    setupExternalAppMenu();
}

void MacCollectionViewController::viewWillAppear()
{
    NSViewController::viewWillAppear();
    WindowControllerServices* window = m_outlets.documentController;
    const std::shared_ptr<Document> document = window ? window->document() : nullptr;
    if (m_outlets.collectionView)
        m_outlets.collectionView->setThumbnailSizeTag(document ? document->thumbnailSizeTag() : 2);
    // The view can appear more than once, and the flag keeps these two from being registered
    // again. They filter on the grid's NSWindow instead of windowObject(), which is why they do
    // not go through observe().
    if (!m_installedViewObservers && m_outlets.collectionView) {
        const void* gridWindow = m_outlets.collectionView->window();
        m_observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
            "In Crop Tool Started Notification", gridWindow, dispatch_get_main_queue(),
            [this](const NSNotification& n) { enterToolNotification(n); }));
        m_observers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
            "In Crop Tool Ended Notification", gridWindow, dispatch_get_main_queue(),
            [this](const NSNotification& n) { exitToolNotification(n); }));
        m_installedViewObservers = true;
    }
    // A window that edits a single file starts neither the focus check nor the delayed reload.
    // Otherwise the reload comes after 0.3 seconds and the first focus check after one.
    if (!window || !window->singleFileEditMode()) {
        grid::afterOnMainQueue(1.0, m_alive, [this] { responderTimer(); });
        grid::afterOnMainQueue(0.3, m_alive, [this] { reloadTimer(); });
    }
    updateThumbnailSizeMenu(m_outlets.thumbnailSizePopupMenu, document ? document->thumbnailSizeTag() : 2);
    setupPHSpinner();
    // Hidden on each appearance, so an earlier message does not linger.
    if (m_outlets.noItemsToShowTextField)
        m_outlets.noItemsToShowTextField->setHidden(true);
}

std::shared_ptr<CommonLibraryProtocol> MacCollectionViewController::library() const
{
    // A Photos window uses the shared photo library whatever m_library holds; other windows use
    // their own.
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary())
        return PhotoLibrary::sharedPhotoLibrary();
    return m_library;
}

// ---- images ---------------------------------------------------------------------------------

std::shared_ptr<NSCGImage> MacCollectionViewController::drawIntoPlaceholder(
    const std::function<void(QPainter&, const QSize&)>& draw) const
{
    // Draws the common background at the layout's item size, or at 300 by 200 when there is no
    // flow layout, and then lets `draw` paint on top. An empty `draw` leaves the plain
    // placeholder.
    NSSize itemSize{300, 200};
    if (m_outlets.collectionView)
        if (auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(m_outlets.collectionView->collectionViewLayout()))
            itemSize = flow->itemSize();
    const QSize size(int(itemSize.width), int(itemSize.height));
    // The size is cut to whole pixels, so a side below 1 becomes 0 and there is nothing to paint
    // on; the result then wraps a null image.
    if (size.isEmpty())
        return NSCGImage::imageWithCGImage(nullptr);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The new image's pixels are undefined, so the fills must replace them, alpha included.
    // Blending a translucent theme colour would let the old contents show through.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), grid::themeColor("Grid Placeholder Background Color"));
    // Two pixels on each side keep the first colour and form the border.
    p.fillRect(image.rect().adjusted(2, 2, -2, -2), grid::themeColor("Grid Placeholder Background Inset Color"));
    // Back to normal blending, so the transparent parts of the artwork leave the background
    // visible.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (draw)
        draw(p, size);
    // Painting must be finished before the image is handed on.
    p.end();
    return NSCGImage::imageWithNSImage(image);
}

std::shared_ptr<NSCGImage> MacCollectionViewController::makePlaceholderImageWithImage(const std::shared_ptr<NSImage>&) const
{
    // The result is the plain placeholder whatever image is passed in.
    return drawIntoPlaceholder({});
}

std::shared_ptr<NSCGImage> MacCollectionViewController::makeCorruptImage() const
{
    const QImage stop = stopArtwork(64);
    // Capturing `stop` by reference is enough, because drawIntoPlaceholder() calls the function
    // before it returns. On 300 by 200 the sign of 64 is centred at (118, 68).
    return drawIntoPlaceholder([&stop](QPainter& p, const QSize& size) {
        p.drawImage(QPoint((size.width() - stop.width()) / 2, (size.height() - stop.height()) / 2), stop);
    });
}

std::shared_ptr<NSCGImage> MacCollectionViewController::makeImageNamed(const QString& name) const
{
    // The name picks only the size: 512 for the large folder and 128 for any other name. The
    // drawing is the same.
    return NSCGImage::imageWithNSImage(folderArtwork(name == QLatin1String("largeOpenFolder") ? 512 : 128));
}

std::shared_ptr<NSCGImage> MacCollectionViewController::imageForBadgeNamed(const QString& name) const
{
    return NSCGImage::imageWithNSImage(badgeArtwork(name));
}

void MacCollectionViewController::loadBadges()
{
    m_badgeDictionary.clear();
    // Room is reserved up front, so the dictionary does not have to grow again and again while it
    // fills.
    m_badgeDictionary.reserve(10000);
    m_adjustedBadgeImage = imageForBadgeNamed("badge_edited");
    m_flagBadgeImage = imageForBadgeNamed("flagBadge");
    m_favoriteBadgeImage = imageForBadgeNamed("favorite_Mac_filled");
    m_rawBadgeImage = imageForBadgeNamed("badge_raw");
    m_rPlusJBadgeImage = imageForBadgeNamed("badge_r+j");
    m_jPlusRBadgeImage = imageForBadgeNamed("badge_j+r");
    m_videoBadgeImage = imageForBadgeNamed("badge_video");
    m_livePhotoBadgeImage = imageForBadgeNamed("badge_live");
    m_audioBadgeImage = imageForBadgeNamed("badge_audio");
    m_panoramaBadgeImage = imageForBadgeNamed("badge_panorama");
    m_burstBadgeImage = imageForBadgeNamed("badge_burst");
}

// ---- focus timer and overlay -----------------------------------------------------------------

void MacCollectionViewController::responderTimer()
{
    // Gives the keys back to the grid when the focus has strayed. It acts only while the grid's
    // window is the key window and not in a modal state, and then checks whether the current first
    // responder has a reason to keep them. No first responder at all also leads to the grid.
    WindowControllerServices* window = m_outlets.documentController;
    MacCollectionView* grid = m_outlets.collectionView;
    NSWindow* gridWindow = grid ? grid->window() : nullptr;
    if ((!window || !window->inModalState()) && gridWindow && gridWindow->isKeyWindow()) {
        NSResponder* first = gridWindow->firstResponder();
        // The grid, this controller and a running crop tool keep the focus as it is; the tool
        // state comes from the two notifications that viewWillAppear() observes.
        bool keep = first == grid || first == this || m_inToolState;
        if (!keep && first) {
            // Text being edited, the curve editor, a parameter field and a date picker keep
            // the keys; so does the sidebar for a second after its selection changed.
            const QString name = first->className();
            keep = isKindOf<NSTextView>(first) || isKindOf<NSDatePicker>(first) || name == QLatin1String("CurvesView_Mac")
                || name == QLatin1String("ParameterTextField");
            if (!keep && name == QLatin1String("FileBrowserOutlineView")) {
                // Turns milliseconds since the Unix epoch into seconds since Cocoa's reference
                // date, to compare with the browser's last change. A change 0.4 seconds ago keeps
                // the focus in the sidebar. Without a browser the last change reads as 0, so the
                // difference is far above a second and the grid takes over.
                const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
                const double last = m_outlets.commonBrowser ? m_outlets.commonBrowser->lastChangeTime() : 0;
                keep = now - last < 1.0;
            }
        }
        if (!keep)
            gridWindow->makeFirstResponder(grid);
    }
    // Each check schedules the next, so one that finds the app inactive ends the chain.
    if (m_appIsActive)
        grid::afterOnMainQueue(1.0, m_alive, [this] { responderTimer(); });
}

void MacCollectionViewController::setupPHSpinner()
{
    // Decides whether the indexing overlay covers the grid of a Photos window; in other windows it
    // does nothing.
    if (!m_outlets.documentController || !m_outlets.documentController->forPhotosLibrary())
        return;
    if (PHPhotoLibrary::authorizationStatus() != PHAuthorizationStatusAuthorized) {
        // Until access to the library is granted the question is put off and asked again a second
        // later. m_alive ends the wait when the grid goes.
        grid::afterOnMainQueue(1.0, m_alive, [this] { setupPHSpinner(); });
        return;
    }
    const bool complete = AssetMetadataManager::sharedAssetMetadataManager()->completedInitialRatingsAndFlagCheck();
    const bool keyPresent = NSUserDefaults::standardUserDefaults().hasObjectForKey("Maintain Ratings and Flagged Albums");
    NSView* overlay = m_outlets.waitingForIndexingSpinnerSuperview;
    if (!overlay)
        return;
    // The overlay shows only while the first check of ratings and flags is unfinished and the
    // default exists. The presence of the key counts, not its value.
    // flagAndRatingsForPhotoLibraryUpdated() hides the overlay later.
    if (complete || !keyPresent) {
        overlay->setHidden(true);
        return;
    }
    overlay->setHidden(false);
    overlay->setWantsLayer(true);
    if (const CALayerPtr layer = overlay->layer())
        layer->setBackgroundColor(QColor::fromRgbF(0.1, 0.1, 0.1, 0.4));
}

// ---- notification handlers --------------------------------------------------------------------

void MacCollectionViewController::albumStartingToLoad(const NSNotification&)
{
    // The flag changes before the post, so a toolbar refresh that it sets off already sees the new
    // state; albumFinishedLoading() keeps the same order.
    m_albumLoading = true;
    postToolbarShouldUpdate();
}

void MacCollectionViewController::albumFinishedLoading(const NSNotification&)
{
    m_albumLoading = false;
    postToolbarShouldUpdate();
}

void MacCollectionViewController::finderTagsSetup(const NSNotification&)
{
    // Finder tags belong to files, so a Photos window has nothing to refresh.
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary())
        return;
    if (m_tagToolbarItem)
        validateToolbarItem(m_tagToolbarItem.get());
    // The notification's contents are not read, so the whole grid is reloaded instead of chosen
    // items.
    if (m_outlets.collectionView)
        m_outlets.collectionView->reloadData();
}

void MacCollectionViewController::metadataChanged(const NSNotification& notification)
{
    // Gathers the places of the changed assets in this grid. Assets without an index path here are
    // passed over, and a set keeps an asset listed twice from being reloaded twice. A notification
    // without an asset list yields an empty set and no reload.
    NSIndexPathSet paths;
    for (const QVariant& value : notification.userInfo.value("assets").toList())
        if (auto object = value.value<NSObjectPtr>())
            if (auto path = indexPathOfAsset(std::dynamic_pointer_cast<PHAsset>(object)))
                paths.insert(*path);
    if (!paths.empty() && m_outlets.collectionView)
        m_outlets.collectionView->reloadItemsAtIndexPaths(paths);
}

void MacCollectionViewController::flagAndRatingsForPhotoLibraryUpdated(const NSNotification&)
{
    // Takes away the overlay that setupPHSpinner() may have shown.
    if (m_outlets.waitingForIndexingSpinnerSuperview)
        m_outlets.waitingForIndexingSpinnerSuperview->setHidden(true);
    // Ratings and flags are now known for the whole library: a rating or flag filter may
    // show otherwise.
    refilterIfNecessary(nullptr);
}

// Registered without a sender filter, so windows of both kinds hear it and a file browser has to
// ignore it here.
void MacCollectionViewController::backgroundTaskCompleted(const NSNotification&)
{
    // A batch changed photos in the library behind this window's back.
    if (m_outlets.documentController && m_outlets.documentController->forPhotosLibrary())
        refilterIfNecessary(nullptr);
}

void MacCollectionViewController::windowLayoutDidChange(const NSNotification&)
{
    // A new layout can move the selected items out of sight, so they are centred again.
    if (m_outlets.collectionView)
        m_outlets.collectionView->scrollSelectionIntoView();
}

// While this is set, responderTimer() leaves the focus where the crop tool has it;
// exitToolNotification() lets the grid take it again.
void MacCollectionViewController::enterToolNotification(const NSNotification&) { m_inToolState = true; }

void MacCollectionViewController::exitToolNotification(const NSNotification&) { m_inToolState = false; }
