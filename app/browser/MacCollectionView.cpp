/*
 * Turns keys, clicks and menu requests on the thumbnail grid into selection requests to the
 * controller, and saves a copy of the selection after each change made through its overrides. A
 * press finds the image under the pointer, the modifiers choose how the selection changes, and the
 * controller's selectIndexPaths() takes the result. A right click sets the contextual selection,
 * which openImageInNewTab() acts on and clearContextualSelection() drops. Without a controller,
 * keys and clicks go to the base class. New cells are gathered while they are placed and show
 * their pictures together.
 */
#include "app/browser/MacCollectionView.h"

#include "app/browser/MacCollectionViewControllerOperations.h"
#include "app/browser/MacCollectionViewItem.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/display/CAAnimation.h"

#include <cmath>
#include <vector>

void MacCollectionView::registerActions(NSActionTable& table)
{
    table.action("selectAll:", &MacCollectionView::selectAll);
    table.action("deselectAll:", &MacCollectionView::deselectAll);
    table.action("openImageInNewTab:", &MacCollectionView::openImageInNewTab);
}

MacCollectionView::MacCollectionView(const NSRect& frame)
    : NSCollectionView(frame), m_imagePreparation(std::make_unique<MacCollectionViewItem::ImagePreparation>())
{
}

MacCollectionView::~MacCollectionView() = default;

long MacCollectionView::itemCount() const
{
    // The data source's own answer: the view's count lags until the next reload.
    if (dataSource())
        return dataSource()->numberOfItemsInSection(const_cast<MacCollectionView*>(this), 0);
    // Without a data source the view's own count is the only one there is.
    return numberOfItemsInSection(0);
}

void MacCollectionView::willDisplayItem(NSCollectionViewItem* item)
{
    // Cells of other classes have no picture to prepare and are left out of the batch.
    if (auto* cell = dynamic_cast<MacCollectionViewItem*>(item))
        m_imagePreparation->add(cell);
}

void MacCollectionView::willDisplayItems(const std::vector<NSCollectionViewItem*>& items)
{
    // The batch is finished before the first cell is asked to show its picture, so the cells of
    // one pass change together.
    m_imagePreparation->finish();
    for (NSCollectionViewItem* item : items)
        if (auto* cell = dynamic_cast<MacCollectionViewItem*>(item))
            cell->showPendingThumbnail();
}

void MacCollectionView::prepareImagesAhead(const std::vector<CGImageRef>& thumbnails)
{
    if (thumbnails.empty())
        return;
    const std::vector<NSCollectionViewItem*> shown = visibleItems();
    // Three screens' worth: the two ahead, and one for a turn or a jump.
    const std::size_t limit = 3 * shown.size();
    // The first visible cell with an image view serves as the sample for the picture size, and one
    // call covers all the thumbnails. With no such cell on view the size is unknown and nothing is
    // prepared. With 20 items on view the limit is 60.
    for (NSCollectionViewItem* item : shown)
        if (auto* cell = dynamic_cast<MacCollectionViewItem*>(item); cell && cell->cgImageView()) {
            m_imagePreparation->prepareAhead(thumbnails, *cell, limit);
            return;
        }
}

// Reads the selection back from the base class, so it must run after the base call that changes
// it. The three overrides below keep that order.
void MacCollectionView::refreshSavedSelection() { m_savedSelection = selectionIndexPaths(); }

void MacCollectionView::selectItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition)
{
    NSCollectionView::selectItemsAtIndexPaths(paths, scrollPosition);
    refreshSavedSelection();
}

void MacCollectionView::deselectItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    // An empty set skips the base call, but the saved copy is refreshed all the same.
    if (!paths.empty())
        NSCollectionView::deselectItemsAtIndexPaths(paths);
    refreshSavedSelection();
}

void MacCollectionView::setSelectionIndexPaths(const NSIndexPathSet& paths)
{
    NSCollectionView::setSelectionIndexPaths(paths);
    refreshSavedSelection();
}

void MacCollectionView::insertItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    if (!paths.empty())
        NSCollectionView::insertItemsAtIndexPaths(paths);
}

void MacCollectionView::deleteItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    if (!paths.empty())
        NSCollectionView::deleteItemsAtIndexPaths(paths);
}

void MacCollectionView::reloadItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    // Paths can be older than the data: with 5 items left, a request for 3, 5 and 7 reloads only
    // 3. The bound is the data source's count, so an item that has just been removed there is not
    // asked for again.
    const long count = itemCount();
    if (count == 0 || paths.empty())
        return;
    NSIndexPathSet existing;
    for (const NSIndexPath& path : paths)
        if (path.item >= 0 && path.item < count)
            existing.insert(path);
    if (!existing.empty())
        NSCollectionView::reloadItemsAtIndexPaths(existing);
}

bool MacCollectionView::becomeFirstResponder()
{
    const bool became = NSCollectionView::becomeFirstResponder();
    // Runs after the base call, and whatever its result, so the selected cells are redrawn against
    // the current focus state.
    updateSelectionAppearance();
    return became;
}

void MacCollectionView::viewDidEndLiveResize()
{
    NSCollectionView::viewDidEndLiveResize();
    // A new width changes how many items fit a row and so moves the selected ones; they are
    // centred again once the resize is over.
    scrollSelectionIntoView();
}

void MacCollectionView::updateSelectionAppearance()
{
    // A selected path without a cell of this class, such as one whose item is null, is passed
    // over.
    for (const NSIndexPath& path : selectionIndexPaths())
        if (auto* item = dynamic_cast<MacCollectionViewItem*>(itemAtIndexPath(path)))
            item->updateSelectionAppearance();
}

void MacCollectionView::scrollSelectionIntoView()
{
    scrollToItemsAtIndexPaths(selectionIndexPaths(), NSCollectionViewScrollPositionCenteredVertically
                                                         | NSCollectionViewScrollPositionCenteredHorizontally);
}

// Counts by using the row's width up, one item and one gap at a time. With bounds 1000 wide,
// insets of 10, items of 300 and gaps of 15, the remainder runs 980, 665, 350, 35: three items fit
// and the fourth does not. The last item needs no gap after it, because only the item's width is
// compared. keyDown() uses the result as the step for Shift with Up or Down.
long MacCollectionView::itemsPerRow() const
{
    if (itemCount() <= 0)
        return 0;
    auto* self = const_cast<MacCollectionView*>(this);
    NSCollectionViewLayout* layout = collectionViewLayout();
    NSEdgeInsets inset;
    double spacing = 0;
    if (auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(layout)) {
        inset = flow->sectionInset();
        spacing = flow->minimumInteritemSpacing();
    }
    // The delegate's size for the first item stands for the whole row. The layout's own item size
    // is used only when there is no delegate.
    NSSize size;
    if (delegate())
        size = delegate()->sizeForItemAtIndexPath(self, layout, {0, 0});
    else if (auto* flow = dynamic_cast<NSCollectionViewFlowLayout*>(layout))
        size = flow->itemSize();
    const double usable = bounds().size.width - inset.left - inset.right;
    const double step = size.width + spacing;
    // A step of nothing (or less) would never use the width up.
    if (!std::isfinite(usable) || !std::isfinite(step) || step <= 0)
        return 0;
    double remainder = std::trunc(usable);
    long count = 0;
    while (remainder > 0) {
        if (remainder >= size.width)
            ++count;
        remainder = std::trunc(remainder - size.width - spacing);
    }
    return count;
}

void MacCollectionView::selectAll(NSObject*)
{
    if (!m_controller)
        return;
    const long count = itemCount();
    NSIndexPathSet all;
    for (long i = 0; i < count; ++i)
        all.insert({0, i});
    // The primary item stays as it is; without one the first item takes the role, provided the
    // grid has any.
    std::optional<NSIndexPath> primary = m_controller->primarySelection();
    if (!primary && count > 0)
        primary = NSIndexPath{0, 0};
    m_controller->selectIndexPaths(all, primary, NSCollectionViewScrollPositionNone, false);
}

void MacCollectionView::deselectAll(NSObject*)
{
    if (m_controller)
        m_controller->selectIndexPaths({}, std::nullopt, NSCollectionViewScrollPositionNone, false);
}

void MacCollectionView::clearContextualSelection()
{
    // The members are reset before the reload, so code that reads the contextual selection while
    // cells are rebuilt finds none.
    const std::optional<NSIndexPathSet> previous = m_contextSet;
    m_contextSet.reset();
    m_contextSelected.reset();
    if (!previous || previous->empty())
        return;
    const long count = itemCount();
    // One path still inside the grid is enough to ask for the reload, since
    // reloadItemsAtIndexPaths() drops the others itself.
    for (const NSIndexPath& path : *previous)
        if (path.item < count) {
            reloadItemsAtIndexPaths(*previous);
            return;
        }
}

void MacCollectionView::openImageInNewTab(NSObject*)
{
    // An empty set is what a right click beside the items leaves behind, so it is tested before
    // its first element is read.
    if (m_controller && m_contextSet && !m_contextSet->empty())
        m_controller->openImageInNewTab(*m_contextSet->begin(), true);
}

// Fills the run between the nearer end of the selection and `target`. From {3, 5}, target 8 adds
// 6, 7 and 8, and target 1 adds 1 and 2; the gap at 4 stays open. A target between the two ends
// changes nothing. With no selection the target alone is selected.
NSIndexPathSet MacCollectionView::extendedSelection(long target) const
{
    const NSIndexPathSet& selection = selectionIndexPaths();
    if (selection.empty())
        return {{0, target}};
    NSIndexPathSet next = selection;
    const long first = selection.begin()->item;
    const long last = selection.rbegin()->item;
    if (target > last)
        for (long i = last + 1; i <= target; ++i)
            next.insert({0, i});
    else if (target < first)
        for (long i = target; i < first; ++i)
            next.insert({0, i});
    return next;
}

void MacCollectionView::keyDown(NSEvent* event)
{
    const QString characters = event->charactersIgnoringModifiers();
    if (characters.isEmpty() || !m_controller) {
        NSCollectionView::keyDown(event);
        return;
    }
    const char16_t key = characters.at(0).unicode();
    const NSEventModifierFlags flags = event->modifierFlags();
    if (flags & NSEventModifierFlagShift) {
        const long n = itemCount();
        const std::optional<NSIndexPath> primary = m_controller->primarySelection();
        // With no primary item p is -1, so Shift with Right starts at item 0.
        const long p = primary ? primary->item : -1;
        const long r = itemsPerRow();
        // -1 means that the key names no item to extend to. Up and Down stop at the ends: with 5
        // items, 3 to a row and the primary at 3, Down would reach 6 and takes 4 instead, while Up
        // takes 0.
        long target = -1;
        switch (key) {
        case NSUpArrowFunctionKey: target = p - r >= 0 ? p - r : 0; break;
        case NSDownArrowFunctionKey: target = p + r < n ? p + r : n - 1; break;
        case NSLeftArrowFunctionKey: target = p >= 1 ? p - 1 : -1; break;
        case NSRightArrowFunctionKey: target = p < n - 1 ? p + 1 : -1; break;
        case NSHomeFunctionKey: target = 0; break;
        case NSEndFunctionKey: target = n - 1; break;
        default: break;
        }
        // The selection itself is handed back unchanged, with no primary item.
        if (target < 0) {
            m_controller->selectIndexPaths(selectionIndexPaths(), std::nullopt, NSCollectionViewScrollPositionNone, false);
            return;
        }
        m_controller->selectIndexPaths(extendedSelection(target), NSIndexPath{0, target},
                                       NSCollectionViewScrollPositionNone, false);
        return;
    }
    switch (key) {
    case NSLeftArrowFunctionKey: m_controller->goToPreviousImageByExtendingSelection(false); return;
    case NSRightArrowFunctionKey: m_controller->goToNextImageByExtendingSelection(false); return;
    case NSHomeFunctionKey: m_controller->goToFirstImageByExtendingSelection(false); return;
    case NSEndFunctionKey: m_controller->goToLastImageByExtendingSelection(false); return;
    case NSUpArrowFunctionKey:
        if (flags & NSEventModifierFlagCommand)
            m_controller->goToPreviousContainer();
        else
            m_controller->goToImageInPreviousRowByExtendingSelection(false);
        return;
    case NSDownArrowFunctionKey: m_controller->goToImageInNextRowByExtendingSelection(false); return;
    case u' ': m_controller->handleSpaceBarPressed(); return;
    case u'v':
        // Only a plain "v" is the viewer key. With Command, Option or Control it breaks out of the
        // switch and travels on like any unhandled key.
        if (!(flags & (NSEventModifierFlagCommand | NSEventModifierFlagOption | NSEventModifierFlagControl))) {
            m_controller->viewerToolbarItemPressed(this);
            return;
        }
        break;
    default: break;
    }
    // Keys the grid has no use for go straight to the next responder, not through the base class.
    if (NSResponder* next = nextResponder())
        next->keyDown(event);
}

// Finds the item by its cell first, then narrows the hit to the picture, so a click in the cell's
// margin counts as a click on empty space.
std::optional<NSIndexPath> MacCollectionView::imageHitAtPoint(const NSPoint& point) const
{
    NSIndexPath path;
    if (!indexPathForItemAtPoint(point, &path))
        return std::nullopt;
    auto* item = dynamic_cast<MacCollectionViewItem*>(itemAtIndexPath(path));
    if (!item)
        return std::nullopt;
    const NSRect frame = frameForItemAtIndexPath(path);
    // The cell's own rectangles are y-up inside its unflipped view; the grid is flipped.
    const CGRect image = item->imageViewRect();
    const double x = frame.origin.x + image.origin.x;
    // Flips the picture's rectangle into grid coordinates. For a cell at y 100 and 200 high, with
    // a picture at 20 from the bottom and 150 high, the top is 100 + 200 - 20 - 150 = 130, and the
    // picture covers 130 up to but not including 280.
    const double y = frame.origin.y + frame.size.height - image.origin.y - image.size.height;
    if (point.x >= x && point.x < x + image.size.width && point.y >= y && point.y < y + image.size.height)
        return path;
    return std::nullopt;
}

void MacCollectionView::mouseDown(NSEvent* event)
{
    // Taking the focus comes first, so the keys that follow a click reach the grid.
    if (NSWindow* win = window(); win && win->firstResponder() != this)
        win->makeFirstResponder(this);
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    const std::optional<NSIndexPath> hit = imageHitAtPoint(point);
    if (!m_controller) {
        NSCollectionView::mouseDown(event);
        return;
    }
    // A double click does not end here: its selection is still handled below, but the base class
    // sees only single clicks.
    if (event->clickCount() == 2)
        m_controller->doubleClick(event);
    const NSEventModifierFlags flags = event->modifierFlags();
    const bool shift = flags & NSEventModifierFlagShift;
    const bool command = flags & NSEventModifierFlagCommand;
    // Control alone turns the press into a right click. With Command or Shift also down, those
    // decide.
    if ((flags & NSEventModifierFlagControl) && !command && !shift) {
        rightMouseDown(event);
        return;
    }
    const unsigned none = NSCollectionViewScrollPositionNone;
    // Shift is tested before Command and so wins when both are held. A miss leaves the selection
    // alone.
    if (shift) {
        if (!hit)
            return;
        m_controller->selectIndexPaths(extendedSelection(hit->item), hit, none, false);
        return;
    }
    if (command) {
        // Set before selectIndexPaths() is called, as in the plain click below, which sets it to
        // true.
        m_controller->setCallSelectionPath(false);
        NSIndexPathSet next = selectionIndexPaths();
        if (!hit) {
            m_controller->selectIndexPaths(next, std::nullopt, none, false);
        } else if (next.count(*hit)) {
            // Command on a selected image takes it out, and the lowest remaining item becomes
            // primary: {2, 5, 7} without 5 leaves 2 as primary. Taking out the last one leaves no
            // primary.
            next.erase(*hit);
            std::optional<NSIndexPath> primary;
            if (!next.empty())
                primary = *next.begin();
            m_controller->selectIndexPaths(next, primary, none, false);
        } else {
            next.insert(*hit);
            m_controller->selectIndexPaths(next, hit, none, false);
        }
        return;
    }
    m_controller->setCallSelectionPath(true);
    NSIndexPathSet next;
    // Pressing an image that is already selected keeps the whole selection and only makes that
    // image primary. A miss passes an empty set and so clears the selection.
    if (hit)
        next = selectionIndexPaths().count(*hit) ? selectionIndexPaths() : NSIndexPathSet{*hit};
    m_controller->selectIndexPaths(next, hit, none, false);
    if (event->clickCount() == 1)
        NSCollectionView::mouseDown(event);
}

void MacCollectionView::mouseUp(NSEvent* event)
{
    // Read before the base call, during which the primary item may change. Only a primary that
    // appears in that call is passed on to the controller.
    const bool hadPrimary = m_controller && m_controller->primarySelection().has_value();
    NSCollectionView::mouseUp(event);
    if (m_controller && !hadPrimary) {
        if (const std::optional<NSIndexPath> primary = m_controller->primarySelection())
            m_controller->selectIndexPaths(selectionIndexPaths(), primary, NSCollectionViewScrollPositionNone, false,
                                           true);
    }
}

std::shared_ptr<NSMenu> MacCollectionView::menuForEvent(NSEvent* event)
{
    std::shared_ptr<NSMenu> own = menu();
    // Items are removed from a copy, so the view's own menu stays complete for the next right
    // click.
    std::shared_ptr<NSMenu> copy = own ? own->copy() : std::make_shared<NSMenu>();
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    NSIndexPath path;
    const bool found = indexPathForItemAtPoint(point, &path);
    // Kept so that the cell right-clicked before can be reloaded once the new state is stored.
    const std::optional<NSIndexPathSet> previous = m_contextSet;
    m_contextSelected.reset();
    // Three outcomes: a selected item leaves no contextual set and is remembered on its own, an
    // unselected item becomes the contextual set, and a miss stores an empty set. The whole cell
    // counts here, not just its picture.
    if (found && selectionIndexPaths().count(path)) {
        m_contextSet.reset();
        m_contextSelected = path;
    } else if (found) {
        m_contextSet = NSIndexPathSet{path};
    } else {
        m_contextSet = NSIndexPathSet{};
    }
    CATransaction::begin();
    // Without this, layer changes made by the reloads would animate.
    CATransaction::setDisableActions(true);
    if (previous && previous != m_contextSet)
        reloadItemsAtIndexPaths(*previous);
    if (m_contextSet && !m_contextSet->empty())
        reloadItemsAtIndexPaths(*m_contextSet);
    CATransaction::commit();

    if (!m_controller)
        return copy;
    // Rejected items are gathered first, because removing one while stepping through the menu
    // would shift the indexes of those after it.
    std::vector<NSMenuItem*> rejected;
    for (long i = 0; i < copy->numberOfItems(); ++i)
        if (NSMenuItem* item = copy->itemAtIndex(i); item && !m_controller->validateContextualMenuItem(item))
            rejected.push_back(item);
    // A rejected separator goes only after a rejected command, so a group that lost its
    // commands takes one of its separators with it and a run of separators never forms.
    bool afterSeparator = true;
    // With two commands and then two separators rejected, in that order, both commands and the
    // first separator go and the second separator stays.
    for (NSMenuItem* item : rejected) {
        const bool hasAction = !item->action().isNull();
        if (hasAction || !afterSeparator)
            copy->removeItem(item);
        afterSeparator = !hasAction;
    }
    return copy;
}
