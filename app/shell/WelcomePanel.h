#pragma once

#include "platform/appkit/NSResponder.h"

#include <memory>

class AppDelegate;
class NSButton;
class NSPanel;
class NSPopUpButton;

/// The first-run panel that asks which kind of window a new window should be: its popup
/// preselects the kind (tags follow "defaultNewWindow": 0 folders, 1 Photos library) and its
/// two buttons are the delegate's two choices. Main thread.
class WelcomePanel : public NSResponder {
    LM_RESPONDER(WelcomePanel, NSResponder)
public:
    explicit WelcomePanel(AppDelegate& delegate);
    ~WelcomePanel() override;

    NSPanel* panel() const { return m_panel.get(); }
    NSPopUpButton* popup() const { return m_popup; }
    NSButton* folderButton() const { return m_folderButton; }
    NSButton* photosButton() const { return m_photosButton; }

    void startWithPhotosLibrary(NSObject* sender);
    void startWithFinderFolder(NSObject* sender);
    /// The popup's kind becomes the button that Return presses.
    void kindChosen(NSObject* sender);

private:
    AppDelegate& m_delegate;
    std::unique_ptr<NSPanel> m_panel;
    NSPopUpButton* m_popup = nullptr;
    NSButton* m_folderButton = nullptr;
    NSButton* m_photosButton = nullptr;
};
