/*
 * Routes actions, key commands and events along a chain of responders linked by nextResponder. An
 * action is looked up in the object's action table and run there, or tried on the next responder
 * until one performs it. Key presses become commands or typed text first, and both then climb the
 * same chain. Links between responders are weak: each responder shares one heap slot holding its
 * own address, and its destructor clears that slot.
 */
#include "platform/appkit/NSResponder.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSKeyBindings.h"

NSWeakResponder::NSWeakResponder(NSResponder* responder)
{
    // Leaves the slot unset, so a link set to null reads as empty and not as deleted.
    if (!responder)
        return;
    m_cell = responder->m_cell;
    // Copied now because a deleted responder can no longer be asked for its name.
    m_name = responder->className();
}

NSResponder::NSResponder() : m_cell(std::make_shared<NSResponder*>(this)) {}

// Runs after the subclass destructors, so weak links still return the object while those are
// running.
NSResponder::~NSResponder()
{
    // Weak links (targets, next responders) see the deletion from here on.
    *m_cell = nullptr;
}

const NSActionTable& NSResponder::staticActionTable()
{
    static const NSActionTable table;
    return table;
}

bool NSResponder::respondsToSelector(SEL selector) const { return actionTable().responds(selector); }

bool NSResponder::performAction(SEL action, NSObject* sender)
{
    const NSActionTable::Entry* entry = actionTable().find(action);
    // An entry without a handler counts as not performed, so tryToPerform goes on to the next
    // responder.
    if (!entry || !entry->handler)
        return false;
    entry->handler(this, sender, entry->method);
    return true;
}

bool NSResponder::tryToPerform(SEL action, NSObject* sender)
{
    // The chain must end in null: a cycle would loop forever once no responder in it performs the
    // action.
    for (NSResponder* responder = this; responder; responder = responder->nextResponder())
        if (responder->performAction(action, sender))
            return true;
    return false;
}

void NSResponder::doCommandBySelector(SEL selector)
{
    if (!tryToPerform(selector, this))
        NSApplication::beep();
}

void NSResponder::interpretKeyEvents(const QList<NSEvent>& events)
{
    for (const NSEvent& event : events) {
        if (event.type() != NSEventTypeKeyDown)
            continue;
        const QList<SEL> commands = NSStandardKeyBindingCommands(event);
        for (SEL command : commands)
            doCommandBySelector(command);
        // A bound key never also inserts its characters, even when its commands went unanswered.
        if (!commands.isEmpty())
            continue;
        const QString text = event.characters();
        // Only the first character is tested. An unbound "a" is inserted, with Shift or without;
        // an unbound Command-S is dropped without a beep.
        const bool typed = !text.isEmpty() && text.at(0).isPrint()
            && !(event.modifierFlags() & (NSEventModifierFlagCommand | NSEventModifierFlagControl));
        if (typed)
            insertText(text);
    }
}

void NSResponder::insertText(const QString& text)
{
    if (NSResponder* next = nextResponder())
        next->insertText(text);
    else
        NSApplication::beep();
}

#define LM_PASS_ON(method)                                                                  \
    void NSResponder::method(NSEvent* event)                                               \
    {                                                                                      \
        if (NSResponder* next = nextResponder())                                           \
            next->method(event);                                                           \
    }

// An override ends the passage unless it calls the inherited version.
LM_PASS_ON(mouseDown)
LM_PASS_ON(mouseDragged)
LM_PASS_ON(mouseUp)
LM_PASS_ON(rightMouseDown)
LM_PASS_ON(rightMouseDragged)
LM_PASS_ON(rightMouseUp)
LM_PASS_ON(otherMouseDown)
LM_PASS_ON(otherMouseDragged)
LM_PASS_ON(otherMouseUp)
LM_PASS_ON(mouseMoved)
LM_PASS_ON(mouseEntered)
LM_PASS_ON(mouseExited)
LM_PASS_ON(cursorUpdate)
LM_PASS_ON(scrollWheel)
LM_PASS_ON(magnifyWithEvent)
LM_PASS_ON(rotateWithEvent)
LM_PASS_ON(swipeWithEvent)
LM_PASS_ON(keyUp)
LM_PASS_ON(flagsChanged)

#undef LM_PASS_ON

void NSResponder::keyDown(NSEvent* event)
{
    if (NSResponder* next = nextResponder())
        next->keyDown(event);
    else
        noResponderFor("keyDown:");
}

// Answers for this object alone, without asking the next responder.
bool NSResponder::performKeyEquivalent(NSEvent*) { return false; }

void NSResponder::noResponderFor(SEL eventSelector)
{
    if (eventSelector == SEL("keyDown:"))
        NSApplication::beep();
}

void NSResponder::cancelOperation(NSObject*) {}

bool NSResponder::validateMenuItem(NSMenuItem*) { return true; }

bool NSResponder::validateUserInterfaceItem(NSValidatedUserInterfaceItem*) { return true; }

NSUndoManager* NSResponder::undoManager() const
{
    // Recursion stops at the first override that returns its own manager; a chain without one
    // gives null.
    const NSResponder* next = nextResponder();
    return next ? next->undoManager() : nullptr;
}

// Unlike undoManager, this does not climb the chain.
std::shared_ptr<NSMenu> NSResponder::menu() const { return nullptr; }
