/*
 * Turns a key press into editing commands through a fixed table. NSStandardKeyBindingCommands()
 * reduces the event to one lower-case character and the four modifiers the table uses, then scans
 * kBindings for a row where both are equal and returns that row's one or two selectors. Nothing is
 * sent or changed here: the caller gets a list whose order matters, empty when no row matches.
 */
#include "platform/appkit/NSKeyBindings.h"

#include "platform/appkit/NSEvent.h"

namespace {

constexpr NSEventModifierFlags kShift = NSEventModifierFlagShift;
constexpr NSEventModifierFlags kOption = NSEventModifierFlagOption;
constexpr NSEventModifierFlags kCommand = NSEventModifierFlagCommand;
constexpr NSEventModifierFlags kControl = NSEventModifierFlagControl;

// One row of the table. `modifiers` is compared for equality, not as a subset, so each accepted
// combination needs its own row: Return appears both plain and with kShift.
struct Binding {
    char16_t key;
    NSEventModifierFlags modifiers;
    const char* first;
    // Null when the key stands for a single command.
    const char* second;
};

// Keys with the modifiers exactly as held (Shift, Control, Option, Command only).
constexpr Binding kBindings[] = {
    {NSUpArrowFunctionKey, 0, "moveUp:", nullptr},
    {NSDownArrowFunctionKey, 0, "moveDown:", nullptr},
    {NSLeftArrowFunctionKey, 0, "moveLeft:", nullptr},
    {NSRightArrowFunctionKey, 0, "moveRight:", nullptr},
    {NSUpArrowFunctionKey, kShift, "moveUpAndModifySelection:", nullptr},
    {NSDownArrowFunctionKey, kShift, "moveDownAndModifySelection:", nullptr},
    {NSLeftArrowFunctionKey, kShift, "moveLeftAndModifySelection:", nullptr},
    {NSRightArrowFunctionKey, kShift, "moveRightAndModifySelection:", nullptr},
    {NSUpArrowFunctionKey, kOption, "moveBackward:", "moveToBeginningOfParagraph:"},
    {NSDownArrowFunctionKey, kOption, "moveForward:", "moveToEndOfParagraph:"},
    {NSLeftArrowFunctionKey, kOption, "moveWordLeft:", nullptr},
    {NSRightArrowFunctionKey, kOption, "moveWordRight:", nullptr},
    {NSUpArrowFunctionKey, kOption | kShift, "moveParagraphBackwardAndModifySelection:", nullptr},
    {NSDownArrowFunctionKey, kOption | kShift, "moveParagraphForwardAndModifySelection:", nullptr},
    {NSLeftArrowFunctionKey, kOption | kShift, "moveWordLeftAndModifySelection:", nullptr},
    {NSRightArrowFunctionKey, kOption | kShift, "moveWordRightAndModifySelection:", nullptr},
    {NSUpArrowFunctionKey, kCommand, "moveToBeginningOfDocument:", nullptr},
    {NSDownArrowFunctionKey, kCommand, "moveToEndOfDocument:", nullptr},
    {NSLeftArrowFunctionKey, kCommand, "moveToLeftEndOfLine:", nullptr},
    {NSRightArrowFunctionKey, kCommand, "moveToRightEndOfLine:", nullptr},
    {NSHomeFunctionKey, 0, "scrollToBeginningOfDocument:", nullptr},
    {NSEndFunctionKey, 0, "scrollToEndOfDocument:", nullptr},
    {NSPageUpFunctionKey, 0, "scrollPageUp:", nullptr},
    {NSPageDownFunctionKey, 0, "scrollPageDown:", nullptr},
    {NSCarriageReturnCharacter, 0, "insertNewline:", nullptr},
    {NSCarriageReturnCharacter, kShift, "insertNewline:", nullptr},
    {NSEnterCharacter, 0, "insertNewline:", nullptr},
    {NSCarriageReturnCharacter, kOption, "insertNewlineIgnoringFieldEditor:", nullptr},
    {NSTabCharacter, 0, "insertTab:", nullptr},
    {NSBackTabCharacter, kShift, "insertBacktab:", nullptr},
    {NSTabCharacter, kShift, "insertBacktab:", nullptr},
    {NSTabCharacter, kOption, "insertTabIgnoringFieldEditor:", nullptr},
    {NSEscapeCharacter, 0, "cancelOperation:", nullptr},
    {NSDeleteCharacter, 0, "deleteBackward:", nullptr},
    {NSDeleteCharacter, kShift, "deleteBackward:", nullptr},
    {NSDeleteCharacter, kOption, "deleteWordBackward:", nullptr},
    {NSDeleteCharacter, kCommand, "deleteToBeginningOfLine:", nullptr},
    {NSDeleteFunctionKey, 0, "deleteForward:", nullptr},
    {NSDeleteFunctionKey, kOption, "deleteWordForward:", nullptr},
    {u'a', kControl, "moveToBeginningOfParagraph:", nullptr},
    {u'e', kControl, "moveToEndOfParagraph:", nullptr},
    {u'k', kControl, "deleteToEndOfParagraph:", nullptr},
};

} // namespace

QList<SEL> NSStandardKeyBindingCommands(const NSEvent& event)
{
    // No text, or more than one UTF-16 unit, can't match a row, whose key is one char16_t; the
    // check also guards keys.at(0).
    const QString keys = event.charactersIgnoringModifiers();
    if (keys.size() != 1)
        return {};
    // Rows spell letters in lower case, so Control-A matches u'a' even when the event reports 'A'.
    // Arrow and other function keys have no case and pass through unchanged.
    const char16_t key = keys.at(0).toLower().unicode();
    // Drops flags outside these four, which would otherwise make the equality test below fail.
    const NSEventModifierFlags held = event.modifierFlags() & (kShift | kOption | kCommand | kControl);
    for (const Binding& binding : kBindings) {
        // Control-Shift-K finds no row, since u'k' is listed with kControl alone.
        if (binding.key != key || binding.modifiers != held)
            continue;
        QList<SEL> commands{SEL(binding.first)};
        if (binding.second)
            commands.append(SEL(binding.second));
        return commands;
    }
    return {};
}
