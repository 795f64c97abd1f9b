#pragma once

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

    /// nullptr while none is installed.
    static ShellServices* installed();
    static void install(ShellServices* services);
};
