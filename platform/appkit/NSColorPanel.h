#pragma once

#include "platform/appkit/NSPanel.h"
#include "platform/graphics/NSColor.h"

class QColorDialog;

/// The application's one colour chooser, a floating panel around an embedded colour dialog.
/// Each colour the user picks is set and the action sent to the target with the panel as
/// sender; without an action, "changeColor:" goes along the responder chain. The panel never
/// becomes key, so the window whose colour it edits stays key and main while it is used.
class NSColorPanel : public NSPanel {
    LM_RESPONDER_NO_ACTIONS(NSColorPanel, NSPanel)
public:
    static NSColorPanel* sharedColorPanel();
    /// Whether sharedColorPanel() was made, without making it.
    static bool sharedColorPanelExists();

    NSColorPtr color() const { return m_color; }
    /// Shows `color` in the panel; nothing is sent.
    void setColor(NSColorPtr color);
    NSResponder* target() const { return m_target.get(); }
    void setTarget(NSResponder* target) { m_target = target; }
    SEL action() const { return m_action; }
    void setAction(SEL action) { m_action = action; }
    bool canBecomeKeyWindow() const override { return false; }

    QColorDialog* colorDialog() const { return m_dialog; }

private:
    NSColorPanel();
    void userChoseColor(const QColor& color);

    QColorDialog* m_dialog = nullptr;
    NSColorPtr m_color = NSColor::whiteColor();
    NSWeakResponder m_target;
    SEL m_action;
    bool m_showing = false;
};
