// The "DocumentWindow" interface file: the window every browser and single-file editor gets.
#include "app/browser/BrowserTabController.h"
#include "app/browser/FileBrowserController.h"
#include "app/browser/FileBrowserOutlineView.h"
#include "app/browser/GridMenus.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/browser/PhotoBrowserController.h"
#include "app/workspace/ViewerEditGridViewController.h"
#include "app/workspace/ViewerEditViewController.h"
#include "app/browser/BrowserTabView.h"
#include "app/browser/DiskTabView.h"
#include "app/browser/FavoritesView.h"
#include "app/browser/MetadataOutlineDataCell.h"
#include "app/browser/MetadataOutlineViewController.h"
#include "app/shell/AdjustmentInfoViewController.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/export/BatchExport.h"
#include "LumoraExtension/browser/BackgroundTaskViewController.h"
#include "LumoraExtension/browser/FilteringViewController.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTabView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/NSColor.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "app/shell/document/ViewerServices.h"

namespace {

constexpr double kWindowWidth = 1200;
constexpr double kWindowHeight = 800;
constexpr double kSidebarWidth = 250;
constexpr double kInfoWidth = 300;
constexpr double kFavoritesHeight = 200;
constexpr double kStatusHeight = 30;

std::shared_ptr<NSLayoutConstraint> constraint(NSNibContext& nib, NSView* view, NSLayoutAttribute attribute,
                                               NSView* other, NSLayoutAttribute otherAttribute, double constant)
{
    return nib.makeShared<NSLayoutConstraint>(view, attribute, NSLayoutRelationEqual, other, otherAttribute, 1.0,
                                              constant);
}

// The disk tab: the browser outline's area over the favourites, with the two divider lines.
DiskTabView* buildDiskTab(NSNibContext& nib, WindowControllerServices* owner, const NSTabViewItemPtr& item)
{
    auto* disk = nib.make<DiskTabView>(NSMakeRect(0, 0, kSidebarWidth, kWindowHeight));
    disk->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    auto* favorites =
        nib.make<FavoritesView>(NSMakeRect(0, kWindowHeight - kFavoritesHeight, kSidebarWidth, kFavoritesHeight));
    favorites->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    disk->addSubview(favorites);
    const auto height = constraint(nib, favorites, NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute,
                                   kFavoritesHeight);
    NSBox* lines[2] = {};
    for (int i = 0; i < 2; ++i) {
        lines[i] = nib.make<NSBox>(NSMakeRect(0, kWindowHeight - kFavoritesHeight - 2 + i, kSidebarWidth, 1));
        lines[i]->setBoxType(NSBoxCustom);
        lines[i]->setBorderWidth(1);
        lines[i]->setAutoresizingMask(NSViewWidthSizable);
        disk->addSubview(lines[i]);
    }
    disk->setDividerLines(lines[0], lines[1]);
    disk->setFavoritesView(favorites);
    disk->setFavoritesViewHeight(height.get());
    disk->setDiskTabViewItem(item.get());
    disk->setDocumentController(owner);
    item->setView(disk);
    return disk;
}

// An outline of the sidebar in its scroll view, filling `parent`.
FileBrowserOutlineView* addSidebarOutline(NSNibContext& nib, NSView* parent, const NSRect& frame)
{
    auto* scroll = nib.make<NSScrollView>(frame);
    scroll->setDrawsBackground(false);
    scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    parent->addSubview(scroll);
    auto* outline = nib.make<FileBrowserOutlineView>(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
    outline->setIntercellSpacing({0, 0});
    scroll->setDocumentView(outline);
    outline->awakeFromNib();
    return outline;
}

// The folder or Photos sidebar in the disk tab: the browser outline above the favourites.
// Only the kind the window shows is made, so one toolbar and one set of observers exist.
/// The sidebar outlines' contextual menu. The controller enables each entry for the row
/// clicked, so the menu does not validate itself again as it opens.
std::shared_ptr<NSMenu> makeSidebarContextualMenu(NSNibContext& nib, NSResponder* sidebar, bool folders)
{
    auto menu = nib.makeShared<NSMenu>(QStringLiteral("Sidebar"));
    menu->setAutoenablesItems(false);
    const auto add = [&](const char* key, const char* action) {
        if (!action) {
            menu->addItem(NSMenuItem::separatorItem());
            return;
        }
        menu->addItemWithTitle(localizedString(QString::fromUtf8(key)), SEL(action), QString())->setTarget(sidebar);
    };
    add("Add Folder Menu Item", "addToolbarItemPressed:");
    add("Remove Folder Menu Item", "removeToolbarItemPressed:");
    add("Add Folder to Favorites", "favoriteToolbarItemPressed:");
    add("", nullptr);
    add("Reveal In Finder Menu Item", "revealInFinder:");
    add("", nullptr);
    add("Restore Edits Menu Item", "restoreEditsForCurrentItem:");
    if (folders)
        add("Reconnect Files Menu Item", "reconnectFiles:");
    add("Delete Ratings and Edits Menu Item", "deleteRatingsAndEditsForCurrentItem:");
    return menu;
}

std::shared_ptr<CommonBrowserController> buildSidebar(NSNibContext& nib, WindowControllerServices* owner, DiskTabView* disk,
                                                      NSTabView* tabView)
{
    std::shared_ptr<CommonBrowserController> sidebar;
    if (owner && owner->forPhotosLibrary())
        sidebar = nib.makeShared<PhotoBrowserController>();
    else
        sidebar = nib.makeShared<FileBrowserController>();
    const double browserHeight = kWindowHeight - kFavoritesHeight - 2;
    // The disk tab is flipped: the browser area starts at its top.
    auto* area = nib.make<NSView>(NSMakeRect(0, 0, kSidebarWidth, browserHeight));
    area->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    disk->addSubview(area);
    sidebar->setDocumentController(owner);
    sidebar->setView(area);
    FileBrowserOutlineView* browser = addSidebarOutline(nib, area, NSMakeRect(0, 0, kSidebarWidth, browserHeight));
    FileBrowserOutlineView* favorites =
        addSidebarOutline(nib, disk->favoritesView(), NSMakeRect(0, 0, kSidebarWidth, kFavoritesHeight));
    sidebar->setBrowserOutlineView(browser);
    sidebar->setFavoritesOutlineView(favorites);
    const std::shared_ptr<NSMenu> contextual = makeSidebarContextualMenu(nib, sidebar.get(), !(owner && owner->forPhotosLibrary()));
    browser->setMenu(contextual);
    favorites->setMenu(contextual);
    sidebar->setTabView(tabView);
    return sidebar;
}

struct MiddleParts {
    std::shared_ptr<MacCollectionViewController> grid;
    std::shared_ptr<ViewerEditViewController> viewer;
    std::shared_ptr<ViewerEditGridViewController> split;
    NSTextField* status = nullptr;
    NSPopUpButton* sizePopup = nullptr;
};

// The middle: the viewer above the grid, the status line with the size slider below them.
MiddleParts buildMiddle(NSNibContext& nib, WindowControllerServices* owner, NSView* middle, NSView* adjustmentColumn)
{
    MiddleParts parts;
    const double width = middle->frame().size.width;
    parts.grid = nib.makeShared<MacCollectionViewController>();
    parts.viewer = nib.makeShared<ViewerEditViewController>();
    parts.split = nib.makeShared<ViewerEditGridViewController>();

    auto* statusView = nib.make<NSView>(NSMakeRect(0, 0, width, kStatusHeight));
    statusView->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    middle->addSubview(statusView);
    parts.status = NSTextField::labelWithString(QString());
    parts.status->setFrame(NSMakeRect(10, 5, width - 200, 20));
    parts.status->setAutoresizingMask(NSViewWidthSizable);
    statusView->addSubview(parts.status);
    auto* slider = nib.make<NSSlider>(NSMakeRect(width - 170, 5, 160, 20));
    slider->setMinValue(0);
    slider->setMaxValue(4);
    slider->setNumberOfTickMarks(5);
    slider->setAutoresizingMask(NSViewMinXMargin);
    statusView->addSubview(slider);
    slider->setTarget(parts.grid.get());
    slider->setAction(SEL("thumbnailSizePressed:"));

    // The toolbar's size pop-up; the sidebar hands it to the toolbar item.
    parts.sizePopup = nib.make<NSPopUpButton>(NSMakeRect(0, 0, 140, 28));
    auto sizeMenu = nib.makeShared<NSMenu>(QStringLiteral("Size"));
    MacCollectionViewController::setupThumbnailSizeMenu(*sizeMenu, parts.grid.get());
    parts.sizePopup->setMenu(sizeMenu);
    parts.sizePopup->setTarget(parts.grid.get());
    parts.sizePopup->setAction(SEL("thumbnailSizePressed:"));

    NSView* area = parts.split->view();
    area->setFrame(NSMakeRect(0, kStatusHeight, width, kWindowHeight - kStatusHeight));
    area->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    middle->addSubview(area);
    auto* collectionView = nib.make<MacCollectionView>(NSMakeRect(0, 0, width, kWindowHeight - kStatusHeight));
    auto* scroll = nib.make<NSScrollView>(NSMakeRect(0, 0, width, kWindowHeight - kStatusHeight));
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(collectionView);
    parts.grid->setView(scroll);
    collectionView->setMenu(grid::makeGridContextualMenu());

    auto* message = NSTextField::labelWithString(QString());
    // Wide and tall enough for the empty Photos library's few lines of explanation.
    message->setFrame(NSMakeRect(width / 2 - 260, kWindowHeight / 2 - 30, 520, 80));
    message->setAlignment(NSTextAlignmentCenter);
    message->cell()->setWraps(true);
    message->setAutoresizingMask(NSViewMinXMargin | NSViewMaxXMargin | NSViewMinYMargin | NSViewMaxYMargin);

    // The viewer asks the window about its state as it loads: connect it first.
    parts.viewer->setCollectionViewController(parts.grid.get());
    parts.viewer->setCollectionViewResponder(parts.grid.get());
    parts.viewer->setDocumentController(owner);
    parts.viewer->setAdjustmentView(adjustmentColumn);
    parts.viewer->setViewerEditGridViewControllerView(area);
    parts.split->setCollectionViewController(parts.grid.get());
    parts.split->setViewerView(parts.viewer->view());
    parts.split->setGridView(scroll);
    middle->addSubview(message);
    // A Photos grid dims itself under this while the library's ratings are indexed.
    auto* indexingOverlay = nib.make<NSView>(NSMakeRect(0, 0, width, kWindowHeight));
    indexingOverlay->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    indexingOverlay->setHidden(true);
    middle->addSubview(indexingOverlay);

    MacCollectionViewController::Outlets outlets;
    outlets.documentController = owner;
    outlets.collectionView = collectionView;
    outlets.viewerEditViewController = parts.viewer.get();
    outlets.noItemsToShowTextField = message;
    outlets.bottomStatusView = statusView;
    outlets.bottomStatusImageCountTextField = parts.status;
    outlets.waitingForIndexingSpinnerSuperview = indexingOverlay;
    outlets.thumbnailSizePopupMenu = parts.sizePopup;
    outlets.viewerEditGridViewController = parts.split.get();
    outlets.thumbnailSizeSlider = slider;
    parts.grid->setOutlets(outlets);
    return parts;
}

void buildDocumentWindow(NSNibContext& nib)
{
    auto* owner = nib.ownerAs<DocumentController>();
    // The parts outlive the controller briefly: they get its stand-in, not the controller.
    const std::shared_ptr<WindowControllerServices> servicesHolder = owner ? owner->windowServices() : nullptr;
    WindowControllerServices* services = servicesHolder.get();
    if (const auto object = std::dynamic_pointer_cast<NSObject>(servicesHolder))
        nib.addTopLevel(object);
    auto* window = nib.make<DocumentWindow>(NSMakeRect(0, 0, kWindowWidth, kWindowHeight));
    NSView* content = window->contentView();

    // Left side: the tab view with the disk tab and the preview tab.
    auto* tabView = nib.make<BrowserTabView>(NSMakeRect(0, 0, kSidebarWidth, kWindowHeight));
    tabView->setTabViewType(NSNoTabsNoBorder);
    tabView->setAutoresizingMask(NSViewHeightSizable);
    content->addSubview(tabView);
    const auto diskItem = nib.makeShared<NSTabViewItem>(QVariant(0));
    DiskTabView* disk = buildDiskTab(nib, services, diskItem);
    const auto previewItem = nib.makeShared<NSTabViewItem>(QVariant(1));
    previewItem->setView(nib.make<NSView>(NSMakeRect(0, 0, kSidebarWidth, kWindowHeight)));
    tabView->addTabViewItem(diskItem);
    tabView->addTabViewItem(previewItem);
    tabView->selectTabViewItemAtIndex(0);

    // The grid and the viewer share the middle; the info panel sits at the right edge.
    auto* middle = nib.make<NSView>(NSMakeRect(kSidebarWidth, 0, kWindowWidth - kSidebarWidth - kInfoWidth, kWindowHeight));
    middle->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(middle);
    auto* info = nib.make<NSView>(NSMakeRect(kWindowWidth - kInfoWidth, 0, kInfoWidth, kWindowHeight));
    info->setAutoresizingMask(NSViewMinXMargin | NSViewHeightSizable);
    content->addSubview(info);

    const auto leading = constraint(nib, tabView, NSLayoutAttributeLeading, content, NSLayoutAttributeLeading, 0);
    const auto width = constraint(nib, tabView, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute,
                                  kSidebarWidth);
    // The controller hides the info panel by giving this constraint minus the panel's width,
    // as it does the sidebar's leading edge. Here that constant narrows the panel, pinned to
    // the right edge, from the width a hidden guide keeps down to nothing.
    auto* infoWidthGuide = nib.make<NSView>(NSMakeRect(0, 0, kInfoWidth, 0));
    infoWidthGuide->setHidden(true);
    content->addSubview(infoWidthGuide);
    const auto infoWidth = constraint(nib, infoWidthGuide, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute,
                                      kInfoWidth);
    const auto infoTrailing = constraint(nib, info, NSLayoutAttributeWidth, infoWidthGuide, NSLayoutAttributeWidth, 0);
    const auto infoPinned = constraint(nib, info, NSLayoutAttributeTrailing, content, NSLayoutAttributeTrailing, 0);
    // The middle takes whatever the sidebar and the info panel leave.
    const auto middleLeading = constraint(nib, middle, NSLayoutAttributeLeading, tabView, NSLayoutAttributeTrailing, 0);
    const auto middleTrailing = constraint(nib, middle, NSLayoutAttributeTrailing, info, NSLayoutAttributeLeading, 0);
    const QList<std::shared_ptr<NSLayoutConstraint>> constraints{leading, width, infoWidth, infoTrailing, infoPinned,
                                                                 middleLeading, middleTrailing};
    NSLayoutConstraint::activateConstraints(constraints);

    // The info panel: the selected photo's metadata in an outline that scrolls. While the
    // viewer edits, its adjustment column goes over it in the same place.
    auto* infoScroll = nib.make<NSScrollView>(NSMakeRect(0, 0, kInfoWidth, kWindowHeight));
    infoScroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    infoScroll->setDrawsBackground(false);
    info->addSubview(infoScroll);
    // Below the last row the panel shows the theme's background, as the sidebar does.
    info->setWantsLayer(true);
    if (const NSColorPtr background = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("General Background Color")))
        if (info->layer())
            info->layer()->setBackgroundColor(background->qtColor());
    auto* outline = nib.make<MetadataOutlineView>(NSMakeRect(0, 0, kInfoWidth, kWindowHeight));
    infoScroll->setDocumentView(outline);
    // While the editor's column is on its way it covers the photo's metadata rows, which say
    // nothing of the edit; the column, added later, goes over it.
    const auto adjustmentInfo = nib.makeShared<AdjustmentInfoViewController>();
    if (NSView* infoView = adjustmentInfo->view()) {
        infoView->setFrame(NSMakeRect(0, 0, kInfoWidth, kWindowHeight));
        infoView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        info->addSubview(infoView);
        // Hidden once inside the panel: hidden before, it showed with the panel.
        infoView->setHidden(true);
    }
    nib.addTopLevel(adjustmentInfo);
    const MiddleParts middleParts = buildMiddle(nib, services, middle, info);
    const auto infoPanel = nib.makeShared<MetadataOutlineViewController>();
    infoPanel->setDocumentController(owner);
    infoPanel->setImageViewVisibleQuery([viewer = middleParts.viewer.get()] { return viewer->imageViewVisible(); });
    infoPanel->viewDidLoad(outline);
    if (owner)
        infoPanel->setSingleFileEditMode(owner->singleFileEditMode());
    nib.addTopLevel(infoPanel);
    adjustmentInfo->setMetadataOutlineViewController(infoPanel.get());

    const auto sidebar = buildSidebar(nib, services, disk, tabView);
    sidebar->setCollectionViewController(middleParts.grid.get());
    sidebar->setViewer(middleParts.viewer.get());
    sidebar->setBottomStatusImageCountTextField(middleParts.status);
    sidebar->setThumbnailSizePopup(middleParts.sizePopup);
    middleParts.grid->setCommonBrowser(sidebar.get());

    const auto tabs = nib.makeShared<BrowserTabController>();
    tabs->setTabView(tabView);
    tabs->setTabViewWidthConstraint(width.get());
    tabs->setDocumentController(services);
    tabs->setView(tabView);
    tabView->setDelegate(tabs.get());
    nib.addTopLevel(window);
    nib.addTopLevel(tabs);
    for (const auto& retained : constraints)
        nib.addTopLevel(retained);
    for (const std::shared_ptr<NSObject>& controller :
         {std::shared_ptr<NSObject>(middleParts.grid), std::shared_ptr<NSObject>(middleParts.viewer),
          std::shared_ptr<NSObject>(middleParts.split), std::shared_ptr<NSObject>(sidebar)})
        nib.addTopLevel(controller);

    // The task list's popover and the export dialog, one of each per window.
    const auto tasks = nib.makeShared<BackgroundTaskViewController>();
    tasks->awakeFromNib();
    const auto exporter = nib.makeShared<BatchExport>();
    nib.addTopLevel(tasks);
    nib.addTopLevel(exporter);

    // The filter popover, one per window; the grid fills it in each time it opens.
    const auto filters = nib.makeShared<FilteringViewController>();
    filters->awakeFromNib();
    middleParts.grid->setFilteringViewController(filters.get());
    nib.addTopLevel(filters);

    // Awake the grid once its outlets are in, before the sidebar installs the toolbar whose
    // items the grid adopts; the sidebar's own set-up is the controller's to run.
    middleParts.grid->awakeFromNib();
    sidebar->viewDidLoad();

    if (!owner)
        return;
    owner->setBackgroundTaskViewController(tasks.get());
    owner->setBatchExporter(exporter.get());
    DocumentController::WindowParts& parts = owner->interfaceParts();
    parts.window = window;
    parts.browserTabController = tabs.get();
    if (owner->forPhotosLibrary()) {
        parts.photoBrowserController = sidebar.get();
        parts.photoBrowserResponder = sidebar.get();
    } else {
        parts.fileBrowserController = sidebar.get();
        parts.fileBrowserResponder = sidebar.get();
    }
    parts.collectionViewController = middleParts.grid.get();
    parts.collectionViewResponder = middleParts.grid.get();
    parts.viewerEditViewController = middleParts.viewer.get();
    parts.viewerResponder = middleParts.viewer.get();
    parts.browserLeadingConstraint = leading.get();
    parts.browserWidthConstraint = width.get();
    parts.infoTrailingConstraint = infoTrailing.get();
    parts.infoWidthConstraint = infoWidth.get();
    parts.metadataOutlineViewController = infoPanel.get();
    owner->setAdjustmentInfoViewController(adjustmentInfo);
}

} // namespace

void DocumentController::registerWindowInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (!NSNib::hasBuilder(bundle, QStringLiteral("DocumentWindow")))
        NSNib::registerBuilder(bundle, QStringLiteral("DocumentWindow"), buildDocumentWindow);
}
