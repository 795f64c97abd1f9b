// The filter popover as a person uses it: a shown popover whose checkboxes, labels, pop-ups,
// text field and date pickers are clicked and typed into, and the reports its grid receives.
#include "LumoraExtension/browser/FilterDelegate.h"
#include "LumoraExtension/browser/FilteringViewController.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/LumoraExtension/browser/PopoverTestSupport.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QPlainTextEdit>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// One call of filtersChangedWithFilterCopy as it arrived. The list is copied but its pointers are
// shared, so a test looks at the very filter objects the popover handed over.
struct Report {
    QList<std::shared_ptr<BrowserFilter>> filters;
    bool enabled = false;
    bool any = false;
};

// Stands in for the grid: it appends what it is told to reports and answers questions from plain
// fields that a test may change between two openings of the popover. Completion is called with
// true before the report returns, so the popover sees an immediate success.
struct GridDouble : FilterDelegate {
    QList<Report> reports;
    QString container = QStringLiteral("container-1");
    QSet<QString> tagsEverywhere, tagsSomewhere;
    void filtersChangedWithFilterCopy(const QList<std::shared_ptr<BrowserFilter>>& filters, bool enabled,
        bool filterAny, std::function<void(bool)> completion) override
    {
        reports.append({ filters, enabled, filterAny });
        // Calling an empty std::function throws, so a report without a completion has to be told
        // apart first.
        if (completion)
            completion(true);
    }
    QString containerIdentifier() const override { return container; }
    // Ignores the asset list and writes both sets without looking at the pointers, so a caller has
    // to pass two valid ones.
    void tagsForAssets(
        const QList<std::shared_ptr<PHAsset>>*, QSet<QString>* set, QSet<QString>* mixed) const override
    {
        *set = tagsEverywhere;
        *mixed = tagsSomewhere;
    }
};

class FilterPopoverTest : public lumora::test::MetadataStoreTest {
protected:
    // The tags are set before the host builds its controller. When the window does not open, the
    // fatal failure makes gtest skip the test body, so tests can use window, anchor and controller
    // without checking them for null.
    void SetUp() override
    {
        MetadataStoreTest::SetUp();
        files = manager()->fbMetadataManager();
        photos = manager()->phMetadataDBManager();
        lumora::test::useThreeFinderTags();
        ASSERT_TRUE(host.open());
        window = host.window;
        anchor = host.anchor;
        controller = host.controller.get();
    }
    // The controller goes first, since open() handed it one of the two managers; then the fixture
    // drops its own references, and after that the base class takes the store down.
    void TearDown() override
    {
        host.controller.reset();
        files.reset();
        photos.reset();
        MetadataStoreTest::TearDown();
    }
    /// Sets up as the grid does and shows the popover.
    void open(const QList<std::shared_ptr<BrowserFilter>>* filters, bool fileBrowser, bool enabled = true)
    {
        controller->setUseCreationDate(fileBrowser);
        controller->setForFileBrowser(fileBrowser);
        // Both branches are converted to the base pointer by hand, because the conditional
        // operator finds no common type for two shared_ptr of sibling classes.
        const std::shared_ptr<MetadataDBManager> db = fileBrowser
            ? std::shared_ptr<MetadataDBManager>(files)
            : std::shared_ptr<MetadataDBManager>(photos);
        controller->setupFilterPopoverWithFilters(filters, enabled, db, false, {}, {}, &grid);
        // The popover is still closed at this point, so the argument is true and the indexing line
        // is asked to show before the popover appears.
        if (!fileBrowser)
            controller->showHideIndexingProgress(!controller->popoverShown());
        // This call toggles: on a shown popover it would close it. A test that opens twice
        // therefore closes in between, and the check below catches one that did not. A fatal
        // failure here leaves open() alone; the test body goes on.
        controller->showHideFilterPopover(anchor);
        ASSERT_TRUE(controller->popoverShown());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->view()->window()));
        QTest::qWait(30);
    }
    const FilteringViewController::Outlets& o() const { return controller->outlets(); }
    // Reads from the latest report. Null means that there is no report yet, that the index is out
    // of range (QList::value then gives a null pointer) or that the filter there has another
    // class. The indices follow the fixed report order: 0 flag, 1 rating, 5 file name, 6 date, 8
    // tag.
    template <typename T> std::shared_ptr<T> reported(qsizetype index) const
    {
        return grid.reports.isEmpty()
            ? nullptr
            : std::dynamic_pointer_cast<T>(grid.reports.last().filters.value(index));
    }
    static bool on(const NSButton* checkbox) { return checkbox->state() == NSControlStateValueOn; }
    // Looks at the ancestors too, so a control counts as hidden when only the row around it is.
    static bool shown(const NSView* view) { return !view->isHiddenOrHasHiddenAncestor(); }

    std::shared_ptr<FBMetadataDBManager> files;
    std::shared_ptr<PHMetadataDBManager> photos;
    // open() gives the controller this object's address. Members are destroyed in reverse order,
    // so declaring it before host keeps it alive longer than the controller.
    GridDouble grid;
    lumora::test::FilterPopoverHost host;
    NSWindow* window = nullptr;
    NSView* anchor = nullptr;
    FilteringViewController* controller = nullptr;
};

// Passing no filter list gives fresh filters: all rows unchecked, yet each pop-up already has a
// definite choice. Opening alone must not report anything, which the empty report list shows.
TEST_F(FilterPopoverTest, AContainerWithoutFiltersShowsNineUncheckedNewFilters)
{
    open(nullptr, true);
    for (NSButton* box : { o().filterFlaggedCheckbox, o().filterAdjustedCheckbox, o().filterRatingCheckbox,
             o().filterFileTypeCheckbox, o().filterTagCheckbox, o().filterFavoriteCheckbox,
             o().filterLocationCheckbox, o().filterFileNameCheckbox, o().filterDateCheckbox })
        EXPECT_FALSE(on(box));
    EXPECT_EQ(o().filterFlaggedPopup->selectedTag(), 1);
    EXPECT_EQ(o().filterAdjustedPopup->selectedTag(), 1);
    EXPECT_EQ(o().filterRatingPopup->selectedTag(), 3); // >=
    EXPECT_EQ(o().filterRatingValuesPopup->selectedTag(), 0); // unrated
    EXPECT_EQ(o().filterFileTypePopup->selectedTag(), 0); // non-RAW
    EXPECT_EQ(o().filterFavoritePopup->selectedTag(), 0);
    EXPECT_EQ(o().filterLocationPopup->selectedTag(), 0);
    EXPECT_EQ(o().filterFileNamePopup->selectedTag(), 99); // contains
    EXPECT_EQ(o().filterFileNameTextField->stringValue(), QString());
    // Only the dates are compared below, so the time of day a picker holds does not matter here.
    const QDateTime today = startOfDayForDate(QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    EXPECT_EQ(o().filterDatePickerStart->dateValue().date(), today.date());
    EXPECT_EQ(o().filterDatePickerEnd->dateValue().date(), today.date());
    EXPECT_EQ(o().filterDateLabel->stringValue(), "File Date:");
    EXPECT_EQ(o().popoverTitle->stringValue(), "File Browser Filtering");
    EXPECT_TRUE(grid.reports.isEmpty());

    EXPECT_FALSE(shown(o().indexingStatusField));
    // The picture stays in the temporary folder for a person to look at. The result of save() is
    // ignored, so only a failed grab fails the test.
    const QImage shot = controller->view()->window()->grab().toImage();
    shot.save(QDir::tempPath() + "/filter-popover.png");
    EXPECT_FALSE(shot.isNull());
}

// Opens the same controller first for files and then for the photo library, so rows hidden by the
// first setup have to come back in the second.
TEST_F(FilterPopoverTest, RowsHiddenAndDisabledPerBrowser)
{
    open(nullptr, true);
    EXPECT_FALSE(shown(o().filterFavoriteRow));
    EXPECT_FALSE(shown(o().filterLocationRow));
    EXPECT_TRUE(shown(o().filterTagRow));
    EXPECT_TRUE(shown(o().filterFileNameRow));
    EXPECT_TRUE(shown(o().filterFileNameCheckboxRow));
    // Finds the item by its tag and asks again at each call, so the answer stays right after the
    // second setup.
    const auto pairs = [&] {
        return o()
            .filterFileTypePopup->itemAtIndex(o().filterFileTypePopup->indexOfItemWithTag(2))
            ->isEnabled();
    };
    EXPECT_FALSE(pairs());
    // pickFromPopup passes over disabled items, closes the menu and returns false, so this also
    // shows that a user cannot choose the item.
    EXPECT_FALSE(lumora::test::pickFromPopup(o().filterFileTypePopup, "RAW + JPEGs"));
    controller->showHideFilterPopover(anchor);
    EXPECT_FALSE(controller->popoverShown());

    open(nullptr, false);
    EXPECT_TRUE(shown(o().filterFavoriteRow));
    EXPECT_TRUE(shown(o().filterLocationRow));
    EXPECT_FALSE(shown(o().filterTagRow));
    EXPECT_FALSE(shown(o().filterFileNameRow));
    EXPECT_TRUE(pairs());
    EXPECT_EQ(o().filterDateLabel->stringValue(), "Camera Date:");
    EXPECT_EQ(o().popoverTitle->stringValue(), "Photo Library Filtering");

    // The master switch off disables every row but its own.
    lumora::test::clickWidget(o().filterOverrideCheckbox);
    EXPECT_FALSE(controller->filtersEnabled());
    EXPECT_FALSE(o().filterRatingPopup->isEnabled());
    EXPECT_FALSE(o().filterDatePickerStart->isEnabled());
    EXPECT_TRUE(o().filterOverridePopup->isEnabled());
    // Neither of the two openings nor the refused choice above reported anything, so the click on
    // the master switch accounts for the single report.
    ASSERT_EQ(grid.reports.size(), 1);
    EXPECT_FALSE(grid.reports.last().enabled);
}

TEST_F(FilterPopoverTest, APopupChoiceChecksItsRowAndReportsAtOnce)
{
    open(nullptr, true);
    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterRatingValuesPopup, "★★★"));
    EXPECT_TRUE(controller->popoverShown()); // a choice in its menu keeps the popover open
    ASSERT_EQ(grid.reports.size(), 1);
    EXPECT_TRUE(on(o().filterRatingCheckbox));
    auto rating = reported<RatingFilter>(1);
    ASSERT_TRUE(rating);
    EXPECT_TRUE(rating->enabled());
    EXPECT_EQ(rating->ratingToCompare(), 3);
    // The operator pop-up was not touched: 3 is its preselected >=, so a new filter carries the
    // same operator that the row shows.
    EXPECT_EQ(rating->operatorCode(), 3u);

    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterFlaggedPopup, "Not Flagged"));
    EXPECT_TRUE(on(o().filterFlaggedCheckbox));
    EXPECT_FALSE(reported<FlagFilter>(0)->flagOn());

    // Unchecking a row (here through its label) keeps its value.
    lumora::test::clickWidget(o().filterRatingLabel);
    EXPECT_FALSE(on(o().filterRatingCheckbox));
    // Fetched again because reports hold copies: the object from the first report would still say
    // enabled.
    rating = reported<RatingFilter>(1);
    EXPECT_FALSE(rating->enabled());
    EXPECT_EQ(rating->ratingToCompare(), 3);
    EXPECT_EQ(o().filterRatingValuesPopup->selectedTag(), 3);
}

TEST_F(FilterPopoverTest, AnySwitchesTheMasterOn)
{
    open(nullptr, true, false);
    EXPECT_FALSE(o().filterFlaggedPopup->isEnabled());
    // With the master switch off this pop-up stays usable, unlike the rows. One choice in it both
    // switches the filters on and selects "any", and the two changes arrive as a single report.
    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterOverridePopup, "Match Any Filter"));
    EXPECT_TRUE(on(o().filterOverrideCheckbox));
    EXPECT_TRUE(controller->filtersEnabled());
    EXPECT_TRUE(controller->filterAny());
    EXPECT_TRUE(o().filterFlaggedPopup->isEnabled());
    ASSERT_EQ(grid.reports.size(), 1);
    EXPECT_TRUE(grid.reports.last().enabled);
    EXPECT_TRUE(grid.reports.last().any);
}

TEST_F(FilterPopoverTest, ThePatternFieldChecksAndUnchecksItsRow)
{
    open(nullptr, true);
    NSTextField* field = o().filterFileNameTextField;
    // Types into the field's editor and leaves the field with Return.
    const auto type = [&](const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(20, 11));
        QTest::qWait(10);
        // While the field is being edited the keys belong to its editor, not to the field, so the
        // typing below goes to the editor's text widget. The editor exists only after the click
        // has given the field focus.
        auto* editor = dynamic_cast<NSTextView*>(field->currentEditor());
        ASSERT_TRUE(editor) << "the field editor has the keys";
        // Selecting everything first makes the new text replace the old. Empty text needs the
        // Delete key, since keyClicks with an empty string would send no key and leave the old
        // pattern in place.
        editor->selectAll(nullptr);
        if (text.isEmpty())
            QTest::keyClick(editor->textEdit(), Qt::Key_Delete);
        else
            QTest::keyClicks(editor->textEdit(), text);
        QTest::keyClick(editor->textEdit(), Qt::Key_Return);
        QTest::qWait(10);
    };
    // The percent sign, underscore and quote mean something in SQL; the filter has to keep them
    // exactly as typed, with no escaping added.
    type("50%_off 'x'; DROP TABLE assets");
    ASSERT_FALSE(grid.reports.isEmpty());
    EXPECT_TRUE(on(o().filterFileNameCheckbox));
    auto name = reported<FileNameFilter>(5);
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->enabled());
    EXPECT_EQ(name->filePattern, "50%_off 'x'; DROP TABLE assets");

    type(QString());
    EXPECT_FALSE(on(o().filterFileNameCheckbox));
    EXPECT_FALSE(reported<FileNameFilter>(5)->enabled());
}

TEST_F(FilterPopoverTest, OneDayInBothPickersCoversTheWholeDay)
{
    open(nullptr, true);
    const QDate day(2024, 3, 9);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The pickers' own editors, set as typing a date would.
    o().filterDatePickerStart->dateEdit()->setDateTime(QDateTime(day, QTime(15, 30), zone));
    // Taken as typed, the end (09:10) would lie before the start (15:30). Both are widened to the
    // borders of the local day, so the range becomes 00:00:00 to 23:59:59.
    o().filterDatePickerEnd->dateEdit()->setDateTime(QDateTime(day, QTime(9, 10), zone));
    EXPECT_TRUE(on(o().filterDateCheckbox));
    auto date = reported<DateFilter>(6);
    ASSERT_TRUE(date);
    const QDateTime from
        = DateFilter::dateWithTimeIntervalSinceReferenceDate(date->fromDateAsTimeInterval).toTimeZone(zone);
    const QDateTime to
        = DateFilter::dateWithTimeIntervalSinceReferenceDate(date->toDateAsTimeInterval).toTimeZone(zone);
    EXPECT_EQ(from, QDateTime(day, QTime(0, 0), zone));
    EXPECT_EQ(to, QDateTime(day, QTime(23, 59, 59), zone));

    // Picking the end day again (the picker now shows its last second) never moves past it.
    o().filterDatePickerEnd->dateEdit()->setDateTime(QDateTime(day, QTime(23, 59, 59), zone));
    // A date editor signals only a changed value, so setting the second it already shows may
    // report nothing. One second less is a real change, and the end must come back to 23:59:59 of
    // the same day.
    o().filterDatePickerEnd->dateEdit()->setDateTime(QDateTime(day, QTime(23, 59, 58), zone));
    date = reported<DateFilter>(6);
    EXPECT_EQ(DateFilter::dateWithTimeIntervalSinceReferenceDate(date->toDateAsTimeInterval).toTimeZone(zone),
        QDateTime(day, QTime(23, 59, 59), zone));
}

TEST_F(FilterPopoverTest, ReportsAreNineDeepCopiesInTheFixedOrder)
{
    QList<std::shared_ptr<BrowserFilter>> stored;
    auto rating = std::make_shared<RatingFilter>();
    rating->setEnabled(true);
    rating->setRatingToCompare(2);
    // Two stored entries, the first of them of the plain base class, still have to give a report
    // of nine typed filters; the base-class object is not passed on.
    stored << std::make_shared<BrowserFilter>() << rating;
    open(&stored, true);
    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterAdjustedPopup, "Not Edited"));
    ASSERT_EQ(grid.reports.size(), 1);
    // The indices given to reported() throughout these tests rely on this order.
    const QStringList classes { "FlagFilter", "RatingFilter", "FileTypeFilter", "FavoriteFilter",
        "LocationFilter", "FileNameFilter", "DateFilter", "AdjustmentFilter", "TagFilter" };
    // A copy: the next report may move the list it is kept in.
    const auto first = grid.reports.last().filters;
    ASSERT_EQ(first.size(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(first[i]->className(), classes[i]);
    // Neither the stored filter nor the popover's own is handed out.
    EXPECT_NE(first[1].get(), rating.get());
    EXPECT_NE(first[1], controller->ratingFilter());
    EXPECT_EQ(reported<RatingFilter>(1)->ratingToCompare(), 2);
    // Changing a reported copy must reach neither the popover's filter nor the stored one, so a
    // receiver may alter what it gets.
    first[1]->setEnabled(false);
    EXPECT_TRUE(controller->ratingFilter()->enabled());
    EXPECT_TRUE(rating->enabled());

    // A second change makes a second set of copies. The stored filter keeps operator 3 although
    // the user chose "=", so the popover does not edit the list it was set up with.
    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterRatingPopup, "="));
    EXPECT_NE(grid.reports[1].filters[1].get(), first[1].get());
    EXPECT_EQ(rating->operatorCode(), 3u);
}

TEST_F(FilterPopoverTest, IndexingLineAndFileTypeRowFollowTheProgressOnTheVirtualClock)
{
    const std::shared_ptr<PhotoLibraryIndexer> indexer = photos->indexer();
    ASSERT_TRUE(indexer);
    // The task carries the grid's container identifier, and with 6 of 10 items remaining it counts
    // as work in progress for that container.
    auto task = std::make_shared<BackgroundIndexingTask>(
        "Indexing", QList<std::shared_ptr<PHAsset>> {}, indexer, photos, grid.container, "test", false, 0);
    task->setTotal(10);
    task->setRemaining(6);
    indexer->registerIndexingTask(task);
    // Installed before open(), so that the delayed check started there runs on this clock. From
    // here on time for it moves only through advance(), not through the real waits.
    DispatchVirtualClock::install();
    open(nullptr, false);
    EXPECT_TRUE(shown(o().indexingStatusField));
    EXPECT_FALSE(o().filterFileTypePopup->isEnabled());

    DispatchVirtualClock::advance(600'000'000);
    EXPECT_TRUE(shown(o().indexingStatusField));
    EXPECT_FALSE(o().filterFileTypePopup->isEnabled());
    indexer->unregisterIndexingTask(task); // progress reads 0 from now on
    // Together 810 ms have passed. The line was still there at 600 ms, so the check has repeated
    // itself and noticed within these 210 ms that the task is gone.
    DispatchVirtualClock::advance(210'000'000);
    EXPECT_FALSE(shown(o().indexingStatusField));
    EXPECT_TRUE(o().filterFileTypePopup->isEnabled());

    // Closing hides the line and the delayed check stops.
    indexer->registerIndexingTask(task);
    controller->showHideIndexingProgress(true);
    EXPECT_TRUE(shown(o().indexingStatusField));
    controller->showHideFilterPopover(anchor);
    EXPECT_FALSE(controller->popoverShown());
    EXPECT_TRUE(o().indexingStatusField->isHidden());
    // The task is registered again, so a check that still ran would find work and show the line.
    // It staying hidden proves that closing ended the checks.
    DispatchVirtualClock::advance(1'000'000'000);
    EXPECT_TRUE(o().indexingStatusField->isHidden());

    // No container: never shown.
    grid.container.clear();
    controller->showHideIndexingProgress(true);
    EXPECT_TRUE(o().indexingStatusField->isHidden());
    indexer->unregisterIndexingTask(task);
    DispatchVirtualClock::uninstall();
}

TEST_F(FilterPopoverTest, TagRowListsTagsInUseAndKeepsAStoredTagGoneFromTheFiles)
{
    grid.tagsEverywhere = { "Green" };
    grid.tagsSomewhere = { "Red", "Unknown" };
    open(nullptr, true);
    // The order is that of the Finder tags (Red, Green, Blue), not of the two sets. Blue is
    // missing because no file has it, and "Unknown" because it is no Finder tag.
    EXPECT_EQ(o().filterTagPopup->itemTitles(), (QStringList { "Red", "Green" }));
    ASSERT_TRUE(lumora::test::pickFromPopup(o().filterTagPopup, "Green"));
    EXPECT_EQ(reported<TagFilter>(8)->tagName(), "Green");
    EXPECT_TRUE(reported<TagFilter>(8)->enabled());
    controller->showHideFilterPopover(anchor);

    // Green leaves every file while its filter stays on: the row shows it, still checked.
    QList<std::shared_ptr<BrowserFilter>> stored { reported<TagFilter>(8) };
    grid.tagsEverywhere.clear();
    open(&stored, true);
    EXPECT_TRUE(on(o().filterTagCheckbox));
    EXPECT_EQ(o().filterTagPopup->itemTitles(), (QStringList { "Red", "Green (not in use)" }));
    EXPECT_EQ(o().filterTagPopup->titleOfSelectedItem(), "Green (not in use)");
    lumora::test::clickWidget(o().filterTagCheckbox);
    // The suffix belongs to the menu title alone; the filter must still carry the bare tag name
    // after a click.
    EXPECT_EQ(reported<TagFilter>(8)->tagName(), "Green");
    EXPECT_FALSE(reported<TagFilter>(8)->enabled());
    controller->showHideFilterPopover(anchor);

    // No tag in use at all: the row is disabled and off.
    grid.tagsSomewhere.clear();
    // No filters are passed this time, so there is no stored tag to keep and the menu ends up
    // empty.
    open(nullptr, true);
    EXPECT_EQ(o().filterTagPopup->numberOfItems(), 0);
    EXPECT_FALSE(o().filterTagCheckbox->isEnabled());
    EXPECT_FALSE(on(o().filterTagCheckbox));
}

} // namespace
