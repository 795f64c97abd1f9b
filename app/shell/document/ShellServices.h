#pragma once

#include <QString>

class NSObject;
class NSWindow;

/// What window controllers and windows ask of the application delegate. The delegate installs
/// itself; tests install doubles. Main thread.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    virtual bool inPluginMode() const = 0;
    virtual void terminate(NSObject* sender) = 0;
    virtual void showImportantUpdateInfoInWindow(NSWindow* window) = 0;
    /// Opens a window tab showing the sidebar node of that partial path under the root of
    /// that class; YES when a tab opened. Nothing by default.
    virtual bool newTabForPartialPath(const QString& /*partialPath*/, const QString& /*nodeClass*/, bool /*activateTab*/)
    {
        return false;
    }

    /// nullptr while none is installed.
    static ShellServices* installed();
    static void install(ShellServices* services);
};
