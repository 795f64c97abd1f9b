#include "platform/appkit/NSCollectionView.h"

#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSViewFrameAnimation.h"
#include "platform/appkit/NSWindow.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

bool meets(const NSRect& a, const NSRect& b)
{
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// Where the visible span [origin, origin + extent) goes to show [lo, hi) as asked: its start,
// centre or end lined up, or the least move; unchanged when nothing is asked.
double placeOnAxis(double origin, double lo, double hi, double extent, bool start, bool centre, bool end, bool nearest)
{
    if (start)
        return lo;
    if (centre)
        return (lo + hi) / 2 - extent / 2;
    if (end)
        return hi - extent;
    if (nearest) {
        if (lo < origin)
            return lo;
        if (hi > origin + extent)
            return hi - extent;
    }
    return origin;
}

NSCollectionViewFlowLayout* flowOf(NSCollectionViewLayout* layout)
{
    return dynamic_cast<NSCollectionViewFlowLayout*>(layout);
}

} // namespace

// ---- delegate defaults ----------------------------------------------------------------------

NSSize NSCollectionViewDelegate::sizeForItemAtIndexPath(NSCollectionView*, NSCollectionViewLayout* layout, const NSIndexPath&)
{
    auto* flow = flowOf(layout);
    return flow ? flow->itemSize() : NSSize{};
}

NSEdgeInsets NSCollectionViewDelegate::insetForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long)
{
    auto* flow = flowOf(layout);
    return flow ? flow->sectionInset() : NSEdgeInsets{};
}

double NSCollectionViewDelegate::minimumLineSpacingForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long)
{
    auto* flow = flowOf(layout);
    return flow ? flow->minimumLineSpacing() : 0;
}

double NSCollectionViewDelegate::minimumInteritemSpacingForSectionAtIndex(NSCollectionView*, NSCollectionViewLayout* layout, long)
{
    auto* flow = flowOf(layout);
    return flow ? flow->minimumInteritemSpacing() : 0;
}

// ---- flow layout ----------------------------------------------------------------------------

NSRect NSCollectionViewFlowLayout::toView(double cross, double main, double crossSize, double mainSize) const
{
    if (m_direction == NSCollectionViewScrollDirectionVertical)
        return {{cross, main}, {crossSize, mainSize}};
    return {{main, cross}, {mainSize, crossSize}};
}

void NSCollectionViewFlowLayout::prepareLayout(NSCollectionView* view)
{
    const bool vertical = m_direction == NSCollectionViewScrollDirectionVertical;
    NSCollectionViewDelegate* delegate = view->delegate();
    const NSRect visible = view->visibleRect();
    const double crossExtent = vertical ? visible.size.width : visible.size.height;
    m_sections.assign(size_t(view->numberOfSections()), {});
    double main = 0;
    for (long s = 0; s < long(m_sections.size()); ++s) {
        Section& section = m_sections[size_t(s)];
        section.count = view->numberOfItemsInSection(s);
        section.inset = delegate ? delegate->insetForSectionAtIndex(view, this, s) : m_sectionInset;
        section.lineSpacing = delegate ? delegate->minimumLineSpacingForSectionAtIndex(view, this, s) : m_lineSpacing;
        section.interSpacing =
            delegate ? delegate->minimumInteritemSpacingForSectionAtIndex(view, this, s) : m_interitemSpacing;
        const double crossStart = vertical ? section.inset.left : section.inset.top;
        const double crossEnd = vertical ? section.inset.right : section.inset.bottom;
        const double mainStart = vertical ? section.inset.top : section.inset.left;
        const double mainEnd = vertical ? section.inset.bottom : section.inset.right;
        const double available = std::max(0.0, crossExtent - crossStart - crossEnd);
        section.start = main;
        // Sizes first: equal ones make the section arithmetic.
        std::vector<NSSize> sizes;
        section.uniform = true;
        section.size = m_itemSize;
        if (delegate && section.count > 0) {
            sizes.resize(size_t(section.count));
            for (long i = 0; i < section.count; ++i)
                sizes[size_t(i)] = delegate->sizeForItemAtIndexPath(view, this, {s, i});
            section.size = sizes.front();
            section.uniform = std::all_of(sizes.begin(), sizes.end(), [&](const NSSize& size) { return size == section.size; });
        }
        section.frames.clear();
        section.lines.clear();
        double extent = mainStart;
        if (section.uniform) {
            sizes.clear();
            const double itemCross = vertical ? section.size.width : section.size.height;
            const double itemMain = vertical ? section.size.height : section.size.width;
            section.perLine = std::max(1L, long(std::floor((available + section.interSpacing) / (itemCross + section.interSpacing))));
            const long lines = (section.count + section.perLine - 1) / section.perLine;
            if (lines > 0)
                extent += double(lines) * itemMain + double(lines - 1) * section.lineSpacing;
        } else {
            section.frames.resize(size_t(section.count));
            long i = 0;
            double lineMain = main + mainStart;
            while (i < section.count) {
                Line line{i, lineMain, 0};
                double cross = crossStart;
                long j = i;
                // At least one item per line, however wide.
                while (j < section.count) {
                    const NSSize& size = sizes[size_t(j)];
                    const double itemCross = vertical ? size.width : size.height;
                    if (j > i && cross + itemCross > crossStart + available + 1e-9)
                        break;
                    line.thickness = std::max(line.thickness, vertical ? size.height : size.width);
                    cross += itemCross + section.interSpacing;
                    ++j;
                }
                cross = crossStart;
                for (long k = i; k < j; ++k) {
                    const NSSize& size = sizes[size_t(k)];
                    const double itemCross = vertical ? size.width : size.height;
                    const double itemMain = vertical ? size.height : size.width;
                    // Items are centred across the line's thickness.
                    section.frames[size_t(k)] = toView(cross, lineMain + (line.thickness - itemMain) / 2, itemCross, itemMain);
                    cross += itemCross + section.interSpacing;
                }
                section.lines.push_back(line);
                lineMain += line.thickness + section.lineSpacing;
                i = j;
            }
            if (!section.lines.empty())
                extent = section.lines.back().main + section.lines.back().thickness - main;
        }
        extent += mainEnd;
        section.extent = extent;
        main += extent;
    }
    m_contentSize = vertical ? NSSize{crossExtent, main} : NSSize{main, crossExtent};
    m_valid = true;
}

bool NSCollectionViewFlowLayout::isSectionUniform(long section) const
{
    return section >= 0 && section < long(m_sections.size()) && m_sections[size_t(section)].uniform;
}

NSRect NSCollectionViewFlowLayout::frameForItemAtIndexPath(const NSIndexPath& path) const
{
    if (path.section < 0 || path.section >= long(m_sections.size()))
        return {};
    const Section& section = m_sections[size_t(path.section)];
    if (path.item < 0 || path.item >= section.count)
        return {};
    if (!section.uniform)
        return section.frames[size_t(path.item)];
    const bool vertical = m_direction == NSCollectionViewScrollDirectionVertical;
    const double itemCross = vertical ? section.size.width : section.size.height;
    const double itemMain = vertical ? section.size.height : section.size.width;
    const long line = path.item / section.perLine, column = path.item % section.perLine;
    const double crossStart = vertical ? section.inset.left : section.inset.top;
    const double mainStart = vertical ? section.inset.top : section.inset.left;
    return toView(crossStart + double(column) * (itemCross + section.interSpacing),
                  section.start + mainStart + double(line) * (itemMain + section.lineSpacing), itemCross, itemMain);
}

std::vector<NSIndexPath> NSCollectionViewFlowLayout::indexPathsForItemsInRect(const NSRect& rect) const
{
    std::vector<NSIndexPath> paths;
    const bool vertical = m_direction == NSCollectionViewScrollDirectionVertical;
    const double a = vertical ? rect.origin.y : rect.origin.x;
    const double b = a + (vertical ? rect.size.height : rect.size.width);
    for (long s = 0; s < long(m_sections.size()); ++s) {
        const Section& section = m_sections[size_t(s)];
        if (section.count == 0 || section.start >= b || section.start + section.extent <= a)
            continue;
        long first = 0, last = section.count - 1;
        if (section.uniform) {
            const double itemMain = vertical ? section.size.height : section.size.width;
            const double pitch = itemMain + section.lineSpacing;
            const double origin = section.start + (vertical ? section.inset.top : section.inset.left);
            const long lines = (section.count + section.perLine - 1) / section.perLine;
            const long firstLine = std::clamp(long(std::floor((a - origin) / pitch)), 0L, lines - 1);
            const long lastLine = std::clamp(long(std::floor((b - origin) / pitch)), 0L, lines - 1);
            first = firstLine * section.perLine;
            last = std::min(section.count - 1, (lastLine + 1) * section.perLine - 1);
        } else {
            const auto lineAfter = std::upper_bound(section.lines.begin(), section.lines.end(), a,
                                                    [](double value, const Line& line) { return value < line.main + line.thickness; });
            if (lineAfter == section.lines.end())
                continue;
            first = lineAfter->firstItem;
        }
        for (long i = first; i <= last; ++i) {
            const NSRect frame = frameForItemAtIndexPath({s, i});
            const double start = vertical ? frame.origin.y : frame.origin.x;
            if (!section.uniform && start >= b)
                break;
            if (meets(frame, rect))
                paths.push_back({s, i});
        }
    }
    return paths;
}

// ---- collection view ------------------------------------------------------------------------

NSCollectionView::NSCollectionView(const NSRect& frame)
    : NSView(frame), m_layout(std::make_unique<NSCollectionViewFlowLayout>())
{
}

NSCollectionView::~NSCollectionView()
{
    // Item views are our subviews; the items own them only while unparented.
    for (auto& item : m_owned)
        if (item->isViewLoaded())
            item->view()->removeFromSuperview();
}

void NSCollectionView::setCollectionViewLayout(std::unique_ptr<NSCollectionViewLayout> layout)
{
    if (!layout)
        return;
    m_layout = std::move(layout);
    prepare();
    tile();
}

void NSCollectionView::registerItemBuilder(const QString& identifier, ItemBuilder builder)
{
    m_builders.insert(identifier, std::move(builder));
}

NSCollectionViewItem* NSCollectionView::makeItemWithIdentifier(const QString& identifier, const NSIndexPath&)
{
    auto pool = m_pool.find(identifier);
    if (pool != m_pool.end() && !pool->empty()) {
        NSCollectionViewItem* item = pool->back();
        pool->pop_back();
        item->prepareForReuse();
        return item;
    }
    const auto builder = m_builders.constFind(identifier);
    if (builder == m_builders.constEnd() || !*builder)
        return nullptr;
    NSCollectionViewItem* item = (*builder)();
    if (!item)
        return nullptr;
    item->setReuseIdentifier(identifier);
    item->setCollectionView(this);
    m_owned.emplace_back(item);
    return item;
}

long NSCollectionView::numberOfItemsInSection(long section) const
{
    return section >= 0 && section < long(m_counts.size()) ? m_counts[size_t(section)] : 0;
}

void NSCollectionView::countItems()
{
    m_counts.clear();
    if (!m_dataSource)
        return;
    const long sections = std::max(0L, m_dataSource->numberOfSectionsInCollectionView(this));
    for (long s = 0; s < sections; ++s)
        m_counts.push_back(std::max(0L, m_dataSource->numberOfItemsInSection(this, s)));
}

NSRect NSCollectionView::visibleRect() const
{
    if (auto* clip = dynamic_cast<NSClipView*>(superview()))
        return clip->boundsRect();
    return bounds();
}

void NSCollectionView::prepare()
{
    m_layout->prepareLayout(this);
    const NSSize content = m_layout->collectionViewContentSize();
    auto* clip = dynamic_cast<NSClipView*>(superview());
    const NSSize target{std::max(content.width, clip ? clip->boundsSize().width : 0.0),
                        std::max(content.height, clip ? clip->boundsSize().height : 0.0)};
    if (!(frame().size == target)) {
        m_tiling = true;
        NSView::setFrameSize(target);
        m_tiling = false;
        if (clip)
            clip->reconstrain();
    }
}

void NSCollectionView::enqueue(NSCollectionViewItem* item, bool hide)
{
    item->setSelected(false);
    if (hide && item->isViewLoaded())
        item->view()->setHidden(true);
    m_pool[item->reuseIdentifier()].push_back(item);
}

void NSCollectionView::tile(bool animated)
{
    if (m_tiling || m_batchDepth > 0)
        return;
    m_tiling = true;
    if (!m_layout->isValid())
        prepare();
    const std::vector<NSIndexPath> wanted = m_layout->indexPathsForItemsInRect(visibleRect());
    const NSIndexPathSet wantedSet(wanted.begin(), wanted.end());
    // Items leaving are hidden only if no wanted path takes them again in this pass: a
    // scroll reuses most of them at once, and hiding and showing a view is costly.
    std::vector<NSCollectionViewItem*> leaving;
    for (auto it = m_visible.begin(); it != m_visible.end();) {
        if (!wantedSet.count(it->first)) {
            enqueue(it->second, false);
            leaving.push_back(it->second);
            it = m_visible.erase(it);
        } else {
            ++it;
        }
    }
    // The source told of the pass is the one told of its end.
    NSCollectionViewDataSource* const asking = m_dataSource;
    std::vector<NSIndexPath> asked;
    if (asking) {
        for (const NSIndexPath& path : wanted)
            if (!m_visible.count(path))
                asked.push_back(path);
        if (!asked.empty())
            asking->willMakeItemsAtIndexPaths(this, asked);
    }
    std::vector<NSCollectionViewItem*> appeared;
    for (const NSIndexPath& path : wanted) {
        NSCollectionViewItem* item = nullptr;
        bool isNew = false;
        if (auto found = m_visible.find(path); found != m_visible.end()) {
            item = found->second;
        } else if (m_dataSource) {
            item = m_dataSource->itemForRepresentedObjectAtIndexPath(this, path);
            if (!item)
                continue;
            m_visible[path] = item;
            isNew = true;
        }
        if (!item)
            continue;
        NSView* view = item->view();
        if (!view)
            continue;
        if (view->superview() != this)
            addSubview(view);
        view->setHidden(false);
        const NSRect target = m_layout->frameForItemAtIndexPath(path);
        const bool animating = animated && !isNew;
        moveViewFrame(view, target, animating);
        // An item placed at a new size is laid out at once: the layout pass would come after
        // the first paint, and a reused or spare item, or one on view when the layout changed,
        // would show its old arrangement until then.
        if (!animating && view->needsLayout())
            view->layoutSubtreeIfNeeded();
        item->setSelected(m_selection.count(path) > 0);
        if (isNew) {
            appeared.push_back(item);
            willDisplayItem(item);
        }
    }
    if (asking && !asked.empty())
        asking->didMakeItems(this);
    if (!leaving.empty()) {
        std::unordered_set<const NSCollectionViewItem*> shown;
        shown.reserve(m_visible.size());
        for (const auto& [path, item] : m_visible)
            shown.insert(item);
        for (NSCollectionViewItem* item : leaving)
            if (!shown.count(item) && item->isViewLoaded())
                item->view()->setHidden(true);
    }
    if (!appeared.empty())
        willDisplayItems(appeared);
    prefetchAhead();
    m_tiling = false;
    scheduleSpareItems();
}

void NSCollectionView::prefetchAhead()
{
    const NSRect visible = visibleRect();
    double dx = visible.origin.x - m_tiledRect.origin.x, dy = visible.origin.y - m_tiledRect.origin.y;
    const bool resized = !(visible.size == m_tiledRect.size);
    m_tiledRect = visible;
    if (!m_prefetchDataSource || visible.size.width <= 0 || visible.size.height <= 0) {
        m_prefetched.clear();
        m_aheadOffset = NSPoint();
        return;
    }
    if (resized) {
        // Another screen's worth: worked out afresh, as for new contents.
        m_prefetched.clear();
        m_aheadOffset = NSPoint();
        dx = dy = 0;
    }
    if (std::abs(dy) >= std::abs(dx) && dy != 0) {
        m_aheadOffset = NSPoint{0, dy > 0 ? visible.size.height : -visible.size.height};
    } else if (dx != 0) {
        m_aheadOffset = NSPoint{dx > 0 ? visible.size.width : -visible.size.width, 0};
    } else if (m_aheadOffset.x == 0 && m_aheadOffset.y == 0) {
        // Not scrolled yet: the screen after the first, where a scroll goes.
        const auto* flow = dynamic_cast<const NSCollectionViewFlowLayout*>(m_layout.get());
        m_aheadOffset = flow && flow->scrollDirection() == NSCollectionViewScrollDirectionHorizontal
                          ? NSPoint{visible.size.width, 0}
                          : NSPoint{0, visible.size.height};
    }
    // Two screens on: a scroll of a screen a frame gives the pictures of the next a frame's
    // time. Unmoved, they are checked again for paths reloaded or newly laid out there.
    constexpr double kScreensAhead = 2;
    const auto screensAhead = [&](NSPoint offset) {
        NSRect ahead = visible;
        if (offset.y != 0) {
            ahead.size.height *= kScreensAhead;
            ahead.origin.y += offset.y > 0 ? visible.size.height : -ahead.size.height;
        } else {
            ahead.size.width *= kScreensAhead;
            ahead.origin.x += offset.x > 0 ? visible.size.width : -ahead.size.width;
        }
        return m_layout->indexPathsForItemsInRect(ahead);
    };
    std::vector<NSIndexPath> paths = screensAhead(m_aheadOffset);
    // At an end, or jumped to one: the only way on is back. The direction stays, so that
    // items added beyond the end are asked for as they come.
    if (paths.empty())
        paths = screensAhead(NSPoint{-m_aheadOffset.x, -m_aheadOffset.y});
    std::vector<NSIndexPath> fresh;
    std::map<NSIndexPath, NSSize> now;
    for (const NSIndexPath& path : paths) {
        // Asked again at another size: what is made for an item depends on it.
        const NSSize size = m_layout->frameForItemAtIndexPath(path).size;
        now.emplace(path, size);
        const auto asked = m_prefetched.find(path);
        if (!m_visible.count(path) && (asked == m_prefetched.end() || !(asked->second == size)))
            fresh.push_back(path);
    }
    m_prefetched = std::move(now);
    if (!fresh.empty())
        m_prefetchDataSource->prefetchItemsAtIndexPaths(this, fresh);
}

void NSCollectionView::scheduleSpareItems()
{
    if (m_sparesScheduled || m_visible.empty())
        return;
    m_sparesScheduled = true;
    // Tied to the view: a view gone before the loop comes round makes nothing.
    QMetaObject::invokeMethod(this, [this] { makeSpareItems(); }, Qt::QueuedConnection);
}

void NSCollectionView::makeSpareItems()
{
    m_sparesScheduled = false;
    // A new item costs a dozen widgets and their layers; made in a scroll frame, one row of
    // them was most of that frame.
    QHash<QString, long> shown;
    for (const auto& [path, item] : m_visible)
        ++shown[item->reuseIdentifier()];
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        const auto builder = m_builders.constFind(it.key());
        if (builder == m_builders.constEnd() || !*builder)
            continue;
        std::vector<NSCollectionViewItem*>& pool = m_pool[it.key()];
        const size_t wanted = size_t((it.value() + 1) / 2);
        while (pool.size() < wanted) {
            NSCollectionViewItem* item = (*builder)();
            if (!item)
                break;
            item->setReuseIdentifier(it.key());
            item->setCollectionView(this);
            m_owned.emplace_back(item);
            if (NSView* view = item->view()) {
                view->setHidden(true);
                addSubview(view);
                view->ensurePolished();
            }
            pool.push_back(item);
        }
    }
}

void NSCollectionView::clipViewBoundsDidChange(NSClipView*) { tile(); }

void NSCollectionView::setFrame(const NSRect& frame)
{
    const bool resized = !(frame.size == this->frame().size);
    NSView::setFrame(frame);
    if (resized && !m_tiling) {
        m_layout->invalidateLayout();
        tile();
    }
}

void NSCollectionView::viewDidMoveToSuperview()
{
    NSView::viewDidMoveToSuperview();
    m_layout->invalidateLayout();
    tile();
}

void NSCollectionView::reloadData()
{
    m_prefetched.clear(); // the paths may stand for other items now
    m_aheadOffset = NSPoint(); // and new contents are read from their start
    for (auto& [path, item] : m_visible)
        enqueue(item);
    m_visible.clear();
    countItems();
    NSIndexPathSet kept;
    for (const NSIndexPath& path : m_selection)
        if (path.item < numberOfItemsInSection(path.section))
            kept.insert(path);
    m_selection = kept;
    m_layout->invalidateLayout();
    tile();
}

void NSCollectionView::reloadItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    for (const NSIndexPath& path : paths) {
        m_prefetched.erase(path); // what it shows changed
        if (auto it = m_visible.find(path); it != m_visible.end()) {
            enqueue(it->second);
            m_visible.erase(it);
        }
    }
    m_layout->invalidateLayout();
    tile();
}

void NSCollectionView::remapItems(const std::function<bool(const NSIndexPath&, NSIndexPath*)>& map)
{
    std::map<NSIndexPath, NSCollectionViewItem*> visible;
    for (auto& [path, item] : m_visible) {
        NSIndexPath to;
        if (map(path, &to))
            visible[to] = item;
        else
            enqueue(item);
    }
    m_visible.swap(visible);
    NSIndexPathSet selection;
    for (const NSIndexPath& path : m_selection) {
        NSIndexPath to;
        if (map(path, &to))
            selection.insert(to);
    }
    m_selection.swap(selection);
}

void NSCollectionView::insertItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    m_prefetched.clear(); // the paths may stand for other items now
    for (const NSIndexPath& inserted : paths) { // ascending: each index is in the new numbering
        if (inserted.section < 0 || inserted.section >= long(m_counts.size()))
            continue;
        remapItems([&](const NSIndexPath& path, NSIndexPath* to) {
            *to = path;
            if (path.section == inserted.section && path.item >= inserted.item)
                ++to->item;
            return true;
        });
        ++m_counts[size_t(inserted.section)];
    }
    m_layout->invalidateLayout();
    tile(NSAnimationContext::isInsideGroup());
}

void NSCollectionView::deleteItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    m_prefetched.clear(); // the paths may stand for other items now
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) { // descending: old numbering holds
        const NSIndexPath deleted = *it;
        if (deleted.item < 0 || deleted.item >= numberOfItemsInSection(deleted.section))
            continue;
        remapItems([&](const NSIndexPath& path, NSIndexPath* to) {
            *to = path;
            if (path.section != deleted.section || path.item < deleted.item)
                return true;
            if (path.item == deleted.item)
                return false;
            --to->item;
            return true;
        });
        --m_counts[size_t(deleted.section)];
    }
    m_layout->invalidateLayout();
    tile(NSAnimationContext::isInsideGroup());
}

void NSCollectionView::moveItemAtIndexPath(const NSIndexPath& from, const NSIndexPath& to)
{
    m_prefetched.clear(); // the paths may stand for other items now
    if (from.item < 0 || from.item >= numberOfItemsInSection(from.section) || to.section < 0 ||
        to.section >= long(m_counts.size()) || from == to)
        return;
    remapItems([&](const NSIndexPath& path, NSIndexPath* out) {
        *out = path;
        if (path == from) {
            *out = to;
            return true;
        }
        if (path.section == from.section && path.item > from.item)
            --out->item;
        if (out->section == to.section && out->item >= to.item)
            ++out->item;
        return true;
    });
    --m_counts[size_t(from.section)];
    ++m_counts[size_t(to.section)];
    m_layout->invalidateLayout();
    tile(NSAnimationContext::isInsideGroup());
}

void NSCollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion)
{
    const bool animated = NSAnimationContext::isInsideGroup();
    ++m_batchDepth;
    if (updates)
        updates();
    --m_batchDepth;
    if (m_batchDepth > 0)
        return;
    if (!animated || NSAnimationContext::currentContext().duration() <= 0) {
        tile(false);
        if (completion)
            completion(true);
        return;
    }
    // The moves share one group, whose end is the batch's end.
    NSAnimationContext::runAnimationGroup(
        [&](NSAnimationContext& context) {
            context.setDuration(NSAnimationContext::currentContext().duration());
            tile(true);
        },
        completion ? std::function<void()>([completion] { completion(true); }) : std::function<void()>());
}

NSRect NSCollectionView::frameForItemAtIndex(long index, long section) const
{
    return frameForItemAtIndexPath({section, index});
}

NSRect NSCollectionView::frameForItemAtIndexPath(const NSIndexPath& path) const
{
    if (!m_layout->isValid())
        const_cast<NSCollectionView*>(this)->prepare();
    return m_layout->frameForItemAtIndexPath(path);
}

bool NSCollectionView::indexPathForItemAtPoint(const NSPoint& point, NSIndexPath* path) const
{
    for (const NSIndexPath& candidate : m_layout->indexPathsForItemsInRect({point, {1, 1}})) {
        const NSRect frame = m_layout->frameForItemAtIndexPath(candidate);
        if (point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width && point.y >= frame.origin.y &&
            point.y < frame.origin.y + frame.size.height) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

std::vector<NSCollectionViewItem*> NSCollectionView::visibleItems() const
{
    std::vector<NSCollectionViewItem*> items;
    items.reserve(m_visible.size());
    for (const auto& [path, item] : m_visible)
        items.push_back(item);
    return items;
}

NSIndexPathSet NSCollectionView::indexPathsForVisibleItems() const
{
    NSIndexPathSet paths;
    for (const auto& [path, item] : m_visible)
        paths.insert(path);
    return paths;
}

NSCollectionViewItem* NSCollectionView::itemAtIndexPath(const NSIndexPath& path) const
{
    const auto it = m_visible.find(path);
    return it == m_visible.end() ? nullptr : it->second;
}

bool NSCollectionView::indexPathForItem(const NSCollectionViewItem* item, NSIndexPath* path) const
{
    for (const auto& [p, candidate] : m_visible)
        if (candidate == item) {
            *path = p;
            return true;
        }
    return false;
}

NSPoint NSCollectionView::scrollOriginForItems(const NSIndexPathSet& paths, unsigned position) const
{
    auto* clip = dynamic_cast<NSClipView*>(superview());
    if (!clip || paths.empty())
        return clip ? clip->boundsRect().origin : NSPoint{};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const NSIndexPath& path : paths) {
        const NSRect f = frameForItemAtIndexPath(path);
        if (f.size.width <= 0 && f.size.height <= 0)
            continue;
        x0 = std::min(x0, f.origin.x);
        y0 = std::min(y0, f.origin.y);
        x1 = std::max(x1, f.origin.x + f.size.width);
        y1 = std::max(y1, f.origin.y + f.size.height);
    }
    const NSRect bounds = clip->boundsRect();
    if (x1 < x0)
        return bounds.origin;
    NSPoint origin = bounds.origin;
    // The view is flipped: "top" is the smaller y.
    using P = NSCollectionViewScrollPosition;
    origin.y = placeOnAxis(origin.y, y0, y1, bounds.size.height, position & P::NSCollectionViewScrollPositionTop,
                           position & P::NSCollectionViewScrollPositionCenteredVertically,
                           position & P::NSCollectionViewScrollPositionBottom,
                           position & P::NSCollectionViewScrollPositionNearestHorizontalEdge);
    origin.x = placeOnAxis(origin.x, x0, x1, bounds.size.width,
                           position & (P::NSCollectionViewScrollPositionLeft | P::NSCollectionViewScrollPositionLeadingEdge),
                           position & P::NSCollectionViewScrollPositionCenteredHorizontally,
                           position & (P::NSCollectionViewScrollPositionRight | P::NSCollectionViewScrollPositionTrailingEdge),
                           position & P::NSCollectionViewScrollPositionNearestVerticalEdge);
    return clip->constrainBoundsRect({origin, bounds.size}).origin;
}

void NSCollectionView::scrollToItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned position)
{
    if (auto* clip = dynamic_cast<NSClipView*>(superview()))
        clip->scrollToPoint(scrollOriginForItems(paths, position));
}

void NSCollectionView::Animator::scrollToItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned position)
{
    auto* clip = dynamic_cast<NSClipView*>(m_view->superview());
    if (!clip)
        return;
    const NSPoint from = clip->boundsRect().origin;
    const NSPoint to = m_view->scrollOriginForItems(paths, position);
    QPointer<NSClipView> guard(clip); // the views may go before the scroll ends
    NSAnimationContext::animate(m_view, QStringLiteral("scrollPosition"), 0.0, 1.0, [guard, from, to](const QVariant& v) {
        const double t = v.toDouble();
        if (guard)
            guard->scrollToPoint({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    });
}

// ---- selection ------------------------------------------------------------------------------

void NSCollectionView::changeSelection(const NSIndexPathSet& next, bool tellDelegate)
{
    NSIndexPathSet removed, added;
    std::set_difference(m_selection.begin(), m_selection.end(), next.begin(), next.end(),
                        std::inserter(removed, removed.end()));
    std::set_difference(next.begin(), next.end(), m_selection.begin(), m_selection.end(),
                        std::inserter(added, added.end()));
    if (tellDelegate && m_delegate && !removed.empty())
        removed = m_delegate->shouldDeselectItemsAtIndexPaths(this, removed);
    NSIndexPathSet result = m_selection;
    for (const NSIndexPath& path : removed)
        result.erase(path);
    result.insert(added.begin(), added.end());
    m_selection = result;
    for (auto& [path, item] : m_visible)
        item->setSelected(m_selection.count(path) > 0);
    if (tellDelegate && m_delegate) {
        if (!removed.empty())
            m_delegate->didDeselectItemsAtIndexPaths(this, removed);
        if (!added.empty())
            m_delegate->didSelectItemsAtIndexPaths(this, added);
    }
}

void NSCollectionView::setSelectionIndexPaths(const NSIndexPathSet& paths) { changeSelection(paths, false); }

void NSCollectionView::selectItemsAtIndexPaths(const NSIndexPathSet& paths, unsigned scrollPosition)
{
    NSIndexPathSet next = m_allowsMultiple ? m_selection : NSIndexPathSet();
    next.insert(paths.begin(), paths.end());
    changeSelection(next, false);
    if (scrollPosition != NSCollectionViewScrollPositionNone)
        scrollToItemsAtIndexPaths(paths, scrollPosition);
}

void NSCollectionView::deselectItemsAtIndexPaths(const NSIndexPathSet& paths)
{
    NSIndexPathSet next = m_selection;
    for (const NSIndexPath& path : paths)
        next.erase(path);
    changeSelection(next, false);
}

void NSCollectionView::deselectAll(NSObject*) { changeSelection({}, false); }

void NSCollectionView::mouseDown(NSEvent* event)
{
    if (NSWindow* win = window())
        win->makeFirstResponder(this);
    const NSPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    NSIndexPath path;
    const bool hit = indexPathForItemAtPoint(point, &path);
    const NSEventModifierFlags flags = event->modifierFlags();
    m_pressPoint = point;
    m_pressPath = hit ? path : NSIndexPath{-1, -1};
    m_dragStarted = false;
    m_collapseTo = {-1, -1};
    if (!m_selectable)
        return;
    if (hit && m_selection.size() > 1 && m_selection.count(path)
        && !(flags & (NSEventModifierFlagCommand | NSEventModifierFlagShift))) {
        // The press may drag the whole selection: it narrows only when no drag follows.
        m_collapseTo = path;
        return;
    }
    if (!hit) {
        if (m_allowsEmpty)
            changeSelection({}, true);
        return;
    }
    NSIndexPathSet next;
    if (m_allowsMultiple && (flags & NSEventModifierFlagCommand)) {
        next = m_selection;
        if (next.count(path))
            next.erase(path);
        else
            next.insert(path);
    } else if (m_allowsMultiple && (flags & NSEventModifierFlagShift) && m_anchor.item >= 0 &&
               m_anchor.section == path.section) {
        next = m_selection;
        for (long i = std::min(m_anchor.item, path.item); i <= std::max(m_anchor.item, path.item); ++i)
            next.insert({path.section, i});
    } else {
        next.insert(path);
    }
    m_anchor = path;
    NSIndexPathSet added;
    std::set_difference(next.begin(), next.end(), m_selection.begin(), m_selection.end(),
                        std::inserter(added, added.end()));
    if (m_delegate && !added.empty()) {
        // The answer filters what was proposed; paths it names beyond that play no part.
        const NSIndexPathSet allowed = m_delegate->shouldSelectItemsAtIndexPaths(this, added);
        bool anyAllowed = false;
        for (const NSIndexPath& p : added) {
            if (allowed.count(p))
                anyAllowed = true;
            else
                next.erase(p);
        }
        // Nothing allowed from a plain click leaves the selection alone.
        if (!anyAllowed && !(flags & (NSEventModifierFlagCommand | NSEventModifierFlagShift)))
            return;
    }
    if (next.empty() && !m_allowsEmpty)
        return;
    changeSelection(next, true);
}

void NSCollectionView::proposedDropAtPoint(const NSPoint& point, NSIndexPath* path, NSCollectionViewDropOperation* operation) const
{
    NSIndexPath hit;
    if (indexPathForItemAtPoint(point, &hit)) {
        const NSRect f = m_layout->frameForItemAtIndexPath(hit);
        const double quarter = f.size.width / 4;
        if (point.x < f.origin.x + quarter) {
            *path = hit;
            *operation = NSCollectionViewDropBefore;
        } else if (point.x >= f.origin.x + f.size.width - quarter) {
            *path = {hit.section, hit.item + 1};
            *operation = NSCollectionViewDropBefore;
        } else {
            *path = hit;
            *operation = NSCollectionViewDropOn;
        }
        return;
    }
    const long last = long(m_counts.size()) - 1;
    *path = {std::max(0L, last), numberOfItemsInSection(last)};
    *operation = NSCollectionViewDropBefore;
}
