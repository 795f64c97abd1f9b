// The "DocumentWindow" interface file: the window every browser and single-file editor gets.
#include "app/browser/BrowserTabController.h"
#include "app/browser/BrowserTabView.h"
#include "app/browser/DiskTabView.h"
#include "app/browser/FavoritesView.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSTabView.h"
#include "platform/foundation/NSBundle.h"

namespace {

constexpr double kWindowWidth = 1200;
constexpr double kWindowHeight = 800;
constexpr double kSidebarWidth = 250;
constexpr double kInfoWidth = 300;
constexpr double kFavoritesHeight = 200;

std::shared_ptr<NSLayoutConstraint> constraint(NSNibContext& nib, NSView* view, NSLayoutAttribute attribute,
                                               NSView* other, NSLayoutAttribute otherAttribute, double constant)
{
    return nib.makeShared<NSLayoutConstraint>(view, attribute, NSLayoutRelationEqual, other, otherAttribute, 1.0,
                                              constant);
}

// The disk tab: the browser outline's area over the favourites, with the two divider lines.
DiskTabView* buildDiskTab(NSNibContext& nib, DocumentController* owner, const NSTabViewItemPtr& item)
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

void buildDocumentWindow(NSNibContext& nib)
{
    auto* owner = nib.ownerAs<DocumentController>();
    auto* window = nib.make<DocumentWindow>(NSMakeRect(0, 0, kWindowWidth, kWindowHeight));
    NSView* content = window->contentView();

    // Left side: the tab view with the disk tab and the preview tab.
    auto* tabView = nib.make<BrowserTabView>(NSMakeRect(0, 0, kSidebarWidth, kWindowHeight));
    tabView->setTabViewType(NSNoTabsNoBorder);
    tabView->setAutoresizingMask(NSViewHeightSizable);
    content->addSubview(tabView);
    const auto diskItem = nib.makeShared<NSTabViewItem>(QVariant(0));
    buildDiskTab(nib, owner, diskItem);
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
    const auto infoTrailing = constraint(nib, info, NSLayoutAttributeTrailing, content, NSLayoutAttributeTrailing, 0);
    const auto infoWidth = constraint(nib, info, NSLayoutAttributeWidth, nullptr, NSLayoutAttributeNotAnAttribute,
                                      kInfoWidth);
    NSLayoutConstraint::activateConstraints({leading, width, infoTrailing, infoWidth});

    const auto tabs = nib.makeShared<BrowserTabController>();
    tabs->setTabView(tabView);
    tabs->setTabViewWidthConstraint(width.get());
    tabs->setDocumentController(owner);
    tabs->setView(tabView);
    tabView->setDelegate(tabs.get());
    nib.addTopLevel(window);
    nib.addTopLevel(tabs);
    for (const auto& retained : {leading, width, infoTrailing, infoWidth})
        nib.addTopLevel(retained);

    if (!owner)
        return;
    DocumentController::WindowParts& parts = owner->interfaceParts();
    parts.window = window;
    parts.browserTabController = tabs.get();
    parts.browserLeadingConstraint = leading.get();
    parts.browserWidthConstraint = width.get();
    parts.infoTrailingConstraint = infoTrailing.get();
    parts.infoWidthConstraint = infoWidth.get();
}

} // namespace

void DocumentController::registerWindowInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (!NSNib::hasBuilder(bundle, QStringLiteral("DocumentWindow")))
        NSNib::registerBuilder(bundle, QStringLiteral("DocumentWindow"), buildDocumentWindow);
}
