#pragma once

#include <QString>

/// What a window asks of its sidebar controller (the folder or the Photos one).
class SidebarServices {
public:
    virtual ~SidebarServices() = default;
    virtual void setupAndRestoreSelection(bool restoreSelection) = 0;
    /// The toolbar image of that name, in its selected form when asked; empty without one.
    virtual QString toolbarImageNamed(const QString& name, bool selected) = 0;
    /// Absolute time in seconds of the last selection change or finished container load.
    virtual double lastChangeTime() const { return 0; }
    /// Moves the sidebar's selection one item up (the grid's Command-Up).
    virtual void selectPreviousItem() {}
};
