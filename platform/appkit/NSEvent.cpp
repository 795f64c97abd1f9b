/*
 * Translates Qt input events into NSEvent values and answers where the pointer is and which
 * modifiers are held. fromQt chooses by the Qt event type, has baseLocation turn the position into
 * window coordinates with y up, maps modifiers and keys through modifierFlagsFromQt and
 * charactersFromQt, and builds the result with mouseEvent or keyEvent. currentModifierFlags and
 * mouseLocation read live state instead of an event. The one piece of shared state is the
 * replaceable modifier query, a static without a lock.
 */
#include "platform/appkit/NSEvent.h"

#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWidget>

namespace {

NSEvent::ModifierFlagsQuery& modifierQuery()
{
    static NSEvent::ModifierFlagsQuery query;
    return query;
}

// A row here takes precedence over the text Qt reports for the key, so the characters are the
// platform's whatever Qt sends. Tab and Backtab share a key code because they are one physical key
// and differ just in their character.
struct SpecialKey {
    int qtKey;
    char16_t character;
    unsigned short keyCode;
};

// Keys whose characters are the platform's control or function-key characters.
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Return, NSCarriageReturnCharacter, kVK_Return},
    {Qt::Key_Enter, NSEnterCharacter, kVK_ANSI_KeypadEnter},
    {Qt::Key_Backspace, NSDeleteCharacter, kVK_Delete},
    {Qt::Key_Delete, NSDeleteFunctionKey, kVK_ForwardDelete},
    {Qt::Key_Escape, NSEscapeCharacter, kVK_Escape},
    {Qt::Key_Tab, NSTabCharacter, kVK_Tab},
    {Qt::Key_Backtab, NSBackTabCharacter, kVK_Tab},
    {Qt::Key_Up, NSUpArrowFunctionKey, kVK_UpArrow},
    {Qt::Key_Down, NSDownArrowFunctionKey, kVK_DownArrow},
    {Qt::Key_Left, NSLeftArrowFunctionKey, kVK_LeftArrow},
    {Qt::Key_Right, NSRightArrowFunctionKey, kVK_RightArrow},
    {Qt::Key_Home, NSHomeFunctionKey, kVK_Home},
    {Qt::Key_End, NSEndFunctionKey, kVK_End},
    {Qt::Key_PageUp, NSPageUpFunctionKey, kVK_PageUp},
    {Qt::Key_PageDown, NSPageDownFunctionKey, kVK_PageDown},
    {Qt::Key_Insert, NSInsertFunctionKey, kVK_Unknown},
    {Qt::Key_Help, NSHelpFunctionKey, kVK_Unknown},
    {Qt::Key_Space, u' ', kVK_Space},
};

// Hardware codes of the letter keys, A to Z.
constexpr unsigned short kLetterCodes[26] = {
    kVK_ANSI_A, kVK_ANSI_B, kVK_ANSI_C, kVK_ANSI_D, kVK_ANSI_E, kVK_ANSI_F, kVK_ANSI_G,
    kVK_ANSI_H, kVK_ANSI_I, kVK_ANSI_J, kVK_ANSI_K, kVK_ANSI_L, kVK_ANSI_M, kVK_ANSI_N,
    kVK_ANSI_O, kVK_ANSI_P, kVK_ANSI_Q, kVK_ANSI_R, kVK_ANSI_S, kVK_ANSI_T, kVK_ANSI_U,
    kVK_ANSI_V, kVK_ANSI_W, kVK_ANSI_X, kVK_ANSI_Y, kVK_ANSI_Z,
};

// Digits 0 to 9.
constexpr unsigned short kDigitCodes[10] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};

// Qt stamps events in milliseconds and NSEvent counts seconds: 2500 becomes 2.5.
double timestampOf(const QInputEvent* event) { return double(event->timestamp()) / 1000.0; }

// Flips y about the bottom edge of the content host: in a host 600 high, (10, 100) becomes (10,
// 500). Without a window there is no height to flip about, so y is merely negated.
NSPoint baseLocation(QWidget* receiver, NSWindow* window, const QPointF& localPosition)
{
    if (!window)
        return {localPosition.x(), -localPosition.y()};
    QWidget* host = window->contentHost();
    // This value stands when the receiver is the host itself or null. Otherwise the mapping
    // depends on kinship, since mapTo and mapFrom require one widget to be an ancestor of the
    // other; unrelated widgets go through global coordinates.
    QPointF inHost = localPosition;
    if (receiver && host->isAncestorOf(receiver))
        inHost = receiver->mapTo(host, localPosition);
    else if (receiver && receiver->isAncestorOf(host))
        inHost = host->mapFrom(receiver, localPosition);
    else if (receiver && receiver != host)
        inHost = host->mapFromGlobal(receiver->mapToGlobal(localPosition));
    return {inHost.x(), double(host->height()) - inHost.y()};
}

} // namespace

NSEvent::NSEvent(NSEventType type, NSPoint location, NSEventModifierFlags flags, double timestamp, NSWindow* window)
    : m_type(type), m_window(window), m_location(location), m_flags(flags), m_timestamp(timestamp)
{
}

NSEvent NSEvent::mouseEvent(NSEventType type, NSPoint location, NSEventModifierFlags flags, double timestamp,
                            NSWindow* window, int clickCount)
{
    NSEvent event(type, location, flags, timestamp, window);
    event.m_clickCount = clickCount;
    if (type == NSEventTypeRightMouseDown || type == NSEventTypeRightMouseUp || type == NSEventTypeRightMouseDragged)
        event.m_buttonNumber = 1;
    else if (type == NSEventTypeOtherMouseDown || type == NSEventTypeOtherMouseUp
             || type == NSEventTypeOtherMouseDragged)
        event.m_buttonNumber = 2;
    return event;
}

NSEvent NSEvent::keyEvent(NSEventType type, NSPoint location, NSEventModifierFlags flags, double timestamp,
                          NSWindow* window, const QString& characters, const QString& charactersIgnoringModifiers,
                          bool isARepeat, unsigned short keyCode)
{
    NSEvent event(type, location, flags, timestamp, window);
    event.m_characters = characters;
    event.m_charactersIgnoringModifiers = charactersIgnoringModifiers;
    event.m_repeat = isARepeat;
    event.m_keyCode = keyCode;
    return event;
}

// The scrolling deltas keep the given values, while the plain deltas are in lines, with ten pixels
// to a line. A precise 30 is stored as 30 and 3; a wheel's 1 is stored as 1 in both.
void NSEvent::setScrollingDeltas(double x, double y, bool precise)
{
    m_scrollX = x;
    m_scrollY = y;
    m_deltaX = precise ? x / 10.0 : x;
    m_deltaY = precise ? y / 10.0 : y;
    m_precise = precise;
}

NSEventModifierFlags NSEvent::modifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    NSEventModifierFlags flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= NSEventModifierFlagShift;
    // Ctrl plays the part of Command, and Meta that of Control. The key codes fromQt gives to the
    // modifier keys follow the same mapping, so the two must change together.
    if (modifiers & Qt::ControlModifier)
        flags |= NSEventModifierFlagCommand;
    if (modifiers & Qt::AltModifier)
        flags |= NSEventModifierFlagOption;
    if (modifiers & Qt::MetaModifier)
        flags |= NSEventModifierFlagControl;
    if (modifiers & Qt::KeypadModifier)
        flags |= NSEventModifierFlagNumericPad;
    return flags;
}

// Each output pointer may be null. The characters reflect Shift, and the second string is what the
// key gives with the other modifiers ignored. A key found in no branch or table keeps kVK_Unknown.
void NSEvent::charactersFromQt(int key, const QString& text, NSEventModifierFlags flags, QString* characters,
                               QString* ignoring, unsigned short* keyCode)
{
    QString chars, plain;
    unsigned short code = kVK_Unknown;
    const bool shift = flags & NSEventModifierFlagShift;
    const bool command = flags & NSEventModifierFlagCommand;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar lower = QChar(u'a' + (key - Qt::Key_A));
        const QChar upper = lower.toUpper();
        // Shift with A gives "A" in both strings; with Command held as well, the characters stay
        // "A" but the plain form is "a".
        chars = shift ? upper : lower;
        // With Command held the platform leaves letters unshifted (Command-Shift-h is "h").
        plain = shift && !command ? upper : lower;
        code = kLetterCodes[key - Qt::Key_A];
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Relies on both sets of function keys being consecutive: F5 is NSF1FunctionKey + 4.
        chars = plain = QChar(char16_t(NSF1FunctionKey + (key - Qt::Key_F1)));
        flags |= NSEventModifierFlagFunction;
    } else {
        bool special = false;
        for (const SpecialKey& entry : kSpecialKeys) {
            if (entry.qtKey == key) {
                chars = plain = QChar(entry.character);
                code = entry.keyCode;
                special = true;
                break;
            }
        }
        // Qt numbers its printable keys by their Unicode value but puts named keys such as Caps
        // Lock from 0x01000000 up, beyond the last code point. The range check below keeps those
        // from being read as characters, and their plain form stays empty.
        if (!special) {
            if (key >= Qt::Key_0 && key <= Qt::Key_9)
                code = kDigitCodes[key - Qt::Key_0];
            // Qt reports the shifted symbol as the key ("!" for Shift-1); control keys make
            // Qt's text a control character, so the key is the better source.
            if (key > 0 && key < 0x110000 && QChar::isPrint(char32_t(key)))
                plain = QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1);
            // If the text is the control character U+001B for the key "[", it is not printable and
            // the characters become "[".
            const bool printable = !text.isEmpty() && text.at(0).isPrint();
            chars = printable ? text : plain;
        }
    }
    if (characters)
        *characters = chars;
    if (ignoring)
        *ignoring = plain;
    if (keyCode)
        *keyCode = code;
}

// On false, *out is left untouched; on true it has been replaced as a whole. The position in the
// Qt event is taken to be in the receiver's coordinates.
bool NSEvent::fromQt(const QEvent* qtEvent, QWidget* receiver, NSWindow* window, NSEvent* out)
{
    if (!qtEvent || !out)
        return false;
    switch (qtEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto* e = static_cast<const QMouseEvent*>(qtEvent);
        NSEventModifierFlags flags = modifierFlagsFromQt(e->modifiers());
        const Qt::MouseButton button = qtEvent->type() == QEvent::MouseMove ? Qt::NoButton : e->button();
        const Qt::MouseButtons held = e->buttons();
        NSEventType type;
        int clickCount = 1;
        const bool press = qtEvent->type() == QEvent::MouseButtonPress || qtEvent->type() == QEvent::MouseButtonDblClick;
        // A move has no button of its own, so the held buttons decide whether it is a drag. With
        // several held, left wins over right, and right over the rest.
        if (qtEvent->type() == QEvent::MouseMove) {
            type = held & Qt::LeftButton    ? NSEventTypeLeftMouseDragged
                : held & Qt::RightButton    ? NSEventTypeRightMouseDragged
                : held != Qt::NoButton      ? NSEventTypeOtherMouseDragged
                                            : NSEventTypeMouseMoved;
            clickCount = 0;
        } else if (button == Qt::LeftButton) {
            type = press ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp;
        } else if (button == Qt::RightButton) {
            type = press ? NSEventTypeRightMouseDown : NSEventTypeRightMouseUp;
        } else {
            type = press ? NSEventTypeOtherMouseDown : NSEventTypeOtherMouseUp;
        }
        // Qt sends the second press of a double click as this type in place of a normal press, so
        // it is a mouse-down with a count of 2.
        if (qtEvent->type() == QEvent::MouseButtonDblClick)
            clickCount = 2;
        *out = mouseEvent(type, baseLocation(receiver, window, e->position()), flags, timestampOf(e), window,
                          clickCount);
        if (button == Qt::MiddleButton)
            out->m_buttonNumber = 2;
        return true;
    }
    case QEvent::Wheel: {
        const auto* e = static_cast<const QWheelEvent*>(qtEvent);
        *out = mouseEvent(NSEventTypeScrollWheel, baseLocation(receiver, window, e->position()),
                          modifierFlagsFromQt(e->modifiers()), timestampOf(e), window, 0);
        // Devices that report pixels are precise; a plain wheel has a null pixel delta, and an
        // angle of 60 then scrolls half a line.
        const bool precise = !e->pixelDelta().isNull();
        if (precise)
            out->setScrollingDeltas(e->pixelDelta().x(), e->pixelDelta().y(), true);
        else // a notch is 120 eighths of a degree; the platform counts it as one line
            out->setScrollingDeltas(e->angleDelta().x() / 120.0, e->angleDelta().y() / 120.0, false);
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* e = static_cast<const QKeyEvent*>(qtEvent);
        const bool press = qtEvent->type() == QEvent::KeyPress;
        // X11 reports a held key as release/press pairs marked auto-repeat: the releases are
        // not real, the presses are repeats.
        if (!press && e->isAutoRepeat())
            return false;
        NSEventModifierFlags flags = modifierFlagsFromQt(e->modifiers());
        QString chars, plain;
        unsigned short code = kVK_Unknown;
        charactersFromQt(e->key(), e->text(), flags, &chars, &plain, &code);
        // charactersFromQt receives the flags by value, so the function-key flag for the event has
        // to be set here.
        if (e->key() >= Qt::Key_F1 && e->key() <= Qt::Key_F35)
            flags |= NSEventModifierFlagFunction;
        const bool modifierKey = e->key() == Qt::Key_Shift || e->key() == Qt::Key_Control || e->key() == Qt::Key_Alt
            || e->key() == Qt::Key_Meta || e->key() == Qt::Key_CapsLock;
        // Qt's key events carry no position, so the pointer's place in the window stands in.
        NSPoint location;
        if (window)
            location = window->mouseLocationOutsideOfEventStream();
        // Modifier keys yield the same type for press and release and carry no characters, so a
        // receiver has to look at the flags to tell which happened.
        const NSEventType type = modifierKey ? NSEventTypeFlagsChanged : press ? NSEventTypeKeyDown : NSEventTypeKeyUp;
        if (modifierKey) {
            chars.clear();
            plain.clear();
            code = e->key() == Qt::Key_Shift   ? kVK_Shift
                : e->key() == Qt::Key_Control  ? kVK_Command
                : e->key() == Qt::Key_Alt      ? kVK_Option
                : e->key() == Qt::Key_Meta     ? kVK_Control
                                               : kVK_CapsLock;
        }
        *out = keyEvent(type, location, flags, timestampOf(e), window, chars, plain, press && e->isAutoRepeat(), code);
        return true;
    }
    case QEvent::NativeGesture: {
        // Zoom is the one native gesture translated; rotations, swipes and the rest are declined.
        const auto* e = static_cast<const QNativeGestureEvent*>(qtEvent);
        if (e->gestureType() != Qt::ZoomNativeGesture)
            return false;
        *out = mouseEvent(NSEventTypeMagnify, baseLocation(receiver, window, e->position()),
                          modifierFlagsFromQt(e->modifiers()), timestampOf(e), window, 0);
        out->m_magnification = e->value();
        return true;
    }
    default:
        return false;
    }
}

// An installed query comes first and works even without an application object. Otherwise Qt is
// asked for the keyboard's present state, which can be newer than the modifiers of the last event
// delivered.
NSEventModifierFlags NSEvent::currentModifierFlags()
{
    if (const ModifierFlagsQuery& query = modifierQuery())
        return query();
    if (!qGuiApp)
        return 0;
    return modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers());
}

// Installing an empty function brings back Qt's own query; the returned one lets the caller
// restore what was there.
NSEvent::ModifierFlagsQuery NSEvent::setModifierFlagsQuery(ModifierFlagsQuery query)
{
    ModifierFlagsQuery previous = std::move(modifierQuery());
    modifierQuery() = std::move(query);
    return previous;
}

// Flips y about the bottom of the primary screen: with that screen at 0 and 1080 high, a cursor at
// y 100 is at 980, and one on a screen below comes out negative. The edge is y plus height because
// QRect::bottom() is one less. Without an application the answer is a default point.
NSPoint NSEvent::mouseLocation()
{
    if (!qGuiApp)
        return {};
    const QPoint global = QCursor::pos();
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect primaryRect = primary ? primary->geometry() : QRect();
    return {double(global.x()), double(primaryRect.y() + primaryRect.height()) - global.y()};
}
