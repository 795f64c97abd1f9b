/*
 * Keeps the expansion state of a sidebar tree in a string list that belongs to the owner, so the
 * rows and the stored state change together. Expanding and collapsing edit that list before
 * calling the base outline, and expansion queries for containers are answered from it through a
 * cached set. Items that are not containers bypass the list and use the base behaviour. Key and
 * menu events go to the owner, or to the base class when no owner is set.
 */
#include "app/browser/FileBrowserOutlineView.h"

#include "app/browser/FilePhotoItem.h"
#include "app/browser/SectionItem.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/NSColor.h"

namespace {
constexpr double kBigSurShift = 16;

// Yields a null string for a null item or one that is not a FilePhotoItem, which callers take as
// "not tracked".
QString identifierOf(const NSOutlineItem& item)
{
    const auto container = std::dynamic_pointer_cast<FilePhotoItem>(item);
    return container ? container->selectionIdentifier() : QString();
}
} // namespace

FileBrowserOutlineView::FileBrowserOutlineView(const NSRect& frame) : NSOutlineView(frame) {}

QStringList FileBrowserOutlineView::expandList() const
{
    QStringList* list = m_owner ? m_owner->expandListForOutlineView(const_cast<FileBrowserOutlineView*>(this)) : nullptr;
    return list ? *list : QStringList();
}

// The returned reference is to a member that the next call may rebuild, so don't hold it across
// changes to the list.
const QSet<QString>& FileBrowserOutlineView::expandSet() const
{
    QStringList* list = m_owner ? m_owner->expandListForOutlineView(const_cast<FileBrowserOutlineView*>(this)) : nullptr;
    if (!list) {
        m_cachedList.clear();
        m_cachedSet.clear();
        m_cacheValid = false;
        return m_cachedSet;
    }
    // While the copy shares the live list's storage, nobody changed the live list.
    if (!m_cacheValid || !list->isSharedWith(m_cachedList) || list->isEmpty() != m_cachedList.isEmpty()) {
        // Copying shares storage again. With [a, b] cached, appending c detaches the live list, so
        // the next lookup lands here and builds {a, b, c}; further lookups reuse that set.
        m_cachedList = *list;
        m_cachedSet = QSet<QString>(list->cbegin(), list->cend());
        m_cacheValid = true;
    }
    return m_cachedSet;
}

bool FileBrowserOutlineView::expandListContainsItem(const NSOutlineItem& item) const
{
    const QString identifier = identifierOf(item);
    // The null test comes first because Qt treats null and empty strings as equal, so an empty
    // entry would otherwise match untracked items.
    return !identifier.isNull() && expandSet().contains(identifier);
}

void FileBrowserOutlineView::expandItem(const NSOutlineItem& item, bool expandChildren)
{
    // The membership test keeps a repeated expand from adding a second entry. Recording first
    // means isItemExpanded can already answer true while the base class expands.
    if (std::dynamic_pointer_cast<FilePhotoItem>(item) && !expandListContainsItem(item)) {
        if (QStringList* list = m_owner ? m_owner->expandListForOutlineView(this) : nullptr)
            list->append(identifierOf(item));
    }
    NSOutlineView::expandItem(item, expandChildren);
}

void FileBrowserOutlineView::collapseItem(const NSOutlineItem& item, bool collapseChildren)
{
    if (std::dynamic_pointer_cast<FilePhotoItem>(item)) {
        if (QStringList* list = m_owner ? m_owner->expandListForOutlineView(this) : nullptr)
            list->removeAll(identifierOf(item));
    }
    NSOutlineView::collapseItem(item, collapseChildren);
}

// Without an owner the set is empty, so containers report collapsed even if the base class has
// expanded them.
bool FileBrowserOutlineView::isItemExpanded(const NSOutlineItem& item) const
{
    if (std::dynamic_pointer_cast<FilePhotoItem>(item))
        return expandListContainsItem(item);
    return NSOutlineView::isItemExpanded(item);
}

void FileBrowserOutlineView::expandOnStartup(const NSOutlineItem& section)
{
    const auto node = std::dynamic_pointer_cast<GenericBrowserItem>(section);
    if (!node || !m_owner)
        return;
    // A copy: expanding appends nothing new, but the owner may prune meanwhile.
    const QStringList identifiers = expandList();
    for (const QString& identifier : identifiers)
        if (GenericBrowserItemPtr item = m_owner->matchChildItems(node, identifier))
            expandItem(item);
}

void FileBrowserOutlineView::keyDown(NSEvent* event)
{
    const QString characters = event ? event->charactersIgnoringModifiers() : QString();
    if (!m_owner || characters.isEmpty()) {
        NSOutlineView::keyDown(event);
        return;
    }
    // A null event gives an empty string and has already returned, so the event can be
    // dereferenced below.
    const char16_t key = characters.at(0).unicode();
    if (key == NSEnterCharacter || key == u'\r') {
        m_owner->switchToCollectionView();
    } else if (key == 127 || key == NSDeleteFunctionKey) {
        m_owner->deleteSelectedItem();
    } else if (key == NSDownArrowFunctionKey && (event->modifierFlags() & NSEventModifierFlagCommand)) {
        m_owner->goToFirstImage();
    } else {
        NSOutlineView::keyDown(event);
    }
}

std::shared_ptr<NSMenu> FileBrowserOutlineView::menuForEvent(NSEvent* event)
{
    if (!m_owner || !event)
        return NSOutlineView::menuForEvent(event);
    // A null source view means the point is in window coordinates.
    const long row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    return m_owner->adjustContextualMenu(this, menu(), row);
}

NSRect FileBrowserOutlineView::frameOfCellAtColumn(long column, long row) const
{
    NSRect frame = NSOutlineView::frameOfCellAtColumn(column, row);
    if (bigSurOrLater()) {
        // Moves the left edge only: x 40, width 100 becomes x 24, width 116, and the right edge
        // stays at 140.
        frame.origin.x -= kBigSurShift;
        frame.size.width += kBigSurShift;
    }
    if (column == 0 && m_leftAlignFirstColumn && std::dynamic_pointer_cast<SectionItem>(itemAtRow(row))) {
        // Replaces the shifted values outright: with bounds 200 wide, the section cell runs from 4
        // to 200.
        frame.origin.x = 4;
        frame.size.width = bounds().size.width - 4;
    }
    return frame;
}

NSRect FileBrowserOutlineView::frameOfOutlineCellAtRow(long row) const
{
    // The outline places the triangle just before the cell, so it already moved left with
    // the cell frame above; shifting it again would put it outside the row.
    return NSOutlineView::frameOfOutlineCellAtRow(row);
}

QString FileBrowserOutlineView::description() const
{
    return QStringLiteral("<%1: 0x%2> (%3)").arg(className()).arg(quintptr(this), 0, 16).arg(m_outlineViewName);
}

void FileBrowserOutlineView::awakeFromNib()
{
    NSOutlineView::awakeFromNib();
    // Requested before layer() is read below, since the background colour is set on the layer.
    setWantsLayer(true);
    if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("General Background Color")))
        if (layer())
            layer()->setBackgroundColor(color->qtColor());
}
