/*
 * Declares a control that holds its segments by value and addresses them by index from 0. The
 * selection lives in a flag on each segment, and m_lastSelected adds the order that the flags
 * can't show. The tracking mode decides how clicks and setSelectedSegment change those flags.
 */
#pragma once

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSImage.h"

enum NSSegmentSwitchTracking : int {
    // A click selects its segment and clears the others.
    NSSegmentSwitchTrackingSelectOne = 0,
    // A click toggles its segment and leaves the others alone.
    NSSegmentSwitchTrackingSelectAny = 1,
    // A click selects its segment only until the click has been handled.
    NSSegmentSwitchTrackingMomentary = 2,
};

/// Side-by-side segments with labels or images. A click selects the segment under the
/// pointer as the tracking mode says and sends the action.
class NSSegmentedControl : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSSegmentedControl, NSControl)
public:
    explicit NSSegmentedControl(const NSRect& frame = {});

    long segmentCount() const { return long(m_segments.size()); }
    void setSegmentCount(long count);
    QString labelForSegment(long segment) const;
    void setLabel(const QString& label, long segment);
    NSImagePtr imageForSegment(long segment) const;
    void setImage(NSImagePtr image, long segment);
    long tagForSegment(long segment) const;
    void setTag(long tag, long segment);
    bool isEnabledForSegment(long segment) const;
    void setEnabled(bool enabled, long segment);
    double widthForSegment(long segment) const;
    void setWidth(double width, long segment);
    QString toolTipForSegment(long segment) const;
    void setToolTip(const QString& toolTip, long segment);

    NSSegmentSwitchTracking trackingMode() const { return m_tracking; }
    // Leaves the present selection flags as they are; the new mode counts from the next change or
    // query.
    void setTrackingMode(NSSegmentSwitchTracking mode) { m_tracking = mode; }
    /// The selected segment (the last one selected in select-any mode); -1 for none.
    long selectedSegment() const;
    void setSelectedSegment(long segment);
    bool isSelectedForSegment(long segment) const;
    void setSelected(bool selected, long segment);
    /// The segment under a point of the control; -1 outside.
    long segmentAtPoint(const NSPoint& point) const;
    NSRect rectForSegment(long segment) const;

    void drawRect(const NSRect& dirtyRect) override;

protected:
    void clickFinished() override;
    void trackEvent(const NSEvent& event, bool inside, bool released) override;

private:
    struct Segment {
        QString label;
        NSImagePtr image;
        QString toolTip;
        long tag = 0;
        // 0 means flexible: the segment takes an equal share of the width the fixed ones leave.
        double width = 0;
        bool enabled = true;
        bool selected = false;
    };
    // Guards the indexing of m_segments by a caller's index, which may be -1 for "none".
    bool valid(long segment) const { return segment >= 0 && segment < long(m_segments.size()); }
    QList<Segment> m_segments;
    NSSegmentSwitchTracking m_tracking = NSSegmentSwitchTrackingSelectOne;
    // Last segment selected or clicked, -1 for none; its flag may be off by now.
    long m_lastSelected = -1;
    // Segment under the pointer during tracking; clickFinished resets it to -1.
    long m_pressed = -1;
};
