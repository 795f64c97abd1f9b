/*
 * Keeps a row of segments, lays them out across the control's bounds, paints each as a push button
 * and turns clicks into selection changes. Drawing and hit testing both take their geometry from
 * rectForSegment, so a change there moves the two together. While the mouse is tracked, trackEvent
 * notes the segment under the pointer in m_pressed; clickFinished consumes it, updates the
 * selected flags as the tracking mode says, then lets NSControl finish the click. Getters answer
 * an out-of-range index with a default, and the setters for one segment's properties ignore it.
 */
#include "platform/appkit/NSSegmentedControl.h"

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

NSSegmentedControl::NSSegmentedControl(const NSRect& frame)
    : NSControl(frame)
{
}

// New segments start enabled, unselected and without a fixed width; shrinking drops segments from
// the end. A negative count empties the control.
void NSSegmentedControl::setSegmentCount(long count)
{
    m_segments.resize(std::max(0L, count));
    // The remembered index must stay inside the list: going from 4 segments to 2 forgets a
    // remembered 3 but keeps a 1.
    if (m_lastSelected >= count)
        m_lastSelected = -1;
    setNeedsDisplay(true);
}

QString NSSegmentedControl::labelForSegment(long segment) const
{
    return valid(segment) ? m_segments[segment].label : QString();
}

void NSSegmentedControl::setLabel(const QString& label, long segment)
{
    // The comma makes one statement of the assignment and the repaint, so both depend on the
    // check.
    if (valid(segment))
        m_segments[segment].label = label, setNeedsDisplay(true);
}

NSImagePtr NSSegmentedControl::imageForSegment(long segment) const
{
    return valid(segment) ? m_segments[segment].image : nullptr;
}

void NSSegmentedControl::setImage(NSImagePtr image, long segment)
{
    if (valid(segment))
        m_segments[segment].image = std::move(image), setNeedsDisplay(true);
}

long NSSegmentedControl::tagForSegment(long segment) const
{
    return valid(segment) ? m_segments[segment].tag : 0;
}

void NSSegmentedControl::setTag(long tag, long segment)
{
    // No repaint is needed, because drawRect doesn't read the tag.
    if (valid(segment))
        m_segments[segment].tag = tag;
}

bool NSSegmentedControl::isEnabledForSegment(long segment) const
{
    return valid(segment) && m_segments[segment].enabled;
}

void NSSegmentedControl::setEnabled(bool enabled, long segment)
{
    if (valid(segment))
        m_segments[segment].enabled = enabled, setNeedsDisplay(true);
}

double NSSegmentedControl::widthForSegment(long segment) const
{
    return valid(segment) ? m_segments[segment].width : 0;
}

void NSSegmentedControl::setWidth(double width, long segment)
{
    // A negative width becomes 0, which rectForSegment takes as "share the free space".
    if (valid(segment))
        m_segments[segment].width = std::max(0.0, width), setNeedsDisplay(true);
}

QString NSSegmentedControl::toolTipForSegment(long segment) const
{
    return valid(segment) ? m_segments[segment].toolTip : QString();
}

void NSSegmentedControl::setToolTip(const QString& toolTip, long segment)
{
    if (valid(segment))
        m_segments[segment].toolTip = toolTip;
}

long NSSegmentedControl::selectedSegment() const
{
    // Several flags may be on in this mode, so the remembered segment decides. Once that one is
    // switched off the answer is -1, even while others are still on.
    if (m_tracking == NSSegmentSwitchTrackingSelectAny)
        return valid(m_lastSelected) && m_segments[m_lastSelected].selected ? m_lastSelected : -1;
    for (long i = 0; i < segmentCount(); ++i)
        if (m_segments[i].selected)
            return i;
    return -1;
}

void NSSegmentedControl::setSelectedSegment(long segment)
{
    // Outside select-any mode the flags are cleared before the index is checked, so passing -1
    // clears the selection. In select-any mode an out-of-range index changes no flag.
    if (m_tracking != NSSegmentSwitchTrackingSelectAny)
        for (Segment& each : m_segments)
            each.selected = false;
    if (valid(segment)) {
        m_segments[segment].selected = true;
        m_lastSelected = segment;
    }
    setNeedsDisplay(true);
}

bool NSSegmentedControl::isSelectedForSegment(long segment) const
{
    return valid(segment) && m_segments[segment].selected;
}

void NSSegmentedControl::setSelected(bool selected, long segment)
{
    if (!valid(segment))
        return;
    // Selecting goes through setSelectedSegment so that the other flags drop where the mode allows
    // one, and m_lastSelected follows.
    if (selected) {
        setSelectedSegment(segment);
        return;
    }
    m_segments[segment].selected = false;
    setNeedsDisplay(true);
}

NSRect NSSegmentedControl::rectForSegment(long segment) const
{
    if (!valid(segment))
        return {};
    // Segments without a width share what the fixed ones leave.
    double fixed = 0;
    int flexible = 0;
    for (const Segment& each : m_segments)
        each.width > 0 ? void(fixed += each.width) : void(++flexible);
    // In a control 300 wide with segment widths 60, 0 and 0, the share is (300 - 60) / 2 = 120,
    // and segment 2 starts at 60 + 120 = 180. When the fixed widths use up all the room, the share
    // is 0 rather than negative.
    const double share = flexible ? std::max(0.0, (bounds().size.width - fixed) / flexible) : 0;
    double x = 0;
    for (long i = 0; i < segment; ++i)
        x += m_segments[i].width > 0 ? m_segments[i].width : share;
    const double width = m_segments[segment].width > 0 ? m_segments[segment].width : share;
    return NSMakeRect(x, 0, width, bounds().size.height);
}

long NSSegmentedControl::segmentAtPoint(const NSPoint& point) const
{
    // The first hit wins, so a point that counts as inside two neighbours goes to the left one.
    for (long i = 0; i < segmentCount(); ++i)
        if (mouseInRect(point, rectForSegment(i)))
            return i;
    return -1;
}

void NSSegmentedControl::trackEvent(const NSEvent& event, bool inside, bool released)
{
    NSControl::trackEvent(event, inside, released);
    const long segment = segmentAtPoint(convertPointFromView(event.locationInWindow(), nullptr));
    // The release leaves m_pressed alone, so clickFinished still finds the segment of the last
    // event before it.
    if (event.type() != NSEventTypeLeftMouseUp)
        m_pressed = segment;
    setNeedsDisplay(true);
}

void NSSegmentedControl::clickFinished()
{
    // The segment of the press (the tracking loop only reports drags and the release).
    long segment = m_pressed;
    m_pressed = -1;
    // With no segment noted, as when the button goes down and up without a drag, the position of
    // the window's current event decides.
    if (NSEvent* current = window() ? window()->currentEvent() : nullptr)
        if (segment < 0)
            segment = segmentAtPoint(convertPointFromView(current->locationInWindow(), nullptr));
    // This also turns away -1, so the indexing below is in range.
    if (!isEnabledForSegment(segment))
        return;
    switch (m_tracking) {
    case NSSegmentSwitchTrackingSelectOne:
        setSelectedSegment(segment);
        break;
    case NSSegmentSwitchTrackingSelectAny:
        m_segments[segment].selected = !m_segments[segment].selected;
        // Remembered when the click turns the segment off too; selectedSegment checks the flag
        // before it answers with this index.
        m_lastSelected = segment;
        break;
    case NSSegmentSwitchTrackingMomentary:
        m_lastSelected = segment;
        // The clicked segment is the one flag left on while the base class finishes the click; it
        // goes off again afterwards.
        for (Segment& each : m_segments)
            each.selected = false;
        m_segments[segment].selected = true;
        break;
    }
    setNeedsDisplay(true);
    // Comes after the flags are updated, so code that runs from here already reads the new
    // selection.
    NSControl::clickFinished();
    if (m_tracking == NSSegmentSwitchTrackingMomentary) {
        m_segments[segment].selected = false;
        setNeedsDisplay(true);
    }
}

void NSSegmentedControl::drawRect(const NSRect&)
{
    QPainter* painter = NSCell::currentPainter();
    if (!painter)
        return;
    for (long i = 0; i < segmentCount(); ++i) {
        const Segment& segment = m_segments[i];
        QStyleOptionButton option;
        option.initFrom(this);
        // Rounds outwards to whole pixels: a segment from 33.3 to 66.7 is drawn from 33 to 67.
        option.rect = cell()->qtRect(rectForSegment(i)).toAlignedRect();
        option.text = segment.label;
        if (segment.image && segment.image->isValid()) {
            option.icon = segment.image->qtIcon();
            option.iconSize = QSize(int(segment.image->size().width), int(segment.image->size().height));
        }
        // initFrom copies the widget's enabled state, which knows nothing of a single segment, so
        // the disabled look is set by hand.
        if (!isEnabled() || !segment.enabled) {
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled); // the control's state, not the widget's
        }
        // The segment under the pointer looks pressed while the mouse is down, before any selected
        // flag changes.
        if (segment.selected || (isHighlighted() && m_pressed == i))
            option.state |= QStyle::State_Sunken | QStyle::State_On;
        style()->drawControl(QStyle::CE_PushButton, &option, painter, this);
    }
}
