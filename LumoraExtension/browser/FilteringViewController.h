#pragma once

#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSViewController.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

class AdjustmentFilter;
class BrowserFilter;
class DateFilter;
class FavoriteFilter;
class FileNameFilter;
class FileTypeFilter;
class FilterDelegate;
class FlagFilter;
class LocationFilter;
class MetadataDBManager;
class NSButton;
class NSDatePicker;
class NSPopUpButton;
class RatingFilter;
class TagFilter;

/// The filter popover of a browser window: edits copies of a container's nine filters, the
/// master switch and the any/all choice, and reports every change at once to its delegate
/// (the grid) as fresh deep copies, so nothing the grid keeps is ever edited in place.
///
/// Rows the container's database cannot filter by are hidden; rows that it cannot filter by
/// for now (file types while a Photos container is indexed) are disabled. While indexing runs
/// the status line shows and is checked again every 0.2 seconds until it ends or the popover
/// closes. Main thread only.
class FilteringViewController : public NSViewController, public NSTextFieldDelegate {
    LM_RESPONDER(FilteringViewController, NSViewController)
public:
    using FilterList = QList<std::shared_ptr<BrowserFilter>>;

    /// The popover's controls, as the interface makes them.
    struct Outlets {
        NSTextField* popoverTitle = nullptr;
        NSView* bottomView = nullptr;
        NSTextField* indexingStatusField = nullptr;
        NSButton* filterOverrideCheckbox = nullptr;
        NSTextField* filterOverrideLabel = nullptr;
        NSPopUpButton* filterOverridePopup = nullptr;
        NSButton* filterFlaggedCheckbox = nullptr;
        NSTextField* filterFlaggedLabel = nullptr;
        NSPopUpButton* filterFlaggedPopup = nullptr;
        NSButton* filterRatingCheckbox = nullptr;
        NSTextField* filterRatingLabel = nullptr;
        NSPopUpButton* filterRatingPopup = nullptr;
        NSPopUpButton* filterRatingValuesPopup = nullptr;
        NSButton* filterFileTypeCheckbox = nullptr;
        NSTextField* filterFileTypeLabel = nullptr;
        NSPopUpButton* filterFileTypePopup = nullptr;
        NSButton* filterAdjustedCheckbox = nullptr;
        NSTextField* filterAdjustedLabel = nullptr;
        NSPopUpButton* filterAdjustedPopup = nullptr;
        NSView* filterTagRow = nullptr;
        NSButton* filterTagCheckbox = nullptr;
        NSTextField* filterTagLabel = nullptr;
        NSPopUpButton* filterTagPopup = nullptr;
        NSView* filterFavoriteRow = nullptr;
        NSButton* filterFavoriteCheckbox = nullptr;
        NSTextField* filterFavoriteLabel = nullptr;
        NSPopUpButton* filterFavoritePopup = nullptr;
        NSView* filterLocationRow = nullptr;
        NSButton* filterLocationCheckbox = nullptr;
        NSTextField* filterLocationLabel = nullptr;
        NSPopUpButton* filterLocationPopup = nullptr;
        NSView* filterFileNameRow = nullptr;
        NSView* filterFileNameCheckboxRow = nullptr;
        NSButton* filterFileNameCheckbox = nullptr;
        NSTextField* filterFileNameLabel = nullptr;
        NSPopUpButton* filterFileNamePopup = nullptr;
        NSTextField* filterFileNameTextField = nullptr;
        NSButton* filterFileNameLimitToLeafName = nullptr;
        NSButton* filterDateCheckbox = nullptr;
        NSTextField* filterDateLabel = nullptr;
        NSTextField* filterDateToLabel = nullptr;
        NSDatePicker* filterDatePickerStart = nullptr;
        NSDatePicker* filterDatePickerEnd = nullptr;
    };

    FilteringViewController();
    ~FilteringViewController() override;

    void loadView() override;
    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillLayout() override;

    // ---- What the grid calls -----------------------------------------------------------

    void setUseCreationDate(bool use) { m_useCreationDate = use; }
    bool useCreationDate() const { return m_useCreationDate; }
    void setForFileBrowser(bool forFileBrowser) { m_forFileBrowser = forFileBrowser; }
    bool forFileBrowser() const { return m_forFileBrowser; }
    /// Loads the controls from copies of `filters` (missing classes get new, disabled filters;
    /// a later filter of a class wins; other objects are ignored). Missing dates give today.
    void setupFilterPopoverWithFilters(const FilterList* filters, bool enabled,
        const std::shared_ptr<MetadataDBManager>& metadataDBManager, bool filterAny,
        const QDateTime& startDate, const QDateTime& endDate, FilterDelegate* delegate);
    /// Closes the popover when shown, else shows it below `view`.
    void showHideFilterPopover(NSView* view);
    bool popoverShown() const;
    void showHideIndexingProgress(bool show);
    NSPopover* popover() const { return m_popover.get(); }

    // ---- State ------------------------------------------------------------------------------

    const Outlets& outlets() const { return m_outlets; }
    FilterDelegate* delegate() const { return m_delegate; }
    bool filtersEnabled() const { return m_filtersEnabled; }
    bool filterAny() const { return m_filterAny; }
    std::shared_ptr<FlagFilter> flagFilter() const { return m_flagFilter; }
    std::shared_ptr<RatingFilter> ratingFilter() const { return m_ratingFilter; }
    std::shared_ptr<FileTypeFilter> fileTypeFilter() const { return m_fileTypeFilter; }
    std::shared_ptr<TagFilter> tagFilter() const { return m_tagFilter; }
    std::shared_ptr<FavoriteFilter> favoriteFilter() const { return m_favoriteFilter; }
    std::shared_ptr<LocationFilter> locationFilter() const { return m_locationFilter; }
    std::shared_ptr<FileNameFilter> fileNameFilter() const { return m_fileNameFilter; }
    std::shared_ptr<DateFilter> dateFilter() const { return m_dateFilter; }
    std::shared_ptr<AdjustmentFilter> adjustmentFilter() const { return m_adjustmentFilter; }
    const QStringList& ratingStrings() const { return m_ratingStrings; }

    // ---- Action handlers ------------------------------------------------------------------

    void filterOverrideClicked(NSObject* sender);
    void filterOverrideLabelClicked(NSObject* sender);
    void filterOverridePopupChanged(NSObject* sender);
    void filterFlaggedClicked(NSObject* sender);
    void filterRatingClicked(NSObject* sender);
    void filterFileTypeClicked(NSObject* sender);
    void filterAdjustedClicked(NSObject* sender);
    void filterTagClicked(NSObject* sender);
    void filterFavoriteClicked(NSObject* sender);
    void filterLocationClicked(NSObject* sender);
    void filterFileNameClicked(NSObject* sender);
    void filterDateClicked(NSObject* sender);
    void filterFlaggedLabelClicked(NSObject* sender);
    void filterRatingLabelClicked(NSObject* sender);
    void filterFileTypeLabelClicked(NSObject* sender);
    void filterAdjustedLabelClicked(NSObject* sender);
    void filterTagLabelClicked(NSObject* sender);
    void filterFavoriteLabelClicked(NSObject* sender);
    void filterLocationLabelClicked(NSObject* sender);
    void filterFileNameLabelClicked(NSObject* sender);
    void filterDateLabelClicked(NSObject* sender);
    void filterFlaggedPopupChanged(NSObject* sender);
    void filterRatingPopupChanged(NSObject* sender);
    void filterRatingValueChanged(NSObject* sender);
    void filterFileTypePopupChanged(NSObject* sender);
    void filterAdjustedPopupChanged(NSObject* sender);
    void filterTagPopupChanged(NSObject* sender);
    void filterFavoritePopupChanged(NSObject* sender);
    void filterLocationPopupChanged(NSObject* sender);
    void filterFileNamePopupChanged(NSObject* sender);
    void filterFileNameLimitClicked(NSObject* sender);
    void fromDateChanged(NSObject* sender);
    void toDateChanged(NSObject* sender);
    void controlTextDidEndEditing(const NSNotification& notification) override;
    void popoverClosed(const NSNotification& notification);

    /// Shows or hides the indexing line; answers whether indexing is under way.
    bool checkIndexingProgressWithForce(bool force);
    void enableDisableFilters(bool enabled);

private:
    void loadTagRow();
    void loadRows();
    void updateDelegate();
    void layoutRows();
    /// The checkbox on and the row's filter enabled, then the report.
    void checkRowAndReport(NSButton* checkbox, BrowserFilter* filter);

    Outlets m_outlets;
    std::unique_ptr<NSPopover> m_popover;
    NSObserverToken m_popoverObserver;
    FilterDelegate* m_delegate = nullptr;
    std::weak_ptr<MetadataDBManager> m_metadataDBManager;
    bool m_filtersEnabled = false;
    bool m_filterAny = false;
    bool m_useCreationDate = false;
    bool m_forFileBrowser = false;
    std::shared_ptr<FlagFilter> m_flagFilter;
    std::shared_ptr<RatingFilter> m_ratingFilter;
    std::shared_ptr<FileTypeFilter> m_fileTypeFilter;
    std::shared_ptr<TagFilter> m_tagFilter;
    std::shared_ptr<FavoriteFilter> m_favoriteFilter;
    std::shared_ptr<LocationFilter> m_locationFilter;
    std::shared_ptr<FileNameFilter> m_fileNameFilter;
    std::shared_ptr<DateFilter> m_dateFilter;
    std::shared_ptr<AdjustmentFilter> m_adjustmentFilter;
    QStringList m_ratingStrings;
    /// The tag row's filter names a tag no asset carries any more: shown unchecked, kept.
    bool m_tagNotInUse = false;
    QList<NSView*> m_rows;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
