/*
 * Runs the filter popover: it holds private copies of nine filters, shows them as rows of controls
 * and reports each change to the delegate. setupFilterPopoverWithFilters fills the copies,
 * loadRows puts them into the controls, and enableDisableFilters greys or hides rows according to
 * the master switch and what the metadata database supports. The action handlers go the other way,
 * from control to filter, and end in updateDelegate, which sends fresh copies. They use the
 * filters without null checks, so set-up has to come first. While a collection is being indexed, a
 * repeating check keeps a status field visible and refreshes the rows when indexing ends.
 */
#include "LumoraExtension/browser/FilteringViewController.h"

#include "LumoraExtension/browser/FilterDelegate.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/MetadataDBManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/NSAppearance.h"

#include <QSet>
#include <QTimeZone>

namespace {

// A missing manager or photo database counts as 0, which checkIndexingProgressWithForce reads as
// no indexing under way.
double indexingProgress(const QString& identifier)
{
    const auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    const auto photos = manager ? manager->phMetadataDBManager() : nullptr;
    return photos ? photos->indexingProgressForCollectionIdentifier(identifier) : 0;
}

NSControlStateValue stateFor(bool on)
{
    return on ? NSControlStateValueOn : NSControlStateValueOff;
}

bool isOn(const NSButton* button)
{
    // A null button counts as off, and so does any state other than on, such as mixed.
    return button && button->state() == NSControlStateValueOn;
}

/// The tag name an item of the tag popup stands for (a stored tag no asset carries is shown
/// under a longer title).
QString tagNameOfItem(const NSMenuItem* item)
{
    if (!item)
        return {};
    // Ordinary items carry no represented object, so their title is the tag name. Only the item
    // loadTagRow adds for an unused tag stores the bare name separately.
    const QVariant stored = item->representedObject();
    return stored.isValid() ? stored.toString() : item->title();
}

// Copies a filter and restores its concrete type, since the copy is cast back from a more general
// one. If the cast fails the result is null, and set-up then puts a default filter in its place.
template <typename T> std::shared_ptr<T> filterCopy(const std::shared_ptr<T>& filter)
{
    return std::dynamic_pointer_cast<T>(filter->copyObject());
}

} // namespace

void FilteringViewController::registerActions(NSActionTable& table)
{
    using C = FilteringViewController;
    // One array can hold all the handlers because they share a signature; a new action must take a
    // single NSObject pointer too. The end of text editing is not listed, as it arrives as a
    // notification in controlTextDidEndEditing.
    const std::pair<const char*, void (C::*)(NSObject*)> actions[] = {
        { "filterOverrideClicked:", &C::filterOverrideClicked },
        { "filterOverrideLabelClicked:", &C::filterOverrideLabelClicked },
        { "filterOverridePopupChanged:", &C::filterOverridePopupChanged },
        { "filterFlaggedClicked:", &C::filterFlaggedClicked },
        { "filterRatingClicked:", &C::filterRatingClicked },
        { "filterFileTypeClicked:", &C::filterFileTypeClicked },
        { "filterAdjustedClicked:", &C::filterAdjustedClicked },
        { "filterTagClicked:", &C::filterTagClicked },
        { "filterFavoriteClicked:", &C::filterFavoriteClicked },
        { "filterLocationClicked:", &C::filterLocationClicked },
        { "filterFileNameClicked:", &C::filterFileNameClicked },
        { "filterDateClicked:", &C::filterDateClicked },
        { "filterFlaggedLabelClicked:", &C::filterFlaggedLabelClicked },
        { "filterRatingLabelClicked:", &C::filterRatingLabelClicked },
        { "filterFileTypeLabelClicked:", &C::filterFileTypeLabelClicked },
        { "filterAdjustedLabelClicked:", &C::filterAdjustedLabelClicked },
        { "filterTagLabelClicked:", &C::filterTagLabelClicked },
        { "filterFavoriteLabelClicked:", &C::filterFavoriteLabelClicked },
        { "filterLocationLabelClicked:", &C::filterLocationLabelClicked },
        { "filterFileNameLabelClicked:", &C::filterFileNameLabelClicked },
        { "filterDateLabelClicked:", &C::filterDateLabelClicked },
        { "filterFlaggedPopupChanged:", &C::filterFlaggedPopupChanged },
        { "filterRatingPopupChanged:", &C::filterRatingPopupChanged },
        { "filterRatingValueChanged:", &C::filterRatingValueChanged },
        { "filterFileTypePopupChanged:", &C::filterFileTypePopupChanged },
        { "filterAdjustedPopupChanged:", &C::filterAdjustedPopupChanged },
        { "filterTagPopupChanged:", &C::filterTagPopupChanged },
        { "filterFavoritePopupChanged:", &C::filterFavoritePopupChanged },
        { "filterLocationPopupChanged:", &C::filterLocationPopupChanged },
        { "filterFileNamePopupChanged:", &C::filterFileNamePopupChanged },
        { "filterFileNameLimitClicked:", &C::filterFileNameLimitClicked },
        { "fromDateChanged:", &C::fromDateChanged },
        { "toDateChanged:", &C::toDateChanged },
    };
    for (const auto& [name, method] : actions)
        table.action(SEL(name), method);
}

FilteringViewController::FilteringViewController() = default;

FilteringViewController::~FilteringViewController()
{
    *m_alive = false;
    // The observer goes before the popover is closed. Otherwise closing would call popoverClosed,
    // which works on the outlets and the view of an object already being destroyed.
    NSNotificationCenter::defaultCenter().removeObserver(m_popoverObserver);
    if (m_popover)
        m_popover->close();
}

void FilteringViewController::awakeFromNib()
{
    NSViewController::awakeFromNib();
    // Loads the view, and with it the outlets used below and the popover made in viewDidLoad.
    view();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime();
    // Both pickers start on today: opened at 15:30, the range runs from the start of today to its
    // end. loadRows later replaces this with the date filter's own range.
    m_outlets.filterDatePickerStart->setDateValue(startOfDayForDate(now, zone));
    m_outlets.filterDatePickerEnd->setDateValue(endOfDayForDate(startOfDayForDate(now, zone)));
}

void FilteringViewController::viewDidLoad()
{
    m_popover = std::make_unique<NSPopover>();
    m_popover->setContentViewController(this);
    m_popover->setBehavior(NSPopoverBehaviorTransient);
    m_popover->setAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    // Cleared first so that loading again does not append a second set of titles.
    m_ratingStrings.clear();
    // The order must follow the popup's items, because titles are assigned by position: item 0 is
    // rejected, item 1 unrated and item 6 five stars.
    for (const char* key :
        { "Rejected", "Unrated", "One Star", "Two Star", "Three Star", "Four Star", "Five Star" })
        m_ratingStrings.append(localizedString(QString::fromLatin1(key)));
    // Bounded by both counts, so a popup with fewer or more items than titles is still handled.
    for (long i = 0; i < m_outlets.filterRatingValuesPopup->numberOfItems() && i < m_ratingStrings.size();
         ++i)
        m_outlets.filterRatingValuesPopup->itemAtIndex(i)->setTitle(m_ratingStrings[i]);
    // Limited to this popover as the sender, so that other popovers closing do not end the
    // indexing display here.
    m_popoverObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        NSPopoverWillCloseNotification, m_popover.get(), nullptr,
        [this](const NSNotification& notification) { popoverClosed(notification); });
}

// ---- Set-up -------------------------------------------------------------------------------

void FilteringViewController::setupFilterPopoverWithFilters(const FilterList* filters, bool enabled,
    const std::shared_ptr<MetadataDBManager>& metadataDBManager, bool filterAny, const QDateTime& startDate,
    const QDateTime& endDate, FilterDelegate* delegate)
{
    // The outlets used below exist only once the view is loaded.
    view();
    // Held weakly: the caller must keep the database manager alive. Once it is gone,
    // enableDisableFilters acts as if there were none.
    m_metadataDBManager = metadataDBManager;
    // The date label and the title depend on m_useCreationDate and m_forFileBrowser, so both must
    // be set before this call to take effect.
    m_outlets.filterDateLabel->setStringValue(
        localizedString(m_useCreationDate ? QStringLiteral("File Date:") : QStringLiteral("Camera Date:")));
    m_outlets.popoverTitle->setStringValue(
        localizedString(m_forFileBrowser ? QStringLiteral("File Browser Filtering")
                                         : QStringLiteral("Photo Library Filtering")));

    // Filters from an earlier set-up are dropped first; otherwise a kind missing from the new list
    // would keep its old settings.
    m_flagFilter.reset();
    m_ratingFilter.reset();
    m_fileTypeFilter.reset();
    m_tagFilter.reset();
    m_favoriteFilter.reset();
    m_locationFilter.reset();
    m_fileNameFilter.reset();
    m_dateFilter.reset();
    m_adjustmentFilter.reset();
    // A null list is treated as empty and null entries are skipped. If a kind occurs twice, the
    // later filter replaces the earlier one.
    for (const BrowserFilterPtr& filter : filters ? *filters : FilterList()) {
        if (!filter)
            continue;
        // Exact classes only, so a filter of some other kind never lands in a row.
        const QString kind = filter->className();
        // The name test is what makes the static casts below valid. The copies keep edits in the
        // popover away from the caller's filters; the caller learns of them through the delegate.
        if (kind == QLatin1String("FlagFilter"))
            m_flagFilter = filterCopy(std::static_pointer_cast<FlagFilter>(filter));
        else if (kind == QLatin1String("RatingFilter"))
            m_ratingFilter = filterCopy(std::static_pointer_cast<RatingFilter>(filter));
        else if (kind == QLatin1String("FileTypeFilter"))
            m_fileTypeFilter = filterCopy(std::static_pointer_cast<FileTypeFilter>(filter));
        else if (kind == QLatin1String("TagFilter"))
            m_tagFilter = filterCopy(std::static_pointer_cast<TagFilter>(filter));
        else if (kind == QLatin1String("FavoriteFilter"))
            m_favoriteFilter = filterCopy(std::static_pointer_cast<FavoriteFilter>(filter));
        else if (kind == QLatin1String("LocationFilter"))
            m_locationFilter = filterCopy(std::static_pointer_cast<LocationFilter>(filter));
        else if (kind == QLatin1String("FileNameFilter"))
            m_fileNameFilter = filterCopy(std::static_pointer_cast<FileNameFilter>(filter));
        else if (kind == QLatin1String("DateFilter"))
            m_dateFilter = filterCopy(std::static_pointer_cast<DateFilter>(filter));
        else if (kind == QLatin1String("AdjustmentFilter"))
            m_adjustmentFilter = filterCopy(std::static_pointer_cast<AdjustmentFilter>(filter));
    }
    // From here on each of the nine filters is non-null, which loadRows, the handlers and
    // updateDelegate count on.
    if (!m_flagFilter)
        m_flagFilter = std::make_shared<FlagFilter>();
    if (!m_ratingFilter)
        m_ratingFilter = std::make_shared<RatingFilter>();
    if (!m_fileTypeFilter)
        m_fileTypeFilter = std::make_shared<FileTypeFilter>();
    if (!m_tagFilter)
        m_tagFilter = std::make_shared<TagFilter>();
    if (!m_favoriteFilter)
        m_favoriteFilter = std::make_shared<FavoriteFilter>();
    if (!m_locationFilter)
        m_locationFilter = std::make_shared<LocationFilter>();
    if (!m_fileNameFilter)
        m_fileNameFilter = std::make_shared<FileNameFilter>();
    // The start and end dates passed in matter only when the list had no date filter.
    if (!m_dateFilter)
        m_dateFilter = DateFilter::dateFilterWithStartDate(startDate, endDate);
    if (!m_adjustmentFilter)
        m_adjustmentFilter = std::make_shared<AdjustmentFilter>();

    // The delegate must be set before the rows are loaded, since loadTagRow asks it for the tags
    // in use and enableDisableFilters for the container.
    m_delegate = delegate;
    m_filtersEnabled = enabled;
    m_filterAny = filterAny;
    m_outlets.filterOverrideCheckbox->setState(stateFor(enabled));
    m_outlets.filterOverridePopup->selectItemWithTag(filterAny ? 1 : 0);
    // Loading comes before enabling: loadTagRow fills the tag popup, whose item count decides
    // whether the tag row can be used, and the enabling pass then adds the master switch to that
    // decision. Set-up does not report to the delegate.
    loadRows();
    enableDisableFilters(m_filtersEnabled);
}

void FilteringViewController::loadRows()
{
    // Fills the controls from the filters. Popups are selected by item tag, not position; where
    // there are two choices, tag 1 stands for true and 0 for false. The handlers read the tags
    // back the same way.
    const Outlets& o = m_outlets;
    o.filterFlaggedCheckbox->setState(stateFor(m_flagFilter->enabled()));
    o.filterFlaggedPopup->selectItemWithTag(m_flagFilter->flagOn() ? 1 : 0);
    o.filterAdjustedCheckbox->setState(stateFor(m_adjustmentFilter->enabled()));
    o.filterAdjustedPopup->selectItemWithTag(m_adjustmentFilter->adjusted() ? 1 : 0);
    o.filterRatingCheckbox->setState(stateFor(m_ratingFilter->enabled()));
    // The operator code and the rating serve directly as item tags, so popup items must carry
    // those same numbers.
    o.filterRatingPopup->selectItemWithTag(long(m_ratingFilter->operatorCode()));
    o.filterRatingValuesPopup->selectItemWithTag(long(m_ratingFilter->ratingToCompare()));
    o.filterFileTypeCheckbox->setState(stateFor(m_fileTypeFilter->enabled()));
    o.filterFileTypePopup->selectItemWithTag(m_fileTypeFilter->fileType());
    // The item tagged 2 is available only in a photo library grid; for the file browser it is
    // greyed out.
    if (NSMenuItem* pairs = o.filterFileTypePopup->itemAtIndex(o.filterFileTypePopup->indexOfItemWithTag(2)))
        pairs->setEnabled(!m_forFileBrowser);
    loadTagRow();
    o.filterFavoriteCheckbox->setState(stateFor(m_favoriteFilter->enabled()));
    o.filterFavoritePopup->selectItemWithTag(m_favoriteFilter->favorited() ? 1 : 0);
    o.filterLocationCheckbox->setState(stateFor(m_locationFilter->enabled()));
    o.filterLocationPopup->selectItemWithTag(m_locationFilter->hasLocationData() ? 1 : 0);
    o.filterFileNameCheckbox->setState(stateFor(m_fileNameFilter->enabled()));
    o.filterFileNamePopup->selectItemWithTag(long(m_fileNameFilter->comparison));
    o.filterFileNameLimitToLeafName->setState(stateFor(m_fileNameFilter->limitToLeafName));
    o.filterFileNameTextField->setStringValue(m_fileNameFilter->filePattern);
    o.filterDateCheckbox->setState(stateFor(m_dateFilter->enabled()));
    // The filter stores seconds from a reference date, so the value is turned into local time for
    // the picker. For example, midnight on 1 June, two hours ahead of UTC, is 22:00 on 31 May in
    // UTC and would show the wrong day.
    o.filterDatePickerStart->setDateValue(
        DateFilter::dateWithTimeIntervalSinceReferenceDate(m_dateFilter->fromDateAsTimeInterval)
            .toLocalTime());
    o.filterDatePickerEnd->setDateValue(
        DateFilter::dateWithTimeIntervalSinceReferenceDate(m_dateFilter->toDateAsTimeInterval).toLocalTime());
}

void FilteringViewController::loadTagRow()
{
    QSet<QString> tagsSet, tagsMixed;
    if (m_delegate)
        m_delegate->tagsForAssets(nullptr, &tagsSet, &tagsMixed);
    // A tag counts as in use whether all assets carry it or just some.
    const QSet<QString> inUse = tagsSet | tagsMixed;

    NSPopUpButton* popup = m_outlets.filterTagPopup;
    popup->removeAllItems();
    // The tag manager sets the order and the delegate's answer does the filtering. With known tags
    // Red, Blue and Green, and Green and Red in use, the popup lists Red, then Green.
    for (const QString& name : FinderTagsManager::sharedManager().finderTagNames())
        if (inUse.contains(name))
            popup->addItemWithTitle(name);
    // Taken before the extra item for an unused tag can be added, so it speaks of tags that assets
    // really carry.
    const bool anyInUse = popup->numberOfItems() > 0;

    const QString stored = m_tagFilter->tagName();
    m_tagNotInUse = false;
    // The stored tag is selected as usual only if it is both listed and in use.
    if (!stored.isEmpty() && popup->itemWithTitle(stored) && inUse.contains(stored)) {
        popup->selectItemWithTitle(stored);
    } else if (!stored.isEmpty() && m_tagFilter->enabled()) {
        // An enabled filter keeps filtering by its tag although no asset carries it any
        // more: show that tag and the filter's real state rather than a checkbox that lies.
        m_tagNotInUse = true;
        // With a stored tag "Red" and a format like "%@ (not in use)", the item reads "Red (not in
        // use)".
        popup->addItemWithTitle(
            localizedString(QStringLiteral("Tag not in use format")).replace(QLatin1String("%@"), stored));
        NSMenuItem* item = popup->lastItem();
        // The bare name goes along with the item so that tagNameOfItem does not take the longer
        // title for the tag.
        item->setRepresentedObject(stored);
        popup->selectItem(item);
    } else if (popup->numberOfItems() > 0) {
        // A disabled filter with an unused tag lands here: the popup shows the first tag, while
        // the filter keeps its stored name until the user acts on the row.
        popup->selectItemAtIndex(0);
    }
    // With nothing to choose from, the box stays unchecked even if the filter is enabled, which
    // can happen when its tag name is empty.
    m_outlets.filterTagCheckbox->setState(stateFor(m_tagFilter->enabled() && popup->numberOfItems() > 0));
    const bool usable = anyInUse || m_tagNotInUse;
    popup->setEnabled(usable);
    m_outlets.filterTagLabel->setEnabled(usable);
    m_outlets.filterTagCheckbox->setEnabled(usable);
}

void FilteringViewController::enableDisableFilters(bool enabled)
{
    const Outlets& o = m_outlets;
    // The strong pointer keeps the database manager alive for the whole pass; it is null if the
    // manager is gone.
    const std::shared_ptr<MetadataDBManager> db = m_metadataDBManager.lock();
    const QString container = m_delegate ? m_delegate->containerIdentifier() : QString();
    const auto enable = [](std::initializer_list<NSControl*> controls, bool on) {
        for (NSControl* control : controls)
            control->setEnabled(on);
    };
    // File types are the one capability asked for per container, so the answer can change when the
    // grid shows another collection.
    enable({ o.filterFileTypeCheckbox, o.filterFileTypeLabel, o.filterFileTypePopup },
        enabled && db && db->canFilterFileTypesForCollectionIdentifier(container));
    enable({ o.filterAdjustedCheckbox, o.filterAdjustedLabel, o.filterAdjustedPopup },
        enabled && db && db->canFilterAdjustmentStatus());
    enable({ o.filterFlaggedCheckbox, o.filterFlaggedLabel, o.filterFlaggedPopup },
        enabled && db && db->canFilterFlags());
    enable({ o.filterRatingCheckbox, o.filterRatingLabel, o.filterRatingPopup, o.filterRatingValuesPopup },
        enabled && db && db->canFilterRatings());
    // Unsupported features are treated in two ways: file type, adjustment, flag and rating rows
    // stay visible but greyed, while tag, favorite, location and file name rows are hidden
    // altogether.
    o.filterTagRow->setHidden(!db || !db->canFilterTags());
    // Without an item there is no tag to filter by, so the row stays greyed even with filtering
    // switched on.
    enable({ o.filterTagCheckbox, o.filterTagLabel, o.filterTagPopup },
        enabled && o.filterTagPopup->numberOfItems() > 0);
    o.filterFavoriteRow->setHidden(!db || !db->canFilterFavorites());
    enable({ o.filterFavoriteCheckbox, o.filterFavoriteLabel, o.filterFavoritePopup }, enabled);
    o.filterLocationRow->setHidden(!db || !db->canFilterLocation());
    enable({ o.filterLocationCheckbox, o.filterLocationLabel, o.filterLocationPopup }, enabled);
    const bool names = db && db->canFilterFileNames();
    o.filterFileNameRow->setHidden(!names);
    o.filterFileNameCheckboxRow->setHidden(!names);
    enable({ o.filterFileNameCheckbox, o.filterFileNameLabel, o.filterFileNamePopup,
               o.filterFileNameTextField, o.filterFileNameLimitToLeafName },
        enabled);
    // Dates depend on the master switch alone, not on the database manager.
    enable({ o.filterDateCheckbox, o.filterDateLabel, o.filterDateToLabel, o.filterDatePickerStart,
               o.filterDatePickerEnd },
        enabled);
    // The master controls stay usable even when filtering is off; otherwise it could not be
    // switched on again from here.
    enable({ o.filterOverrideCheckbox, o.filterOverrideLabel, o.filterOverridePopup }, true);
    // Comes last, once it is settled which rows are hidden.
    layoutRows();
}

// ---- Showing ---------------------------------------------------------------------------------

void FilteringViewController::showHideFilterPopover(NSView* view)
{
    // Loading the view creates the popover in viewDidLoad. The parameter hides the method of the
    // same name, hence the explicit this.
    if (!m_popover)
        this->view();
    // A second call while the popover is open closes it, and no anchor view is needed for that.
    if (m_popover->isShown()) {
        m_popover->performClose(nullptr);
        return;
    }
    if (view)
        m_popover->showRelativeToRect(view->bounds(), view, NSRectEdgeMinY);
}

bool FilteringViewController::popoverShown() const
{
    return m_popover && m_popover->isShown();
}

void FilteringViewController::popoverClosed(const NSNotification&)
{
    // Hiding the status field also stops the repeating check, which gives up once it finds the
    // field hidden.
    showHideIndexingProgress(false);
}

void FilteringViewController::showHideIndexingProgress(bool show)
{
    view();
    if (!show) {
        m_outlets.indexingStatusField->setHidden(true);
        enableDisableFilters(m_filtersEnabled);
        return;
    }
    // Forced, because the field is normally still hidden at this point and an unforced check would
    // return at once.
    if (checkIndexingProgressWithForce(true)) {
        m_outlets.indexingStatusField->setHidden(false);
        enableDisableFilters(m_filtersEnabled);
    }
}

bool FilteringViewController::checkIndexingProgressWithForce(bool force)
{
    // This ends the repetition: a delayed check that finds the field hidden does nothing and does
    // not schedule another.
    if (!force && m_outlets.indexingStatusField->isHidden())
        return false;
    const QString container = m_delegate ? m_delegate->containerIdentifier() : QString();
    // Any nonzero progress counts as indexing; without a container there is nothing to ask about.
    const bool indexing = !container.isEmpty() && indexingProgress(container) != 0;
    m_outlets.indexingStatusField->setHidden(!indexing);
    if (indexing) {
        // The delayed block can outlive the controller. The weak pointer expires together with
        // m_alive, so the block tests it before touching this.
        const std::weak_ptr<bool> alive = m_alive;
        // 0.2 times NSEC_PER_SEC is 200,000,000 nanoseconds, so the progress is looked at about
        // five times a second while indexing goes on.
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(0.2 * NSEC_PER_SEC)),
            dispatch_get_main_queue(), [this, alive] {
                if (!alive.expired())
                    checkIndexingProgressWithForce(false);
            });
    } else {
        // The database may support other filters once indexing is over, so the rows are evaluated
        // again.
        enableDisableFilters(m_filtersEnabled);
    }
    return indexing;
}

// ---- Reporting ---------------------------------------------------------------------------------

void FilteringViewController::updateDelegate()
{
    if (!m_delegate)
        return;
    // The receiver relies on this fixed order, with the tag filter last. Disabled filters are sent
    // too, so the list has nine entries each time.
    const FilterList live { m_flagFilter, m_ratingFilter, m_fileTypeFilter, m_favoriteFilter,
        m_locationFilter, m_fileNameFilter, m_dateFilter, m_adjustmentFilter, m_tagFilter };
    FilterList copies;
    // The delegate gets copies, so later edits in the popover do not alter a list it has kept.
    for (const BrowserFilterPtr& filter : live)
        copies.append(std::dynamic_pointer_cast<BrowserFilter>(filter->copyObject()));
    // Nothing here waits for the outcome, so the completion is an empty function.
    m_delegate->filtersChangedWithFilterCopy(copies, m_filtersEnabled, m_filterAny, [](bool) {});
}

// Choosing a value also turns its row on. Callers must store the new value in the filter first,
// because this reports at once.
void FilteringViewController::checkRowAndReport(NSButton* checkbox, BrowserFilter* filter)
{
    filter->setEnabled(true);
    checkbox->setState(NSControlStateValueOn);
    updateDelegate();
}

void FilteringViewController::filterOverrideClicked(NSObject*)
{
    // Only the master switch changes. Each row keeps its own enabled flag, so switching filtering
    // back on restores the earlier choice of rows.
    m_filtersEnabled = isOn(m_outlets.filterOverrideCheckbox);
    enableDisableFilters(m_filtersEnabled);
    updateDelegate();
}

void FilteringViewController::filterOverrideLabelClicked(NSObject*)
{
    // The click goes through the checkbox, which flips its state and sends its own action, so the
    // label needs no logic of its own. The row labels further down work the same way.
    m_outlets.filterOverrideCheckbox->performClick(nullptr);
}

void FilteringViewController::filterOverridePopupChanged(NSObject*)
{
    // Choosing between any and all also switches filtering on, and the checkbox is updated to
    // match before the delegate hears of it.
    m_filterAny = m_outlets.filterOverridePopup->selectedTag() == 1;
    m_filtersEnabled = true;
    m_outlets.filterOverrideCheckbox->setState(NSControlStateValueOn);
    enableDisableFilters(true);
    updateDelegate();
}

void FilteringViewController::filterFlaggedClicked(NSObject*)
{
    // Only the enabled flag is taken from the control; the popup handler has already stored the
    // value. Most of the checkbox handlers below follow this pattern.
    m_flagFilter->setEnabled(isOn(m_outlets.filterFlaggedCheckbox));
    updateDelegate();
}

void FilteringViewController::filterRatingClicked(NSObject*)
{
    m_ratingFilter->setEnabled(isOn(m_outlets.filterRatingCheckbox));
    // Operator and rating are read again as well, so the filter agrees with what the popups show.
    // With nothing selected the tag is -1, which as an unsigned number would be huge, so it is
    // raised to 0.
    m_ratingFilter->setOperatorCode(quint64(qMax(0L, m_outlets.filterRatingPopup->selectedTag())));
    m_ratingFilter->setRatingToCompare(m_outlets.filterRatingValuesPopup->selectedTag());
    updateDelegate();
}

void FilteringViewController::filterFileTypeClicked(NSObject*)
{
    m_fileTypeFilter->setEnabled(isOn(m_outlets.filterFileTypeCheckbox));
    updateDelegate();
}

void FilteringViewController::filterAdjustedClicked(NSObject*)
{
    m_adjustmentFilter->setEnabled(isOn(m_outlets.filterAdjustedCheckbox));
    updateDelegate();
}

void FilteringViewController::filterTagClicked(NSObject*)
{
    m_tagFilter->setEnabled(isOn(m_outlets.filterTagCheckbox));
    // The popup may show another tag than the filter holds: after loadTagRow fell back to the
    // first item, a filter storing "Blue" can sit behind a popup showing "Red". Ticking the box
    // adopts the visible one.
    if (NSMenuItem* item = m_outlets.filterTagPopup->selectedItem())
        m_tagFilter->setTagName(tagNameOfItem(item));
    updateDelegate();
}

void FilteringViewController::filterFavoriteClicked(NSObject*)
{
    m_favoriteFilter->setEnabled(isOn(m_outlets.filterFavoriteCheckbox));
    updateDelegate();
}

void FilteringViewController::filterLocationClicked(NSObject*)
{
    m_locationFilter->setEnabled(isOn(m_outlets.filterLocationCheckbox));
    updateDelegate();
}

void FilteringViewController::filterFileNameClicked(NSObject*)
{
    // The pattern is not read here; it enters the filter when editing of the text field ends.
    m_fileNameFilter->setEnabled(isOn(m_outlets.filterFileNameCheckbox));
    updateDelegate();
}

void FilteringViewController::filterDateClicked(NSObject*)
{
    m_dateFilter->setEnabled(isOn(m_outlets.filterDateCheckbox));
    updateDelegate();
}

void FilteringViewController::filterFlaggedLabelClicked(NSObject*)
{
    m_outlets.filterFlaggedCheckbox->performClick(nullptr);
}
void FilteringViewController::filterRatingLabelClicked(NSObject*)
{
    m_outlets.filterRatingCheckbox->performClick(nullptr);
}
void FilteringViewController::filterFileTypeLabelClicked(NSObject*)
{
    m_outlets.filterFileTypeCheckbox->performClick(nullptr);
}
void FilteringViewController::filterAdjustedLabelClicked(NSObject*)
{
    m_outlets.filterAdjustedCheckbox->performClick(nullptr);
}
void FilteringViewController::filterTagLabelClicked(NSObject*)
{
    m_outlets.filterTagCheckbox->performClick(nullptr);
}
void FilteringViewController::filterFavoriteLabelClicked(NSObject*)
{
    m_outlets.filterFavoriteCheckbox->performClick(nullptr);
}
void FilteringViewController::filterLocationLabelClicked(NSObject*)
{
    m_outlets.filterLocationCheckbox->performClick(nullptr);
}
void FilteringViewController::filterFileNameLabelClicked(NSObject*)
{
    m_outlets.filterFileNameCheckbox->performClick(nullptr);
}
void FilteringViewController::filterDateLabelClicked(NSObject*)
{
    m_outlets.filterDateCheckbox->performClick(nullptr);
}

void FilteringViewController::filterFlaggedPopupChanged(NSObject*)
{
    // The value goes in first, then the row is switched on and reported. The other popup handlers
    // keep this order.
    m_flagFilter->setFlagOn(m_outlets.filterFlaggedPopup->selectedTag() == 1);
    checkRowAndReport(m_outlets.filterFlaggedCheckbox, m_flagFilter.get());
}

void FilteringViewController::filterRatingPopupChanged(NSObject*)
{
    // Clamped for the same reason as in filterRatingClicked.
    m_ratingFilter->setOperatorCode(quint64(qMax(0L, m_outlets.filterRatingPopup->selectedTag())));
    checkRowAndReport(m_outlets.filterRatingCheckbox, m_ratingFilter.get());
}

void FilteringViewController::filterRatingValueChanged(NSObject*)
{
    m_ratingFilter->setRatingToCompare(m_outlets.filterRatingValuesPopup->selectedTag());
    checkRowAndReport(m_outlets.filterRatingCheckbox, m_ratingFilter.get());
}

void FilteringViewController::filterFileTypePopupChanged(NSObject*)
{
    m_fileTypeFilter->setFileType(qint32(m_outlets.filterFileTypePopup->selectedTag()));
    checkRowAndReport(m_outlets.filterFileTypeCheckbox, m_fileTypeFilter.get());
}

void FilteringViewController::filterAdjustedPopupChanged(NSObject*)
{
    m_adjustmentFilter->setAdjusted(m_outlets.filterAdjustedPopup->selectedTag() == 1);
    checkRowAndReport(m_outlets.filterAdjustedCheckbox, m_adjustmentFilter.get());
}

void FilteringViewController::filterTagPopupChanged(NSObject*)
{
    // With no selected item the name becomes empty, whereas filterTagClicked keeps the old one.
    m_tagFilter->setTagName(tagNameOfItem(m_outlets.filterTagPopup->selectedItem()));
    checkRowAndReport(m_outlets.filterTagCheckbox, m_tagFilter.get());
}

void FilteringViewController::filterFavoritePopupChanged(NSObject*)
{
    m_favoriteFilter->setFavorited(m_outlets.filterFavoritePopup->selectedTag() == 1);
    checkRowAndReport(m_outlets.filterFavoriteCheckbox, m_favoriteFilter.get());
}

void FilteringViewController::filterLocationPopupChanged(NSObject*)
{
    m_locationFilter->setHasLocationData(m_outlets.filterLocationPopup->selectedTag() == 1);
    checkRowAndReport(m_outlets.filterLocationCheckbox, m_locationFilter.get());
}

void FilteringViewController::filterFileNamePopupChanged(NSObject*)
{
    m_fileNameFilter->comparison = quint64(qMax(0L, m_outlets.filterFileNamePopup->selectedTag()));
    checkRowAndReport(m_outlets.filterFileNameCheckbox, m_fileNameFilter.get());
}

void FilteringViewController::filterFileNameLimitClicked(NSObject*)
{
    // Unlike the popups, this option does not switch the row on; it just changes how the pattern
    // is applied and reports that.
    m_fileNameFilter->limitToLeafName = isOn(m_outlets.filterFileNameLimitToLeafName);
    updateDelegate();
}

void FilteringViewController::controlTextDidEndEditing(const NSNotification& notification)
{
    // The notification can come from another control, so its sender is compared by address with
    // the file name field.
    if (notification.object != static_cast<const void*>(m_outlets.filterFileNameTextField))
        return;
    const QString text = m_outlets.filterFileNameTextField->stringValue();
    // The text decides the row's state: leaving it empty switches the file name filter off, and
    // anything else switches it on, whatever the checkbox said before.
    m_fileNameFilter->setEnabled(!text.isEmpty());
    m_outlets.filterFileNameCheckbox->setState(stateFor(!text.isEmpty()));
    m_fileNameFilter->filePattern = text;
    updateDelegate();
}

void FilteringViewController::fromDateChanged(NSObject*)
{
    // The picked value may carry a time of day. Choosing 3 May at 15:30 gives the start of 3 May,
    // so pictures from that morning are included.
    const QDateTime start
        = startOfDayForDate(m_outlets.filterDatePickerStart->dateValue(), QTimeZone::systemTimeZone());
    m_dateFilter->fromDateAsTimeInterval = DateFilter::timeIntervalSinceReferenceDate(start);
    checkRowAndReport(m_outlets.filterDateCheckbox, m_dateFilter.get());
}

void FilteringViewController::toDateChanged(NSObject*)
{
    // The end of the picked day, from that day's start, so picking it again never moves on.
    const QDateTime start
        = startOfDayForDate(m_outlets.filterDatePickerEnd->dateValue(), QTimeZone::systemTimeZone());
    // Choosing 3 May at any hour stores the end of 3 May, so the whole last day belongs to the
    // range.
    m_dateFilter->toDateAsTimeInterval = DateFilter::timeIntervalSinceReferenceDate(endOfDayForDate(start));
    checkRowAndReport(m_outlets.filterDateCheckbox, m_dateFilter.get());
}
