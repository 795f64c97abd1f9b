#pragma once

#include <QString>
#include <functional>
#include <memory>

class NSNotificationCenter;

/// Undo and redo stacks of action groups, with the platform's rules:
/// - a step registered while undoing goes onto the redo stack, one registered while redoing
///   onto the undo stack; any other registration clears the redo stack;
/// - with groupsByEvent (the default) the first registration opens a group that closes when
///   the main queue next turns; explicit groups nest inside it;
/// - undo and redo close an open top-level group first, run the group's actions in reverse
///   order and name the opposite step after the one performed;
/// - setActionName does nothing while undoing;
/// - levelsOfUndo (0 = no limit) can change at any time and drops the oldest groups.
/// Notifications go through the given centre (the default centre otherwise) with the manager
/// as object. Use from one thread (the main thread).
class NSUndoManager {
public:
    static const QString NSUndoManagerCheckpointNotification;
    static const QString NSUndoManagerWillUndoChangeNotification;
    static const QString NSUndoManagerWillRedoChangeNotification;
    static const QString NSUndoManagerDidUndoChangeNotification;
    static const QString NSUndoManagerDidRedoChangeNotification;
    static const QString NSUndoManagerDidOpenUndoGroupNotification;
    static const QString NSUndoManagerWillCloseUndoGroupNotification;
    static const QString NSUndoManagerDidCloseUndoGroupNotification;

    explicit NSUndoManager(NSNotificationCenter* center = nullptr);
    ~NSUndoManager();
    NSUndoManager(const NSUndoManager&) = delete;
    NSUndoManager& operator=(const NSUndoManager&) = delete;

    /// Records one step. Ignored while registration is disabled, and (logged) when no group is
    /// open and groupsByEvent is off.
    void registerUndoWithTarget(const void* target, std::function<void()> handler);
    /// Names the group being built (or, between groups, the last one on the undo stack).
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;
    /// "Undo" or "Undo <name>"; likewise for redo.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool isUndoing() const;
    bool isRedoing() const;

    void beginUndoGrouping();
    /// An end without a matching begin is logged and ignored.
    void endUndoGrouping();
    int groupingLevel() const;
    bool groupsByEvent() const;
    void setGroupsByEvent(bool groupsByEvent);

    int levelsOfUndo() const;
    void setLevelsOfUndo(int levels);

    /// Empties both stacks (open groups stay open, empty) and enables registration again.
    void removeAllActions();
    /// Drops every step of `target`, and groups left empty.
    void removeAllActionsWithTarget(const void* target);

    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
