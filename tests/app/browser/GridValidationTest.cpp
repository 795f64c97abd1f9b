#include "tests/app/browser/GridCommandsFixture.h"

#include "app/browser/GridMenus.h"
#include "app/library/CollectionSelection.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHFetchResult.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

struct ViewerWithAsset : GridViewerDouble {
    std::shared_ptr<PHAsset> edited;
    bool visible = false;
    std::shared_ptr<PHAsset> currentEditedAsset() const override { return edited; }
    bool imageViewVisible() const override { return visible; }
};

struct PastingWindow : GridWindowDouble {
    bool canPaste = true;
    bool canPasteAdjustments() const override { return canPaste; }
};

class GridValidationTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        FinderTagsManager::sharedManager().parseFinderTagDictionary(
            {QVariantMap{{"n", "Red"}, {"l", 6}}, QVariantMap{{"n", "Blue"}, {"l", 4}}});
    }
    /// A folder window of four files (one rated three stars) with the viewer double, and
    /// toolbar items added the way the sidebar announces them.
    void folderWindow()
    {
        makeGrid();
        auto outlets = controller->outlets();
        outlets.viewerEditViewController = &live;
        outlets.documentController = &paster;
        controller->setOutlets(outlets);
        show(folder("Valid", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {0, 3, 0, 0}), "valid");
        for (const char* id : {"Viewer Toolbar Item", "Show Hide Thumbnails Toolbar Item", "Filter Toolbar Item",
                               "Thumbnail Size Toolbar Item", "Flag Toolbar Item", "Favorite Toolbar Item",
                               "Rating Toolbar Item", "Tag Toolbar Item", "Sort Toolbar Item"})
            addToolbarItem(id);
    }
    std::shared_ptr<NSToolbarItem> addToolbarItem(const QString& identifier)
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        if (identifier.startsWith("Flag") || identifier.startsWith("Favorite"))
            item->setView(new NSButton(NSMakeRect(0, 0, 30, 30)));
        items[identifier] = item;
        NSNotificationCenter::defaultCenter().postNotificationName(
            "ToolbarItem Added Notification", window.notificationObject(),
            {{"ToolbarItem Added Notification ToolbarItem Key", QVariant::fromValue(std::static_pointer_cast<NSObject>(item))},
             {"ToolbarItem Added Notification Identifier Key", identifier}});
        settle();
        return item;
    }
    void removeToolbarItem(const QString& identifier)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(
            "ToolbarItem Removed Notification", window.notificationObject(),
            {{"ToolbarItem Added Notification Identifier Key", identifier}});
        settle();
    }
    /// Right-clicks the item (-1: empty space) so that the grid's contextual state is set.
    void rightClick(long item)
    {
        const NSRect frame = item >= 0 ? grid->frameForItemAtIndex(item) : NSMakeRect(790, 590, 1, 1);
        const NSPoint point{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
        NSEvent event = NSEvent::mouseEvent(NSEventTypeRightMouseDown, grid->convertPointToView(point, nullptr), 0, 0,
                                            nullptr, 1);
        kept = grid->menuForEvent(&event);
    }
    QString keptTitle(const char* action) const
    {
        for (const auto& item : kept->itemArray())
            if (item->action() == SEL(action))
                return item->title();
        return QStringLiteral("<removed>");
    }
    struct Validated {
        bool enabled;
        QString title;
    };
    Validated validate(const char* action, long tag = 0, bool primaryOnly = false)
    {
        auto item = menuItem(action, tag);
        if (primaryOnly)
            makePrimaryOnly(item.get());
        const bool enabled = controller->validateMenuItem(item.get());
        return {enabled, item->title()};
    }

    ViewerWithAsset live;
    PastingWindow paster;
    QHash<QString, std::shared_ptr<NSToolbarItem>> items;
    std::shared_ptr<NSMenu> kept;
};

// The main menu's rules, as a table of window states and the items they give.
TEST_F(GridValidationTest, MainMenuItemsEnabledAndTitled)
{
    folderWindow();
    shell.clipboard = {std::make_shared<CropAdjustment>()};
    const struct {
        const char* what;
        QList<long> selection;
        bool singleFile, editing, photos;
        const char* action;
        long tag;
        bool enabled;
        const char* title; // nullptr: not checked
    } cases[] = {
        {"three selected", {0, 1, 2}, false, false, false, "revertToOriginal:", 0, true, "Revert 3 Items to Original"},
        {"three selected", {0, 1, 2}, false, false, false, "exportClicked:", 0, true, "Export 3 Items…"},
        {"three selected", {0, 1, 2}, false, false, false, "moveToTrash:", 0, true, "Move 3 Items to Trash"},
        {"three selected", {0, 1, 2}, false, false, false, "rebuildThumbnails:", 0, true, "Rebuild Thumbnails of 3 Items"},
        {"three selected", {0, 1, 2}, false, false, false, "revealInFinder:", 0, true, "Show 3 Items in File Manager"},
        {"three selected", {0, 1, 2}, false, false, false, "revealInBrowser:", 0, false, "Reveal in Browser"},
        {"three selected", {0, 1, 2}, false, false, false, "downloadAsset:", 0, false, "Download 3 Originals"},
        {"three selected", {0, 1, 2}, false, false, false, "pasteAdjustmentsWithAdd:", 0, true, "Paste Adjustments (Add) to 3 Items"},
        {"three selected", {0, 1, 2}, false, false, false, "applyAutoEnhance:", 0, true, "Auto Enhance 3 Items"},
        {"three selected", {0, 1, 2}, false, false, false, "applyPreset_add:", 0, true, "Add Preset to 3 Items"},
        {"three selected", {0, 1, 2}, false, false, false, "invertSelection:", 0, true, nullptr},
        {"three selected", {0, 1, 2}, false, false, false, "exportOriginalClicked:", 0, true, "Export 3 Originals…"},
        {"one selected", {1}, false, false, false, "revertToOriginal:", 0, true, "Revert to Original"},
        {"one selected", {1}, false, false, false, "exportClicked:", 0, true, "Export…"},
        {"one selected", {1}, false, false, false, "moveToTrash:", 0, true, "Move to Trash"},
        {"one selected", {1}, false, false, false, "changeFlag:", 0, true, "Flag"},
        {"a file: no favourite", {1}, false, false, false, "changeFavorite:", 0, false, nullptr},
        {"nothing selected", {}, false, false, false, "exportClicked:", 0, false, "Export…"},
        {"nothing selected", {}, false, false, false, "changeFlag:", 0, false, "Flag"},
        {"nothing selected", {}, false, false, false, "invertSelection:", 0, false, nullptr},
        {"editing one of three", {0, 1, 2}, false, true, false, "applyAutoEnhance:", 0, true, "Apply Auto Enhance"},
        {"editing one of three", {0, 1, 2}, false, true, false, "revertToOriginal:", 0, true, "Revert Edited Photo to Original"},
        {"editing one of three", {0, 1, 2}, false, true, false, "applyPreset_replace:", 0, true, "Replace with Preset on Edited Photo"},
        {"editing one of three", {0, 1, 2}, false, true, false, "pasteAdjustmentsWithReplace:", 0, true, "Paste Adjustments (Replace) to Edited Photo"},
        {"editing one of three", {0, 1, 2}, false, true, false, "downloadAsset:", 0, false, nullptr},
        {"editing one of three", {0, 1, 2}, false, true, false, "moveToTrash:", 0, false, nullptr},
        {"editing one of three", {0, 1, 2}, false, true, false, "editWith:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "viewerToolbarItemPressed:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "thumbnailSizePressed:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "hideThumbnailsPicked:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "revertToOriginal:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "downloadAsset:", 0, false, nullptr},
        {"single-file window", {0}, true, false, false, "sortChanged:", 1, false, nullptr},
        {"single-file window", {0}, true, false, false, "sortChanged:", 0, true, "File Name"},
        {"Photos window", {0, 1}, false, false, true, "rebuildThumbnails:", 0, false, nullptr},
        {"Photos window", {0, 1}, false, false, true, "moveToTrash:", 0, true, "Delete 2 Items"},
        {"Photos window", {0, 1}, false, false, true, "changeTag:", 0, false, nullptr},
        {"Photos window", {0, 1}, false, false, true, "downloadAsset:", 0, true, "Download 2 Originals"},
        {"Photos window", {0, 1}, false, false, true, "revealInFinder:", 0, false, nullptr},
        {"Photos window", {0, 1}, false, false, true, "sortChanged:", 0, true, "Album Order"},
        {"unknown action", {0}, false, false, false, "makeCoffee:", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        paster.singleFile = c.singleFile;
        paster.photos = c.photos;
        live.isEditing = false;
        select(c.selection);
        live.isEditing = c.editing;
        live.edited = c.editing ? asset(c.selection.first()) : nullptr;
        const Validated v = validate(c.action, c.tag);
        EXPECT_EQ(v.enabled, c.enabled) << c.what << ": " << c.action;
        if (c.title) {
            EXPECT_EQ(v.title, QString::fromUtf8(c.title)) << c.what << ": " << c.action;
        }
    }
    paster.singleFile = paster.photos = false;
    live.isEditing = false;

    // Nothing copied: both paste items are off everywhere.
    shell.clipboard.clear();
    select({0, 1});
    EXPECT_FALSE(validate("pasteAdjustmentsWithAdd:").enabled);
    EXPECT_FALSE(validate("pasteAdjustmentsWithReplace:", 0, true).enabled);
    rightClick(3);
    EXPECT_EQ(keptTitle("pasteAdjustmentsWithAdd:"), "<removed>");

    // The rating menu is checked at the primary file's rating; with none, unrated is checked.
    select({1});
    EXPECT_TRUE(validate("changeRating:").enabled);
    for (const auto& item : shell.rating->itemArray())
        EXPECT_EQ(item->state() == NSControlStateValueOn, item->tag() == 3) << item->tag();
    select({});
    EXPECT_FALSE(validate("changeRating:").enabled);
    for (const auto& item : shell.rating->itemArray())
        EXPECT_EQ(item->state() == NSControlStateValueOn, item->tag() == 0) << item->tag();
}

// What the grid's contextual menu keeps, and the counts in its titles.
TEST_F(GridValidationTest, ContextualMenuKeepsAndTitles)
{
    folderWindow();
    grid->setMenu(grid::makeGridContextualMenu());
    shell.clipboard = {std::make_shared<CropAdjustment>()};

    // An unselected thumbnail right-clicked: titles for one photo, whatever the selection.
    select({0, 1, 2});
    rightClick(3);
    EXPECT_EQ(keptTitle("exportClicked:"), "Export…");
    EXPECT_EQ(keptTitle("moveToTrash:"), "Move to Trash");
    EXPECT_EQ(keptTitle("changeFavorite:"), "<removed>") << "files have no favourite";
    EXPECT_EQ(keptTitle("removeItemsFromAlbum:"), "<removed>");
    // A selected one: the selection's count.
    rightClick(1);
    EXPECT_EQ(keptTitle("exportClicked:"), "Export 3 Items…");
    EXPECT_EQ(keptTitle("revealInFinder:"), "Show 3 Items in File Manager");
    // Empty space: only what a count of 0 allows.
    rightClick(-1);
    for (const char* action : {"exportClicked:", "moveToTrash:", "revealInFinder:", "applyAutoEnhance:", "revertToOriginal:",
                               "pasteAdjustmentsWithAdd:", "changeRating:", "changeFlag:"})
        EXPECT_EQ(keptTitle(action), "<removed>") << action;
    EXPECT_NE(keptTitle("invertSelection:"), "<removed>") << "the selection is not empty";
    // Editing: the paste items stay for empty space (their rule answers YES for no photo).
    live.isEditing = true;
    live.edited = asset(0);
    rightClick(-1);
    EXPECT_NE(keptTitle("pasteAdjustmentsWithAdd:"), "<removed>");
    EXPECT_NE(keptTitle("pasteAdjustmentsWithReplace:"), "<removed>");
}

// The rating and tags pop-ups as a person reads and uses them: the rating shown is the photo's,
// its entries rate, the tags pull-down keeps its title, and no title is cut to a few letters.
TEST_F(GridValidationTest, RatingAndTagPopUpsShowWhatTheyDo)
{
    folderWindow();
    NSPopUpButton* rating = controller->ratingPopupMenu();
    NSPopUpButton* tags = controller->tagPopupMenu();
    select({1});
    ASSERT_TRUE(controller->validateToolbarItem(items["Rating Toolbar Item"].get()));
    EXPECT_EQ(rating->selectedTag(), 3);
    EXPECT_EQ(rating->title(), QStringLiteral("★★★"));
    select({0});
    controller->validateToolbarItem(items["Rating Toolbar Item"].get());
    EXPECT_EQ(rating->title(), localizedString(QStringLiteral("Unrated")));
    for (const NSMenuItemPtr& entry : rating->itemArray()) {
        EXPECT_EQ(entry->action(), SEL("changeRating:")) << qPrintable(entry->title());
        EXPECT_EQ(entry->target(), controller.get()) << qPrintable(entry->title());
    }

    ASSERT_TRUE(controller->validateToolbarItem(items["Tag Toolbar Item"].get()));
    EXPECT_TRUE(tags->pullsDown());
    EXPECT_EQ(tags->title(), localizedString(QStringLiteral("Tags")));
    QStringList names;
    for (const NSMenuItemPtr& entry : tags->itemArray())
        if (entry->tag() >= 0)
            names << entry->title();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Red"), QStringLiteral("Blue")}));

    for (const char* id : {"Rating Toolbar Item", "Tag Toolbar Item", "Sort Toolbar Item"}) {
        auto* popup = dynamic_cast<NSPopUpButton*>(items[id]->view());
        ASSERT_TRUE(popup) << id;
        const QFontMetrics metrics(popup->font());
        for (const NSMenuItemPtr& entry : popup->itemArray())
            EXPECT_GT(items[id]->minSize().width, metrics.horizontalAdvance(entry->title()) + 16)
                << id << ": " << qPrintable(entry->title());
    }
}

// The toolbar items: removed items, single-file and modal states, no primary, shared tags.
TEST_F(GridValidationTest, ToolbarItems)
{
    folderWindow();
    NSToolbarItem* rating = controller->ratingToolbarItem();
    ASSERT_TRUE(rating);
    EXPECT_EQ(rating->view(), controller->ratingPopupMenu());
    EXPECT_EQ(controller->viewerToolbarItem()->toolTip(), "V");
    EXPECT_EQ(controller->showHideThumbnailsToolbarItem()->toolTip(), "Shift+Ctrl+V");
    EXPECT_EQ(controller->filterToolbarItem()->toolTip(), "Alt+Ctrl+F");
    EXPECT_EQ(controller->flagToolbarItem()->action(), SEL("changeFlag:"));
    EXPECT_EQ(controller->sortPopupMenu()->itemAtIndex(controller->sortPopupMenu()->indexOfItemWithTag(1))->title(),
              "Newest (Creation Date)");

    // No primary selection: flag, favourite, rating and tag off; unrated checked.
    select({});
    for (const char* id : {"Flag Toolbar Item", "Favorite Toolbar Item", "Rating Toolbar Item", "Tag Toolbar Item"})
        EXPECT_FALSE(controller->validateToolbarItem(items[id].get())) << id;
    EXPECT_EQ(controller->ratingPopupMenu()->itemAtIndex(controller->ratingPopupMenu()->indexOfItemWithTag(0))->state(),
              NSControlStateValueOn);
    EXPECT_FALSE(controller->validateToolbarItem(items["Sort Toolbar Item"].get())) << "no selected photo";

    // A primary file rated three stars, flagged.
    select({1});
    PHAssetOV::setFlagged(asset(1), true);
    for (const char* id : {"Flag Toolbar Item", "Favorite Toolbar Item", "Rating Toolbar Item", "Sort Toolbar Item",
                           "Viewer Toolbar Item", "Filter Toolbar Item"})
        EXPECT_TRUE(controller->validateToolbarItem(items[id].get())) << id;
    EXPECT_EQ(controller->ratingPopupMenu()->itemAtIndex(controller->ratingPopupMenu()->indexOfItemWithTag(3))->state(),
              NSControlStateValueOn);
    auto* flagButton = dynamic_cast<NSButton*>(items["Flag Toolbar Item"]->view());
    EXPECT_EQ(flagButton->image()->name(), "flagBadge");
    auto* favouriteButton = dynamic_cast<NSButton*>(items["Favorite Toolbar Item"]->view());
    EXPECT_FALSE(favouriteButton->image()) << "a file leaves the favourite image alone";

    // Modal state and single-file mode disable everything, the viewer button included.
    paster.modal = true;
    EXPECT_FALSE(controller->validateToolbarItem(items["Viewer Toolbar Item"].get()));
    paster.modal = false;
    paster.singleFile = true;
    for (const auto& item : items)
        EXPECT_FALSE(controller->validateToolbarItem(item.get())) << qPrintable(item->itemIdentifier());
    paster.singleFile = false;

    // A removed item is unknown afterwards.
    removeToolbarItem("Flag Toolbar Item");
    EXPECT_EQ(controller->flagToolbarItem(), nullptr);
    EXPECT_FALSE(controller->validateToolbarItem(items["Flag Toolbar Item"].get()));

    // Shared tags: Red on both, Blue on one; a Photos window leaves the lists alone.
    std::static_pointer_cast<PHURLAsset>(asset(0))->setTags({"Red"});
    std::static_pointer_cast<PHURLAsset>(asset(1))->setTags({"Red", "Blue"});
    QSet<QString> set, mixed;
    controller->tagsForAssets(QList<std::shared_ptr<PHAsset>>{asset(0), asset(1)}, &set, &mixed);
    EXPECT_EQ(set, QSet<QString>{"Red"});
    EXPECT_EQ(mixed, QSet<QString>{"Blue"});
    paster.photos = true;
    QSet<QString> untouchedSet{"kept"}, untouchedMixed{"kept"};
    controller->tagsForAssets(std::nullopt, &untouchedSet, &untouchedMixed);
    EXPECT_EQ(untouchedSet, QSet<QString>{"kept"});
    EXPECT_EQ(untouchedMixed, QSet<QString>{"kept"});
    paster.photos = false;
    EXPECT_TRUE(controller->validateToolbarItem(items["Tag Toolbar Item"].get()));
    EXPECT_GT(controller->tagPopupMenu()->numberOfItems(), 0);

    // "Toolbar Should Update" validates every item again.
    select({});
    NSNotificationCenter::defaultCenter().postNotificationName("Toolbar Should Update Notification", window.notificationObject());
    settle();
    EXPECT_FALSE(items["Rating Toolbar Item"]->isEnabled());
    EXPECT_TRUE(items["Viewer Toolbar Item"]->isEnabled());
}

} // namespace
