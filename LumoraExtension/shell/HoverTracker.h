#pragma once

#include <QObject>

class NSView;

/// Sends a view mouseEntered: and mouseExited: as the pointer crosses its edges, from Qt's
/// enter and leave events. It stands where a tracking area over the bounds (entering and
/// leaving, active in the key window) would, and is owned by the view.
class HoverTracker : public QObject {
public:
    explicit HoverTracker(NSView* view);
    /// Whether the pointer is over the view now.
    bool isInside() const { return m_inside; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NSView* m_view;
    bool m_inside = false;
};
