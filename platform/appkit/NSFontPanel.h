#pragma once

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSPanel.h"

class QFontDialog;

/// The application's one font chooser, a floating panel around an embedded font dialog.
/// Each face the user picks sends "changeFont:" along the responder chain with the panel as
/// sender; the receiver reads panelFont(). Like the colour panel it never becomes key.
class NSFontPanel : public NSPanel {
    LM_RESPONDER_NO_ACTIONS(NSFontPanel, NSPanel)
public:
    static NSFontPanel* sharedFontPanel();
    /// Whether sharedFontPanel() was made, without making it.
    static bool sharedFontPanelExists();

    /// Shows `font` in the panel; nothing is sent.
    void setPanelFont(const NSFontPtr& font);
    /// The face and size chosen last; nullptr before any.
    NSFontPtr panelFont() const { return m_font; }
    bool canBecomeKeyWindow() const override { return false; }

    QFontDialog* fontDialog() const { return m_dialog; }

private:
    NSFontPanel();
    void userChoseFont(const QFont& font);

    QFontDialog* m_dialog = nullptr;
    NSFontPtr m_font;
    bool m_showing = false;
};
