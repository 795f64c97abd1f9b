// The filter popover over a real grid: what the person picks in the popover narrows the
// shown photos, and file-name patterns full of SQL and wildcard characters match literally.
#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "app/library/CollectionSelection.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "tests/LumoraExtension/browser/PopoverTestSupport.h"
#include "tests/app/browser/GridFixture.h"

#include <QPlainTextEdit>

namespace lumora::test {
namespace {

class GridFilterPopoverTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        ASSERT_TRUE(popoverHost.open());
        filterItem = popoverHost.anchor;
        popover = popoverHost.controller.get();
    }
    void TearDown() override
    {
        controller.reset();
        popoverHost.controller.reset();
        GridTest::TearDown();
    }
    void press()
    {
        controller->filterToolbarItemPressed(filterItem);
        QTest::qWait(30);
    }
    /// Types into the file-name field and leaves it with Return.
    void typePattern(const QString& text)
    {
        NSTextField* field = popover->outlets().filterFileNameTextField;
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(20, 11));
        QTest::qWait(10);
        auto* editor = dynamic_cast<NSTextView*>(field->currentEditor());
        ASSERT_TRUE(editor);
        editor->selectAll(nullptr);
        if (text.isEmpty())
            QTest::keyClick(editor->textEdit(), Qt::Key_Delete);
        else
            QTest::keyClicks(editor->textEdit(), text);
        QTest::keyClick(editor->textEdit(), Qt::Key_Return);
        QTest::qWait(10);
    }

    FilterPopoverHost popoverHost;
    NSView* filterItem = nullptr;
    FilteringViewController* popover = nullptr;
};

TEST_F(GridFilterPopoverTest, ARatingPickedInThePopoverNarrowsTheGrid)
{
    makeGrid();
    controller->setFilteringViewController(popover);
    show(folder("Trip", { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }, { 1, 4, 3, 5 }), "trip");
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 4; }));
    press();
    ASSERT_TRUE(popover->popoverShown());
    EXPECT_EQ(popover->delegate(), controller.get());
    EXPECT_FALSE(popover->outlets().filterRatingPopup->isEnabled()); // master off
    clickWidget(popover->outlets().filterOverrideCheckbox);
    ASSERT_TRUE(pickFromPopup(popover->outlets().filterRatingValuesPopup, "★★★★"));
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 2; }));
    EXPECT_EQ(shownNames(), (QStringList { "b.jpg", "d.jpg" }));
    auto selection = window.doc->collectionSelectionForSelectionIdentifier("trip", false);
    EXPECT_TRUE(selection->filtersOn());
    ASSERT_TRUE(selection->filters());
    EXPECT_EQ(selection->filters()->size(), 9);

    // Pressing again closes; the next press shows the stored choice.
    press();
    EXPECT_FALSE(popover->popoverShown());
    press();
    EXPECT_TRUE(popover->popoverShown());
    EXPECT_EQ(popover->outlets().filterRatingValuesPopup->selectedTag(), 4);
    EXPECT_EQ(popover->outlets().filterRatingCheckbox->state(), NSControlStateValueOn);
}

TEST_F(GridFilterPopoverTest, FileNamePatternsMatchLiterally)
{
    makeGrid();
    controller->setFilteringViewController(popover);
    const QStringList names { "50%.jpg", "a_b.jpg", "ab.jpg", "o'neil.jpg", "x'; DROP TABLE assets;--.jpg",
        "q\"uote.jpg" };
    show(folder("Odd", names), "odd");
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == names.size(); }));
    press();
    clickWidget(popover->outlets().filterOverrideCheckbox);
    // The folder's own path holds an underscore: compare the names alone.
    clickWidget(popover->outlets().filterFileNameLimitToLeafName);
    const struct {
        const char* pattern;
        QStringList shown;
    } cases[] = {
        { "%", { "50%.jpg" } },
        { "_", { "a_b.jpg" } },
        { "'", { "o'neil.jpg", "x'; DROP TABLE assets;--.jpg" } },
        { "'; DROP TABLE", { "x'; DROP TABLE assets;--.jpg" } },
        { "\"", { "q\"uote.jpg" } },
    };
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        typePattern(QString::fromUtf8(c.pattern));
        // Waited for by the names: "%" and "_" both leave one photo, so under load a count of
        // one was the last pattern's result, met before the new pattern had been applied.
        const QStringList expected = sorted(c.shown);
        waitFor([&] { return sorted(shownNames()) == expected; });
        EXPECT_EQ(sorted(shownNames()), expected);
    }
    // The files and their database are untouched: clearing the pattern shows them all again.
    typePattern(QString());
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == names.size(); }));
}

TEST_F(GridFilterPopoverTest, TheTagRowOffersTheTagsTheFilesCarry)
{
    useThreeFinderTags();
    makeGrid();
    controller->setFilteringViewController(popover);
    auto collection = folder("Tagged", { "a.jpg", "b.jpg" });
    auto files = collection->fetchResultWithSort(0);
    std::dynamic_pointer_cast<PHURLAsset>(files->objectAtIndex(0))->setTags({ "Green", "Blue" });
    std::dynamic_pointer_cast<PHURLAsset>(files->objectAtIndex(1))->setTags({ "Green" });
    show(collection, "tagged");
    QSet<QString> every, some;
    controller->tagsForAssets(nullptr, &every, &some);
    EXPECT_EQ(every, QSet<QString> { "Green" });
    EXPECT_EQ(some, QSet<QString> { "Blue" });
    press();
    EXPECT_EQ(popover->outlets().filterTagPopup->itemTitles(), (QStringList { "Green", "Blue" }));
}

} // namespace
} // namespace lumora::test

namespace lumora::test {
namespace {

// A container that loses its last files while the popover is open: the next validation turns
// the filter button off and closes the popover, once, however often it validates meanwhile.
TEST_F(GridFilterPopoverTest, EmptyingTheContainerClosesThePopover)
{
    makeGrid();
    controller->setFilteringViewController(popover);
    auto item = std::make_shared<NSToolbarItem>("Filter Toolbar Item");
    NSNotificationCenter::defaultCenter().postNotificationName(
        "ToolbarItem Added Notification", window.notificationObject(),
        {{"ToolbarItem Added Notification ToolbarItem Key", QVariant::fromValue(std::static_pointer_cast<NSObject>(item))},
         {"ToolbarItem Added Notification Identifier Key", QStringLiteral("Filter Toolbar Item")}});
    ASSERT_EQ(controller->filterToolbarItem(), item.get());
    show(folder("Going", { "a.jpg", "b.jpg" }), "going");
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 2; }));
    press();
    ASSERT_TRUE(popover->popoverShown());
    EXPECT_TRUE(controller->validateToolbarItem(item.get()));
    QTest::qWait(30);
    EXPECT_TRUE(popover->popoverShown()) << "a container with files keeps it open";

    auto emptied = std::make_shared<PHURLAssetCollection>("Going");
    emptied->loadWithFetchResult(PHURLFetchResult(QList<std::shared_ptr<PHAsset>>{}));
    controller->setFetchResult(emptied->fetchResultWithSort(0), emptied, false, {});
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 0; }));
    EXPECT_FALSE(controller->validateToolbarItem(item.get()));
    EXPECT_FALSE(controller->validateToolbarItem(item.get()));
    EXPECT_TRUE(waitFor([&] { return !popover->popoverShown(); }));
    QTest::qWait(50);
    EXPECT_FALSE(popover->popoverShown()) << "the second validation does not open it again";
}

// What the popover stores must survive the window configuration's secure decoding, and an
// archive that fails it must leave the popover with nine fresh filters.
TEST_F(GridFilterPopoverTest, StoredFiltersSurviveDecodingAndAFailedArchiveGivesFreshOnes)
{
    ensureCollectionSelectionRegistered();
    makeGrid();
    controller->setFilteringViewController(popover);
    show(folder("Kept", { "a.jpg", "b.jpg" }, { 2, 5 }), "kept");
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 2; }));
    press();
    clickWidget(popover->outlets().filterOverrideCheckbox);
    ASSERT_TRUE(pickFromPopup(popover->outlets().filterRatingValuesPopup, "★★★★★"));
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 1; }));
    const auto stored = window.doc->collectionSelectionForSelectionIdentifier("kept", false);
    const QByteArray archive = NSKeyedArchiver::archivedDataWithRootObject(stored, true, nullptr);
    NSError error;
    const auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass<CollectionSelection>(archive, &error);
    ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
    ASSERT_TRUE(decoded->filters());
    EXPECT_EQ(decoded->filters()->size(), 9);

    QByteArray damaged = archive;
    damaged.replace("RatingFilter", "RatingFiltex"); // a class the decoder does not allow
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass<CollectionSelection>(damaged, &error));
    popover->setupFilterPopoverWithFilters(nullptr, false, nullptr, false, {}, {}, controller.get());
    EXPECT_EQ(popover->outlets().filterRatingCheckbox->state(), NSControlStateValueOff);
    EXPECT_EQ(popover->ratingFilter()->ratingToCompare(), 0);
}

} // namespace
} // namespace lumora::test
