// The filter popover's view: one row per filter, built in code in place of an interface file.
#include "LumoraExtension/browser/FilteringViewController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDatePicker.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/graphics/NSColor.h"

#include <QDateTimeEdit>

namespace {

// Width of the whole popover: rows, root view and content size use it, so a control past x = 470
// is cut off.
constexpr double kWidth = 470;
constexpr double kRowHeight = 28;
// Left edge of the value controls in each row. Labels start at 34 and are kControlsX - 38 = 112
// wide, so they end at 146, four points short of it.
constexpr double kControlsX = 150;

// One choice of a popup: the title is run through localizedString before it is shown, so the tag
// is what identifies the choice in any language.
struct PopupItem {
    const char* title;
    long tag;
};

// The popup is made 24 high at y = 2, which centres it in a 28-point row. The caller adds it to a
// row. An empty item list is allowed and gives a popup with no choices.
NSPopUpButton* makePopup(
    NSResponder* target, const char* action, std::initializer_list<PopupItem> items, double x, double width)
{
    auto* popup = new NSPopUpButton(NSMakeRect(x, 2, width, 24));
    // With automatic enabling on, the menu would set each item's enabled state itself and override
    // a state set by code.
    popup->menu()->setAutoenablesItems(false);
    for (const PopupItem& item : items) {
        popup->addItemWithTitle(localizedString(QString::fromUtf8(item.title)));
        // addItemWithTitle appends, so lastItem is the item just added; the tag has to be set
        // before the next one goes in.
        popup->lastItem()->setTag(item.tag);
    }
    popup->setTarget(target);
    popup->setAction(SEL(action));
    return popup;
}

} // namespace

// Builds every control and fills m_outlets and m_rows. The order in which rows join m_rows is
// their order on screen from top to bottom, so moving a block here moves its row. The y positions
// given here are provisional, as layoutRows sets the final frames.
void FilteringViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, kWidth, 420));
    Outlets& o = m_outlets;
    // layoutRows walks this list, so rows left from an earlier load would be laid out along with
    // the new ones.
    m_rows.clear();

    // A row: its checkbox and its clickable label; the value controls are added after.
    const auto row = [&](const char* label, const char* checkboxAction, const char* labelAction,
                         NSButton** checkbox, NSTextField** labelField) {
        // Made at the origin; the controls inside are placed relative to the row, so layoutRows
        // can move it as one piece.
        auto* view = new NSView(NSMakeRect(0, 0, kWidth, kRowHeight));
        *checkbox = NSButton::checkboxWithTitle(QString(), this, SEL(checkboxAction));
        (*checkbox)->setFrame(NSMakeRect(12, 5, 20, 18));
        *labelField = NSTextField::labelWithString(localizedString(QString::fromUtf8(label)));
        (*labelField)->setFrame(NSMakeRect(34, 5, kControlsX - 38, 18));
        (*labelField)
            ->addGestureRecognizer(std::make_shared<NSClickGestureRecognizer>(this, SEL(labelAction)));
        view->addSubview(*checkbox);
        view->addSubview(*labelField);
        root->addSubview(view);
        // Joining root makes the row visible, joining m_rows gives it a place in the stack; a row
        // needs both.
        m_rows.append(view);
        return view;
    };

    o.popoverTitle = NSTextField::labelWithString(localizedString(QStringLiteral("Photo Library Filtering")));
    o.popoverTitle->setAlignment(NSTextAlignmentCenter);
    // The title is not in m_rows, because layoutRows gives it a fixed place above the stack.
    root->addSubview(o.popoverTitle);

    NSView* master
        = row("Filter", "filterOverrideClicked:", "filterOverrideLabelClicked:", &o.filterOverrideCheckbox,
            &o.filterOverrideLabel);
    // The tags match the any/all choice as a number: 0 for all, 1 for any.
    o.filterOverridePopup = makePopup(this,
        "filterOverridePopupChanged:", { { "Match All Filters", 0 }, { "Match Any Filter", 1 } }, kControlsX,
        200);
    master->addSubview(o.filterOverridePopup);

    NSView* flagged
        = row("Flagged:", "filterFlaggedClicked:", "filterFlaggedLabelClicked:", &o.filterFlaggedCheckbox,
            &o.filterFlaggedLabel);
    o.filterFlaggedPopup = makePopup(
        this, "filterFlaggedPopupChanged:", { { "Flagged", 1 }, { "Not Flagged", 0 } }, kControlsX, 200);
    flagged->addSubview(o.filterFlaggedPopup);

    NSView* edited
        = row("Edited:", "filterAdjustedClicked:", "filterAdjustedLabelClicked:", &o.filterAdjustedCheckbox,
            &o.filterAdjustedLabel);
    o.filterAdjustedPopup = makePopup(
        this, "filterAdjustedPopupChanged:", { { "Edited", 1 }, { "Not Edited", 0 } }, kControlsX, 200);
    edited->addSubview(o.filterAdjustedPopup);

    NSView* rating
        = row("Rating:", "filterRatingClicked:", "filterRatingLabelClicked:", &o.filterRatingCheckbox,
            &o.filterRatingLabel);
    // The tag names the comparison and the second popup gives the value compared with, so "≥" and
    // "Three Star" make tags 3 and 3. The two tag ranges overlap but are never mixed, as each
    // popup has its own action.
    o.filterRatingPopup = makePopup(this, "filterRatingPopupChanged:",
        { { "<", 0 }, { "≤", 1 }, { ">", 2 }, { "≥", 3 }, { "=", 4 }, { "≠", 5 } }, kControlsX, 70);
    // Starts at 150 + 76 = 226, six points after the 70-wide comparison popup ends. Tags are the
    // rating itself, with -1 for rejected, so they differ from the item's index by one: "Unrated"
    // is index 1 but tag 0.
    o.filterRatingValuesPopup = makePopup(this, "filterRatingValueChanged:",
        { { "Rejected", -1 }, { "Unrated", 0 }, { "One Star", 1 }, { "Two Star", 2 }, { "Three Star", 3 },
            { "Four Star", 4 }, { "Five Star", 5 } },
        kControlsX + 76, 150);
    rating->addSubview(o.filterRatingPopup);
    rating->addSubview(o.filterRatingValuesPopup);

    NSView* fileType = row("File Type:", "filterFileTypeClicked:", "filterFileTypeLabelClicked:",
        &o.filterFileTypeCheckbox, &o.filterFileTypeLabel);
    o.filterFileTypePopup = makePopup(this, "filterFileTypePopupChanged:",
        { { "Non-RAWs", 0 }, { "RAWs", 1 }, { "RAW + JPEGs", 2 }, { "Photos", 3 }, { "Videos", 4 } },
        kControlsX, 200);
    fileType->addSubview(o.filterFileTypePopup);

    o.filterTagRow
        = row("Tag:", "filterTagClicked:", "filterTagLabelClicked:", &o.filterTagCheckbox, &o.filterTagLabel);
    // Made without items, since its choices are not a fixed list like those of the other popups.
    o.filterTagPopup = makePopup(this, "filterTagPopupChanged:", {}, kControlsX, 200);
    o.filterTagRow->addSubview(o.filterTagPopup);

    o.filterFavoriteRow
        = row("Favorite:", "filterFavoriteClicked:", "filterFavoriteLabelClicked:", &o.filterFavoriteCheckbox,
            &o.filterFavoriteLabel);
    o.filterFavoritePopup = makePopup(
        this, "filterFavoritePopupChanged:", { { "Favorite", 1 }, { "Not Favorite", 0 } }, kControlsX, 200);
    o.filterFavoriteRow->addSubview(o.filterFavoritePopup);

    o.filterLocationRow
        = row("Location:", "filterLocationClicked:", "filterLocationLabelClicked:", &o.filterLocationCheckbox,
            &o.filterLocationLabel);
    o.filterLocationPopup = makePopup(this,
        "filterLocationPopupChanged:", { { "With Location", 1 }, { "Without Location", 0 } }, kControlsX,
        200);
    o.filterLocationRow->addSubview(o.filterLocationPopup);

    o.filterFileNameRow = row("File Name:", "filterFileNameClicked:", "filterFileNameLabelClicked:",
        &o.filterFileNameCheckbox, &o.filterFileNameLabel);
    // These tags are neither consecutive nor in index order: "Contains" is index 4 while tag 4 is
    // "Is". Select and read the choice by tag, not by index.
    o.filterFileNamePopup = makePopup(this, "filterFileNamePopupChanged:",
        { { "Is", 4 }, { "Is Not", 5 }, { "Begins With", 8 }, { "Ends With", 9 }, { "Contains", 99 } },
        kControlsX, 120);
    o.filterFileNameTextField = NSTextField::textFieldWithString(QString());
    o.filterFileNameTextField->setFrame(NSMakeRect(kControlsX + 126, 3, 180, 22));
    // The field has no action of its own; the end of an edit arrives through
    // controlTextDidEndEditing, which needs this object as delegate.
    o.filterFileNameTextField->setDelegate(this);
    o.filterFileNameRow->addSubview(o.filterFileNamePopup);
    o.filterFileNameRow->addSubview(o.filterFileNameTextField);

    // A second line for the file name row, without a checkbox of its own for the filter. It is a
    // separate entry in m_rows, so it can be hidden by itself, and it is appended right after the
    // file name row to stay beneath it.
    o.filterFileNameCheckboxRow = new NSView(NSMakeRect(0, 0, kWidth, kRowHeight));
    o.filterFileNameLimitToLeafName = NSButton::checkboxWithTitle(
        localizedString(QStringLiteral("File name only")), this, SEL("filterFileNameLimitClicked:"));
    o.filterFileNameLimitToLeafName->setFrame(NSMakeRect(kControlsX, 5, 200, 18));
    o.filterFileNameCheckboxRow->addSubview(o.filterFileNameLimitToLeafName);
    root->addSubview(o.filterFileNameCheckboxRow);
    m_rows.append(o.filterFileNameCheckboxRow);

    NSView* date = row("Camera Date:", "filterDateClicked:", "filterDateLabelClicked:", &o.filterDateCheckbox,
        &o.filterDateLabel);
    o.filterDatePickerStart = new NSDatePicker(NSMakeRect(kControlsX, 2, 130, 24));
    o.filterDatePickerStart->setTarget(this);
    o.filterDatePickerStart->setAction(SEL("fromDateChanged:"));
    o.filterDateToLabel = NSTextField::labelWithString(localizedString(QStringLiteral("to")));
    // The label spans 284 to 308, between the start picker's end at 280 and the end picker's start
    // at 310. The end picker stops at 440, inside the 470 width.
    o.filterDateToLabel->setFrame(NSMakeRect(kControlsX + 134, 5, 24, 18));
    o.filterDatePickerEnd = new NSDatePicker(NSMakeRect(kControlsX + 160, 2, 130, 24));
    // Shows day, short month name and four-digit year, with no time of day.
    for (NSDatePicker* picker : { o.filterDatePickerStart, o.filterDatePickerEnd })
        picker->dateEdit()->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    o.filterDatePickerEnd->setTarget(this);
    o.filterDatePickerEnd->setAction(SEL("toDateChanged:"));
    for (NSView* part : std::initializer_list<NSView*> {
             o.filterDatePickerStart, o.filterDateToLabel, o.filterDatePickerEnd })
        date->addSubview(part);

    o.indexingStatusField
        = NSTextField::labelWithString(localizedString(QStringLiteral("Indexing status text")));
    root->addSubview(o.indexingStatusField);
    o.indexingStatusField->setHidden(true); // after joining the view, so the widget hides too
    // Last in the list, so the status line sits under the date row when shown and takes no room
    // while hidden.
    m_rows.append(o.indexingStatusField);

    o.bottomView = new NSView(NSMakeRect(0, 0, kWidth, 8));
    root->addSubview(o.bottomView);
    // Labels read light on the popover's dark background.
    const NSColorPtr text = NSColor::colorWithWhite(0.88, 1);
    for (NSTextField* label : { o.popoverTitle, o.filterOverrideLabel, o.filterFlaggedLabel,
             o.filterAdjustedLabel, o.filterRatingLabel, o.filterFileTypeLabel, o.filterTagLabel,
             o.filterFavoriteLabel, o.filterLocationLabel, o.filterFileNameLabel, o.filterDateLabel,
             o.filterDateToLabel, o.indexingStatusField })
        label->setTextColor(text);
    // layoutRows works on view(), so root has to be set as the view first.
    setView(root);
    layoutRows();
}

// With the 11 filter rows shown and the status line hidden, the height is 12 + 22 + 8 + 8 + 8 = 58
// plus 11 × 28 = 308, so 366. The title goes to y = 332, the first row to 296 and the last to 16,
// exactly on top of the bottom view, which spans 8 to 16.
void FilteringViewController::layoutRows()
{
    // Shown rows stack from the title down; hidden rows take no room, so the popover is as
    // tall as what it shows.
    NSView* root = view();
    // From the top: margin, title, gap, bottom view, bottom margin. The fixed steps taken from y
    // below must add up to the same amounts.
    double height = 12 + 22 + 8 + m_outlets.bottomView->frame().size.height + 8;
    for (NSView* each : m_rows)
        if (!each->isHidden())
            height += kRowHeight;
    // The y axis runs upwards, so stacking starts at the full height and subtracts.
    double y = height - 12 - 22;
    m_outlets.popoverTitle->setFrame(NSMakeRect(12, y, kWidth - 24, 20));
    y -= 8;
    for (NSView* each : m_rows) {
        if (each->isHidden())
            continue;
        y -= kRowHeight;
        // The status line is a bare text field rather than a row view, so it gets the labels' left
        // inset of 34 and ends 12 points before the right edge.
        if (each == m_outlets.indexingStatusField)
            each->setFrame(NSMakeRect(34, y + 5, kWidth - 46, 18));
        else
            each->setFrame(NSMakeRect(0, y, kWidth, kRowHeight));
    }
    m_outlets.bottomView->setFrame(NSMakeRect(0, 8, kWidth, m_outlets.bottomView->frame().size.height));
    root->setFrameSize(NSMakeSize(kWidth, height));
    // The view can be laid out before there is a popover to resize.
    if (m_popover)
        m_popover->setContentSize(NSMakeSize(kWidth, height));
}

// Picks up rows hidden or shown since the last pass. Repeating it does no harm, because layoutRows
// computes every frame afresh from the hidden states.
void FilteringViewController::viewWillLayout()
{
    layoutRows();
}
