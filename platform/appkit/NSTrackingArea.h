#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/foundation/NSGeometry.h"

#include <QVariantMap>
#include <memory>

/// The platform's tracking options, by value (callers pass sums such as 33, 545 or 0x221).
enum NSTrackingAreaOptions : unsigned {
    NSTrackingMouseEnteredAndExited = 0x01,
    NSTrackingMouseMoved = 0x02,
    NSTrackingCursorUpdate = 0x04,
    NSTrackingActiveWhenFirstResponder = 0x10,
    NSTrackingActiveInKeyWindow = 0x20,
    NSTrackingActiveInActiveApp = 0x40,
    NSTrackingActiveAlways = 0x80,
    NSTrackingAssumeInside = 0x100,
    NSTrackingInVisibleRect = 0x200,
    NSTrackingEnabledDuringMouseDrag = 0x400,
};

/// A rectangle of a view whose entries, exits and moves go to an owner as mouseEntered:,
/// mouseExited: and mouseMoved:, each event carrying the area (and so its userInfo). With
/// NSTrackingCursorUpdate an entry also sends cursorUpdate: and an exit restores the arrow.
/// While a button is held, or a drag and drop passes over the window, only areas with
/// NSTrackingEnabledDuringMouseDrag hear anything, whichever view the press began in.
class NSTrackingArea : public NSObject {
    LM_OBJECT(NSTrackingArea)
public:
    NSTrackingArea(const NSRect& rect, unsigned options, NSResponder* owner, QVariantMap userInfo = {})
        : m_rect(rect), m_options(options), m_owner(owner), m_userInfo(std::move(userInfo))
    {
    }
    static std::shared_ptr<NSTrackingArea> make(const NSRect& rect, unsigned options, NSResponder* owner,
                                                QVariantMap userInfo = {})
    {
        return std::make_shared<NSTrackingArea>(rect, options, owner, std::move(userInfo));
    }

    /// In the view's coordinates; ignored with NSTrackingInVisibleRect (the visible rect counts).
    NSRect rect() const { return m_rect; }
    unsigned options() const { return m_options; }
    /// Null once the owner is deleted: the area then stays silent.
    NSResponder* owner() const { return m_owner.get(); }
    const QVariantMap& userInfo() const { return m_userInfo; }

    // Kept by the view that holds the area.
    bool pointerInside() const { return m_inside; }
    void setPointerInside(bool inside) { m_inside = inside; }

private:
    NSRect m_rect;
    unsigned m_options;
    NSWeakResponder m_owner;
    QVariantMap m_userInfo;
    bool m_inside = false;
};
using NSTrackingAreaPtr = std::shared_ptr<NSTrackingArea>;
