#pragma once

#include "platform/appkit/NSActionTable.h"
#include "platform/appkit/NSNibAwakening.h"
#include "platform/appkit/NSSelector.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <memory>

class NSEvent;
class NSMenu;
class NSMenuItem;
class NSResponder;
class NSUndoManager;
class NSValidatedUserInterfaceItem;

/// Defines a class's notification-name constant as its own name, so that the two never differ.
#define LM_DEFINE_NOTIFICATION(Class, Name) const QString Class::Name = QStringLiteral(#Name)

/// A link to a responder that notices its deletion. Targets of menu items and controls are
/// held this way, so that a deleted target is reported instead of being called.
class NSWeakResponder {
public:
    NSWeakResponder() = default;
    NSWeakResponder(NSResponder* responder);

    NSResponder* get() const { return m_cell ? *m_cell : nullptr; }
    /// A responder was set and has been deleted since.
    bool isDeleted() const { return m_cell && !*m_cell; }
    /// The class name of the responder when it was set, for log lines.
    const QString& name() const { return m_name; }
    friend bool operator==(const NSWeakResponder& a, const NSWeakResponder& b) { return a.get() == b.get(); }

private:
    std::shared_ptr<NSResponder*> m_cell;
    QString m_name;
};

/// The event and action receiver. Unhandled events pass to nextResponder; actions are found
/// by selector in the class's action table (LM_RESPONDER / registerActions).
class NSResponder : public NSObject, public NSNibAwakening {
public:
    NSResponder();
    ~NSResponder() override;
    NSResponder(const NSResponder&) = delete;
    NSResponder& operator=(const NSResponder&) = delete;

    static const NSActionTable& staticActionTable();
    virtual const NSActionTable& actionTable() const { return staticActionTable(); }
    QString className() const override { return QStringLiteral("NSResponder"); }

    virtual NSResponder* nextResponder() const { return m_nextResponder.get(); }
    virtual void setNextResponder(NSResponder* responder) { m_nextResponder = responder; }

    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

    /// Whether the class's table (or an instance override) answers `selector`.
    virtual bool respondsToSelector(SEL selector) const;
    /// Runs the action on this object alone; NO when it does not answer it as an action.
    virtual bool performAction(SEL action, NSObject* sender);
    /// This object, else the next responders in turn; NO when none handles it.
    virtual bool tryToPerform(SEL action, NSObject* sender);
    /// Text-system commands ("insertNewline:", "cancelOperation:") go up the chain; a
    /// command nobody answers beeps.
    virtual void doCommandBySelector(SEL selector);
    /// Key presses as the standard key bindings read them: each bound key sends its
    /// commands through doCommandBySelector:, other keys their characters to insertText:.
    virtual void interpretKeyEvents(const QList<NSEvent>& events);
    /// Typed text; the default passes it to the next responder.
    virtual void insertText(const QString& text);

    // Events: the default passes each to the next responder; the chain's end ignores it
    // (keyDown: beeps through noResponderFor:).
    virtual void mouseDown(NSEvent* event);
    virtual void mouseDragged(NSEvent* event);
    virtual void mouseUp(NSEvent* event);
    virtual void rightMouseDown(NSEvent* event);
    virtual void rightMouseDragged(NSEvent* event);
    virtual void rightMouseUp(NSEvent* event);
    virtual void otherMouseDown(NSEvent* event);
    virtual void otherMouseDragged(NSEvent* event);
    virtual void otherMouseUp(NSEvent* event);
    virtual void mouseMoved(NSEvent* event);
    virtual void mouseEntered(NSEvent* event);
    virtual void mouseExited(NSEvent* event);
    /// The pointer entered a tracking area asking for cursor updates: set the cursor here.
    virtual void cursorUpdate(NSEvent* event);
    virtual void scrollWheel(NSEvent* event);
    virtual void magnifyWithEvent(NSEvent* event);
    virtual void rotateWithEvent(NSEvent* event);
    virtual void swipeWithEvent(NSEvent* event);
    virtual void keyDown(NSEvent* event);
    virtual void keyUp(NSEvent* event);
    virtual void flagsChanged(NSEvent* event);
    /// Key equivalents go to views before keyDown:; YES when handled.
    virtual bool performKeyEquivalent(NSEvent* event);
    virtual void noResponderFor(SEL eventSelector);
    virtual void cancelOperation(NSObject* sender);

    /// Validation called when the class registered "validateMenuItem:" or
    /// "validateUserInterfaceItem:" as answers; the defaults enable the item.
    virtual bool validateMenuItem(NSMenuItem* item);
    virtual bool validateUserInterfaceItem(NSValidatedUserInterfaceItem* item);

    /// The undo manager of the chain: the first responder up the chain that has one.
    virtual NSUndoManager* undoManager() const;
    virtual std::shared_ptr<NSMenu> menu() const;

    NSWeakResponder weakReference() const { return NSWeakResponder(const_cast<NSResponder*>(this)); }

private:
    friend class NSWeakResponder;
    std::shared_ptr<NSResponder*> m_cell;
    NSWeakResponder m_nextResponder;
};
