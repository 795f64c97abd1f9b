/*
 * Drives the sidebar's two outline views, locations and favorites, and feeds the photo grid from
 * the selected container. A selection change records history, clears the other outline, updates
 * titles and toolbar, and starts a load whose result comes back to the main queue and goes to the
 * grid. Set-up builds the trees and observers before it connects the outlines, and restores the
 * saved selection in a later turn of the main queue. A generation counter marks older loads as
 * cancelled, and a shared alive flag stops queued work once the controller is gone.
 */
#include "app/browser/CommonBrowserController.h"

#include "app/browser/FileBrowserCells.h"
#include "app/browser/FileSystemItem.h"
#include "app/browser/OutlineViewTableViewRow.h"
#include "app/browser/SectionItem.h"
#include "app/foundation/NSToolbarContextMenu.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/NSColor.h"
#include "platform/photos/PHAssetCollection.h"

#include <QDebug>
#include <algorithm>

namespace {

// Splits a path for comparison part by part. "/a//b/" gives "/", "a", "b", while "a/b" has no
// leading "/", so an absolute and a relative path differ from their first part.
QStringList pathComponents(const QString& path)
{
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        components.prepend(QStringLiteral("/"));
    return components;
}

// Null for a null item and for one that is not a browser node, so callers need only one test.
GenericBrowserItemPtr nodeOf(const NSOutlineItem& item) { return std::dynamic_pointer_cast<GenericBrowserItem>(item); }

} // namespace

QDebug operator<<(QDebug debug, const SidebarHistoryEntry& entry)
{
    // Restores the caller's spacing settings when the operator returns, as nospace() would
    // otherwise stick to the stream.
    QDebugStateSaver saver(debug);
    debug.nospace() << "{outlineView: " << static_cast<const void*>(entry.outlineView.data())
                    << ", item: " << (entry.item ? entry.item->name() : QStringLiteral("nil")) << '}';
    return debug;
}

void CommonBrowserController::registerActions(NSActionTable& table)
{
    table.action("backToolbarItemPressed:", &CommonBrowserController::backToolbarItemPressed);
    table.action("forwardToolbarItemPressed:", &CommonBrowserController::forwardToolbarItemPressed);
    table.action("favoriteToolbarItemPressed:", &CommonBrowserController::favoriteToolbarItemPressed);
    table.action("tabButtonPressed:", &CommonBrowserController::tabButtonPressed);
    table.action("diskTabButtonPressed:", &CommonBrowserController::diskTabButtonPressed);
    table.action("previewTabButtonPressed:", &CommonBrowserController::previewTabButtonPressed);
    // The toolbar's own validation asks a target that answers this; one that does not is taken to
    // act always, so the arrows looked ready with empty histories.
    table.answers("validateToolbarItem:");
}

CommonBrowserController::CommonBrowserController() = default;

CommonBrowserController::~CommonBrowserController()
{
    *m_alive = false;
    // A load still running in the background sees a newer generation and can stop. The alive flag
    // is already down by now, so a completion that arrives later does nothing.
    cancelEnumeration();
    m_observers.clear();
    // The toolbar may have been given another delegate since; only a pointer to this object is
    // taken back.
    if (m_toolbar && m_toolbar->delegate() == this)
        m_toolbar->setDelegate(nullptr);
}

void CommonBrowserController::setTitleFields(NSTextField* locations, NSTextField* favorites)
{
    m_locationsTextField = locations;
    m_favoritesTextField = favorites;
}

// Helpers ------------------------------------------------------------------------------------

NSWindow* CommonBrowserController::window() const
{
    // The document controller's window wins; the outline's own window is the fallback while there
    // is no controller or it has no window yet.
    if (m_documentController)
        if (NSWindow* window = m_documentController->browserWindow())
            return window;
    if (m_browserOutlineView)
        return m_browserOutlineView->window();
    return nullptr;
}

const void* CommonBrowserController::notificationObject() const
{
    return m_documentController ? m_documentController->notificationObject() : nullptr;
}

std::shared_ptr<CollectionSelection> CommonBrowserController::collectionSelectionForItem(
    const std::shared_ptr<FilePhotoItem>& item) const
{
    // Null without a document or an item, so callers must test the result before using it.
    const auto document = m_documentController ? m_documentController->document() : nullptr;
    if (!document || !item)
        return nullptr;
    return document->collectionSelectionForSelectionIdentifier(item->selectionIdentifier(), true);
}

bool CommonBrowserController::viewerIsEditing() const { return m_viewer && m_viewer->editing(); }
bool CommonBrowserController::inModalState() const { return m_documentController && m_documentController->inModalState(); }
bool CommonBrowserController::singleFileEditMode() const
{
    return m_documentController && m_documentController->singleFileEditMode();
}

// Runs the block later on the main queue, never inside this call, even with no delay. The block
// may capture `this` freely: the flag is held weakly and tested just before the block runs, so a
// destroyed controller's blocks are skipped. That holds only because destruction and the blocks
// share the main thread.
void CommonBrowserController::onMainQueue(std::function<void()> block, double delaySeconds) const
{
    std::weak_ptr<bool> alive = m_alive;
    auto guarded = [alive, block = std::move(block)] {
        const auto flag = alive.lock();
        if (flag && *flag)
            block();
    };
    if (delaySeconds <= 0)
        dispatch_async(dispatch_get_main_queue(), std::move(guarded));
    else
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(delaySeconds * NSEC_PER_SEC)), dispatch_get_main_queue(),
                       std::move(guarded));
}

// Seconds on the dispatch clock, for measuring the time between events and not for dates.
double CommonBrowserController::now() { return double(dispatch_time(DISPATCH_TIME_NOW, 0)) / double(NSEC_PER_SEC); }

// Set-up --------------------------------------------------------------------------------------

void CommonBrowserController::setupAndRestoreSelection(bool restoreSelection)
{
    // The trees come first because everything below, from the outlines' data source calls to
    // expansion and restoring, reads them. A null root is allowed and is simply left out of the
    // list.
    m_locationsNode = allocateLocationsItem();
    m_favoritesNode = allocateFavoritesItem();
    m_rootItems.clear();
    for (const auto& root : {m_locationsNode, m_favoritesNode})
        if (root) {
            m_rootItems.append(root);
            root->children();
        }

    // Registrations are appended without clearing earlier ones, so this method is meant to run
    // once per controller.
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const void* object = notificationObject();
    for (const QString& name : {kToolbarItemAddedNotification, kToolbarItemRemovedNotification})
        m_observers.append(center.addObserverForName(name, object, nullptr, [this](const NSNotification& n) {
            toolbarItemAddedRemovedNotification(n);
        }));
    m_observers.append(center.addObserverForName(kToolbarShouldUpdateNotification, object, nullptr,
                                                 [this](const NSNotification& n) { toolbarShouldUpdateNotification(&n); }));
    // The modal notifications are matched by window and not by the controller's notification
    // object, so the window has to exist by now for them to be observed.
    if (NSWindow* w = window()) {
        m_observers.append(center.addObserverForName(QStringLiteral("entering modal state"), w, nullptr,
                                                     [this](const NSNotification&) { enteringModalState(); }));
        m_observers.append(center.addObserverForName(QStringLiteral("exiting modal state"), w, nullptr,
                                                     [this](const NSNotification& n) { exitingModalState(n); }));
    }
    m_observers.append(center.addObserverForName(kItemSelectionChangedNotification, object, nullptr,
                                                 [this](const NSNotification& n) { selectedItemChanged(n); }));
    // Switching between flat and deep folder listing reloads the current container at once and
    // keeps the photo selection where the grid still shows that container.
    m_defaultsObservation = NSUserDefaults::standardUserDefaults().addObserverForKey(
        kDeeplyTraverseFoldersKey, [this](const QString&, const QVariant&) { updateCollectionViewAndPreserveCurrentSelection(true); });

    for (FileBrowserOutlineView* outline : {m_browserOutlineView.data(), m_favoritesOutlineView.data()}) {
        if (!outline)
            continue;
        // Data source, delegate and cell builders are in place before reloadData(), which asks
        // them for rows and views.
        outline->setDataSource(this);
        outline->setDelegate(this);
        outline->setOwner(this);
        outline->setDocumentController(m_documentController);
        registerFileBrowserCellBuilders(outline);
        outline->reloadData();
    }
    if (m_browserOutlineView) {
        m_browserOutlineView->setOutlineViewName(QStringLiteral("Folders"));
        m_browserOutlineView->setTarget(this);
    }
    if (m_favoritesOutlineView)
        m_favoritesOutlineView->setOutlineViewName(QStringLiteral("Favorites"));

    // Back and forward start out empty, so nothing reached during set-up so far can be returned
    // to.
    m_backStack.emptyStack();
    m_forwardStack.emptyStack();

    const auto document = m_documentController ? m_documentController->document() : nullptr;
    if (m_diskTabButton)
        m_diskTabButton->setWantsLayer(true);
    if (m_tabView && document)
        m_tabView->selectTabViewItemAtIndex(document->lastLeftSideTabItemTag());

    displayHelpIfNeeded();

    ThemeManager& theme = ThemeManager::sharedThemeManager();
    const NSColorPtr labelColor = theme.colorForKey(QStringLiteral("Label Text Field Text Color"));
    m_titleFont = theme.fontForKeys(QStringLiteral("Title Font"), QStringLiteral("Title Font Style"), QStringLiteral("Title Font Size"));
    m_listFont = theme.fontForKeys(QStringLiteral("List Font"), QStringLiteral("List Font Style"), QStringLiteral("List Font Size"));
    for (NSTextField* field : {m_locationsTextField.data(), m_favoritesTextField.data()}) {
        if (!field)
            continue;
        if (labelColor)
            field->setTextColor(labelColor);
        if (m_titleFont)
            field->setFont(m_titleFont->qtFont());
    }
    if (m_favoritesSeparator)
        if (const NSColorPtr border = theme.colorForKey(QStringLiteral("Box Border Color")))
            m_favoritesSeparator->setBorderColor(border);
    if (m_helpTextContainerView) {
        m_helpTextContainerView->setWantsLayer(true);
        if (m_helpTextContainerView->layer())
            m_helpTextContainerView->layer()->setBackgroundColor(Qt::black);
        // Hidden only for the moment: updateUI() below runs displayHelpIfNeeded() again and
        // decides for real.
        m_helpTextContainerView->setHidden(true);
    }

    m_toolbarItems = setupToolbarItems();
    installToolbar();
    if (m_favoriteToolbarItem)
        m_favoriteToolbarItem->setImage(toolbarImage(QStringLiteral("toolbar_addFavoriteFolder")));
    updateUI();

    // Created once and kept.
    if (!m_containerEnumerationQueue)
        m_containerEnumerationQueue = dispatch_queue_create(QStringLiteral("Container Enumeration"));

    // Sections are always open; then what the window had open.
    if (m_browserOutlineView && m_locationsNode)
        for (const auto& section : m_locationsNode->sections())
            m_browserOutlineView->NSOutlineView::expandItem(section);
    // The qualified call goes straight to NSOutlineView's own expansion and skips virtual dispatch
    // to FileBrowserOutlineView. expandItems() then handles what lies below the sections.
    if (m_favoritesOutlineView && m_favoritesNode)
        for (const auto& section : m_favoritesNode->sections())
            m_favoritesOutlineView->NSOutlineView::expandItem(section);
    expandItems();

    // Restoring waits for a later turn of the main queue, so the caller can finish its own set-up
    // first. The parameter hides the method of the same name, which is why the call is written
    // with `this`.
    onMainQueue([this, restoreSelection] {
        if (m_documentController && m_documentController->forFileBrowser() && !singleFileEditMode() && restoreSelection)
            this->restoreSelection();
    });
}

void CommonBrowserController::viewDidLoad()
{
    ThemeManager& theme = ThemeManager::sharedThemeManager();
    if (NSView* own = view()) {
        // The layer is requested before its background is set; without one the colour is skipped.
        own->setWantsLayer(true);
        if (const NSColorPtr color = theme.colorForKey(QStringLiteral("General Background Color")))
            if (own->layer())
                own->layer()->setBackgroundColor(color->qtColor());
    }
    if (m_diskTabButton)
        setButtonTitleColor(m_diskTabButton, theme.colorForKey(QStringLiteral("Label Text Field Text Color")), true);
}

void CommonBrowserController::expandItems()
{
    if (m_browserOutlineView && m_locationsNode)
        for (const auto& section : m_locationsNode->sections())
            m_browserOutlineView->expandOnStartup(section);
    if (m_favoritesOutlineView && m_favoritesNode)
        for (const auto& section : m_favoritesNode->sections())
            m_favoritesOutlineView->expandOnStartup(section);
}

// Points into the document's own list, so a caller's changes are stored there directly and the
// pointer must not be kept beyond the document. An outline other than the favorites one, null
// included, gets the locations list.
QStringList* CommonBrowserController::expandListForOutlineView(NSOutlineView* outlineView)
{
    const auto document = m_documentController ? m_documentController->document() : nullptr;
    if (!document)
        return nullptr;
    return outlineView && outlineView == m_favoritesOutlineView ? &document->favoritesExpandList() : &document->expandList();
}

// Tree data source -----------------------------------------------------------------------------

long CommonBrowserController::numberOfChildrenOfItem(NSOutlineView* outline, const NSOutlineItem& item)
{
    // A null item stands for the outline's invisible root, whose children are the sections.
    // child() resolves null the same way; the two must agree, or the outline would ask for indexes
    // that do not exist.
    const GenericBrowserItemPtr node = item ? nodeOf(item) : rootItemForOutlineView(outline);
    return node ? node->childrenCount() : 0;
}

NSOutlineItem CommonBrowserController::child(NSOutlineView* outline, long index, const NSOutlineItem& item)
{
    const GenericBrowserItemPtr node = item ? nodeOf(item) : rootItemForOutlineView(outline);
    return node ? node->childAtIndex(index) : nullptr;
}

bool CommonBrowserController::isItemExpandable(NSOutlineView*, const NSOutlineItem& item)
{
    if (!item)
        return true;
    const GenericBrowserItemPtr node = nodeOf(item);
    if (!node)
        return false;
    // Roots and sections count as expandable even while empty; other nodes are asked whether they
    // have children.
    if (std::dynamic_pointer_cast<RootItem>(node) || std::dynamic_pointer_cast<SectionItem>(node))
        return true;
    return node->hasChildren();
}

// Selection ------------------------------------------------------------------------------------

NSIndexSet CommonBrowserController::selectionIndexesForProposedSelection(NSOutlineView* outline, const NSIndexSet& proposed)
{
    // Only the first proposed row counts. An empty proposal becomes row -1, which has no item, and
    // like a section header it is answered with an empty set.
    const long row = proposed.count() > 0 ? long(proposed.firstIndex()) : -1;
    const GenericBrowserItemPtr item = nodeOf(outline->itemAtRow(row));
    if (!item || std::dynamic_pointer_cast<SectionItem>(item))
        return NSIndexSet();
    // While the viewer is editing, the old selection stays and the viewer is asked to stop. The
    // proposed rows are selected only if it reports that it did, so a refused stop leaves the
    // sidebar where it was. The outline is held weakly because it may go during the wait, and the
    // viewer is looked up again for the same reason.
    if (viewerIsEditing()) {
        QPointer<NSOutlineView> target = outline;
        onMainQueue(
            [this, target, proposed] {
                if (!m_viewer)
                    return;
                m_viewer->startStopEditing(false, false, false, [target, proposed](bool stopped) {
                    if (stopped && target)
                        target->selectRowIndexes(proposed, false);
                });
            },
            0.1);
        return outline->selectedRowIndexes();
    }
    NSWindow* w = outline->window();
    const NSEvent* event = w ? w->currentEvent() : nullptr;
    const NSEventModifierFlags flags = NSEvent::currentModifierFlags();
    // A Command-click opens the container in a new tab and leaves this window's selection alone.
    // Shift turns the last argument from true to false. The root's class name goes along so that
    // selectItemWithPartialPath() can tell which tree the path belongs to.
    if ((flags & NSEventModifierFlagCommand) && event && event->type() == NSEventTypeLeftMouseDown) {
        if (ShellServices* shell = ShellServices::installed()) {
            const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
            const auto root = rootItemForOutlineView(outline);
            shell->newTabForPartialPath(container ? container->partialPath() : QString(),
                                        root ? root->className() : QString(), !(flags & NSEventModifierFlagShift));
        }
        return outline->selectedRowIndexes();
    }
    return proposed;
}

void CommonBrowserController::outlineViewSelectionDidChange(NSOutlineView* outline)
{
    // Set while the selection is changed without wanting any of the effects below: no history, no
    // load, no title.
    if (m_ignoreSelectionChanges)
        return;
    m_lastChangeTime = now();
    // A real selection replaces the row picked by a context click, so
    // currentItemOrContextualItem() answers with the selection again.
    m_contextuallySelectedRow = -1;
    m_contextuallySelectedOutlineView = nullptr;
    // Read before it is overwritten: the history entry needs the outline the user is leaving,
    // which may be the other one.
    NSOutlineView* previous = m_currentOutlineView;
    const bool hasSelection = outline->selectedRow() >= 0;
    if (hasSelection)
        m_currentOutlineView = outline;
    if (!m_suppressStackManipulation) {
        const auto item = std::dynamic_pointer_cast<FilePhotoItem>(outline->itemAtRow(outline->selectedRow()));
        if (item) {
            // The place being left goes onto the back stack. The first selection has nothing to
            // leave, and selecting the same item again adds no entry. For a move from A to B, A is
            // pushed and B becomes the remembered item.
            if (previous && m_selectedFilePhotoItem && m_selectedFilePhotoItem != item)
                m_backStack.push({previous, m_selectedFilePhotoItem});
            // Choosing a new place ends the forward branch, as in a web browser.
            m_forwardStack.emptyStack();
            if (hasSelection)
                setSelectedFilePhotoItem(item);
        }
    }
    // Clearing the other outline can bring this method up again for that outline; the flag keeps
    // that pass out of the history. At most one outline is meant to hold a selection.
    m_suppressStackManipulation = true;
    if (hasSelection) {
        NSOutlineView* other = outline == m_favoritesOutlineView ? static_cast<NSOutlineView*>(m_browserOutlineView)
                                                                  : static_cast<NSOutlineView*>(m_favoritesOutlineView);
        if (other && other->selectedRow() >= 0)
            other->deselectAll(nullptr);
    }
    // The flag covers a single change. A caller that set it to keep its own selection out of the
    // history finds it off again afterwards.
    m_suppressStackManipulation = false;
    updateUI();
    updateCollectionView(currentFilePhotoItem(), true, false);
    // The recents keep the albums looked at in a Photos window. Notification objects are only
    // compared, so the album itself travels in the user info.
    if (m_documentController && m_documentController->forPhotosLibrary())
        if (const auto item = currentFilePhotoItem())
            if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(item->collection()))
                NSNotificationCenter::defaultCenter().postNotificationName(
                    kAssetCollectionWasViewedNotification, album.get(),
                    {{QStringLiteral("object"), QVariant::fromValue<NSObjectPtr>(album)}});
}

// Remembers the item for the history and saves it in the document for restoreSelection(). The
// current outline must already be set, since the saved tag comes from it: 0 for favorites, 1
// otherwise.
void CommonBrowserController::setSelectedFilePhotoItem(const std::shared_ptr<FilePhotoItem>& item)
{
    if (item == m_selectedFilePhotoItem)
        return;
    m_selectedFilePhotoItem = item;
    if (const auto document = m_documentController ? m_documentController->document() : nullptr) {
        document->setLastBrowserItemSelected(item ? item->selectionIdentifier() : QString());
        document->setLastSelectedOutlineViewTag(m_currentOutlineView && m_currentOutlineView == m_favoritesOutlineView ? 0 : 1);
    }
}

GenericBrowserItemPtr CommonBrowserController::currentItem() const
{
    // A remembered outline may have lost its selection, so the row is checked as well.
    if (!m_currentOutlineView || m_currentOutlineView->selectedRow() < 0)
        return nullptr;
    return nodeOf(m_currentOutlineView->itemAtRow(m_currentOutlineView->selectedRow()));
}

std::shared_ptr<FilePhotoItem> CommonBrowserController::currentFilePhotoItem() const
{
    return std::dynamic_pointer_cast<FilePhotoItem>(currentItem());
}

GenericBrowserItemPtr CommonBrowserController::currentItemOrContextualItem() const
{
    // Row 0 is treated like no contextual row and falls back to the selection.
    if (m_contextuallySelectedOutlineView && m_contextuallySelectedRow > 0)
        return nodeOf(m_contextuallySelectedOutlineView->itemAtRow(m_contextuallySelectedRow));
    return currentItem();
}

std::shared_ptr<RootItem> CommonBrowserController::rootItemForOutlineView(NSOutlineView* outline) const
{
    // The favorites outline has its own root; a different or null outline is taken as the
    // locations one. outlineViewForRootItem() is the reverse and falls back the same way.
    return outline && outline == m_favoritesOutlineView ? m_favoritesNode : m_locationsNode;
}

FileBrowserOutlineView* CommonBrowserController::outlineViewForRootItem(const GenericBrowserItemPtr& root) const
{
    return root && root == m_favoritesNode ? m_favoritesOutlineView : m_browserOutlineView;
}

// True for the sections directly below the roots, not for the roots themselves. Items are compared
// with isEqual(), so another object for the same section matches too. Only children already stored
// are looked at.
bool CommonBrowserController::isRootItem(const GenericBrowserItemPtr& item) const
{
    if (!item)
        return false;
    for (const auto& root : m_rootItems)
        for (const auto& section : root->storedChildren())
            if (section && section->isEqual(item.get()))
                return true;
    return false;
}

// The load road ---------------------------------------------------------------------------------

bool CommonBrowserController::enumerationCancelled(quint64 generation) const { return generation != m_loadGeneration->load(); }

// Moving the counter on makes enumerationCancelled() true for loads started earlier. Starting a
// load in updateCollectionView() has the same effect on its predecessors.
void CommonBrowserController::cancelEnumeration() { m_loadGeneration->fetch_add(1); }

// Loads nothing and calls no completion. An implementation that does load has to call it once it
// is done, on failure too, because the grid update and the finished notification both hang on it.
// It may do so from a background thread.
void CommonBrowserController::asyncLoadContentsOfItem(const std::shared_ptr<FilePhotoItem>&, bool, int, quint64, LoadCompletion)
{
}

void CommonBrowserController::updateCollectionView() { updateCollectionView(currentFilePhotoItem(), false, false); }

// The first argument is not used; the selection is kept whichever value is passed.
void CommonBrowserController::updateCollectionViewAndPreserveCurrentSelection(bool, bool force)
{
    updateCollectionView(currentFilePhotoItem(), true, force);
}

// Loads `item` into the grid. `preserve` keeps the photo selection if the grid already shows this
// container; `force` hands the result over even if it equals what is shown.
void CommonBrowserController::updateCollectionView(const std::shared_ptr<FilePhotoItem>& item, bool preserve, bool force)
{
    m_lastChangeTime = now();
    const GenericBrowserItemPtr current = currentItem();
    // A selected section header has no photos of its own, so the grid keeps what it shows.
    if (!item && std::dynamic_pointer_cast<SectionItem>(current))
        return;
    // With nothing selected the grid gets an empty result in a placeholder collection, and no
    // loading notifications are posted.
    if (!item) {
        if (m_grid)
            m_grid->setFetchResult(std::make_shared<PHURLFetchResult>(QList<std::shared_ptr<PHAsset>>()),
                                   std::make_shared<PHURLAssetCollection>(QStringLiteral("Empty")), nullptr);
        return;
    }
    // fetch_add() returns the old value, so one is added to get this load's own number. With the
    // counter at 4 this load is 5, and load 4 now counts as cancelled.
    const quint64 generation = m_loadGeneration->fetch_add(1) + 1;
    const bool deep = NSUserDefaults::standardUserDefaults().boolForKey(kDeeplyTraverseFoldersKey);
    const auto selection = collectionSelectionForItem(item);
    NSNotificationCenter::defaultCenter().postNotificationName(kStartingToLoadAlbumNotification, notificationObject());
    std::weak_ptr<bool> alive = m_alive;
    asyncLoadContentsOfItem(
        item, deep, selection ? selection->sortOrder() : 0, generation,
        [this, alive, item, preserve, force](bool success, std::shared_ptr<PHURLFetchResult> result) {
            // The completion may arrive on another thread, while the grid and the outlines belong
            // to the main one. `this` is not touched until the alive flag has been checked there.
            dispatch_async(dispatch_get_main_queue(), [this, alive, item, preserve, force, success, result] {
                const auto flag = alive.lock();
                if (!flag || !*flag)
                    return;
                // Null for a Photos container. Both paths below use this to choose between the
                // grid's file and Photos calls.
                const auto collection = std::dynamic_pointer_cast<PHURLAssetCollection>(item->collection());
                if (success && result && m_grid) {
                    // An unchanged result only refreshes the status bar, which leaves scrolling
                    // and selection undisturbed.
                    if (!force && m_grid->fetchResultIsEqual(result, collection)) {
                        m_grid->updateStatusBar();
                    } else {
                        const QString identifier = containerIdentifierForItem(item);
                        // The collection is filled before the grid receives it, so both describe
                        // the same photos.
                        if (collection)
                            collection->loadWithFetchResult(*result);
                        // Keeping the selection makes sense only while the grid shows this very
                        // container. After a move to another one the stored selection is used
                        // instead, even when `preserve` is set.
                        if (preserve && m_grid->containerIdentifier() == identifier) {
                            // A Photos container is refreshed as itself too: a null file
                            // collection would leave the grid filtering nothing.
                            if (collection)
                                m_grid->setFetchResultPreserveSelection(result, collection, true, nullptr);
                            else
                                m_grid->setFetchResultPreserveSelectionOfPhotosCollection(result, item->collection(), true,
                                                                                         nullptr);
                        } else {
                            m_grid->setSelectionIdentifier(item->selectionIdentifier());
                            // Called by the grid for the newly set content, then put off once more
                            // through onMainQueue(), which also covers the case that the
                            // controller goes in between.
                            auto shown = [this, item] {
                                onMainQueue([this, item] { goToFirstImageOrSelectionOfItem(item); });
                            };
                            // Photos containers are not file collections: the grid gets the
                            // container to filter through the library, and learns its name here.
                            if (collection) {
                                m_grid->setFetchResult(result, collection, std::move(shown));
                            } else {
                                m_grid->setFetchResultOfPhotosCollection(result, item->collection(), std::move(shown));
                                m_grid->setContainerIdentifier(identifier);
                            }
                        }
                    }
                }
                m_lastChangeTime = now();
                // The window's first content takes the keys at once: a Select All pressed as
                // the photos appear would otherwise reach the sidebar, which the start-up
                // selected and which keeps the keys for a second after that.
                if (!m_keysGivenToGrid && success) {
                    // Used up by the first successful load, even if the focus turns out to be
                    // elsewhere and stays there. A failed load leaves it for the next one.
                    m_keysGivenToGrid = true;
                    NSWindow* w = window();
                    NSResponder* first = w ? w->firstResponder() : nullptr;
                    // The focus moves only from nowhere, from the window itself or from the
                    // sidebar; a text field being typed in keeps it.
                    if (!first || first == w || first == m_currentOutlineView)
                        switchToCollectionView();
                }
                // Posted after failed loads too, so that whoever reacted to the starting
                // notification can finish.
                NSNotificationCenter::defaultCenter().postNotificationName(kFinishedLoadingAlbumNotification,
                                                                           notificationObject());
            });
        });
}

QString CommonBrowserController::containerIdentifierForItem(const std::shared_ptr<FilePhotoItem>& item) const
{
    // The last part of the selection identifier: "a/b/c" gives "c", and one without a slash is
    // returned whole.
    return item ? item->selectionIdentifier().section(QLatin1Char('/'), -1) : QString();
}

void CommonBrowserController::goToFirstImageOrSelectionOfItem(const std::shared_ptr<FilePhotoItem>& item)
{
    if (!item)
        return;
    const auto selection = collectionSelectionForItem(item);
    // The stored selection is used only if it has both a primary photo and a non-empty list;
    // otherwise the grid goes to its first image.
    if (selection && selection->primarySelection() && selection->selectionArray() && !selection->selectionArray()->isEmpty())
        selectAssets(selection);
    else if (m_grid)
        m_grid->goToFirstImage();
}

void CommonBrowserController::selectAssets(const std::shared_ptr<CollectionSelection>& selection)
{
    if (!m_grid || !selection)
        return;
    // The stored positions may date from when the container held more photos, so they are checked
    // against the present count. With 10 photos, stored items 3 and 12 and primary 12, item 3 is
    // kept and the primary becomes 9.
    const long count = m_grid->assetCount();
    m_grid->clearPrimarySelection();
    QList<NSIndexPath> kept;
    for (const NSIndexPath& path : selection->selectionArray().value_or(QList<NSIndexPath>()))
        if (path.item >= 0 && path.item < count)
            kept.append(path);
    std::optional<NSIndexPath> primary = selection->primarySelection();
    if (primary && primary->item >= count)
        primary = NSIndexPath::indexPathForItem(count - 1, 0);
    // Nothing shown: item -1 would be no asset at all.
    if (primary && primary->item < 0)
        primary.reset();
    m_grid->realSelectIndexPath(kept, primary, 0);
}

// Selects what the document remembers, and asks for an empty grid when it finds nothing to select.
// The selection itself starts the load through outlineViewSelectionDidChange().
void CommonBrowserController::restoreSelection()
{
    const auto document = m_documentController ? m_documentController->document() : nullptr;
    bool matched = false;
    // The sidebar's selection is restored only if its tab, index 0, was the last one open.
    if (document && document->lastLeftSideTabItemTag() == 0) {
        const QString identifier = document->lastBrowserItemSelected();
        if (!identifier.isEmpty()) {
            // The tag that setSelectedFilePhotoItem() saved: 0 means favorites, other values mean
            // locations. It matters because the same folder can appear in both trees.
            const bool browser = document->lastSelectedOutlineViewTag() != 0;
            const auto root = browser ? m_locationsNode : m_favoritesNode;
            if (root) {
                for (const auto& section : root->sections()) {
                    if (const GenericBrowserItemPtr item = matchChildItems(section, identifier)) {
                        NSOutlineView* outline = outlineViewForRootItem(root);
                        if (outline)
                            selectItemAtRow(outline->rowForItem(item), outline);
                        matched = true;
                        break;
                    }
                }
            }
        } else if (m_locationsNode) {
            // With nothing remembered, the first entry of the first locations section is taken.
            const GenericBrowserItemPtr section = m_locationsNode->childAtIndex(0);
            const GenericBrowserItemPtr first = section ? section->childAtIndex(0) : nullptr;
            if (first && m_browserOutlineView)
                selectItemAtRow(m_browserOutlineView->rowForItem(first), m_browserOutlineView);
            matched = first != nullptr;
        }
    }
    if (!matched)
        updateCollectionView(nullptr);
}

// Walks down the tree along a path. A child fits if its path and the wanted one agree over the
// shorter length; a shorter child is searched further, an equal or longer one is the answer. For
// "/a/b/c", the child "/a" leads down to "/a/b" and then to "/a/b/c". A longer child can match
// too: "/a" finds "/a/b" if that is what the section lists. The first fitting child decides, and
// its siblings are not tried after it.
GenericBrowserItemPtr CommonBrowserController::matchChildItems(const GenericBrowserItemPtr& node, const QString& identifier)
{
    if (!node)
        return nullptr;
    const QStringList wanted = pathComponents(identifier);
    for (const GenericBrowserItemPtr& child : node->children()) {
        const auto container = std::dynamic_pointer_cast<FilePhotoItem>(child);
        if (!container)
            continue;
        const QStringList own = pathComponents(container->partialPath());
        const qsizetype compared = std::min(own.size(), wanted.size());
        // Without the zero check an empty path would agree with everything.
        if (compared == 0 || own.mid(0, compared) != wanted.mid(0, compared))
            continue;
        return own.size() < wanted.size() ? matchChildItems(child, identifier) : child;
    }
    return nullptr;
}

bool CommonBrowserController::selectItemWithPartialPath(const QString& path, const QString& nodeClass)
{
    // Only the tree whose root has the given class name is searched, since the same path may exist
    // in both.
    for (const auto& root : m_rootItems) {
        if (root->className() != nodeClass)
            continue;
        NSOutlineView* outline = outlineViewForRootItem(root);
        for (const auto& section : root->sections()) {
            const GenericBrowserItemPtr item = matchChildItems(section, path);
            if (!item)
                continue;
            if (outline) {
                // The parent is opened before the row is asked for: an item inside a collapsed
                // parent has no row, and rowForItem() would give -1.
                outline->expandItem(item->parent() ? item->parent() : section);
                const long row = outline->rowForItem(item);
                if (row >= 0)
                    outline->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
            }
            return true;
        }
        break;
    }
    return true;
}

void CommonBrowserController::selectItem(const GenericBrowserItemPtr& item) { selectItem(item, m_currentOutlineView.data()); }

void CommonBrowserController::selectItem(const GenericBrowserItemPtr& item, const GenericBrowserItemPtr& rootItem)
{
    selectItem(item, outlineViewForRootItem(rootItem));
}

// Selects the item's row if it is visible at present. An item inside a collapsed parent is not
// revealed, but the title and toolbar are refreshed in either case.
void CommonBrowserController::selectItem(const GenericBrowserItemPtr& item, NSOutlineView* outlineView)
{
    if (outlineView && item) {
        const long row = outlineView->rowForItem(item);
        if (row >= 0)
            outlineView->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
    }
    updateUI();
}

void CommonBrowserController::selectItemAtRow(long row, NSOutlineView* outlineView)
{
    if (row >= 0 && outlineView) {
        outlineView->selectRowIndexes(NSIndexSet::indexSetWithIndex(row), false);
        outlineView->scrollRowToVisible(row);
    }
    // The keys go to the grid half a second later, once the selection has had time to take effect,
    // and this happens for an invalid row too.
    onMainQueue([this] { switchToCollectionView(); }, 0.5);
}

void CommonBrowserController::updateUI() { updateUI(currentItem()); }

// Brings help text, tab button, window title and toolbar in line with `item`. A null or nameless
// item gives the default window title.
void CommonBrowserController::updateUI(const GenericBrowserItemPtr& item)
{
    displayHelpIfNeeded();
    if (m_diskTabButton)
        updateTabButton(m_diskTabButton, m_tabView && m_tabView->selectedTabViewItem() &&
                                             m_tabView->indexOfTabViewItem(m_tabView->selectedTabViewItem().get()) == 0);
    if (NSWindow* w = window()) {
        if (item && !item->name().isEmpty()) {
            // A folder on disk titles the window through its full path, so the window also stands
            // for that file. Other items have only a name, which older systems show after the
            // default title.
            if (const auto folder = std::dynamic_pointer_cast<FileSystemItem>(item))
                w->setTitleWithRepresentedFilename(folder->fullPath());
            else if (bigSurOrLater())
                w->setTitle(item->name());
            else
                w->setTitle(QStringLiteral("%1 - %2").arg(defaultWindowTitle(), item->name()));
        } else {
            w->setTitle(defaultWindowTitle());
        }
        // The title follows the selected photo from here on; the tab keeps naming the place.
        w->setTabTitle(w->title());
    }
    // Called directly, with null in place of a notification, to refresh this window's toolbar
    // without posting anything.
    toolbarShouldUpdateNotification(nullptr);
}

void CommonBrowserController::displayHelpIfNeeded()
{
    if (!m_helpTextContainerView)
        return;
    // A single-file window hides its sidebar, so the help stays hidden there whatever the trees
    // hold.
    if (singleFileEditMode() || !shouldShowHelp()) {
        m_helpTextContainerView->setHidden(true);
        return;
    }
    // A missing root or section counts as empty. The help appears only if the first section of
    // both trees is empty; one favorite is enough to hide it.
    const auto emptySection = [](const std::shared_ptr<RootItem>& root) {
        const GenericBrowserItemPtr section = root ? root->childAtIndex(0) : nullptr;
        return !section || section->childrenCount() == 0;
    };
    m_helpTextContainerView->setHidden(!(emptySection(m_locationsNode) && emptySection(m_favoritesNode)));
}

void CommonBrowserController::enteringModalState()
{
    // The outlines are disabled for the length of the modal state, so the container cannot be
    // changed under it; exitingModalState() is the counterpart.
    for (NSOutlineView* outline : {static_cast<NSOutlineView*>(m_browserOutlineView), static_cast<NSOutlineView*>(m_favoritesOutlineView)})
        if (outline)
            outline->setEnabled(false);
}

void CommonBrowserController::exitingModalState(const NSNotification& notification)
{
    for (NSOutlineView* outline : {static_cast<NSOutlineView*>(m_browserOutlineView), static_cast<NSOutlineView*>(m_favoritesOutlineView)})
        if (outline)
            outline->setEnabled(true);
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarShouldUpdateNotification, notification.object);
}

void CommonBrowserController::selectedItemChanged(const NSNotification& notification)
{
    // Null when the notification carries no asset, meaning that no photo is selected.
    const auto asset = objectFromVariant<PHAsset>(notification.userInfo.value(QStringLiteral("asset")));
    if (const auto item = currentFilePhotoItem()) {
        // Saved with the container so that goToFirstImageOrSelectionOfItem() can come back to this
        // photo. Without an asset or a grid the stored primary selection is cleared.
        if (const auto selection = collectionSelectionForItem(item))
            selection->setPrimarySelection(asset && m_grid ? m_grid->indexPathOfAsset(asset) : std::nullopt);
    }
    // Only a photo with a local file takes over the title; for others, Photos library assets
    // included, the title stays as updateUI() left it.
    if (const auto file = std::dynamic_pointer_cast<PHURLAsset>(asset))
        if (NSWindow* w = window(); w && !file->url().toLocalFile().isEmpty())
            w->setTitleWithRepresentedFilename(file->url().toLocalFile());
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarShouldUpdateNotification, notification.object);
}

// Presentation ------------------------------------------------------------------------------------

NSView* CommonBrowserController::viewForTableColumn(NSOutlineView* outline, NSTableColumn*, const NSOutlineItem& item)
{
    const GenericBrowserItemPtr node = nodeOf(item);
    if (!node)
        return nullptr;
    // Section headers use their own cell, one identifier per outline, with the name in capitals
    // and the title font. All other rows share the data cell.
    if (isRootItem(node)) {
        const QString identifier = outline == m_browserOutlineView ? QStringLiteral("FileBrowserHeader_Browser")
                                                                   : QStringLiteral("FileBrowserHeader_Favorites");
        auto* cell = dynamic_cast<NSTableCellView*>(outline->makeViewWithIdentifier(identifier, this));
        if (cell && cell->textField()) {
            const QString name = node->displayName();
            cell->textField()->setStringValue(name.isEmpty() ? QStringLiteral("N/A header") : name.toUpper());
            if (m_titleFont)
                cell->textField()->setFont(m_titleFont->qtFont());
        }
        return cell;
    }
    auto* cell = dynamic_cast<NSTableCellView*>(outline->makeViewWithIdentifier(QStringLiteral("FileBrowserDataCell"), this));
    // Without a matching cell builder there is nothing to fill, and the row stays without a view.
    if (!cell)
        return nullptr;
    if (NSTextField* field = cell->textField()) {
        const QString name = node->displayName();
        field->setStringValue(name.isEmpty() ? localizedString(QStringLiteral("N/A")) : name);
        if (m_listFont)
            field->setFont(m_listFont->qtFont());
        field->setEditable(itemIsEditable(node));
        // The field shows the display name, but renaming has to start from the item's real name,
        // which can differ.
        if (auto* rename = dynamic_cast<BrowserTextField*>(field))
            rename->setEditableName(node->name());
    }
    // The icon is requested for the cell's present size.
    if (NSImageView* image = cell->imageView())
        image->setImage(node->iconImageForSize(cell->bounds().size));
    return cell;
}

NSTableRowView* CommonBrowserController::rowViewForItem(NSOutlineView*, const NSOutlineItem& item)
{
    return item ? new OutlineViewTableViewRow() : nullptr;
}

bool CommonBrowserController::shouldShowOutlineCellForItem(NSOutlineView*, const NSOutlineItem& item)
{
    // Sections get no disclosure triangle: set-up opens them, and they are meant to stay open.
    return !isRootItem(nodeOf(item));
}
