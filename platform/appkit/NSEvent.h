#pragma once

#include "platform/foundation/NSGeometry.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

class NSTrackingArea;
class NSWindow;
class QEvent;
class QWidget;

enum NSEventType : int {
    NSEventTypeLeftMouseDown = 1,
    NSEventTypeLeftMouseUp = 2,
    NSEventTypeRightMouseDown = 3,
    NSEventTypeRightMouseUp = 4,
    NSEventTypeMouseMoved = 5,
    NSEventTypeLeftMouseDragged = 6,
    NSEventTypeRightMouseDragged = 7,
    NSEventTypeMouseEntered = 8,
    NSEventTypeMouseExited = 9,
    NSEventTypeKeyDown = 10,
    NSEventTypeKeyUp = 11,
    NSEventTypeFlagsChanged = 12,
    NSEventTypeAppKitDefined = 13,
    NSEventTypeCursorUpdate = 17,
    NSEventTypeRotate = 18,
    NSEventTypeScrollWheel = 22,
    NSEventTypeOtherMouseDown = 25,
    NSEventTypeOtherMouseUp = 26,
    NSEventTypeOtherMouseDragged = 27,
    NSEventTypeMagnify = 30,
    NSEventTypeSwipe = 31,
};

/// Where a touchpad gesture is in its sequence.
enum NSEventPhase : unsigned {
    NSEventPhaseNone = 0,
    NSEventPhaseBegan = 1,
    NSEventPhaseChanged = 4,
    NSEventPhaseEnded = 8,
    NSEventPhaseCancelled = 16,
};

/// One bit per event type, for tracking loops (nextEventMatchingMask:).
using NSEventMask = quint64;
constexpr NSEventMask NSEventMaskFromType(NSEventType type) { return NSEventMask(1) << type; }
enum : NSEventMask {
    NSEventMaskLeftMouseDown = NSEventMask(1) << NSEventTypeLeftMouseDown,
    NSEventMaskLeftMouseUp = NSEventMask(1) << NSEventTypeLeftMouseUp,
    NSEventMaskRightMouseDown = NSEventMask(1) << NSEventTypeRightMouseDown,
    NSEventMaskRightMouseUp = NSEventMask(1) << NSEventTypeRightMouseUp,
    NSEventMaskMouseMoved = NSEventMask(1) << NSEventTypeMouseMoved,
    NSEventMaskLeftMouseDragged = NSEventMask(1) << NSEventTypeLeftMouseDragged,
    NSEventMaskRightMouseDragged = NSEventMask(1) << NSEventTypeRightMouseDragged,
    NSEventMaskKeyDown = NSEventMask(1) << NSEventTypeKeyDown,
    NSEventMaskKeyUp = NSEventMask(1) << NSEventTypeKeyUp,
    NSEventMaskFlagsChanged = NSEventMask(1) << NSEventTypeFlagsChanged,
    NSEventMaskScrollWheel = NSEventMask(1) << NSEventTypeScrollWheel,
};

using NSEventModifierFlags = quint64;
enum : NSEventModifierFlags {
    NSEventModifierFlagCapsLock = 1u << 16,
    NSEventModifierFlagShift = 1u << 17,
    NSEventModifierFlagControl = 1u << 18,
    NSEventModifierFlagOption = 1u << 19,
    NSEventModifierFlagCommand = 1u << 20,
    NSEventModifierFlagNumericPad = 1u << 21,
    NSEventModifierFlagHelp = 1u << 22,
    NSEventModifierFlagFunction = 1u << 23,
    NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000u,
};

/// Characters of special keys, as characters and charactersIgnoringModifiers report them.
enum : char16_t {
    NSEnterCharacter = 0x0003,
    NSBackspaceCharacter = 0x0008,
    NSTabCharacter = 0x0009,
    NSNewlineCharacter = 0x000a,
    NSCarriageReturnCharacter = 0x000d,
    NSBackTabCharacter = 0x0019,
    NSEscapeCharacter = 0x001b, // not a platform constant; the key reports 27
    NSDeleteCharacter = 0x007f,
    NSUpArrowFunctionKey = 0xF700,
    NSDownArrowFunctionKey = 0xF701,
    NSLeftArrowFunctionKey = 0xF702,
    NSRightArrowFunctionKey = 0xF703,
    NSF1FunctionKey = 0xF704, // F2… follow in order up to F35 (0xF726)
    NSInsertFunctionKey = 0xF727,
    NSDeleteFunctionKey = 0xF728,
    NSHomeFunctionKey = 0xF729,
    NSBeginFunctionKey = 0xF72A,
    NSEndFunctionKey = 0xF72B,
    NSPageUpFunctionKey = 0xF72C,
    NSPageDownFunctionKey = 0xF72D,
    NSHelpFunctionKey = 0xF746,
};

/// The platform's hardware key codes for the keys the program names.
enum : unsigned short {
    kVK_ANSI_A = 0x00, kVK_ANSI_S = 0x01, kVK_ANSI_D = 0x02, kVK_ANSI_F = 0x03, kVK_ANSI_H = 0x04,
    kVK_ANSI_G = 0x05, kVK_ANSI_Z = 0x06, kVK_ANSI_X = 0x07, kVK_ANSI_C = 0x08, kVK_ANSI_V = 0x09,
    kVK_ANSI_B = 0x0B, kVK_ANSI_Q = 0x0C, kVK_ANSI_W = 0x0D, kVK_ANSI_E = 0x0E, kVK_ANSI_R = 0x0F,
    kVK_ANSI_Y = 0x10, kVK_ANSI_T = 0x11, kVK_ANSI_O = 0x1F, kVK_ANSI_U = 0x20, kVK_ANSI_I = 0x22,
    kVK_ANSI_P = 0x23, kVK_ANSI_L = 0x25, kVK_ANSI_J = 0x26, kVK_ANSI_K = 0x28, kVK_ANSI_N = 0x2D,
    kVK_ANSI_M = 0x2E,
    kVK_Return = 0x24, kVK_Tab = 0x30, kVK_Space = 0x31, kVK_Delete = 0x33, kVK_Escape = 0x35,
    kVK_Command = 0x37, kVK_Shift = 0x38, kVK_CapsLock = 0x39, kVK_Option = 0x3A, kVK_Control = 0x3B,
    kVK_ANSI_KeypadEnter = 0x4C, kVK_Home = 0x73, kVK_PageUp = 0x74, kVK_ForwardDelete = 0x75,
    kVK_End = 0x77, kVK_PageDown = 0x79, kVK_LeftArrow = 0x7B, kVK_RightArrow = 0x7C,
    kVK_DownArrow = 0x7D, kVK_UpArrow = 0x7E, kVK_Unknown = 0xFFFF,
};

/// An input event as a value. Mouse locations are in the window's base coordinates (y up
/// from the bottom left of its content); Qt events become NSEvents in fromQt, the one place
/// that maps Qt's keys, buttons and modifiers (Command = Ctrl, Option = Alt, Control = Meta).
class NSEvent {
public:
    NSEvent() = default;

    static NSEvent mouseEvent(NSEventType type, NSPoint locationInWindow, NSEventModifierFlags flags,
                              double timestamp, NSWindow* window, int clickCount = 1);
    static NSEvent keyEvent(NSEventType type, NSPoint locationInWindow, NSEventModifierFlags flags,
                            double timestamp, NSWindow* window, const QString& characters,
                            const QString& charactersIgnoringModifiers, bool isARepeat, unsigned short keyCode);
    /// The NSEvent of a Qt input event delivered to `receiver` (a widget inside `window`);
    /// false for events that are not input or, on key releases, for X11's auto-repeat
    /// releases (a held key gives one key-up).
    static bool fromQt(const QEvent* event, QWidget* receiver, NSWindow* window, NSEvent* out);

    NSEventType type() const { return m_type; }
    NSWindow* window() const { return m_window; }
    NSPoint locationInWindow() const { return m_location; }
    NSEventModifierFlags modifierFlags() const { return m_flags; }
    double timestamp() const { return m_timestamp; }
    int clickCount() const { return m_clickCount; }
    int buttonNumber() const { return m_buttonNumber; }
    QString characters() const { return m_characters; }
    QString charactersIgnoringModifiers() const { return m_charactersIgnoringModifiers; }
    bool isARepeat() const { return m_repeat; }
    unsigned short keyCode() const { return m_keyCode; }
    double deltaX() const { return m_deltaX; }
    double deltaY() const { return m_deltaY; }
    double scrollingDeltaX() const { return m_scrollX; }
    double scrollingDeltaY() const { return m_scrollY; }
    bool hasPreciseScrollingDeltas() const { return m_precise; }
    double magnification() const { return m_magnification; }
    /// Degrees, counter-clockwise positive.
    double rotation() const { return m_rotation; }
    NSEventPhase phase() const { return m_phase; }
    /// Entered, exited and moved events of a tracking area carry it and its userInfo.
    const std::shared_ptr<NSTrackingArea>& trackingArea() const { return m_trackingArea; }

    void setButtonNumber(int number) { m_buttonNumber = number; }
    void setScrollingDeltas(double x, double y, bool precise);
    void setMagnification(double magnification) { m_magnification = magnification; }
    void setRotation(double degrees) { m_rotation = degrees; }
    void setPhase(NSEventPhase phase) { m_phase = phase; }
    void setDeltas(double x, double y) { m_deltaX = x; m_deltaY = y; }
    void setTrackingArea(std::shared_ptr<NSTrackingArea> area) { m_trackingArea = std::move(area); }

    /// [NSEvent modifierFlags]: the modifiers held now. One injectable query, so tests can
    /// hold keys; the default asks Qt for the keyboard's state.
    static NSEventModifierFlags currentModifierFlags();
    using ModifierFlagsQuery = std::function<NSEventModifierFlags()>;
    /// Returns the previous query; an empty function restores the default.
    static ModifierFlagsQuery setModifierFlagsQuery(ModifierFlagsQuery query);
    /// The pointer in global y-up coordinates.
    static NSPoint mouseLocation();

    /// Qt's modifier bits as the platform's.
    static NSEventModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
    /// Qt's key and text as characters, characters ignoring modifiers and key code. Letters
    /// ignore Shift in charactersIgnoringModifiers while Command is held (Command-Shift-h
    /// reads "h"); other keys come shifted as Qt reports them.
    static void charactersFromQt(int key, const QString& text, NSEventModifierFlags flags, QString* characters,
                                 QString* charactersIgnoringModifiers, unsigned short* keyCode);

private:
    NSEvent(NSEventType type, NSPoint location, NSEventModifierFlags flags, double timestamp, NSWindow* window);

    NSEventType m_type = NSEventTypeAppKitDefined;
    NSWindow* m_window = nullptr;
    NSPoint m_location;
    NSEventModifierFlags m_flags = 0;
    double m_timestamp = 0;
    int m_clickCount = 0;
    int m_buttonNumber = 0;
    QString m_characters;
    QString m_charactersIgnoringModifiers;
    bool m_repeat = false;
    unsigned short m_keyCode = kVK_Unknown;
    double m_deltaX = 0, m_deltaY = 0;
    double m_scrollX = 0, m_scrollY = 0;
    bool m_precise = false;
    double m_magnification = 0;
    double m_rotation = 0;
    NSEventPhase m_phase = NSEventPhaseNone;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
};
