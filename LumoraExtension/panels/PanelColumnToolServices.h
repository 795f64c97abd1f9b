#pragma once

class NSButton;

/// What the editor's on-image tools and its histogram panel ask of the adjustment panel
/// column. The column implements it; the views hold it weakly (the column outlives them).
class PanelColumnToolServices {
public:
    virtual ~PanelColumnToolServices() = default;

    /// Closes the column's overlay strip (the non-RAW popover) when it shows.
    virtual void removeOverlay() = 0;
    /// Shows `button` as an open or closed disclosure triangle.
    virtual void _setupDisclosureTriangle(NSButton* button, bool open, bool animate) = 0;
    /// The object the column's notifications carry: the column itself.
    virtual const void* columnNotificationObject() const = 0;
};
