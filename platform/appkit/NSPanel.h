#pragma once

#include "platform/appkit/NSWindow.h"

/// A tool window: it floats over its parent window, and it becomes key only when asked
/// (a panel that needs no keyboard leaves the document window key).
class NSPanel : public NSWindow {
    LM_RESPONDER_NO_ACTIONS(NSPanel, NSWindow)
public:
    explicit NSPanel(const NSRect& contentRect = NSMakeRect(0, 0, 320, 240),
                     unsigned styleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable
                         | NSWindowStyleMaskUtilityWindow);
    ~NSPanel() override;

    bool isFloatingPanel() const { return m_floating; }
    void setFloatingPanel(bool floating);
    bool becomesKeyOnlyIfNeeded() const { return m_keyOnlyIfNeeded; }
    void setBecomesKeyOnlyIfNeeded(bool value) { m_keyOnlyIfNeeded = value; }
    bool hidesOnDeactivate() const { return m_hidesOnDeactivate; }
    void setHidesOnDeactivate(bool value) { m_hidesOnDeactivate = value; }
    bool canBecomeMainWindow() const override { return false; }
    bool showsMenuBar() const override { return false; }

protected:
    /// Puts a Qt chooser (a dialog made a plain widget) into the content view, filling it,
    /// and sizes the panel to it: the shared colour and font panels are built this way.
    void embedChooser(QWidget* chooser);

private:
    class StayAbove;
    StayAbove* m_stayAbove = nullptr; // a child object: goes with the panel
    bool m_floating = false;
    bool m_keyOnlyIfNeeded = false;
    bool m_hidesOnDeactivate = true;
};
