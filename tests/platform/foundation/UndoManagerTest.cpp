/*
 * Tests the undo manager mostly through a value whose setter registers its own inverse, so that
 * undoing runs the setter again and thereby records the redo step, and the other way round.
 * Changes made during one event gather in a group that closes when the main queue is drained,
 * which endEvent does on request. The fixture gives the manager a private notification centre and
 * records the names it posts. Steps can also be grouped by hand, limited in number, removed by
 * target or suppressed.
 */
#include "platform/foundation/NSUndoManager.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// A value whose every change registers its inverse, the way model setters do.
struct Value {
    NSUndoManager& undoManager;
    int value = 0;

    void set(int newValue, const QString& actionName = QString())
    {
        const int old = value;
        value = newValue;
        // The inverse calls set, which registers again: undoing a change from 1 to 2 runs set(1),
        // and that call registers set(2) as the redo step. The block captures this, so the value
        // must outlive the steps that refer to it.
        undoManager.registerUndoWithTarget(this, [this, old] { set(old, QStringLiteral("Inverse")); });
        // Named after registering, because the registration is what opens the event group that the
        // name belongs to.
        if (!actionName.isEmpty())
            undoManager.setActionName(actionName);
    }
};

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dispatch_main_queue_drain(); // nothing left over from an earlier test
        // Filters by sender but not by name. Cutting the common prefix and suffix turns
        // NSUndoManagerCheckpointNotification into Checkpoint, which keeps the expected lists
        // short.
        m_token = m_center.addObserverForName(QString(), &m_undo, nullptr, [this](const NSNotification& note) {
            m_posted << note.name.chopped(static_cast<int>(QStringLiteral("Notification").size()))
                            .mid(static_cast<int>(QStringLiteral("NSUndoManager").size()));
        });
    }

    void endEvent() { dispatch_main_queue_drain(); }

    // Declared before m_undo, which takes its address, so the centre is constructed first and
    // destroyed after the manager.
    NSNotificationCenter m_center;
    NSUndoManager m_undo{&m_center};
    NSObserverToken m_token;
    QStringList m_posted;
};

} // namespace

TEST_F(UndoManagerTest, RoundTripsByEventWithRedoStepsRegisteredWhileUndoing)
{
    Value exposure{m_undo};
    exposure.set(1, QStringLiteral("Exposure"));
    exposure.set(2, QStringLiteral("Exposure"));
    EXPECT_EQ(m_undo.groupingLevel(), 1);
    EXPECT_TRUE(m_undo.canUndo());
    endEvent(); // both changes of one event form one step
    EXPECT_EQ(m_undo.groupingLevel(), 0);
    exposure.set(3, QStringLiteral("Contrast"));
    endEvent();

    EXPECT_EQ(m_undo.undoMenuItemTitle(), QStringLiteral("Undo Contrast"));
    m_undo.undo();
    EXPECT_EQ(exposure.value, 2);
    // The step registered while undoing became the redo step, keeping the undone name.
    EXPECT_TRUE(m_undo.canRedo());
    EXPECT_EQ(m_undo.redoActionName(), QStringLiteral("Contrast"));
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Exposure"));
    // One step holds both changes of the first event. Their inverses run newest first, set(1) and
    // then set(0), so the value ends at 0.
    m_undo.undo();
    EXPECT_EQ(exposure.value, 0);
    EXPECT_FALSE(m_undo.canUndo());
    m_undo.undo(); // nothing left: no change
    EXPECT_EQ(exposure.value, 0);

    // The undo above registered set(2) and then set(1). Redo also runs the newest first, so the
    // value passes through 1 and ends at 2.
    m_undo.redo();
    EXPECT_EQ(exposure.value, 2);
    m_undo.redo();
    EXPECT_EQ(exposure.value, 3);
    EXPECT_FALSE(m_undo.canRedo());
    m_undo.undo();
    m_undo.undo();
    m_undo.redo();
    EXPECT_EQ(exposure.value, 2);
    EXPECT_TRUE(m_undo.canRedo()) << "registering while redoing must not clear the redo stack";

    exposure.set(7); // a new change forgets what could be redone
    EXPECT_FALSE(m_undo.canRedo());
    m_undo.undo(); // closes the open event group first
    EXPECT_EQ(exposure.value, 2);
    EXPECT_EQ(m_undo.groupingLevel(), 0);
}

TEST_F(UndoManagerTest, StepsThatRegisterNothingCannotBeRedone)
{
    int calls = 0;
    m_undo.registerUndoWithTarget(this, [&] { ++calls; });
    endEvent();
    m_undo.undo();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(m_undo.canRedo());
    EXPECT_FALSE(m_undo.isUndoing());
}

TEST_F(UndoManagerTest, UndoingAndRedoingAreVisibleToHandlers)
{
    std::vector<std::pair<bool, bool>> seen;
    // Registers itself again on each run, so that the undo leaves a step to redo; the two entries
    // in seen come from one call in each direction.
    std::function<void()> flip = [&] {
        seen.emplace_back(m_undo.isUndoing(), m_undo.isRedoing());
        m_undo.registerUndoWithTarget(this, flip);
    };
    m_undo.registerUndoWithTarget(this, flip);
    endEvent();
    m_undo.undo();
    m_undo.redo();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    EXPECT_FALSE(m_undo.isUndoing());
    EXPECT_FALSE(m_undo.isRedoing());
}

TEST_F(UndoManagerTest, ExplicitNestedGroupsUndoAsOneStep)
{
    m_undo.setGroupsByEvent(false);
    Value tint{m_undo};
    // The value does change to 5; only its inverse is lost. That is why the undo further down ends
    // at 5 and not at 0.
    tint.set(5); // no group open: dropped
    EXPECT_FALSE(m_undo.canUndo());

    m_undo.beginUndoGrouping();
    tint.set(10);
    m_undo.beginUndoGrouping();
    EXPECT_EQ(m_undo.groupingLevel(), 2);
    tint.set(20);
    tint.set(30);
    m_undo.endUndoGrouping();
    // The inner group is closed but the outer one is still open, so the name goes to the outer
    // step, the one that undo and redo work on.
    m_undo.setActionName(QStringLiteral("Tint"));
    m_undo.endUndoGrouping();
    m_undo.endUndoGrouping(); // unmatched: logged, no effect
    EXPECT_EQ(m_undo.groupingLevel(), 0);

    // Runs the three inverses as one step across both groups: 30 to 20, to 10, to 5.
    m_undo.undo();
    EXPECT_EQ(tint.value, 5);
    EXPECT_FALSE(m_undo.canUndo());
    EXPECT_EQ(m_undo.redoActionName(), QStringLiteral("Tint"));
    m_undo.redo();
    EXPECT_EQ(tint.value, 30);

    // An empty group is no step.
    m_undo.beginUndoGrouping();
    m_undo.endUndoGrouping();
    // Reverts the redone step, from 30 to 5. Had the empty group been recorded, this call would
    // have been spent on it with no change.
    m_undo.undo();
    EXPECT_EQ(tint.value, 5);

    // Redo, like undo, first closes an open top-level group.
    m_undo.beginUndoGrouping();
    // The group just opened is empty, and since opening it registered no change, the step to redo
    // is still there.
    m_undo.redo();
    EXPECT_EQ(tint.value, 30);
    EXPECT_EQ(m_undo.groupingLevel(), 0);
}

TEST_F(UndoManagerTest, ActionNamesAreIgnoredWhileUndoing)
{
    Value crop{m_undo};
    crop.set(1, QStringLiteral("Crop"));
    endEvent();
    m_undo.undo(); // the handler asks for "Inverse" while undoing
    EXPECT_EQ(m_undo.redoActionName(), QStringLiteral("Crop"));
    EXPECT_EQ(m_undo.redoMenuItemTitle(), QStringLiteral("Redo Crop"));
    m_undo.setActionName(QStringLiteral("Ignored here: no open group, empty undo stack"));
    EXPECT_EQ(m_undo.undoMenuItemTitle(), QStringLiteral("Undo"));
}

TEST_F(UndoManagerTest, LevelsTrimTheOldestStepsAtAnyTime)
{
    Value v{m_undo};
    for (int i = 1; i <= 5; ++i) {
        v.set(i);
        endEvent();
    }
    // Of the five steps the two newest stay, so undo goes from 5 to 4 to 3 and then has nothing
    // left.
    m_undo.setLevelsOfUndo(2);
    EXPECT_EQ(m_undo.levelsOfUndo(), 2);
    m_undo.undo();
    m_undo.undo();
    EXPECT_EQ(v.value, 3);
    EXPECT_FALSE(m_undo.canUndo());

    // Two steps wait to be redone, to 4 and to 5. Trimming drops the one further away, so the next
    // redo still continues from the current value 3.
    m_undo.setLevelsOfUndo(1); // trims the redo side too
    m_undo.redo();
    EXPECT_EQ(v.value, 4);
    EXPECT_FALSE(m_undo.canRedo());

    m_undo.setLevelsOfUndo(0); // no limit
    for (int i = 0; i < 3; ++i) {
        v.set(100 + i);
        endEvent();
    }
    int undone = 0;
    while (m_undo.canUndo()) {
        m_undo.undo();
        ++undone;
    }
    // The step redone above plus the three new ones.
    EXPECT_EQ(undone, 4);
}

TEST_F(UndoManagerTest, RemovingATargetsStepsKeepsTheOthers)
{
    Value a{m_undo}, b{m_undo};
    a.set(1);
    b.set(1);
    endEvent();
    a.set(2);
    endEvent();
    m_undo.removeAllActionsWithTarget(&a);
    // Only the inverse of b's change runs, so b returns to 0 while a keeps its 2.
    m_undo.undo(); // the group of a alone is gone; the mixed one keeps b's step
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(m_undo.canUndo());

    m_undo.disableUndoRegistration();
    // Disabling is counted: two calls need two enables, so neither 9 nor 10 is recorded.
    m_undo.disableUndoRegistration();
    b.set(9);
    m_undo.enableUndoRegistration();
    b.set(10);
    EXPECT_FALSE(m_undo.isUndoRegistrationEnabled());
    m_undo.enableUndoRegistration();
    EXPECT_TRUE(m_undo.isUndoRegistrationEnabled());
    m_undo.enableUndoRegistration(); // unmatched: logged
    EXPECT_TRUE(m_undo.isUndoRegistrationEnabled());
    endEvent();
    // The step undone earlier can still be redone, because changes made while registration was off
    // do not count as new changes that would clear it.
    EXPECT_TRUE(m_undo.canRedo());
    EXPECT_FALSE(m_undo.canUndo());

    b.set(11);
    m_undo.disableUndoRegistration();
    m_undo.removeAllActions(); // empties both stacks and enables registration again
    EXPECT_FALSE(m_undo.canUndo());
    EXPECT_FALSE(m_undo.canRedo());
    EXPECT_TRUE(m_undo.isUndoRegistrationEnabled());
}

TEST_F(UndoManagerTest, PostsItsNotificationsWithItselfAsObject)
{
    Value v{m_undo};
    v.set(1);
    endEvent();
    EXPECT_EQ(m_posted, (QStringList{"DidOpenUndoGroup", "Checkpoint", "WillCloseUndoGroup", "DidCloseUndoGroup"}));
    m_posted.clear();
    m_undo.undo();
    // The inverse registers a redo step during this undo, yet no group notifications appear in the
    // list.
    EXPECT_EQ(m_posted, (QStringList{"Checkpoint", "WillUndoChange", "DidUndoChange"}));
    m_posted.clear();
    m_undo.redo();
    EXPECT_EQ(m_posted, (QStringList{"Checkpoint", "WillRedoChange", "DidRedoChange"}));

    // Another manager's notifications do not reach an observer of this one.
    m_posted.clear();
    // Shares the centre with m_undo, so only the sender filter of the observer keeps the two
    // apart.
    NSUndoManager other(&m_center);
    other.beginUndoGrouping();
    other.endUndoGrouping();
    EXPECT_TRUE(m_posted.isEmpty());
}

TEST_F(UndoManagerTest, ADestroyedManagerIgnoresItsPendingEventClose)
{
    auto manager = std::make_unique<NSUndoManager>(&m_center);
    // The registration opens an event group whose close is still pending on the main queue when
    // the manager is destroyed; the drain below then reaches it.
    manager->registerUndoWithTarget(this, [] {});
    manager.reset();
    EXPECT_NO_FATAL_FAILURE(endEvent());
}
