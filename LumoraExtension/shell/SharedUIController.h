#pragma once

#include "platform/appkit/NSResponder.h"

#include <QPointer>

class NSWindow;

/// About, preferences, the guided tour and help of one editor; the owner of the interface file
/// "SharedUI". Main thread.
class SharedUIController : public NSResponder {
    LM_RESPONDER(SharedUIController, NSResponder)
public:
    SharedUIController();
    ~SharedUIController() override;

    /// The interface file's builder, registered once under the main bundle.
    static void registerInterface();

    NSWindow* window() const { return m_window; }
    /// The window the panels attach to.
    void setWindow(NSWindow* window);
    virtual void showPreferencesModal() {}
    virtual void aboutClicked() {}
    /// Whether the tour was shown.
    virtual bool doGuidedTour(bool /*force*/, bool /*openFileAfter*/) { return false; }
    /// The What's New panel, once per new version.
    virtual void alertForAnythingImportantInWindow(NSWindow* /*window*/) {}

private:
    QPointer<NSWindow> m_window;
};
