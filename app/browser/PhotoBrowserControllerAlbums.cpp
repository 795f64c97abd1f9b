// Album and folder commands of the Photos sidebar: new, rename, delete, photos in and out of
// albums with undo, and the drags and drops of both outlines.
#include "app/browser/PhotoBrowserController.h"

#include "app/browser/FileBrowserCells.h"
#include "app/browser/LocationsPhotosItem.h"
#include "app/browser/PhotoItem.h"
#include "app/browser/PhotosSectionItem.h"
#include "app/shell/document/GridServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPasteboard.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHCollectionListChangeRequest.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QSet>

namespace {

// Null gives a placeholder text, so a log line can be built without checking the collection first.
QString describe(const std::shared_ptr<PHCollection>& collection)
{
    return collection ? collection->description() : QStringLiteral("(null)");
}

// Null entries are skipped and an empty list gives an empty string. The result goes into the
// failure log line of addOrRemoveAssets.
QString assetIdentifiers(const QList<std::shared_ptr<PHAsset>>& assets)
{
    QStringList identifiers;
    for (const auto& asset : assets)
        if (asset)
            identifiers << asset->localIdentifier();
    return identifiers.join(QStringLiteral(", "));
}

/// Every album inside a folder, however deep.
qsizetype albumsInside(const std::shared_ptr<PHCollectionList>& folder, int depth = 0)
{
    // The depth limit ends the recursion on very deep nesting. Folders at depth 0 up to and
    // including kMaximumFolderDepth are counted, and anything below adds 0.
    if (!folder || depth > PhotoLibrary::kMaximumFolderDepth)
        return 0;
    qsizetype count = 0;
    if (const auto children = PHCollection::fetchCollectionsInCollectionList(folder, nullptr))
        for (const auto& child : *children) {
            // A subfolder adds its contents but not itself: a folder with two albums and a
            // subfolder holding three gives 2 + 3 = 5.
            if (const auto inner = std::dynamic_pointer_cast<PHCollectionList>(child))
                count += albumsInside(inner, depth + 1);
            else if (std::dynamic_pointer_cast<PHAssetCollection>(child))
                ++count;
        }
    return count;
}

// Null means that no folder holds the collection, or that there was no collection to ask about.
// acceptDrop reads a null result as "at the top level", and the ancestor walk in validateDrop
// stops on it.
std::shared_ptr<PHCollectionList> containingFolder(const std::shared_ptr<PHCollection>& collection)
{
    const auto found = collection ? PHCollectionList::fetchCollectionListsContainingCollection(collection, nullptr) : nullptr;
    return found ? found->firstObject() : nullptr;
}

// Compares identifiers rather than pointers, because two fetches can return different objects for
// one collection. Two nulls do not count as the same, so a failed lookup never matches another
// one.
bool sameCollection(const std::shared_ptr<PHCollection>& a, const std::shared_ptr<PHCollection>& b)
{
    return a && b && a->localIdentifier() == b->localIdentifier();
}

enum class DragKind { Other, Row, Photos };

// Classifies a drag by the first type of its first pasteboard item; later items and types are not
// looked at. The row identifier is written for DragKind::Row alone and is otherwise left as the
// caller set it. Null info, a null pasteboard or an empty one gives Other, so any other answer
// also tells the caller that info is not null.
DragKind dragKind(const NSDraggingInfo* info, QString* rowIdentifier = nullptr)
{
    NSPasteboard* pasteboard = info ? info->draggingPasteboard() : nullptr;
    const QList<NSPasteboardItemPtr> items = pasteboard ? pasteboard->pasteboardItems() : QList<NSPasteboardItemPtr>();
    if (items.isEmpty() || !items.first())
        return DragKind::Other;
    const QStringList types = items.first()->types();
    if (types.isEmpty())
        return DragKind::Other;
    if (types.first() == kPhotoItemPasteboardType) {
        if (rowIdentifier)
            *rowIdentifier = items.first()->stringForType(kPhotoItemPasteboardType);
        return DragKind::Row;
    }
    return types.first() == kAssetPasteboardType ? DragKind::Photos : DragKind::Other;
}

// Gives an empty string for null and for items that are not a FilePhotoItem, so callers can pass a
// drop target without checking it.
QString sectionOf(const GenericBrowserItemPtr& item)
{
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    return container ? PhotoItem::sectionIdentifierFromSelectionIdentifier(container->selectionIdentifier()) : QString();
}

} // namespace

// Can be called from a Photos completion handler on any queue, since the log and the alert are
// moved to the main queue. The arguments are captured by value because the caller has returned by
// the time the block runs.
void PhotoBrowserController::reportFailure(const QString& alertKey, const QString& logLine, const NSError& error)
{
    std::weak_ptr<bool> alive = m_alive;
    dispatch_async(dispatch_get_main_queue(), [alive, alertKey, logLine, error] {
        const auto flag = alive.lock();
        // The controller may have gone away while the block was queued. An expired pointer and a
        // flag set to false both mean that nothing should be shown.
        if (!flag || !*flag)
            return;
        NSLog(logLine);
        simpleAlertWithMessageText(localizedFormat(alertKey, {error.localizedDescription()}));
    });
}

// New album or folder -------------------------------------------------------------------------------------

void PhotoBrowserController::addFolderToolbarItemPressed(NSObject*)
{
    // Ends an open rename first, so the sheet does not open over a row that is still being edited.
    exitEditing();
    GenericBrowserItemPtr target = currentItemOrContextualItem();
    // A section or a row inside Albums is kept as the target, because makeNewItemAsFolder works
    // out the parent from it. Any other selection, or none, falls back to the Albums section,
    // which puts the new folder at the top level.
    if (!itemIsInAlbumsSection(target) && !itemIsSection(target))
        target = albumsSectionItem();
    promptForNewItemAsFolder(true, target, {});
}

void PhotoBrowserController::addAlbumToolbarItemPressed(NSObject*)
{
    exitEditing();
    GenericBrowserItemPtr target = currentItemOrContextualItem();
    if (!itemIsInAlbumsSection(target) && !itemIsSection(target))
        target = albumsSectionItem();
    // The photos are collected now, before the sheet opens, so a later change of the grid
    // selection does not alter what goes into the album. Without a grid the list is empty and the
    // album is created without photos.
    promptForNewItemAsFolder(false, target, m_grid ? m_grid->assetsToProcess() : QList<std::shared_ptr<PHAsset>>());
}

// Builds the sheet once and keeps it for later prompts. Texts and states that depend on the prompt
// are set by promptForNewItemAsFolder each time, so nothing set here may rely on whether a folder
// or an album is being created.
void PhotoBrowserController::buildNewItemSheet()
{
    if (m_newItemSheet)
        return;
    auto* sheet = new NSPanel(NSMakeRect(0, 0, 360, 130), NSWindowStyleMaskTitled);
    NSView* content = sheet->contentView();
    m_newItemPrompt = NSTextField::labelWithString(QString());
    m_newItemPrompt->setFrame(NSMakeRect(20, 96, 320, 18));
    content->addSubview(m_newItemPrompt);
    m_newItemName = NSTextField::textFieldWithString(QString());
    m_newItemName->setFrame(NSMakeRect(20, 68, 320, 22));
    content->addSubview(m_newItemName);
    m_newItemAddCheckbox = NSButton::checkboxWithTitle(localizedString(QStringLiteral("Add Selected Items to Album")), nullptr, SEL());
    m_newItemAddCheckbox->setFrame(NSMakeRect(20, 42, 320, 18));
    content->addSubview(m_newItemAddCheckbox);
    // The action strings name the two click handlers further down, so renaming a handler means
    // changing its string as well. Return and Escape serve as the key equivalents.
    const auto button = [&](const QString& key, const char* action, double x, const QString& keyEquivalent) {
        auto* b = new NSButton(NSMakeRect(x, 10, 90, 26));
        b->setTitle(localizedString(key));
        b->setTarget(this);
        b->setAction(SEL(action));
        b->setKeyEquivalent(keyEquivalent);
        content->addSubview(b);
        return b;
    };
    button(QStringLiteral("OK"), "okButtonClickedForNewItemSheet:", 250, QStringLiteral("\r"));
    button(QStringLiteral("Cancel"), "cancelButtonClickedForNewItemSheet:", 150, QStringLiteral("\x1b"));
    // Stored last, because a non-null m_newItemSheet is what tells the next call that the controls
    // exist.
    m_newItemSheet = sheet;
}

// Shows the sheet and returns at once; the item is created from the completion block. Item and
// assets are captured by value, so the new item goes where the user asked even if the selection
// has changed by then.
void PhotoBrowserController::promptForNewItemAsFolder(bool folder, const GenericBrowserItemPtr& item,
                                                      const QList<std::shared_ptr<PHAsset>>& assets)
{
    NSWindow* w = window();
    if (!w)
        return;
    buildNewItemSheet();
    m_newItemPrompt->setStringValue(localizedString(folder ? QStringLiteral("New Folder Name:") : QStringLiteral("New Album Name:")));
    m_newItemName->setStringValue(localizedString(folder ? QStringLiteral("Untitled Folder") : QStringLiteral("Untitled Album")));
    // A folder cannot take photos, so the checkbox is hidden for it. Its state is still loaded
    // from the defaults, and so the save at the end of the sheet writes the same value back after
    // a folder is made.
    m_newItemAddCheckbox->setHidden(folder);
    m_newItemAddCheckbox->setState(NSUserDefaults::standardUserDefaults().boolForKey(kAddSelectedItemsToAlbumDefault)
                                       ? NSControlStateValueOn
                                       : NSControlStateValueOff);
    std::weak_ptr<bool> alive = m_alive;
    w->beginSheet(m_newItemSheet, [this, alive, folder, item, assets](NSModalResponse response) {
        const auto flag = alive.lock();
        if (!flag || !*flag || !m_newItemName)
            return;
        const QString name = m_newItemName->stringValue();
        // The response is 1 for OK and 0 for Cancel, as passed by the two handlers below. Cancel
        // or an empty name creates nothing and leaves the stored checkbox preference as it was.
        if (response != 1 || name.isEmpty())
            return;
        const bool addChecked = m_newItemAddCheckbox->state() == NSControlStateValueOn;
        // Photos are passed on when the box is ticked, an album is being made and there is
        // something to add. In all other cases an empty list tells makeNewItemAsFolder to stop
        // after creating the item.
        const bool addPhotos = addChecked && !folder && !assets.isEmpty();
        makeNewItemAsFolder(folder, item, name, addPhotos ? assets : QList<std::shared_ptr<PHAsset>>());
        NSUserDefaults::standardUserDefaults().setBool(addChecked, kAddSelectedItemsToAlbumDefault);
    });
}

// Ending the sheet with 1 runs the completion block of promptForNewItemAsFolder, which reads the
// name field and creates the item.
void PhotoBrowserController::okButtonClickedForNewItemSheet(NSObject*)
{
    if (NSWindow* w = window())
        w->endSheet(m_newItemSheet, 1);
}

// Ends the sheet with 0, which the completion block treats as a cancel.
void PhotoBrowserController::cancelButtonClickedForNewItemSheet(NSObject*)
{
    if (NSWindow* w = window())
        w->endSheet(m_newItemSheet, 0);
}

// Creates the item in one library change and, for an album with photos, adds these in a second
// change after the first has finished. The parent comes from the item: a folder is the parent
// itself, an album hands over to the folder that holds it, and a section stands for the top level.
void PhotoBrowserController::makeNewItemAsFolder(bool folder, const GenericBrowserItemPtr& item, const QString& name,
                                                 const QList<std::shared_ptr<PHAsset>>& assets)
{
    if (name.isEmpty() || !item)
        return;
    // Decided here on the main thread: the change block reads no sidebar state.
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    const std::shared_ptr<PHCollection> collection = container ? container->collection() : nullptr;
    // An album directly under a section has no folder around it, so the new item becomes its
    // sibling at the top level. A folder in the same place is not top level here, because the new
    // item goes inside it.
    const bool topLevel = itemIsSection(item)
        || (itemIsSection(item->parent()) && std::dynamic_pointer_cast<PHAssetCollection>(collection));
    std::shared_ptr<PHCollectionList> parentFolder;
    if (!topLevel && itemIsInAlbumsSection(item)) {
        // With a folder selected the cast succeeds and that folder is the parent. With an album
        // inside the folder "Trips" selected it gives null, and the parent row supplies "Trips"
        // instead.
        parentFolder = std::dynamic_pointer_cast<PHCollectionList>(collection);
        if (!parentFolder)
            if (const auto above = std::dynamic_pointer_cast<FilePhotoItem>(item->parent()))
                parentFolder = std::dynamic_pointer_cast<PHCollectionList>(above->collection());
    }
    // No usable parent was found. Going on would create the item at the top level, which is not
    // where the user pointed.
    if (!topLevel && !parentFolder)
        return;
    // Carries the identifier of the new album from the change block to the completion block, which
    // both hold the same string. It stays empty for a folder, and this is how the completion knows
    // that there is no album to fill.
    auto createdAlbum = std::make_shared<QString>();
    const QString targetDescription = item->description();
    std::weak_ptr<bool> alive = m_alive;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [folder, name, parentFolder, createdAlbum] {
            PHObjectPtr placeholder;
            if (folder) {
                placeholder = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(name)
                                  ->placeholderForCreatedCollectionList();
            } else {
                placeholder = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(name)
                                  ->placeholderForCreatedAssetCollection();
                if (placeholder)
                    *createdAlbum = placeholder->localIdentifier();
            }
            // The placeholder stands for the new item before it exists, so creation and nesting
            // belong to the same change. At the top level parentFolder is null and this step is
            // skipped.
            if (parentFolder && placeholder)
                if (const auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(parentFolder))
                    request->addChildCollections({placeholder});
        },
        [alive, name, targetDescription, createdAlbum, assets](bool success, const NSError& error) {
            // Everything is captured by value, since the completion handler's own arguments are
            // gone when the main queue gets to this block.
            dispatch_async(dispatch_get_main_queue(), [alive, name, targetDescription, createdAlbum, assets, success, error] {
                const auto flag = alive.lock();
                if (!flag || !*flag)
                    return;
                if (!success && error) {
                    NSLog(QStringLiteral("Error creating album / folder (%1) in  %2").arg(name, targetDescription));
                    simpleAlertWithMessageText(localizedFormat(QStringLiteral("Unable to create item formatted string"),
                                                               {error.localizedDescription()}));
                    return;
                }
                if (createdAlbum->isEmpty() || assets.isEmpty())
                    return;
                // A placeholder is not the finished album, so the real one is fetched by the
                // identifier saved in the change block. If it cannot be found, the photos are left
                // out without a message.
                const auto found = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({*createdAlbum}, nullptr);
                const auto album = found ? found->firstObject() : nullptr;
                if (!album)
                    return;
                // This second change is separate from the creation: if it fails, the new album
                // stays, empty, and the failure is logged without an alert.
                PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
                    [album, assets] {
                        if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                            request->addAssets(assets);
                    },
                    [album](bool added, const NSError&) {
                        if (!added)
                            NSLog(QStringLiteral("Unable to add assets to album (%1)").arg(describe(album)));
                    });
            });
        });
}

// Renaming and deleting ---------------------------------------------------------------------------------------

void PhotoBrowserController::exitEditing()
{
    // Moving the first responder away makes the field editor finish, which calls
    // controlTextDidEndEditing while the flag is set. That method then restores the old name
    // instead of renaming. The flag must be cleared right afterwards, or later renames would be
    // dropped too.
    m_suppressNameChanges = true;
    if (NSWindow* w = window())
        w->makeFirstResponder(view());
    m_suppressNameChanges = false;
}

void PhotoBrowserController::deleteCollection(NSObject*)
{
    exitEditing();
    const auto item = std::dynamic_pointer_cast<PhotoItem>(currentItemOrContextualItem());
    // Rows without a collection, and collections the library does not allow to be deleted, stop
    // here before any question is asked.
    const std::shared_ptr<PHCollection> collection = item ? item->collection() : nullptr;
    if (!collection || !collection->canPerformEditOperation(PHCollectionEditOperationDelete))
        return;
    // Deleting cannot be undone: name what goes before it goes.
    const auto folder = std::dynamic_pointer_cast<PHCollectionList>(collection);
    const QString title = PhotoLibrary::collectionTitle(collection);
    // A folder takes its contents with it, so the question also gives the number of albums at all
    // levels below it. An album's question needs just the title.
    const QString question = folder ? localizedFormat(QStringLiteral("Delete Folder Confirmation Format"),
                                                                {title, QString::number(albumsInside(folder))})
                                    : localizedFormat(QStringLiteral("Delete Album Confirmation Format"), {title});
    // The alert returns the button pressed, so the change is requested after the answer. Delete is
    // the first button; any other answer leaves the library alone.
    if (simpleAlertWithMessageText(question, QStringLiteral("Delete"), QStringLiteral("Cancel")) != NSAlertFirstButtonReturn)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The blocks capture the collection and not the row, so what gets deleted is what the question
    // named, even if the selection moves in the meantime.
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [collection] {
            if (!catalinaOrLater())
                return;
            if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection))
                PHAssetCollectionChangeRequest::deleteAssetCollections({album});
            else if (const auto list = std::dynamic_pointer_cast<PHCollectionList>(collection))
                PHCollectionListChangeRequest::deleteCollectionLists({list});
        },
        [this, alive, collection](bool success, const NSError& error) {
            if (success || !error)
                return;
            const auto flag = alive.lock();
            if (flag && *flag)
                reportFailure(QStringLiteral("Unable to delete item formatted string"),
                              QStringLiteral("Error deleting album / folder (%1): %2").arg(describe(collection), error.localizedDescription()),
                              error);
        });
}

void PhotoBrowserController::controlTextDidBeginEditing(const NSNotification& notification)
{
    // The name the row had: the field's own editable name, which the editor started from.
    auto* field = dynamic_cast<BrowserTextField*>(static_cast<NSResponder*>(const_cast<void*>(notification.object)));
    auto* editor = dynamic_cast<NSText*>(notification.userInfo.value(NSFieldEditorKey).value<QObject*>());
    // Records whether a name was found at all, because an empty m_editingOriginalValue alone could
    // also be a real empty name. The field is preferred over the editor as the source.
    m_hasEditingOriginalValue = field || editor;
    m_editingOriginalValue = field ? field->editableName() : editor ? editor->string() : QString();
}

// Refusing to end keeps the editor open while its text is empty, so the user has to type a name or
// leave the edit another way.
bool PhotoBrowserController::controlTextShouldEndEditing(NSControl*, NSText* fieldEditor)
{
    return fieldEditor && !fieldEditor->string().isEmpty();
}

// An edit ends in one of three ways: exitEditing drops it, Escape cancels it, and any other ending
// commits it. The first two put the old name back on the row without touching the library; the
// third goes on to rename when the text has changed.
void PhotoBrowserController::controlTextDidEndEditing(const NSNotification& notification)
{
    if (m_suppressNameChanges) {
        if (m_hasEditingOriginalValue)
            updateTitleForCurrentItem(m_editingOriginalValue, false);
        m_hasEditingOriginalValue = false;
        return;
    }
    // Escape abandons the edit: the row keeps its name whatever the editor still holds.
    if (notification.userInfo.value(NSTextMovementKey).toInt() == NSTextMovementCancel) {
        if (m_hasEditingOriginalValue)
            updateTitleForCurrentItem(m_editingOriginalValue, false);
        m_hasEditingOriginalValue = false;
        return;
    }
    auto* editor = dynamic_cast<NSText*>(notification.userInfo.value(NSFieldEditorKey).value<QObject*>());
    if (!editor)
        return;
    const QString text = editor->string();
    // An unchanged name asks nothing of the library. If "Rome" was the old name, "Rome" does
    // nothing, "Paris" starts a rename, and an empty text puts "Rome" back. When no old name was
    // recorded, the text counts as changed.
    if (!m_hasEditingOriginalValue || m_editingOriginalValue != text) {
        if (!text.isEmpty())
            updateTitleForCurrentItem(text, true);
        else
            updateTitleForCurrentItem(m_editingOriginalValue, false);
        m_hasEditingOriginalValue = false;
    }
}

// With processChange false it sets the row's name and redraws it, which is how an edit is taken
// back. With true it asks the library to rename the collection, and the row gets the new name
// after that has succeeded.
void PhotoBrowserController::updateTitleForCurrentItem(const QString& title, bool processChange)
{
    if (!catalinaOrLater())
        return;
    const auto item = std::dynamic_pointer_cast<PhotoItem>(currentItem());
    if (!item)
        return;
    NSOutlineView* outline = m_currentOutlineView;
    if (!processChange) {
        item->setName(title);
        if (outline)
            outline->reloadItem(item, false);
        return;
    }
    const std::shared_ptr<PHCollection> collection = item->collection();
    // The checks run before the request so that a fixed row, an empty title, a collection that
    // refuses renaming, or a title equal to the present one causes no library change.
    if (!itemIsEditable(item) || title.isEmpty() || !collection
        || !collection->canPerformEditOperation(PHCollectionEditOperationRename) || collection->localizedTitle() == title)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The sidebar may rebuild its rows, or the outline may be destroyed, before the library
    // answers. The weak pointer and the QPointer then become null, and the steps that need them
    // are skipped.
    std::weak_ptr<PhotoItem> weakItem = item;
    QPointer<NSOutlineView> shownIn = outline;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [collection, title] {
            // Albums and folders have different change request classes, so the kind is found by
            // cast. A collection that is neither is left unchanged.
            if (const auto album = std::dynamic_pointer_cast<PHAssetCollection>(collection)) {
                if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album))
                    request->setTitle(title);
            } else if (const auto list = std::dynamic_pointer_cast<PHCollectionList>(collection)) {
                if (const auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(list))
                    request->setTitle(title);
            }
        },
        [this, alive, weakItem, shownIn, title](bool success, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [this, alive, weakItem, shownIn, title, success, error] {
                const auto flag = alive.lock();
                if (!flag || !*flag)
                    return;
                if (success) {
                    if (const auto node = weakItem.lock()) {
                        node->setName(title);
                        if (shownIn)
                            shownIn->reloadItem(node, false);
                    }
                    return;
                }
                reportFailure(QStringLiteral("Unable to rename album formatted string"),
                              QStringLiteral("Error renaming album: %1").arg(error.localizedDescription()), error);
            });
        });
}

// Photos into and out of albums ---------------------------------------------------------------------------------

void PhotoBrowserController::addOrRemoveAssets(const QList<std::shared_ptr<PHAsset>>& assets, bool add,
                                               const std::shared_ptr<PHAssetCollection>& album)
{
    if (!album)
        return;
    // Undo must not take out photos that were members before this addition.
    QList<std::shared_ptr<PHAsset>> affected;
    // If the album holds A and the user adds A and B, affected is just B, and undo removes B while
    // A stays. Members are compared by identifier, since the fetched objects may differ from those
    // passed in.
    if (add) {
        QSet<QString> members;
        if (const auto current = PHAsset::fetchAssetsInAssetCollection(album, nullptr))
            for (const auto& member : *current)
                if (member)
                    members.insert(member->localIdentifier());
        for (const auto& asset : assets)
            if (asset && !members.contains(asset->localIdentifier()))
                affected.append(asset);
    } else {
        affected = assets;
    }
    if (NSUndoManager* undo = undoManager()) {
        std::weak_ptr<bool> alive = m_alive;
        // Captures the filtered list rather than the one passed in, so undo reverses what this
        // call really changed. The undo manager can outlive the controller, which is why the flag
        // is checked before this is used.
        undo->registerUndoWithTarget(this, [this, alive, affected, add, album] {
            const auto flag = alive.lock();
            if (flag && *flag)
                addOrRemoveAssets(affected, !add, album);
        });
        // Named after registering: the name goes to the group the registration opened.
        undo->setActionName(localizedString(QStringLiteral("Add to Album")));
    }
    std::weak_ptr<bool> alive = m_alive;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [affected, add, album] {
            // No request is returned when the album cannot be changed; the block then makes no
            // change.
            if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album)) {
                if (add)
                    request->addAssets(affected);
                else
                    request->removeAssets(affected);
            }
        },
        [this, alive, affected, add, album](bool success, const NSError& error) {
            if (success)
                return;
            const auto flag = alive.lock();
            if (flag && *flag)
                reportFailure(QStringLiteral("Unable to add items to album formatted string"),
                              QStringLiteral("Error %1 assets (%2) to collection (%3): %4")
                                  .arg(add ? QStringLiteral("adding") : QStringLiteral("removing"), assetIdentifiers(affected),
                                       describe(album), error.localizedDescription()),
                              error);
        });
}

// Looks for an album first and then for a folder, since an identifier alone does not tell which of
// the two it names. Null means an empty identifier or one that matches neither; callers cast the
// result to learn the kind.
std::shared_ptr<PHCollection> PhotoBrowserController::collectionFromLocalIdentifier(const QString& localIdentifier)
{
    if (localIdentifier.isEmpty())
        return nullptr;
    const auto albums = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({localIdentifier}, nullptr);
    if (const auto album = albums ? albums->firstObject() : nullptr)
        return album;
    const auto folders = PHCollectionList::fetchCollectionListsWithLocalIdentifiers({localIdentifier}, nullptr);
    return folders ? folders->firstObject() : nullptr;
}

// Drags ---------------------------------------------------------------------------------------------------------------

std::shared_ptr<NSPasteboardItem> PhotoBrowserController::pasteboardWriterForItem(NSOutlineView*, const NSOutlineItem& node)
{
    // Returning null makes a row undraggable, which covers the section headers and any other row
    // that is not a PhotoItem.
    const auto item = std::dynamic_pointer_cast<PhotoItem>(node);
    if (!item)
        return nullptr;
    auto writer = NSPasteboardItem::item();
    // The selection identifier holds both the section and the collection's local identifier.
    // validateDrop needs the section to see where a row came from, and acceptDrop needs the local
    // identifier to find the collection.
    writer->setStringForType(item->selectionIdentifier(), kPhotoItemPasteboardType);
    return writer;
}

// Goes from the general refusals to the special cases, and the order matters: later tests rely on
// earlier ones having returned. It may also redirect the drop with setDropItem, in which case
// acceptDrop is given the new position and not the one under the pointer. Rows answer Move and
// photos answer Copy.
NSDragOperation PhotoBrowserController::validateDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& proposed,
                                                     long childIndex)
{
    QString dragged;
    const DragKind kind = dragKind(info, &dragged);
    if (kind == DragKind::Other)
        return NSDragOperationNone;
    const bool rowDrag = kind == DragKind::Row;
    NSOutlineView* favorites = m_favoritesOutlineView;
    const GenericBrowserItemPtr item = std::dynamic_pointer_cast<GenericBrowserItem>(proposed);
    const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
    const QString draggedSection = PhotoItem::sectionIdentifierFromSelectionIdentifier(dragged);
    const bool draggedFromSpecial =
        PhotosSectionItem::sectionIdentifierIsSmartAlbums(draggedSection) || PhotosSectionItem::sectionIdentifierIsRecents(draggedSection);

    // A row dragged out of Favorites can be dropped within Favorites but not in the other outline.
    if (info->draggingSourceView() == favorites && outline != favorites)
        return NSDragOperationNone;
    const auto recent = RecentsSupport::sharedRecentsSupport()->recentlyViewedAssetCollection();
    // The recently viewed collection takes neither rows nor photos.
    if (photoItem && recent && photoItem->collection() == recent)
        return NSDragOperationNone;
    const bool isAlbumsSection = std::dynamic_pointer_cast<AlbumsSectionItem>(item) != nullptr;
    if (itemIsSection(item) && !isAlbumsSection)
        return NSDragOperationNone;
    // A row over the Albums header is answered here, before the general checks. acceptDrop then
    // turns the drop down with an alert that explains why.
    if (rowDrag && isAlbumsSection)
        return draggedFromSpecial ? NSDragOperationNone : NSDragOperationMove;
    const bool isAlbum = photoItem && std::dynamic_pointer_cast<PHAssetCollection>(photoItem->collection());
    const bool isFolder = photoItem && photoItem->isFolder();
    const bool parentIsFavorites = item && std::dynamic_pointer_cast<FavoritesSectionItem>(item->parent());
    // An album directly under a section other than Favorites has no folder around it to receive
    // the row. Albums inside a folder pass this test and are redirected to that folder further
    // down.
    if (rowDrag && isAlbum && itemIsSection(item->parent()) && !parentIsFavorites)
        return NSDragOperationNone;
    // Photos belong in albums, so a folder refuses them.
    if (!rowDrag && isFolder)
        return NSDragOperationNone;
    if (!item && outline == favorites) {
        if (!rowDrag)
            return NSDragOperationNone;
        const auto section = favoritesSection();
        // The drop is on the empty area or between top-level rows, so it is moved into the
        // Favorites section. Index 0 stays at the top and any other index becomes the end: with
        // four favorites, index 2 turns into 4.
        outline->setDropItem(section, childIndex == 0 ? 0 : (section ? section->childrenCount() : 0));
        return NSDragOperationMove;
    }
    if (rowDrag && parentIsFavorites) {
        // An index of -1 means that the drop is on the row itself. It becomes a drop at that row's
        // position in the section, so the dragged row takes its place and the list is reordered.
        if (childIndex == -1)
            outline->setDropItem(item->parent(), item->indexInParent());
        return NSDragOperationMove;
    }

    GenericBrowserItemPtr target = item;
    // A position between rows has a meaning for rows alone; photos must be dropped on an album. In
    // the else branch the drop is on the item itself.
    if (childIndex != -1 || !item) {
        if (!rowDrag)
            return NSDragOperationNone;
    } else {
        if (!rowDrag && itemIsSection(item))
            return NSDragOperationNone;
        if (!rowDrag && PhotosSectionItem::sectionIdentifierIsSmartAlbums(sectionOf(item)))
            return NSDragOperationNone;
        if (rowDrag && isAlbum) {
            // An album cannot hold another collection, so the row goes to the start of the folder
            // around it. target changes as well, because the checks below must test the folder
            // that will really receive the row.
            target = item->parent();
            outline->setDropItem(target, 0);
        }
        if (!rowDrag)
            return NSDragOperationCopy;
    }

    // The moved collection must not land inside itself.
    const std::shared_ptr<PHCollection> moved = collectionFromLocalIdentifier(PhotoItem::localIdentifierFromSelectionIdentifier(dragged));
    // Rows from the smart albums and recents sections cannot be moved in among the user's own
    // albums.
    if (draggedFromSpecial && PhotosSectionItem::sectionIdentifierIsAlbums(sectionOf(target)))
        return NSDragOperationNone;
    // Only a folder can end up inside itself, so albums skip the ancestor walk.
    if (const auto movedFolder = std::dynamic_pointer_cast<PHCollectionList>(moved)) {
        const auto targetItem = std::dynamic_pointer_cast<FilePhotoItem>(target);
        const std::shared_ptr<PHCollection> targetCollection = targetItem ? targetItem->collection() : nullptr;
        if (sameCollection(targetCollection, movedFolder))
            return NSDragOperationNone;
        if (!itemIsSection(target) && std::dynamic_pointer_cast<PHCollectionList>(targetCollection)) {
            int depth = 0;
            // Walks from the target up to the top level and refuses if the moved folder is met.
            // With "Trips" holding "Italy" and "Italy" holding "Rome", dragging "Trips" onto
            // "Rome" checks "Italy", then "Trips", and stops there. The depth limit ends the walk
            // if the chain is longer than expected.
            for (auto above = containingFolder(targetCollection); above && depth <= PhotoLibrary::kMaximumFolderDepth;
                 above = containingFolder(above), ++depth)
                if (sameCollection(above, movedFolder))
                    return NSDragOperationNone;
        }
    }
    return NSDragOperationMove;
}

// Carries out what validateDrop proposed, after working out the kind of drag again from the
// pasteboard. There are three outcomes: a change of the favorites list, a move into a folder, or
// photos added to an album. The last two return true before the library has finished, and a later
// failure is reported by an alert.
bool PhotoBrowserController::acceptDrop(NSOutlineView* outline, const NSDraggingInfo* info, const NSOutlineItem& proposed, long childIndex)
{
    QString dragged;
    const DragKind kind = dragKind(info, &dragged);
    const GenericBrowserItemPtr item = std::dynamic_pointer_cast<GenericBrowserItem>(proposed);
    if (kind == DragKind::Row) {
        const QString localIdentifier = PhotoItem::localIdentifierFromSelectionIdentifier(dragged);
        const std::shared_ptr<PHCollection> moved = collectionFromLocalIdentifier(localIdentifier);
        if (std::dynamic_pointer_cast<AlbumsSectionItem>(item)) {
            simpleAlertWithMessageText(localizedString(QStringLiteral("Folders and Albums cannot be moved to the top level")));
            return false;
        }
        if (itemIsSection(item) && outline == m_favoritesOutlineView) {
            const auto section = std::dynamic_pointer_cast<FavoritesSectionItem>(item);
            if (!section)
                return false;
            GenericBrowserItemList list = section->children();
            long existing = -1;
            // Compares local identifiers and not whole selection identifiers, because the latter
            // also contain the section. An album dragged from Albums is thus recognised as the
            // favorite it already is, and gets moved instead of listed twice.
            for (long i = 0; i < list.size(); ++i)
                if (const auto fav = std::dynamic_pointer_cast<PhotoItem>(list[i]);
                    fav && PhotoItem::localIdentifierFromSelectionIdentifier(fav->selectionIdentifier()) == localIdentifier) {
                    existing = i;
                    break;
                }
            GenericBrowserItemPtr node;
            long at = childIndex;
            if (existing >= 0) {
                node = list.takeAt(existing);
                // Taking the row out shifts those after it up by one. With A, B, C and A dropped
                // at index 2, B, C is left and the index becomes 1, which gives B, A, C. A row
                // that stood at or after the drop index needs no correction.
                if (existing < childIndex)
                    at = childIndex - 1;
            } else {
                // A new favorite must be an album. A folder, or an identifier that finds nothing,
                // is refused before the section is touched.
                const auto album = std::dynamic_pointer_cast<PHAssetCollection>(moved);
                if (!album)
                    return false;
                node = std::make_shared<PhotoItem>(album, PhotoLibrary::collectionTitle(album), section);
            }
            // The clamp keeps the index valid: -1, from a drop on the header itself, becomes 0,
            // and one past the end appends.
            list.insert(std::clamp<long>(at, 0, list.size()), node);
            // The new list must be in the section before the calls that follow, since they work
            // from the section's children.
            section->setChildren(list);
            section->updateFavoritePhotoItems();
            outline->reloadItem(section, true);
            NSNotificationCenter::defaultCenter().postNotificationName(kAddRemoveFavoriteNotification, this);
            return true;
        }
        const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
        if (!photoItem || !moved)
            return false;
        // No containing folder means that the collection is at the top level. The move is refused
        // with an explanation, since this method offers no way to put it back there.
        if (!containingFolder(moved)) {
            simpleAlertWithMessageText(
                localizedString(QStringLiteral("Folders and Albums cannot be moved from the top level because they cannot be moved back")));
            return false;
        }
        const auto target = std::dynamic_pointer_cast<PHCollectionList>(photoItem->collection());
        if (!target || sameCollection(target, moved))
            return false;
        // Position of the moved collection if it is already in the target folder, or -1 if it
        // comes from elsewhere. The change block needs it to tell reordering from a new arrival.
        qsizetype present = -1;
        if (const auto children = PHCollection::fetchCollectionsInCollectionList(target, nullptr))
            for (qsizetype i = 0; i < children->count(); ++i)
                if (sameCollection(children->objectAtIndex(i), moved)) {
                    present = i;
                    break;
                }
        // A drop on the folder itself, index -1, puts the collection first.
        qsizetype at = childIndex == -1 ? 0 : childIndex;
        std::weak_ptr<bool> alive = m_alive;
        PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
            [target, moved, present, at]() mutable {
                const auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(target);
                if (!request)
                    return;
                // When reordering within one folder, the old entry is removed first and the later
                // ones move up. A collection at 1 dropped at 3 is therefore inserted at 2; one at
                // 3 dropped at 1 keeps the index 1.
                if (present >= 0) {
                    request->removeChildCollections({moved});
                    if (present < at)
                        --at;
                }
                request->insertChildCollections({moved}, {at});
            },
            [this, alive](bool success, const NSError& error) {
                if (success)
                    return;
                const auto flag = alive.lock();
                if (flag && *flag)
                    reportFailure(QStringLiteral("Unable to move item formatted string"),
                                  QStringLiteral("Error moving collection: %1").arg(error.localizedDescription()), error);
            });
        return true;
    }
    if (kind == DragKind::Photos) {
        const auto photoItem = std::dynamic_pointer_cast<PhotoItem>(item);
        // An item without a collection, or one whose collection is a folder, gives null here and
        // the drop is refused.
        const auto album = photoItem ? std::dynamic_pointer_cast<PHAssetCollection>(photoItem->collection()) : nullptr;
        if (!album)
            return false;
        QStringList identifiers;
        // Goes through every pasteboard item, because a drag can carry many photos although
        // dragKind judged it by the first. Entries without an asset identifier are passed over.
        for (const auto& entry : info->draggingPasteboard()->pasteboardItems())
            if (entry)
                if (const QString identifier = entry->stringForType(kAssetPasteboardType); !identifier.isEmpty())
                    identifiers << identifier;
        QList<std::shared_ptr<PHAsset>> assets;
        if (const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr))
            for (const auto& asset : *fetched)
                if (asset)
                    assets.append(asset);
        // Identifiers of photos no longer in the library add nothing and leave no undo step.
        if (assets.isEmpty())
            return false;
        // Uses the shared add path, so photos already in the album are filtered out and the drop
        // can be undone.
        addOrRemoveAssets(assets, true, album);
        return true;
    }
    return false;
}
