#pragma once

#include "LumoraExtension/panels/CustomSlider.h"

#include <functional>
#include <memory>

inline const QString kEnteringInteractiveModeNotification = QStringLiteral("Entering Interactive Mode Notification");
inline const QString kExitingInteractiveModeNotification = QStringLiteral("Exiting Interactive Mode Notification");

/// A panel slider that brackets every gesture for its panel's undo: the action comes once with
/// sliderState 0 when a gesture begins, with 1 for each tracked value and once with 2 when it
/// ends. Press, drag and release are separate events here (no tracking loop): the press posts
/// "Entering Interactive Mode Notification" and sends 0, each move 1, the release posts
/// "Exiting Interactive Mode Notification" and sends 2. Option (Alt) held at the press ends the
/// gesture at the default; a double-click resets.
///
/// Keys: arrows step by the numeric field's step table, Page Up/Down by the large step,
/// Home/End go to the ends. A press is one change (0, then 2 at the release); a held key is
/// one gesture whose repeats send 1.
class AdjustmentSlider : public CustomSlider {
    LM_RESPONDER_NO_ACTIONS(AdjustmentSlider, CustomSlider)
public:
    explicit AdjustmentSlider(const NSRect& frame = {});
    ~AdjustmentSlider() override;

    int sliderState() const { return m_sliderState; }
    void setSliderState(int state) { m_sliderState = state; }

    /// The action: `handler` runs while `owner` lives (the slider never keeps its panel alive).
    /// Panels read the value from their own slider, never from an argument.
    void setActionHandler(std::weak_ptr<void> owner, std::function<void()> handler);
    bool hasActionHandler() const { return static_cast<bool>(m_handler); }
    /// Runs the action now; nothing once the owner is gone.
    void invokeAction();

    /// Back to the default as one change (0 then 2), without notifications.
    void reset();
    /// A value from outside (the numeric field) as one change; nothing when the slider already
    /// shows it (compared in single precision).
    void forceValue(double value);
    void takeFloatValueFrom(const NSControl* sender);

    /// "reset" (sent by the row's title on a double-click) and "takeFloatValueFrom:".
    bool performAction(SEL action, NSObject* sender) override;
    bool respondsToSelector(SEL selector) const override;
    bool acceptsFirstResponder() const override { return isEnabled(); }
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void keyDown(NSEvent* event) override;
    void keyUp(NSEvent* event) override;

protected:
    /// Posts with the window as object; the interactive subclass adds its own.
    void postInteractive(const QString& name);
    /// Whether a press was taken as the start of a tracked gesture.
    bool isTrackingGesture() const { return m_tracking; }

private:
    double valueAtEvent(const NSEvent& event) const;
    void trackTo(const NSEvent& event);

    int m_sliderState = 0;
    std::weak_ptr<void> m_owner;
    std::function<void()> m_handler;
    bool m_tracking = false;
    bool m_optionAtPress = false;
    bool m_keyGesture = false;
};
