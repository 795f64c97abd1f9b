/*
 * Keeps undo and redo stacks whose entries are groups of handlers. Registered steps go into the
 * innermost open group; closing the outermost group pushes it onto the undo stack, and closing an
 * inner one adds it to its parent as a single step. undo() and redo() take a group off one stack,
 * run it backwards and collect whatever the handlers register into a fresh group for the other
 * stack. The mode in the shared state decides where registrations end up and whether they clear
 * the redo stack. That state is held by shared_ptr so that a queued close can tell whether the
 * manager still exists.
 */
#include "platform/foundation/NSUndoManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>
#include <vector>

const QString NSUndoManager::NSUndoManagerCheckpointNotification = QStringLiteral("NSUndoManagerCheckpointNotification");
const QString NSUndoManager::NSUndoManagerWillUndoChangeNotification =
    QStringLiteral("NSUndoManagerWillUndoChangeNotification");
const QString NSUndoManager::NSUndoManagerWillRedoChangeNotification =
    QStringLiteral("NSUndoManagerWillRedoChangeNotification");
const QString NSUndoManager::NSUndoManagerDidUndoChangeNotification =
    QStringLiteral("NSUndoManagerDidUndoChangeNotification");
const QString NSUndoManager::NSUndoManagerDidRedoChangeNotification =
    QStringLiteral("NSUndoManagerDidRedoChangeNotification");
const QString NSUndoManager::NSUndoManagerDidOpenUndoGroupNotification =
    QStringLiteral("NSUndoManagerDidOpenUndoGroupNotification");
const QString NSUndoManager::NSUndoManagerWillCloseUndoGroupNotification =
    QStringLiteral("NSUndoManagerWillCloseUndoGroupNotification");
const QString NSUndoManager::NSUndoManagerDidCloseUndoGroupNotification =
    QStringLiteral("NSUndoManagerDidCloseUndoGroupNotification");

namespace {

struct Group;

// One step: a handler, or a nested group that undoes as a whole.
struct Action {
    // Compared by address only, to drop a target's steps; it is not dereferenced here.
    const void* target = nullptr;
    std::function<void()> handler;
    std::shared_ptr<Group> nested;
};

// The name given to the outermost group is the one shown in menus; names of nested groups are not
// read.
struct Group {
    QString actionName;
    std::vector<Action> actions;
};

using GroupPtr = std::shared_ptr<Group>;

// Nested groups are run in place, also backwards: the steps A, (B, C), D run as D, C, B, A.
void perform(const Group& group)
{
    // Later steps are undone first.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        if (it->nested)
            perform(*it->nested);
        else if (it->handler)
            it->handler();
    }
}

// Drops the target's steps; returns whether anything is left.
bool removeTarget(Group& group, const void* target)
{
    auto& actions = group.actions;
    actions.erase(std::remove_if(actions.begin(), actions.end(),
                                 [&](Action& action) {
                                     // A nested step has no target of its own; it goes when
                                     // nothing is left inside it.
                                     if (action.nested)
                                         return !removeTarget(*action.nested, target);
                                     return action.target == target;
                                 }),
                  actions.end());
    return !actions.empty();
}

void removeTarget(std::vector<GroupPtr>& stack, const void* target)
{
    // Groups emptied by the removal leave the stack too, otherwise an undo would appear to do
    // nothing.
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [&](const GroupPtr& group) { return !removeTarget(*group, target); }),
                stack.end());
}

void trim(std::vector<GroupPtr>& stack, int levels)
{
    // A limit of 0 means no limit. With 5 groups and a limit of 3, the first 2 are erased.
    if (levels <= 0 || stack.size() <= static_cast<std::size_t>(levels))
        return;
    // The oldest groups sit at the front.
    stack.erase(stack.begin(), stack.end() - levels);
}

} // namespace

struct NSUndoManager::State {
    enum class Mode { Normal, Undoing, Redoing };

    // Set to null by the destructor; the queued close checks it before calling back.
    NSUndoManager* owner = nullptr;
    NSNotificationCenter* center = nullptr;
    std::vector<GroupPtr> undoStack; // back = next to undo
    std::vector<GroupPtr> redoStack; // back = next to redo
    // Open groups, outermost first. While undoing or redoing the outermost one collects the
    // opposite step.
    std::vector<GroupPtr> open;
    // True while the outermost open group is one that registerUndoWithTarget() opened itself. A
    // group opened explicitly as the outermost is not closed by the main queue.
    bool eventGroupOpen = false;
    // Set while a close is queued, so many registrations in one turn of the queue share a single
    // close.
    bool eventClosePending = false;
    bool groupsByEvent = true;
    int levels = 0;
    int disabled = 0;
    Mode mode = Mode::Normal;

    void post(const QString& name) { center->postNotificationName(name, owner); }
};

NSUndoManager::NSUndoManager(NSNotificationCenter* center) : m_state(std::make_shared<State>())
{
    m_state->owner = this;
    m_state->center = center ? center : &NSNotificationCenter::defaultCenter();
}

NSUndoManager::~NSUndoManager()
{
    // A handler or observer can hold no claim on the manager through this state: the queued block
    // locks a weak pointer and then finds no owner.
    m_state->owner = nullptr;
}

void NSUndoManager::registerUndoWithTarget(const void* target, std::function<void()> handler)
{
    State& s = *m_state;
    if (s.disabled > 0 || !handler)
        return;
    // Does not happen while undoing or redoing, since the collecting group is open then.
    if (s.open.empty()) {
        if (!s.groupsByEvent) {
            NSLog(QStringLiteral("NSUndoManager: registerUndoWithTarget with no undo group open; the step is dropped"));
            return;
        }
        // Must come before the flag is set, as the group has to exist before it can be marked as
        // the event's.
        beginUndoGrouping();
        s.eventGroupOpen = true;
    }
    if (s.eventGroupOpen && !s.eventClosePending) {
        // The event's group closes when the main queue next turns.
        s.eventClosePending = true;
        std::weak_ptr<State> weak = m_state;
        // The block captures the state weakly, so a pending close does not keep the state alive.
        dispatch_async(dispatch_get_main_queue(), [weak] {
            auto state = weak.lock();
            if (!state || !state->owner)
                return;
            state->eventClosePending = false;
            // undo() may have closed the event's group already. If a new one was opened in the
            // same turn, this block closes that one instead.
            if (!state->eventGroupOpen || state->mode != State::Mode::Normal)
                return;
            // With explicit groups still open inside, nothing is closed. The pending flag is
            // already clear, so the next registration queues another attempt.
            if (state->open.size() == 1)
                state->owner->endUndoGrouping();
            else
                NSLog(QStringLiteral("NSUndoManager: undo groups are still open at the end of the event"));
        });
    }
    // A new change makes the undone steps meaningless. While redoing, the rest of the redo stack
    // has to survive, so that two undos can be followed by two redos.
    if (s.mode == State::Mode::Normal)
        s.redoStack.clear();
    s.open.back()->actions.push_back(Action{target, std::move(handler), nullptr});
}

void NSUndoManager::setActionName(const QString& name)
{
    State& s = *m_state;
    // The group being collected already has the name of the group being undone.
    if (s.mode == State::Mode::Undoing)
        return;
    if (!s.open.empty())
        s.open.front()->actionName = name;
    else if (!s.undoStack.empty())
        s.undoStack.back()->actionName = name;
}

QString NSUndoManager::undoActionName() const
{
    const State& s = *m_state;
    // An open group with steps is what undo() would perform next, so its name takes precedence
    // over the top of the stack.
    if (s.mode == State::Mode::Normal && !s.open.empty() && !s.open.front()->actions.empty())
        return s.open.front()->actionName;
    return s.undoStack.empty() ? QString() : s.undoStack.back()->actionName;
}

QString NSUndoManager::redoActionName() const
{
    const State& s = *m_state;
    return s.redoStack.empty() ? QString() : s.redoStack.back()->actionName;
}

QString NSUndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo %1").arg(name);
}

QString NSUndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo %1").arg(name);
}

bool NSUndoManager::canUndo() const
{
    const State& s = *m_state;
    if (!s.undoStack.empty())
        return true;
    // An open top-level group with steps is closed, then undone, by undo().
    return s.mode == State::Mode::Normal && s.open.size() == 1 && !s.open.front()->actions.empty();
}

bool NSUndoManager::canRedo() const
{
    return !m_state->redoStack.empty();
}

void NSUndoManager::undo()
{
    State& s = *m_state;
    if (s.mode != State::Mode::Normal) {
        NSLog(QStringLiteral("NSUndoManager: undo while undoing or redoing is ignored"));
        return;
    }
    if (s.open.size() > 1) {
        NSLog(QStringLiteral("NSUndoManager: undo with nested undo groups open is ignored"));
        return;
    }
    // Closing moves the open group onto the undo stack, where it becomes the one undone. An empty
    // open group is dropped, and the previous group is undone instead.
    if (s.open.size() == 1)
        endUndoGrouping();
    if (s.undoStack.empty())
        return;

    s.post(NSUndoManagerCheckpointNotification);
    s.post(NSUndoManagerWillUndoChangeNotification);
    // The local pointer keeps the group alive after it leaves the stack, while its handlers run
    // and may change the stacks.
    GroupPtr group = s.undoStack.back();
    s.undoStack.pop_back();
    auto redo = std::make_shared<Group>();
    redo->actionName = group->actionName;
    // Handlers register into this group, which is how an undo builds its own redo.
    s.open = {redo};
    s.mode = State::Mode::Undoing;
    // Restores the normal mode on leaving the scope, even when a handler throws.
    struct Restore {
        State& s;
        ~Restore()
        {
            s.open.clear();
            s.mode = State::Mode::Normal;
        }
    };
    {
        Restore restore{s};
        perform(*group);
    }
    // Handlers that registered nothing leave nothing to redo, so no empty entry is pushed.
    if (!redo->actions.empty()) {
        s.redoStack.push_back(redo);
        trim(s.redoStack, s.levels);
    }
    // Sent after the mode is normal again and the redo stack is filled, so observers see the
    // finished state.
    s.post(NSUndoManagerDidUndoChangeNotification);
}

void NSUndoManager::redo()
{
    State& s = *m_state;
    if (s.mode != State::Mode::Normal) {
        NSLog(QStringLiteral("NSUndoManager: redo while undoing or redoing is ignored"));
        return;
    }
    if (s.open.size() > 1) {
        NSLog(QStringLiteral("NSUndoManager: redo with nested undo groups open is ignored"));
        return;
    }
    if (s.open.size() == 1)
        endUndoGrouping();
    if (s.redoStack.empty())
        return;

    s.post(NSUndoManagerCheckpointNotification);
    s.post(NSUndoManagerWillRedoChangeNotification);
    GroupPtr group = s.redoStack.back();
    s.redoStack.pop_back();
    // Mirrors undo(): the group goes straight onto the undo stack, without passing through
    // endUndoGrouping().
    auto undo = std::make_shared<Group>();
    undo->actionName = group->actionName;
    s.open = {undo};
    s.mode = State::Mode::Redoing;
    struct Restore {
        State& s;
        ~Restore()
        {
            s.open.clear();
            s.mode = State::Mode::Normal;
        }
    };
    {
        Restore restore{s};
        perform(*group);
    }
    if (!undo->actions.empty()) {
        s.undoStack.push_back(undo);
        trim(s.undoStack, s.levels);
    }
    s.post(NSUndoManagerDidRedoChangeNotification);
}

bool NSUndoManager::isUndoing() const
{
    return m_state->mode == State::Mode::Undoing;
}

bool NSUndoManager::isRedoing() const
{
    return m_state->mode == State::Mode::Redoing;
}

void NSUndoManager::beginUndoGrouping()
{
    State& s = *m_state;
    // The checkpoint is sent just for nested groups, before the new one is added.
    if (!s.open.empty())
        s.post(NSUndoManagerCheckpointNotification);
    s.open.push_back(std::make_shared<Group>());
    s.post(NSUndoManagerDidOpenUndoGroupNotification);
}

void NSUndoManager::endUndoGrouping()
{
    State& s = *m_state;
    // While undoing or redoing the outermost group belongs to undo() or redo().
    const std::size_t floor = s.mode == State::Mode::Normal ? 0 : 1;
    if (s.open.size() <= floor) {
        NSLog(QStringLiteral("NSUndoManager: endUndoGrouping without a matching beginUndoGrouping"));
        return;
    }
    // Both notifications go out while the group is still open, so groupingLevel() still counts it.
    s.post(NSUndoManagerCheckpointNotification);
    s.post(NSUndoManagerWillCloseUndoGroupNotification);
    GroupPtr group = s.open.back();
    s.open.pop_back();
    if (s.open.empty()) {
        s.eventGroupOpen = false;
        // Empty groups vanish at either level, so opening and closing a group without steps leaves
        // nothing to undo.
        if (!group->actions.empty()) {
            s.undoStack.push_back(group);
            trim(s.undoStack, s.levels);
        }
    } else if (!group->actions.empty()) {
        s.open.back()->actions.push_back(Action{nullptr, {}, group});
    }
    s.post(NSUndoManagerDidCloseUndoGroupNotification);
}

int NSUndoManager::groupingLevel() const
{
    return static_cast<int>(m_state->open.size());
}

bool NSUndoManager::groupsByEvent() const
{
    return m_state->groupsByEvent;
}

void NSUndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_state->groupsByEvent = groupsByEvent;
}

int NSUndoManager::levelsOfUndo() const
{
    return m_state->levels;
}

void NSUndoManager::setLevelsOfUndo(int levels)
{
    State& s = *m_state;
    // A negative limit becomes 0, which is no limit.
    s.levels = std::max(0, levels);
    trim(s.undoStack, s.levels);
    trim(s.redoStack, s.levels);
}

void NSUndoManager::removeAllActions()
{
    State& s = *m_state;
    s.undoStack.clear();
    s.redoStack.clear();
    // Open groups are emptied but not closed, so that the matching endUndoGrouping() calls still
    // balance.
    for (const GroupPtr& group : s.open)
        group->actions.clear();
    s.disabled = 0;
}

void NSUndoManager::removeAllActionsWithTarget(const void* target)
{
    State& s = *m_state;
    removeTarget(s.undoStack, target);
    removeTarget(s.redoStack, target);
    // Open groups stay even when emptied; endUndoGrouping() drops them later.
    for (const GroupPtr& group : s.open)
        removeTarget(*group, target);
}

void NSUndoManager::disableUndoRegistration()
{
    // Calls nest: after two disables, registration resumes at the second enable.
    ++m_state->disabled;
}

void NSUndoManager::enableUndoRegistration()
{
    if (m_state->disabled == 0) {
        NSLog(QStringLiteral("NSUndoManager: enableUndoRegistration without a matching disableUndoRegistration"));
        return;
    }
    --m_state->disabled;
}

bool NSUndoManager::isUndoRegistrationEnabled() const
{
    return m_state->disabled == 0;
}
