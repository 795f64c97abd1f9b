#include "app/shell/MainMenu.h"

#include "app/shell/AppDelegate.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSDocumentController.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#include <QFileInfo>
#include <QUrl>
#include <initializer_list>

namespace {

constexpr NSEventModifierFlags kCtrl = NSEventModifierFlagCommand;
constexpr NSEventModifierFlags kCtrlShift = NSEventModifierFlagCommand | NSEventModifierFlagShift;
constexpr NSEventModifierFlags kCtrlAlt = NSEventModifierFlagCommand | NSEventModifierFlagOption;

/// One menu line: a localization key, the action (none: a separator) and its shortcut. An
/// empty key with no action is a separator.
struct Entry {
    const char* title;
    const char* action;
    const char* key = "";
    NSEventModifierFlags modifiers = kCtrl;
    long tag = 0;
};

NSMenuItem* add(NSMenu& menu, const Entry& entry)
{
    if (!*entry.title && !*entry.action) {
        menu.addItem(NSMenuItem::separatorItem());
        return nullptr;
    }
    NSMenuItem* item = menu.addItemWithTitle(localizedString(QString::fromUtf8(entry.title)), SEL(entry.action),
                                             QString::fromUtf8(entry.key));
    item->setKeyEquivalentModifierMask(entry.modifiers);
    item->setTag(entry.tag);
    return item;
}

void addAll(NSMenu& menu, std::initializer_list<Entry> entries)
{
    for (const Entry& entry : entries)
        add(menu, entry);
}

/// An item opening a submenu of the same title; the item keeps its action so its owner can
/// validate (and retitle) it when the parent menu opens.
std::shared_ptr<NSMenu> submenu(NSMenu& parent, const Entry& holder, NSMenuItem** itemOut = nullptr)
{
    NSMenuItem* item = add(parent, holder);
    auto menu = std::make_shared<NSMenu>(item->title());
    parent.setSubmenu(menu, item);
    if (itemOut)
        *itemOut = item;
    return menu;
}

const Entry kSeparator{"", ""};

/// Lists the desktop's recent files of this application each time "Open Recent" opens.
class RecentDocumentsMenu : public NSMenuDelegate {
public:
    void menuNeedsUpdate(NSMenu* menu) override
    {
        menu->removeAllItems();
        const QList<QUrl> recents = NSDocumentController::sharedDocumentController().recentDocumentURLs();
        for (const QUrl& url : recents) {
            if (!url.isLocalFile())
                continue;
            NSMenuItem* item = menu->addItemWithTitle(QFileInfo(url.toLocalFile()).fileName(),
                                                      SEL("openRecentDocument:"), QString());
            item->setRepresentedObject(url);
            item->setToolTip(url.toLocalFile());
        }
        if (menu->numberOfItems() == 0)
            menu->addItemWithTitle(localizedString(QStringLiteral("No Recent Files")), SEL(), QString())->setEnabled(false);
    }
};

RecentDocumentsMenu& recentDocumentsMenu()
{
    static RecentDocumentsMenu delegate;
    return delegate;
}

void buildFileMenu(NSMenu& file, AppDelegate::MenuOutlets& outlets)
{
    // Titles of the two new-window items follow the default window kind (retitled by the delegate).
    NSMenuItem* newWindow = add(file, {"New File Browser Window", "newDocument:", "n"});
    NSMenuItem* newAlternate = add(file, {"New Photo Library Window", "newAlternateDocument:", "n", kCtrlShift});
    outlets.makeNewDocumentItem = std::static_pointer_cast<NSMenuItem>(newWindow->shared_from_this());
    outlets.makeNewAlternateDocumentItem = std::static_pointer_cast<NSMenuItem>(newAlternate->shared_from_this());
    addAll(file, {{"New Tab", "newTab:", "t"}, {"New Tab Behind", "newTabBehindCurrent:", "t", kCtrlShift}, kSeparator});
    add(file, {"Open Menu Item", "open:", "o"});
    // Right after "open:": plug-in runs remove it by that position.
    auto recent = submenu(file, {"Open Recent", ""});
    recent->setDelegate(&recentDocumentsMenu());
    outlets.openRecentMenu = recent;
    addAll(file, {{"Open Window Configuration", "openDocument:", "o", kCtrlShift},
                  kSeparator,
                  {"Add Folder Menu Item", "addFolderToolbarItemPressed:"},
                  {"New Album Menu Item", "addAlbumToolbarItemPressed:"},
                  {"Restore Edits Menu Item", "restoreEditsForCurrentItem:"},
                  {"Reconnect Files Menu Item", "reconnectFiles:"},
                  {"Delete Ratings and Edits Menu Item", "deleteRatingsAndEditsForCurrentItem:"},
                  kSeparator,
                  {"Export Menu Item", "exportClicked:", "e", kCtrlShift},
                  {"Export Original Menu Item", "exportOriginalClicked:"},
                  kSeparator,
                  {"Close Window", "performClose:", "w"},
                  {"Quit Menu Item", "terminate:", "q"}});
}

void buildEditMenu(NSMenu& edit)
{
    addAll(edit, {{"Undo", "undo:", "z"},
                  {"Redo", "redo:", "z", kCtrlShift},
                  kSeparator,
                  {"Cut", "cut:", "x"},
                  {"Copy", "copy:", "c"},
                  {"Paste", "paste:", "v"},
                  {"Delete Menu Item", "delete:"},
                  {"Select All", "selectAll:", "a"},
                  {"Deselect All", "deselectAll:", "a", kCtrlShift},
                  {"Invert Selection", "invertSelection:", "i", kCtrlShift},
                  kSeparator,
                  {"Copy Adjustments", "copyAdjustments:", "c", kCtrlShift},
                  {"Paste Adjustments Add Menu Item", "pasteAdjustmentsWithAdd:", "v", kCtrlAlt},
                  {"Paste Adjustments Replace Menu Item", "pasteAdjustmentsWithReplace:", "v", kCtrlShift},
                  kSeparator,
                  {"Preferences Menu Item", "showPreferences:", ","}});
}

void buildViewMenu(NSMenu& view)
{
    addAll(view, {{"Show Browser", "showHideBrowser:", "b", kCtrlAlt},
                  {"Show Info", "showHideInfo:", "i", kCtrlAlt},
                  {"Background Tasks Menu Item", "showHideBackgroundTasks:"},
                  kSeparator,
                  {"Show Viewer", "toggleViewer:", "y", kCtrlAlt},
                  {"Hide Thumbs", "toggleThumbnails:"},
                  {"Thumbnail Size", "thumbnailSizePressed:"},
                  {"Filter", "filterToolbarItemPressed:", "f", kCtrlAlt}});
    auto sort = submenu(view, {"Sort By", ""});
    addAll(*sort, {{"File Name", "sortChanged:", "", kCtrl, 0},
                   {"Newest (Creation Date)", "sortChanged:", "", kCtrl, 1},
                   {"Oldest (Creation Date)", "sortChanged:", "", kCtrl, 2}});
    // The thumbnailer reads the chosen tag: 0 full size, 1 half, 2 fitted into 512.
    auto previews = submenu(view, {"Preview Size", ""});
    addAll(*previews, {{"Full Size Previews", "changePreviewSize:", "", kCtrl, 0},
                       {"Half Size Previews", "changePreviewSize:", "", kCtrl, 1},
                       {"Small Previews", "changePreviewSize:", "", kCtrl, 2}});
    addAll(view, {kSeparator,
                  {"Zoom In", "zoomIn:", "+"},
                  {"Zoom Out", "zoomOut:", "-"},
                  {"Zoom to Fit", "zoomToFit:", "0"},
                  // Ctrl+1 belongs to the first tag; the viewer takes a plain "z" for this.
                  {"Actual Size", "zoomToActualSize:"},
                  {"Show Original Menu Item", "showOriginal:"},
                  kSeparator,
                  {"Back", "backToolbarItemPressed:", "["},
                  {"Forward", "forwardToolbarItemPressed:", "]"}});
}

/// Rating keys are plain: the grid hands its unused keys on to the menu.
void buildRatingMenu(NSMenu& rating)
{
    addAll(rating, {{"Rejected", "changeRating:", "x", 0, -1},
                    {"Unrated", "changeRating:", "0", 0, 0},
                    {"1 Star", "changeRating:", "1", 0, 1},
                    {"2 Stars", "changeRating:", "2", 0, 2},
                    {"3 Stars", "changeRating:", "3", 0, 3},
                    {"4 Stars", "changeRating:", "4", 0, 4},
                    {"5 Stars", "changeRating:", "5", 0, 5},
                    {"Increase Rating", "changeRating:", "]", 0, 10},
                    {"Decrease Rating", "changeRating:", "[", 0, -10}});
}

void buildImageMenu(NSMenu& image, AppDelegate::MenuOutlets& outlets)
{
    addAll(image, {{"Edit Image", "editToolbarItemPressed:", "e"},
                   {"Edit in New Window", "editInNewWindow:", "e", kCtrlAlt},
                   {"Open in New Tab", "openImageInNewTab:"},
                   kSeparator});
    auto rating = submenu(image, {"Rating", ""});
    buildRatingMenu(*rating);
    outlets.ratingMenu = rating;
    add(image, {"Flag", "changeFlag:", "f", 0});
    add(image, {"Add to Favorites", "changeFavorite:"});
    outlets.tagsMenu = submenu(image, {"Tags", "changeTag:"});
    add(image, kSeparator);
    outlets.applyPresetsAdd = submenu(image, {"Apply Preset Add Menu Item", "applyPreset_add:"});
    outlets.applyPresetsReplace = submenu(image, {"Apply Preset Replace Menu Item", "applyPreset_replace:"});
    addAll(image, {{"Apply Auto Enhance", "applyAutoEnhance:"},
                   {"Revert Menu Item", "revertToOriginal:"},
                   {"Switch RAW+JPEG Source", "switchRAWPlusJPEGSourceImage:"},
                   {"Split RAW+JPEG", "splitRAWPlusJPEG:"},
                   {"Show Hot / Cold Pixels", "showHideHotPixels:", "h", kCtrlAlt}});
    auto adjustments = submenu(image, {"Adjustments Menu", ""});
    addAll(*adjustments, {{"Reorder Adjustments", "reorderAdjustments:"},
                          {"Collapse All Adjustments", "collapseAllAdjustments:"},
                          {"Expand All Adjustments", "expandAllAdjustments:"},
                          {"Collapse All Other Adjustments", "collapseAllOtherAdjustments:"},
                          {"Solo Adjustment Mode", "soloAdjustmentMode:"}});
    addAll(image, {kSeparator,
                   {"Download Menu Item", "downloadAsset:"},
                   {"Rebuild Thumbnails Menu Item", "rebuildThumbnails:"},
                   {"Reveal In Finder Menu Item", "revealInFinder:", "r", kCtrlShift},
                   {"Reveal in Browser", "revealInBrowser:"}});
    // The grid refills the applications below; it retitles the last-used entry (tag -2) and
    // keeps every entry of negative tag.
    auto editWith = submenu(image, {"Edit With", "editWith:"});
    add(*editWith, {"Last Edit With Application", "editWith:", "", kCtrl, -2});
    auto separator = NSMenuItem::separatorItem();
    separator->setTag(-1);
    editWith->addItem(separator);
    outlets.editWithMenu = editWith;
    addAll(image, {{"Open with exiftool", "openWithExiftool:"},
                   kSeparator,
                   {"Remove from Album", "removeItemsFromAlbum:"},
                   {"Move to Trash Menu Item", "moveToTrash:"}});
    if (NSMenuItem* trash = image.itemAtIndex(image.numberOfItems() - 1))
        trash->setKeyEquivalent(QString(QChar(NSDeleteFunctionKey)));
}

void buildWindowMenu(NSMenu& window)
{
    addAll(window, {{"Show Previous Tab", "selectPreviousTab:"},
                    {"Show Next Tab", "selectNextTab:"},
                    {"Move Tab to New Window", "moveTabToNewWindow:"},
                    {"Merge All Windows", "mergeAllWindows:"},
                    {"Show Tab Bar", "toggleTabBar:"},
                    kSeparator,
                    {"Supported Cameras Menu Item", "showSupportedCameras:"}});
}

void buildHelpMenu(NSMenu& help)
{
    NSMenuItem* manual = add(help, {"User Manual Menu Item", "showUserManual:"});
    manual->setKeyEquivalent(QString(QChar(NSF1FunctionKey)));
    manual->setKeyEquivalentModifierMask(0);
    addAll(help, {
                  {"Guided Tour Menu Item", "showGuidedTour:"},
                  {"What's New Menu Item", "whatsNew:"},
                  {"Release Notes Menu Item", "showReleaseNotes:"},
                  kSeparator,
                  {"FAQ Menu Item", "showFAQ:"},
                  {"Videos Menu Item", "showVideos:"},
                  {"Preset Info Menu Item", "showPresetInfo:"},
                  {"Multiple Library Support Menu Item", "showMultipleLibrarySupport:"},
                  {"Store Page Menu Item", "showAppStorePage:"},
                  kSeparator,
                  {"Send Feedback Menu Item", "sendFeedback:"},
                  {"About Menu Item", "aboutClicked:"}});
}

} // namespace

void buildMainMenu(AppDelegate& delegate)
{
    AppDelegate::MenuOutlets& outlets = delegate.menuOutlets();
    auto mainMenu = std::make_shared<NSMenu>(QStringLiteral("Main Menu"));

    auto file = submenu(*mainMenu, {"File", ""});
    buildFileMenu(*file, outlets);
    outlets.fileMenu = file;

    NSMenuItem* editItem = nullptr;
    buildEditMenu(*submenu(*mainMenu, {"Edit", ""}, &editItem));
    outlets.editMenu = std::static_pointer_cast<NSMenuItem>(editItem->shared_from_this());

    buildViewMenu(*submenu(*mainMenu, {"View", ""}));
    buildImageMenu(*submenu(*mainMenu, {"Image", ""}), outlets);
    auto window = submenu(*mainMenu, {"Window", ""});
    buildWindowMenu(*window);
    buildHelpMenu(*submenu(*mainMenu, {"Help", ""}));

    delegate.observeValueForKeyPath(QStringLiteral("defaultNewWindow"), QVariant());
    if (NSApplication* application = NSApplication::sharedApplication()) {
        application->setWindowsMenu(window);
        application->setMainMenu(mainMenu);
    }
}
