/*
 * Exercises the column of adjustment panels end to end: gestures, undo and redo, stored settings,
 * added and deleted panels, turns and flips, notifications and the header menu. A typical test
 * fills the stored defaults, builds a Column on a model and acts on it through the pointer or by
 * direct calls. It then compares the model, the controls, the undo stack and the stored keys with
 * each other. The defaults, the notification center, the modifier query and the animation clock
 * are shared by the whole process, so what one test leaves there reaches the next. Stored values
 * must be written before the Column is built, because it reads them then, and the main queue has
 * to be turned after a change before its results are checked.
 */
#include "PanelTestSupport.h"

#include "LumoraExtension/model/AdjustmentUIState.h"
#include "LumoraExtension/model/ExternalEditAdjustment.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/workspace/ExternalEditUIController.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/panels/AdjustmentHelpTableViewCell.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSEvent.h"
#include "platform/display/CAAnimation.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QDir>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

// These keys are wiped before each test of the fixture. A key that a test causes to be stored and
// that is not listed here would carry over: the collapsed tone panel of the restart test, for
// example, would give the next test a lower first row. The two spelled-out list and order names
// are the older keys that the restart test expects to disappear.
const QStringList kColumnKeys{kDefaultAdjustmentClassListKey,
                              kAdjustmentOrderKey,
                              kSoloAdjustmentModeKey,
                              kHideAdjustmentHelpKey,
                              kAddAdjustmentsToDefaultsAutomaticallyKey,
                              kAddAdjustmentsToDefaultsHasBeenAskedKey,
                              QStringLiteral("Default Adjustment Class List"),
                              QStringLiteral("Adjustment Order"),
                              QStringLiteral("Tone_openAdjustmentByDefault")};

/// Every test starts from an empty store of the column's keys.
class PanelColumn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wipe has to come before the flag is set below, since that flag's key is itself in
        // the list and would be erased again.
        for (const QString& key : kColumnKeys)
            NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
        // The one question a first added panel asks is answered "Manually Manage" unless a
        // test wants the alert.
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    }
    void TearDown() override
    {
        // The stepped clock holds for the whole process, so a test that installed it must not
        // leave it behind: later animations would stand still. Taking it out here also covers a
        // test that returns early.
        if (CAAnimationClock::isStepped())
            CAAnimationClock::uninstallSteppedClock();
    }
};

// Counts the steps by undoing them, so it has a lasting effect: afterwards the undo stack is empty
// and the model is back where the first step found it. Callers use that to check the start values
// next, and must read the undo action's name before calling.
int undoSteps(NSUndoManager* undo)
{
    // The limit of 50 ends the loop should an undo keep leaving something to undo; the count then
    // differs from the small number a test expects, and the test fails instead of hanging.
    int steps = 0;
    while (undo->canUndo() && steps < 50) {
        undo->undo();
        // Work that an undo puts on the main queue has to run before canUndo is asked again.
        turnMainQueue();
        ++steps;
    }
    return steps;
}

/// Presses (and releases) through the window system on the exposure slider at a value.
struct Pointer {
    // Held by reference: the Column must outlive its Pointer, and each position is worked out from
    // the slider as it stands at that moment.
    Column& c;
    QPoint at(double value) const
    {
        // The knob's centre travels only from half a knob inside the left end to half a knob
        // inside the right one, so the value's fraction is taken of the width less one knob. On a
        // slider from -4 to 4 that is 120 wide with a knob of 20, the value 2 has the fraction
        // 0.75 and lies at 10 + 0.75 · 100 = 85. The result is cut to a whole point, which is why
        // values reached by dragging are compared with a tolerance.
        AdjustmentSlider* s = c.exposurePanel()->slider;
        const double knob = s->sliderCell()->knobThickness();
        const double fraction = (value - s->minValue()) / (s->maxValue() - s->minValue());
        return s->mapTo(&c.window, QPoint(int(knob / 2 + fraction * (s->width() - knob)), s->height() / 2));
    }
    // Presses at the first value, moves by way of the middle to the second and releases there, so
    // the slider sees two moves inside one gesture. For an ordinary drag, `from` should be where
    // the knob stands, as in the second of two drags, which starts at 2, where the first ended.
    void drag(double from, double to, Qt::KeyboardModifiers modifiers = {})
    {
        QWindow* handle = c.window.windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, modifiers, at(from));
        QTest::mouseMove(handle, at((from + to) / 2), 10);
        QTest::mouseMove(handle, at(to), 10);
        QTest::mouseRelease(handle, Qt::LeftButton, modifiers, at(to), 10);
        turnMainQueue();
    }
    void click(double value)
    {
        QTest::mouseClick(c.window.windowHandle(), Qt::LeftButton, {}, at(value));
        turnMainQueue();
    }
    // A double-click is the gesture that resets the slider, so the value given only says where the
    // press lands, not what the slider ends at: at 1 it takes an exposure of 1 back to 0.
    void doubleClick(double value)
    {
        QTest::mouseDClick(c.window.windowHandle(), Qt::LeftButton, {}, at(value));
        turnMainQueue();
    }
};

// Has to be called before the action that opens the alert. The alert runs its own event loop and
// the action does not return until it is answered, so the timer fires inside that loop and ends it
// with the given button's code.
void answerNextAlert(NSModalResponse response)
{
    QTimer::singleShot(50, [response] { NSApplication::sharedApplication()->stopModalWithCode(response); });
}

} // namespace

// One undo step per gesture, and none for a gesture that changes nothing.
TEST_F(PanelColumn, GesturesAndTheirUndoSteps)
{
    // `steps` is how many undos the gesture leaves and `end` is the exposure before any of them is
    // undone. Two drags, 0 to 2 and 2 to -1, leave two steps and end at -1. The rows with 0 steps
    // cover gestures that run in full but land on the value already there; these must leave the
    // undo stack empty.
    const struct {
        const char* gesture;
        double start;
        bool startApplied;
        std::function<void(Column&, Pointer&)> run;
        int steps;
        double end;
    } cases[] = {
        {"drag", 0, false, [](Column&, Pointer& p) { p.drag(0, 2); }, 1, 2},
        {"two drags", 0, false, [](Column&, Pointer& p) { p.drag(0, 2); p.drag(2, -1); }, 2, -1},
        {"click on the knob", 0, false, [](Column&, Pointer& p) { p.click(0); }, 0, 0},
        {"double-click", 1, true, [](Column&, Pointer& p) { p.doubleClick(1); }, 1, 0},
        {"Alt-click", 1, true,
         [](Column&, Pointer& p) {
             // The click below sends no modifiers with its events, so Alt reaches the slider only
             // through this query. It is put back straight after the click, as it would otherwise
             // turn the clicks of later cases into resets. The click lands at 3, yet the exposure
             // must end at 0: Alt makes it a reset, not a jump.
             const auto previous = NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlagOption; });
             p.click(3);
             NSEvent::setModifierFlagsQuery(previous);
         },
         1, 0},
        {"typed value", 0, false,
         [](Column& c, Pointer&) {
             // Stands in for typing in the field: the value goes in through the slider in one
             // call, without press or release, and must still make one step.
             c.exposurePanel()->slider->forceValue(1.5);
             turnMainQueue();
         },
         1, 1.5},
        {"reset at the defaults", 0, false, [](Column&, Pointer& p) { p.doubleClick(0); }, 0, 0},
        {"panel reset at the defaults", 0, false, [](Column& c, Pointer&) { c.exposurePanel()->reset(); }, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.gesture);
        Column c;
        ASSERT_TRUE(c.exposurePanel());
        // The start values go straight into the model, which leaves no undo step, and
        // setupControls then brings the slider and the checkbox to them. Without that call the
        // gesture would begin on controls that disagree with the model.
        c.tone()->setExposure(k.start);
        c.tone()->setApplied(k.startApplied);
        c.exposurePanel()->setupControls(nullptr);
        turnMainQueue();
        Pointer p{c};
        k.run(c, p);
        EXPECT_NEAR(c.tone()->exposure(), k.end, 0.06);
        // The name is read first because undoSteps empties the stack. A gesture without a step has
        // no name to check.
        if (k.steps > 0) {
            EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Change Exposure"));
        }
        // This call does the undoing that the two checks after it rely on. For the double-click
        // case they expect the exposure 1 and the applied flag to be back; for the cases without a
        // step they show that the gesture left the model alone.
        EXPECT_EQ(undoSteps(c.undo()), k.steps);
        EXPECT_DOUBLE_EQ(c.tone()->exposure(), k.start) << "undo returns to the start";
        EXPECT_EQ(c.tone()->applied(), k.startApplied);
    }
}

// After a drag one Ctrl+Z (through the window's key handling) restores knob, field, applied
// flag and model; redo returns them. The notifications come with their objects.
TEST_F(PanelColumn, DragUndoRedoAndItsNotifications)
{
    Column c;
    QList<QPair<QString, const void*>> seen;
    QVariantMap undoInfo;
    // The observers name no object, so they hear every sender; the sender is recorded with the
    // name because the test is about both.
    QList<NSObserverToken> tokens;
    for (const QString& name : {kEnteringInteractiveModeNotification, kExitingInteractiveModeNotification,
                                kAdjustmentsChangedNotification, kUndoStateChangedNotification})
        tokens << NSNotificationCenter::defaultCenter().addObserverForName(
            name, nullptr, nullptr, [&](const NSNotification& n) {
                seen << qMakePair(n.name, n.object);
                if (n.name == kUndoStateChangedNotification)
                    undoInfo = n.userInfo;
            });
    Pointer p{c};
    p.drag(0, 2);
    ExposurePanel* panel = c.exposurePanel();
    EXPECT_NEAR(c.tone()->exposure(), 2, 0.06);
    EXPECT_TRUE(c.tone()->applied());
    EXPECT_EQ(panel->appliedButton()->state(), NSControlStateValueOn);
    EXPECT_EQ(panel->field->doubleValue(), panel->slider->doubleValue());

    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), qMakePair(kEnteringInteractiveModeNotification, static_cast<const void*>(&c.window)));
    // Only the ends of the sequence are fixed. Entering comes first, and what is posted while
    // dragging, between entering and exiting, is left open. After exiting, the whole rest of the
    // list is compared, so the undo notice has to come before the change notice and nothing may
    // follow them.
    const int exiting = seen.indexOf(qMakePair(kExitingInteractiveModeNotification, static_cast<const void*>(&c.window)));
    ASSERT_GT(exiting, 0);
    EXPECT_EQ(seen.mid(exiting + 1),
              (QList<QPair<QString, const void*>>{{kUndoStateChangedNotification, c.undo()},
                                                  {kAdjustmentsChangedNotification, &c.window}}));
    EXPECT_EQ(undoInfo, (QVariantMap{{QStringLiteral("changeType"), QStringLiteral("adjustments")}}));

    const double dragged = c.tone()->exposure();
    c.undo()->undo(); // what Edit ▸ Undo (Ctrl+Z) sends
    turnMainQueue();
    EXPECT_EQ(c.tone()->exposure(), 0.0);
    EXPECT_FALSE(c.tone()->applied());
    EXPECT_EQ(panel->slider->doubleValue(), 0.0);
    EXPECT_EQ(panel->field->doubleValue(), 0.0);
    EXPECT_EQ(panel->appliedButton()->state(), NSControlStateValueOff);
    c.undo()->redo();
    turnMainQueue();
    // The redone value has passed through single precision, so the dragged one is rounded the same
    // way before comparing. A drag that ended at 2.01 would come back as about 2.00999999, which a
    // comparison with the unrounded double would reject.
    EXPECT_DOUBLE_EQ(c.tone()->exposure(), double(float(dragged)));
    EXPECT_TRUE(c.tone()->applied());
    EXPECT_EQ(panel->slider->doubleValue(), c.tone()->exposure());
}

TEST_F(PanelColumn, FactoryOrderMergesIntoTheStoredOne)
{
    const QStringList stored{QStringLiteral("ToneAdjustment"), QStringLiteral("SharpenAdjustment"),
                             QStringLiteral("VignetteAdjustment")};
    // The stored order has three classes at 0, 1 and 2, and the factory adds a fourth. With the
    // factory place 10 it goes behind them all and is numbered 3, without a gap. With the place 1
    // it meets SharpenAdjustment, which holds 1 as well, and goes in front of it, so Sharpen and
    // Vignette move on to 2 and 3.
    for (const auto& [position, expected] :
         {std::pair{10, QStringList{"ToneAdjustment", "SharpenAdjustment", "VignetteAdjustment", "BasicsAdjustment"}},
          std::pair{1, QStringList{"ToneAdjustment", "BasicsAdjustment", "SharpenAdjustment", "VignetteAdjustment"}}}) {
        SCOPED_TRACE(position);
        NSUserDefaults::standardUserDefaults().setObject(
            QVariantMap{{stored[0], 0}, {stored[1], 1}, {stored[2], 2}}, kAdjustmentOrderKey);
        QVariantMap factory{{stored[0], 0}, {stored[1], 1}, {stored[2], 2}, {QStringLiteral("BasicsAdjustment"), position}};
        // Building the column does the merging, so the user's order must be in the store by now,
        // and the result can be read back from the store on the next line.
        Column c(testAdjustmentInfo(factory));
        const QVariantMap order = NSUserDefaults::standardUserDefaults().dictionaryForKey(kAdjustmentOrderKey);
        for (int i = 0; i < expected.size(); ++i)
            EXPECT_EQ(order.value(expected[i]).toInt(), i) << expected[i].toStdString();
        EXPECT_EQ(order.size(), 4);
    }
    // A fresh store takes the factory lists and stores nothing.
    for (const QString& key : kColumnKeys)
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    Column fresh;
    // Asks for what was really written. An ordinary lookup also finds registered defaults, so it
    // could not tell a factory list that is merely registered from one that was stored.
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().persistentDomainForName(
                     NSUserDefaults::standardUserDefaults().domainName()).contains(kAdjustmentOrderKey));
    EXPECT_EQ(fresh.column->defaultAdjustmentClassList(), QStringList{QStringLiteral("ToneAdjustment")});

    // A later column of another factory list, nothing stored, takes that list, not the first
    // one the process registered.
    QVariantMap wider = testAdjustmentInfo();
    wider.insert(QStringLiteral("defaultAdjustmentsArray"),
                 QVariantList{QStringLiteral("ToneAdjustment"), QStringLiteral("SharpenAdjustment")});
    Column later(wider);
    EXPECT_EQ(later.column->defaultAdjustmentClassList(),
              (QStringList{QStringLiteral("ToneAdjustment"), QStringLiteral("SharpenAdjustment")}));
    EXPECT_TRUE(later.panelClasses().contains(QStringLiteral("TestSharpen_Mac")));
}

// Damaged stored lists: wrong types, unknown names, duplicates and gaps are repaired, logged
// and stored, and the column still builds.
TEST_F(PanelColumn, DamagedStoredListsAreRepaired)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // In the first case neither value has the right type, a string for the list and a list for the
    // order, so both fall back to the factory's. In the second the unknown name, the repeated one
    // and the number 7 drop out of the list and leave SharpenAdjustment alone. In its order
    // Sharpen and Vignette share 5 and RFT has 40, so the gaps close and the places become 1, 2
    // and 3 behind Tone at 0.
    const struct {
        const char* name;
        QVariant list, order;
        QStringList expectedList, expectedOrder;
    } cases[] = {
        {"wrong types", QStringLiteral("ToneAdjustment"), QVariantList{1, 2}, {"ToneAdjustment"},
         {"ToneAdjustment", "SharpenAdjustment", "VignetteAdjustment", "RFTAdjustment"}},
        {"unknown and repeated names",
         QVariantList{QStringLiteral("NoSuchAdjustment"), QStringLiteral("SharpenAdjustment"),
                      QStringLiteral("SharpenAdjustment"), 7},
         QVariantMap{{QStringLiteral("NoSuchAdjustment"), 0}, {QStringLiteral("VignetteAdjustment"), 5},
                     {QStringLiteral("SharpenAdjustment"), 5}, {QStringLiteral("ToneAdjustment"), QStringLiteral("x")},
                     {QStringLiteral("RFTAdjustment"), 40}},
         {"SharpenAdjustment"},
         // stored numbers first (5, 5: factory order breaks the tie), the unreadable one by its factory place
         {"ToneAdjustment", "SharpenAdjustment", "VignetteAdjustment", "RFTAdjustment"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        defaults.setObject(k.list, kDefaultAdjustmentClassListKey);
        defaults.setObject(k.order, kAdjustmentOrderKey);
        Column c;
        // The repair is checked in both places: in the list the column works with, and in the
        // store, so that the next start finds it in order.
        EXPECT_EQ(c.column->defaultAdjustmentClassList(), k.expectedList);
        EXPECT_EQ(defaults.stringArrayForKey(kDefaultAdjustmentClassListKey), k.expectedList);
        const QVariantMap order = defaults.dictionaryForKey(kAdjustmentOrderKey);
        // The loop below looks up only the expected names, so an unknown name left in the order
        // would pass it; the size catches that.
        ASSERT_EQ(order.size(), k.expectedOrder.size());
        for (int i = 0; i < k.expectedOrder.size(); ++i)
            EXPECT_EQ(order.value(k.expectedOrder[i]), QVariant(qint64(i))) << k.expectedOrder[i].toStdString();
    }
}

TEST_F(PanelColumn, SortPutsAutoEnhanceFirstAndKeepsTies)
{
    Column c;
    // Each of these panels has the same type and differs only in its label and its adjustment. The
    // sort must therefore go by the adjustment's class; the label serves to read off the result.
    auto panel = [&](AdjustmentPtr adjustment, const char* name) {
        auto p = std::make_shared<PlainPanel<SharpenAdjustment>>(QString::fromLatin1(name));
        p->setAdjustment(std::move(adjustment));
        return SingleAdjustmentUIControllerPtr(p);
    };
    c.column->setAdjustmentClassOrderList({{QStringLiteral("ToneAdjustment"), 2},
                                           {QStringLiteral("SharpenAdjustment"), 1},
                                           {QStringLiteral("VignetteAdjustment"), 1},
                                           {QStringLiteral("AutoEnhanceAdjustment"), 99}});
    // Tone comes first here but has the order 2, so it ends last. Vignette and Sharpen both have 1
    // and keep the sequence they have in this list. AutoEnhance goes to the front in spite of its
    // 99.
    AdjustmentUIController::PanelList list{panel(std::make_shared<ToneAdjustment>(), "tone"),
                                           panel(std::make_shared<VignetteAdjustment>(), "vignette"),
                                           panel(std::make_shared<AutoEnhanceAdjustment>(), "auto"),
                                           panel(std::make_shared<SharpenAdjustment>(), "sharpen")};
    c.column->sortAdjustmentControllers(list);
    QStringList names;
    for (const auto& p : list)
        names << p->className();
    EXPECT_EQ(names, (QStringList{"auto", "vignette", "sharpen", "tone"}));
}

// Default-valued unapplied panels leave the model, RAW tuning stays, a default-set class gets
// a fresh panel, and a class without a panel stays in the model without one.
TEST_F(PanelColumn, StartEditingBuildsFromTheModel)
{
    auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(QStringLiteral("/tmp/raw.dng")));
    auto sharpen = std::make_shared<SharpenAdjustment>();
    auto mixer = std::make_shared<ChannelMixerAdjustment>();
    QList<AdjustmentPtr> stack = model->adjustments(); // the RAW tuning of a new model
    // Both additions are at their defaults and not applied, but they part ways. Sharpen has a
    // panel class and no place in the default set, so it leaves the model. The mixer has no panel
    // class, so it stays in the model and gets no row. Tone is missing from this stack and is
    // added because it is in the default set.
    stack << sharpen << mixer;
    model->setAdjustments(stack);
    Column c(testAdjustmentInfo(), model);
    EXPECT_EQ(c.panelClasses(), (QStringList{"TestExposurePanel_Mac", "TestRFT_Mac"}));
    QStringList classes;
    for (const auto& a : model->adjustments())
        classes << a->className();
    EXPECT_TRUE(classes.contains(QStringLiteral("RFTAdjustment")));
    EXPECT_TRUE(classes.contains(QStringLiteral("ToneAdjustment")));
    EXPECT_TRUE(classes.contains(QStringLiteral("ChannelMixerAdjustment")));
    EXPECT_FALSE(classes.contains(QStringLiteral("SharpenAdjustment")));
    EXPECT_EQ(c.column->adjustmentTableView()->numberOfRows(), 3) << "two panels and the help row";
}

// Adding from the menu twice adds once (the second scrolls to it and switches it on); the
// question comes with three buttons until it is answered; delete and undo put the panel back
// at its row; a default-set panel is reset instead of deleted.
TEST_F(PanelColumn, AddTwiceAskDeleteAndUndo)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // The fixture has marked the question as answered; without this line no alert would open and
    // the scheduled answer would have nothing to end.
    defaults.removeObjectForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey);
    Column c;
    const AdjustmentPtr sharpenTemplate = std::make_shared<SharpenAdjustment>();
    answerNextAlert(NSAlertThirdButtonReturn); // "Ask Me Again"
    c.column->addAdjustmentIfNotPresent(sharpenTemplate);
    turnMainQueue();
    EXPECT_EQ(c.panelClasses(), (QStringList{"TestExposurePanel_Mac", "TestSharpen_Mac", "TestRFT_Mac"}));
    // This answer stores nothing, neither that the question was asked nor a choice, so the alert
    // comes again for the next panel that is added.
    EXPECT_FALSE(defaults.hasObjectForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey));
    EXPECT_FALSE(defaults.hasObjectForKey(kAddAdjustmentsToDefaultsAutomaticallyKey));
    // Kept by shared pointer, so the panel outlives its deletion from the column and can later be
    // compared with the one that undo puts back.
    const SingleAdjustmentUIControllerPtr sharpen = c.column->adjustmentUIControllers()[1];
    EXPECT_TRUE(sharpen->adjustment()->applied());

    sharpen->appliedHit(); // off, so the second choice switches it on again
    turnMainQueue();
    // No answer is scheduled for this call. If it opened the alert, the test would wait in the
    // alert's loop, so passing this line at all is part of the check.
    c.column->addAdjustmentIfNotPresent(sharpenTemplate); // present: no alert, nothing added
    turnMainQueue();
    EXPECT_EQ(c.panelClasses().size(), 3);
    EXPECT_TRUE(sharpen->adjustment()->applied());

    answerNextAlert(NSAlertFirstButtonReturn); // "Automatically Add"
    c.column->addAdjustmentIfNotPresent(std::make_shared<VignetteAdjustment>());
    QTest::qWait(260);
    turnMainQueue();
    EXPECT_TRUE(defaults.boolForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey));
    EXPECT_TRUE(defaults.boolForKey(kAddAdjustmentsToDefaultsAutomaticallyKey));
    // The automatic choice also applies to the panel that raised the question: its class joins the
    // default set at once.
    EXPECT_TRUE(c.column->adjustmentClassNameIsInDefaultList(QStringLiteral("VignetteAdjustment")));
    const QStringList all{"TestExposurePanel_Mac", "TestSharpen_Mac", "TestVignette_Mac", "TestRFT_Mac"};
    EXPECT_EQ(c.panelClasses(), all);

    // Sharpen was added under the "Ask Me Again" answer and so is not in the default set, which
    // makes this a true deletion. Vignette joined the set just above and would only be reset, as
    // the tone panel is at the end of this test.
    c.column->deleteAdjustmentController(sharpen);
    turnMainQueue();
    EXPECT_EQ(c.panelClasses(), (QStringList{"TestExposurePanel_Mac", "TestVignette_Mac", "TestRFT_Mac"}));
    EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Delete Adjustment"));
    c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(c.panelClasses(), all);
    EXPECT_EQ(c.column->adjustmentUIControllers()[1], sharpen) << "the same panel, at its old row";
    EXPECT_TRUE(c.model->adjustments().contains(sharpen->adjustment()));

    // The tone panel is in the default set: deleting it resets it.
    Pointer{c}.drag(0, 2);
    c.column->deleteAdjustmentController(c.column->adjustmentUIControllers()[0]);
    turnMainQueue();
    EXPECT_EQ(c.panelClasses().size(), 4);
    EXPECT_EQ(c.tone()->exposure(), 0.0);
    EXPECT_FALSE(c.tone()->applied());
}

// A deleted panel's undo and redo, run after the edit's column is gone, are logged and change
// nothing; the model keeps what it had.
TEST_F(PanelColumn, UndoAfterTheEditEndedIsHarmless)
{
    auto c = std::make_unique<Column>();
    c->column->addAdjustmentIfNotPresent(std::make_shared<SharpenAdjustment>());
    turnMainQueue();
    c->column->deleteAdjustmentController(c->column->adjustmentUIControllers()[1]);
    turnMainQueue();
    NSUndoManager* undo = c->undo();
    const EditModelPtr model = c->model;
    const int before = int(model->adjustments().size());
    // Only the column is destroyed. The object around it lives on, so the undo manager can still
    // be used and still holds the deletion's step, which now runs without a column to act on.
    c->column.reset();
    undo->undo();
    turnMainQueue();
    undo->redo();
    turnMainQueue();
    EXPECT_EQ(int(model->adjustments().size()), before);
}

TEST_F(PanelColumn, HelpRowClosesAndStaysClosed)
{
    Column c;
    NSTableView* table = c.column->adjustmentTableView();
    // The tone panel, the RAW tuning panel (hidden for this JPEG) and the help row.
    EXPECT_EQ(table->numberOfRows(), 3);
    // Hidden rows count in numberOfRows, so the three rows are one that shows a panel, one of no
    // height and the help row, which comes last at index 2.
    EXPECT_TRUE(table->hiddenRowIndexes().containsIndex(1));
    auto* help = dynamic_cast<AdjustmentHelpTableViewCell*>(table->viewAtColumn(0, 2, true));
    ASSERT_TRUE(help);
    help->closeHelp();
    turnMainQueue();
    EXPECT_EQ(table->numberOfRows(), 2);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(kHideAdjustmentHelpKey));
    // A second column reads the stored flag when it is built and leaves the help row out from the
    // start.
    Column again;
    EXPECT_EQ(again.column->adjustmentTableView()->numberOfRows(), 2);
}

// Revert on a rotated, adjusted image returns the file orientation and the default panels at
// their defaults as one step; undo brings back the values and the rotation.
TEST_F(PanelColumn, RevertWithARotatedImageAndItsUndo)
{
    Column c;
    c.model->setOrientationSet(true);
    EXPECT_TRUE(c.column->imageIsUnadjusted());
    c.column->rotateRight();
    turnMainQueue();
    EXPECT_FALSE(c.column->imageIsUnadjusted()) << "only the orientation differs";
    Pointer{c}.drag(0, 2);
    // The dragged exposure and the turned orientation are noted before the revert, since a single
    // undo has to bring both back. The turn and the drag keep their own steps beneath the
    // revert's, so an undo that took back too little or too much would show in these values.
    const double exposure = c.tone()->exposure();
    const qint32 rotated = c.model->tiffOrientation();
    c.column->revertToOriginal();
    turnMainQueue();
    EXPECT_EQ(c.model->tiffOrientation(), c.model->fileOrientation());
    EXPECT_EQ(c.tone()->exposure(), 0.0);
    EXPECT_FALSE(c.tone()->applied());
    EXPECT_TRUE(c.column->imageIsUnadjusted());
    c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(c.tone()->exposure(), exposure);
    EXPECT_TRUE(c.tone()->applied());
    EXPECT_EQ(c.model->tiffOrientation(), rotated);
    EXPECT_EQ(c.exposurePanel()->slider->doubleValue(), exposure) << "the live panel shows the undone value";

    // Switching a panel on without moving anything counts as an adjustment.
    Column d;
    // The exposure stays at 0 here; the applied flag alone makes the image count as adjusted.
    d.exposurePanel()->appliedHit();
    EXPECT_FALSE(d.column->imageIsUnadjusted());
}

// A crop follows turns and flips over the photo (the same part stays cropped); undo restores
// the rectangle exactly, and Option turns rotate-right into rotate-left.
TEST_F(PanelColumn, TurnsAndFlipsMapTheCrop)
{
    Column c;
    auto crop = std::make_shared<CropAdjustment>();
    crop->setCropRect(CGRectMake(10, 20, 100, 50));
    crop->setApplied(true);
    QList<AdjustmentPtr> stack = c.model->adjustments();
    stack << crop;
    c.model->setAdjustments(stack);
    // The crop can only be mapped with the size of the photo as it is shown, because turns and
    // flips measure from its far edges.
    c.column->setOrientedImageSize(CGSizeMake(400, 300));
    // The steps build on each other, and y counts upwards. The left turn takes the rectangle to x
    // = 300 - 20 - 50 = 230 and y = 10, with its sides swapped. The photo is then 300 by 400, so
    // the right turn gives x = 10 and y = 300 - 230 - 50 = 20, the start again. The horizontal
    // flip moves x to 400 - 10 - 100 = 290, and the vertical one moves y to 300 - 20 - 50 = 230
    // and keeps that x.
    const struct {
        std::function<void()> run;
        CGRect expected;
        const char* name;
    } steps[] = {
        {[&] { c.column->rotateLeft(); }, CGRectMake(300 - 20 - 50, 10, 50, 100), "Rotate Left"},
        {[&] { c.column->rotateRight(); }, CGRectMake(10, 20, 100, 50), "Rotate Right"},
        {[&] { c.column->flipHorizontal(); }, CGRectMake(400 - 10 - 100, 20, 100, 50), "Flip Horizontal"},
        {[&] { c.column->flipVertical(); }, CGRectMake(400 - 10 - 100, 300 - 20 - 50, 100, 50), "Flip Vertical"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        turnMainQueue();
        EXPECT_TRUE(CGRectEqualToRect(crop->cropRect(), step.expected));
        EXPECT_EQ(c.undo()->undoActionName(), QString::fromLatin1(step.name));
    }
    // All four steps are taken back; the rectangle is compared with the numbers it started with,
    // and orientation 1 is the upright one of the TIFF standard.
    while (c.undo()->canUndo()) {
        c.undo()->undo();
        turnMainQueue();
    }
    EXPECT_TRUE(CGRectEqualToRect(crop->cropRect(), CGRectMake(10, 20, 100, 50)));
    EXPECT_EQ(c.model->tiffOrientation(), 1);

    // Option is reported only for this one call and the former query put back at once. The undo
    // name shows which way the photo was really turned.
    const auto previous = NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlagOption; });
    c.column->rotateRight();
    NSEvent::setModifierFlagsQuery(previous);
    EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Rotate Left"));
}

// What the column stores survives a restart (the defaults read again from their files); the
// older keys are gone.
TEST_F(PanelColumn, StoredSettingsSurviveARestart)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Values are put under the older keys so that their absence later shows a removal and not just
    // that they never existed.
    defaults.setObject(QVariantList{QStringLiteral("x")}, QStringLiteral("Default Adjustment Class List"));
    defaults.setObject(QVariantMap{{QStringLiteral("x"), 0}}, QStringLiteral("Adjustment Order"));
    {
        Column c;
        c.column->setAdjustmentClassOrderList({{QStringLiteral("VignetteAdjustment"), 0},
                                               {QStringLiteral("ToneAdjustment"), 1},
                                               {QStringLiteral("SharpenAdjustment"), 2},
                                               {QStringLiteral("RFTAdjustment"), 3}});
        c.column->updateAdjustmentOrderListDefault();
        // The wider default set is what gives the column after the restart its sharpen panel.
        // Vignette stands first in the stored order but is not in the set, so it gets a place and
        // no panel.
        c.column->addAdjustmentClassNameToDefaultList(QStringLiteral("SharpenAdjustment"));
        c.exposurePanel()->toggleDisclosure(); // collapsed
        c.column->soloAdjustmentMode(nullptr);
        c.column->_closeHelp();
        defaults.setBool(false, kAddAdjustmentsToDefaultsAutomaticallyKey);
        turnMainQueue();
    }
    // Drops the values held in memory, so what follows is read from the files. The column above
    // has already gone at the end of its block.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_FALSE(defaults.hasObjectForKey(QStringLiteral("Default Adjustment Class List")));
    EXPECT_FALSE(defaults.hasObjectForKey(QStringLiteral("Adjustment Order")));
    EXPECT_EQ(defaults.dictionaryForKey(kAdjustmentOrderKey).value(QStringLiteral("VignetteAdjustment")).toInt(), 0);
    EXPECT_EQ(defaults.stringArrayForKey(kDefaultAdjustmentClassListKey),
              (QStringList{"ToneAdjustment", "SharpenAdjustment"}));
    // An absent flag also reads as false, so the key's presence is checked as well: only the two
    // together show that the collapsed state was stored. The automatic-add flag further down is
    // checked by presence for the same reason.
    EXPECT_TRUE(defaults.hasObjectForKey(QStringLiteral("Tone_openAdjustmentByDefault")));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("Tone_openAdjustmentByDefault")));
    EXPECT_TRUE(defaults.boolForKey(kSoloAdjustmentModeKey));
    EXPECT_TRUE(defaults.boolForKey(kHideAdjustmentHelpKey));
    EXPECT_TRUE(defaults.boolForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey));
    EXPECT_TRUE(defaults.hasObjectForKey(kAddAdjustmentsToDefaultsAutomaticallyKey));

    Column after;
    EXPECT_TRUE(after.column->soloAdjustmentMode());
    EXPECT_FALSE(after.tone()->disclosed()) << "the tone panel comes up collapsed";
    EXPECT_EQ(after.panelClasses(), (QStringList{"TestExposurePanel_Mac", "TestSharpen_Mac", "TestRFT_Mac"}));
}

// Collapsing puts the header at 6 (y up) and hides the body; the row is 34 high.
TEST_F(PanelColumn, CollapseAndExpand)
{
    Column c;
    ExposurePanel* panel = c.exposurePanel();
    NSTableView* table = c.column->adjustmentTableView();
    // The two heights and the header's place belong together. The header is 28 high and stays at
    // the top of its row, so with y counting upwards it lies at 78 - 28 = 50 when the panel is
    // open and at 34 - 28 = 6 when it is collapsed.
    EXPECT_EQ(table->rectOfRow(0).size.height, 78);
    panel->disclosureHit();
    turnMainQueue();
    EXPECT_EQ(panel->headerView()->frame().origin.y, 6);
    EXPECT_TRUE(panel->sliderView()->isHidden());
    EXPECT_EQ(table->rectOfRow(0).size.height, 34);
    EXPECT_EQ(panel->heightForAdjustmentUI(), 34);
    // The body fades in over 0.3 s, on a clock that moves only as the test says: halfway
    // through under a busy machine's timers, the fade may have already ended.
    CAAnimationClock::installSteppedClock();
    // The stepped clock is in place before this second hit, so the fade starts on it and stays at
    // its beginning until the first step; that is why the opacity can be checked as still low.
    panel->disclosureHit();
    turnMainQueue();
    EXPECT_EQ(panel->headerView()->frame().origin.y, 78 - 28);
    EXPECT_FALSE(panel->sliderView()->isHidden());
    EXPECT_EQ(table->rectOfRow(0).size.height, 78);
    EXPECT_LT(panel->sliderView()->alphaValue(), 0.5);
    // Halfway through the 0.3 s. The bounds are wide so that they hold whatever easing the fade
    // uses. The next step brings the total to 0.35 s, past the end, where the opacity must be
    // exactly 1.
    CAAnimationClock::step(0.15);
    EXPECT_GT(panel->sliderView()->alphaValue(), 0.1);
    EXPECT_LT(panel->sliderView()->alphaValue(), 0.9);
    CAAnimationClock::step(0.2);
    EXPECT_EQ(panel->sliderView()->alphaValue(), 1.0);
}

// The factory list names only panel classes that exist.
TEST(AdjustmentInfo, EveryListedPanelClassResolves)
{
    // An override that an earlier test put in place would be loaded instead of the factory list,
    // which is the one to be checked here.
    AdjustmentUIController::clearAdjustmentInfoOverride();
    ensurePanelClassesRegistered();
    const QVariantMap info = AdjustmentUIController::loadAdjustmentInfo();
    ASSERT_TRUE(info.contains(QStringLiteral("adjustmentToControllerDict")));
    const QVariantMap controllers = info.value(QStringLiteral("adjustmentToControllerDict")).toMap();
    // The list names the controllers without the platform's ending, while the registry knows them
    // with it, so "_Mac" is added before the lookup.
    for (auto it = controllers.begin(); it != controllers.end(); ++it)
        EXPECT_TRUE(AdjustmentPanelRegistry::hasPanelClass(it.value().toString() + QStringLiteral("_Mac")))
            << it.key().toStdString();
    const QVariantMap order = info.value(QStringLiteral("defaultAdjustmentsOrderDict")).toMap();
    QList<int> positions;
    for (const QVariant& v : order)
        positions << v.toInt();
    // Once sorted, the places have to be exactly 0, 1, 2 and so on. That rules out gaps and
    // repeats alike: 0, 1, 1, 3 would fail at index 2, where 1 stands in place of 2.
    std::sort(positions.begin(), positions.end());
    for (int i = 0; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], i);
    // A default class without a controller could not be given a panel when a column is built.
    for (const QVariant& name : info.value(QStringLiteral("defaultAdjustmentsArray")).toList())
        EXPECT_TRUE(controllers.contains(name.toString()));
}

// What a new user sees: the column with its panels and the help row, saved as a picture.
TEST_F(PanelColumn, ScreenshotOfTheColumn)
{
    Column c;
    c.column->addAdjustmentIfNotPresent(std::make_shared<SharpenAdjustment>());
    c.exposurePanel()->slider->forceValue(1.25);
    turnMainQueue();
    QTest::qWait(50);
    QTest::qWait(400); // the inserted row's slide
    const QImage shot = c.window.grab().toImage();
    shot.save(QStringLiteral("/tmp/panels-column.png"));
    EXPECT_FALSE(shot.isNull());
    NSTableView* table = c.column->adjustmentTableView();
    // The exposure row shows its slider where the table put the row.
    ExposurePanel* panel = c.exposurePanel();
    ASSERT_TRUE(panel->adjustmentView()->isVisible());
    // The slider's top and the row's lower edge are both taken to window coordinates, where y
    // counts downwards, so they can be compared although they come from different views.
    const QPoint sliderInWindow = panel->slider->mapTo(&c.window, QPoint(0, 0));
    const NSRect row = table->rectOfRow(0);
    EXPECT_LT(sliderInWindow.y(), table->mapTo(&c.window, QPoint(0, int(row.origin.y + row.size.height))).y());
}

// The header menu's items follow the panel: reset only when there is something to reset,
// delete only outside the default set, the default-set item never for RAW tuning, solo checked.
TEST_F(PanelColumn, HeaderMenuItemsFollowThePanel)
{
    Column c;
    // The items are built anew on each call and show the panel at that moment; after a change they
    // have to be fetched again. As the checks show, tag 0 is the reset, 1 the default-set entry, 2
    // the deletion and 7 the solo mode.
    auto itemsOf = [](const SingleAdjustmentUIControllerPtr& panel) {
        QMap<long, SingleAdjustmentUIController::HeaderMenuItem> byTag;
        for (const auto& item : panel->setupAdjustmentPopupMenu())
            byTag.insert(item.tag, item);
        return byTag;
    };
    const SingleAdjustmentUIControllerPtr tone = c.column->adjustmentUIControllers()[0];
    auto items = itemsOf(tone);
    EXPECT_FALSE(items[0].enabled) << "nothing to reset";
    EXPECT_EQ(items[1].title, QStringLiteral("Remove from Default Set"));
    EXPECT_FALSE(items[2].enabled) << "a default-set panel is not deleted";
    EXPECT_FALSE(items[7].checked);
    // Switching the panel on moves no value, yet that is enough for the reset to have something to
    // do.
    tone->appliedHit();
    c.column->soloAdjustmentMode(nullptr);
    items = itemsOf(tone);
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[7].checked);

    // The RAW panel exists for a JPEG too; only its row is hidden. That is why its menu can be
    // examined here.
    const SingleAdjustmentUIControllerPtr rft = c.column->rftUIController();
    ASSERT_TRUE(rft);
    items = itemsOf(rft);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[2].enabled);
    items[1].action(); // what choosing the entry does: nothing for the RAW panel's fixed set
    c.column->addAdjustmentIfNotPresent(std::make_shared<SharpenAdjustment>());
    turnMainQueue();
    const SingleAdjustmentUIControllerPtr sharpen = c.column->adjustmentUIControllers()[1];
    items = itemsOf(sharpen);
    EXPECT_EQ(items[1].title, QStringLiteral("Add to Default Set"));
    items[1].action();
    EXPECT_TRUE(c.column->adjustmentClassNameIsInDefaultList(QStringLiteral("SharpenAdjustment")));
    // Joining the default set turns the deletion off, so the two entries have to be seen as a
    // pair.
    EXPECT_FALSE(itemsOf(sharpen)[2].enabled);
}

// The checkbox and several-parameter forms: one step when something changes, none otherwise;
// without undo nothing is registered but the change is still posted; the auto key is written.
TEST_F(PanelColumn, CheckboxAndSeveralParameterChanges)
{
    Column c;
    ExposurePanel* panel = c.exposurePanel();
    const AdjustmentPtr wb = std::make_shared<WhiteBalanceAdjustment>();
    int posted = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kAdjustmentsChangedNotification, nullptr, nullptr, [&](const NSNotification&) { ++posted; });
    panel->_changeAdjustmentParameterCheckbox(wb, QStringLiteral("autoWB"), true, nullptr, nullptr,
                                              QStringLiteral("Auto White Balance"), 1);
    turnMainQueue();
    EXPECT_TRUE(wb->valueForKey(QStringLiteral("autoWB")).toBool());
    EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Auto White Balance"));
    // The same value once more: the box is already on, so this must add no step. The count of 1
    // below covers both calls, and the counting also undoes the first one, which is why autoWB and
    // the applied flag are expected to be off after it.
    panel->_changeAdjustmentParameterCheckbox(wb, QStringLiteral("autoWB"), true, nullptr, nullptr,
                                              QStringLiteral("Auto White Balance"), 1);
    turnMainQueue();
    EXPECT_EQ(undoSteps(c.undo()), 1) << "the repeat changed nothing";
    EXPECT_FALSE(wb->valueForKey(QStringLiteral("autoWB")).toBool());
    EXPECT_FALSE(wb->applied());

    // The checkbox changes and their undo have posted as well, so the count starts again for the
    // next call.
    posted = 0;
    // The values belong to the keys by position, 5000 to the temperature and 4 to the tint. The
    // flag before the step's name is off here, so no undo is registered. Two parameters and the
    // auto key change, and still just one notification may come.
    panel->_changeAllAdjustmentParameters(wb, {QStringLiteral("temperature"), QStringLiteral("tint")}, {}, {}, nullptr,
                                          true, QStringLiteral("autoWB"), 1, false, QStringLiteral("Set WB"),
                                          {5000, 4});
    turnMainQueue();
    EXPECT_FALSE(c.undo()->canUndo());
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(wb->valueForKey(QStringLiteral("temperature")).toDouble(), 5000);
    EXPECT_TRUE(wb->valueForKey(QStringLiteral("autoWB")).toBool());
    // The same form with undo switched on and no auto key. One undo has to bring back the
    // temperature 5000 together with the applied flag, both of which the earlier call set without
    // a step.
    panel->_changeAllAdjustmentParameters(wb, {QStringLiteral("temperature"), QStringLiteral("tint")}, {}, {}, nullptr,
                                          false, QString(), 0, true, QStringLiteral("Reset WB"), {0, 0});
    turnMainQueue();
    EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Reset WB"));
    c.undo()->undo();
    turnMainQueue();
    EXPECT_EQ(wb->valueForKey(QStringLiteral("temperature")).toDouble(), 5000);
    EXPECT_TRUE(wb->applied());
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

// The column's other notifications, each with its object.
TEST_F(PanelColumn, GeometryLeaveToolAndCancelNotifications)
{
    Column c;
    QList<QPair<QString, const void*>> seen;
    QList<NSObserverToken> tokens;
    for (const QString& name : {kGeometryChangedNotification, kLeaveToolStateDirectiveNotification, kCancelEditsNotification})
        tokens << NSNotificationCenter::defaultCenter().addObserverForName(
            name, nullptr, nullptr, [&](const NSNotification& n) { seen << qMakePair(n.name, n.object); });
    // The main queue is not turned between these calls and the comparison, so the notifications
    // have to be posted within the calls themselves. The list is compared as a whole, with order
    // and repeats. The leave-tool directive carries the window as its object, the other two the
    // column.
    c.column->rotateLeft();
    c.column->revertToOriginal();
    c.column->cancelEdits();
    const void* column = c.column.get();
    const void* window = &c.window;
    EXPECT_EQ(seen, (QList<QPair<QString, const void*>>{{kGeometryChangedNotification, column},
                                                        {kLeaveToolStateDirectiveNotification, window},
                                                        {kLeaveToolStateDirectiveNotification, window},
                                                        {kLeaveToolStateDirectiveNotification, window},
                                                        {kCancelEditsNotification, column}}));
    // Finds the column from the object of a notification: the column itself or one of its panels
    // leads to it, while a window gives null. Code that receives the window as the object cannot
    // use this lookup.
    EXPECT_EQ(AdjustmentUIController::columnForNotificationObject(column), c.column.get());
    EXPECT_EQ(AdjustmentUIController::columnForNotificationObject(c.exposurePanel()), c.column.get());
    EXPECT_FALSE(AdjustmentUIController::columnForNotificationObject(window));
}

// A new original (no renderer to take a RAW filter from) sets everything up again and renders.
TEST_F(PanelColumn, ReloadForANewOriginalSetsUpAgain)
{
    Column c;
    c.column->viewWillAppear();
    int changes = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kAdjustmentsChangedNotification, nullptr, nullptr, [&](const NSNotification&) { ++changes; });
    // The editor's window posts it.
    NSNotificationCenter::defaultCenter().postNotificationName(kReloadForNewOriginalNotification, &c.window, {});
    turnMainQueue();
    // Setting up again must end in a single change notice, however many panels were rebuilt.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(c.column->initialSetupComplete());
    EXPECT_FALSE(c.column->isRAW());
    EXPECT_TRUE(c.column->adjustmentTableView()->hiddenRowIndexes().containsIndex(1)) << "no RAW panel for a JPEG";
    c.column->viewWillDisappear();
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

// The applied checkbox, clicked twice, is two steps named after the panel; two undos return.
TEST_F(PanelColumn, AppliedCheckboxClicksAreStepsOfTheirOwn)
{
    Column c;
    ExposurePanel* panel = c.exposurePanel();
    for (int i = 0; i < 2; ++i) {
        // Buttons track the press in a loop of their own until the release comes.
        QWindow* handle = c.window.windowHandle();
        const QPoint at = panel->appliedButton()->mapTo(&c.window, panel->appliedButton()->rect().center());
        // The release has to be scheduled before the press, because the press does not return
        // until the button has seen its release. The handle and the position are copied into the
        // timer's function.
        QTimer::singleShot(10, [handle, at] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        turnMainQueue();
        EXPECT_EQ(c.tone()->applied(), i == 0);
        EXPECT_EQ(panel->appliedButton()->state(), i == 0 ? NSControlStateValueOn : NSControlStateValueOff);
        EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Apply Exposure"));
    }
    // The first undo takes back only the second click and leaves the panel on; the next one takes
    // back the first click and empties the stack.
    c.undo()->undo();
    turnMainQueue();
    EXPECT_TRUE(c.tone()->applied());
    c.undo()->undo();
    turnMainQueue();
    EXPECT_FALSE(c.tone()->applied());
    EXPECT_FALSE(c.undo()->canUndo());
}

// Only a RAW photo edited by another program gets the revert panel, once, through both paths
// that build the list; its button asks the viewer of this column to revert.
TEST_F(PanelColumn, ExternallyEditedRAWGetsOneRevertPanel)
{
    Column c;
    // Looks through the live list on each call, because the column rebuilds it in between and a
    // panel found earlier may no longer be part of it.
    auto externalEditPanels = [&] {
        QList<ExternalEditUIController*> found;
        for (const auto& panel : c.column->adjustmentUIControllers())
            if (auto* p = dynamic_cast<ExternalEditUIController*>(panel.get()))
                found << p;
        return found;
    };
    EXPECT_TRUE(externalEditPanels().isEmpty());
    struct Case {
        bool editedElsewhere, raw;
        qsizetype panels;
    };
    // Either condition alone must give no panel. The case with both comes last so that its panel
    // is there for the rest of the test. In each case the list is built first by the update and
    // then by startEditing, and the second must not add a further panel.
    for (const Case k : {Case{true, false, 0}, Case{false, true, 0}, Case{true, true, 1}}) {
        c.column->setExternallyEdited(k.editedElsewhere);
        c.column->setHasRAWOriginal(k.raw);
        c.column->updateAdjustmentListForChangeInDefaults();
        turnMainQueue();
        EXPECT_EQ(externalEditPanels().size(), k.panels) << k.editedElsewhere << k.raw;
        c.column->startEditing();
        turnMainQueue();
        EXPECT_EQ(externalEditPanels().size(), k.panels) << "set up again: " << k.editedElsewhere << k.raw;
    }
    // On an empty list value(0) gives null, which the next line catches before the panel is used.
    ExternalEditUIController* panel = externalEditPanels().value(0);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->nibName(), "ExternalEdit");
    EXPECT_EQ(panel->expandedHeightForAdjustmentUI(), 123.0);
    EXPECT_TRUE(panel->adjustmentIsAtDefaultValues());
    ASSERT_TRUE(panel->adjustment());
    EXPECT_EQ(panel->adjustment()->className(), ExternalEditAdjustment::staticClassName());
    EXPECT_TRUE(panel->adjustment()->dontArchive());

    turnMainQueue();
    QTest::qWait(400); // the inserted row's slide
    if (const QString dir = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !dir.isEmpty())
        c.window.grab().save(QDir(dir).filePath(QStringLiteral("panels-external-edit.png")));
    // Its row is shown at its height, even where a row of an earlier list was hidden.
    long row = -1;
    // A panel's index in the list is also its row in the table, so the index found here can be
    // used to ask for the row's height.
    for (long i = 0; i < long(c.column->adjustmentUIControllers().size()); ++i)
        if (c.column->adjustmentUIControllers()[i].get() == panel)
            row = i;
    ASSERT_GE(row, 0);
    ASSERT_TRUE(panel->adjustmentView());
    EXPECT_TRUE(panel->adjustmentView()->isVisible());
    EXPECT_EQ(c.column->adjustmentTableView()->rectOfRow(row).size.height, 123.0);

    QList<const void*> objects;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kForceRevertOfCurrentAssetNotification, nullptr, nullptr,
        [&](const NSNotification& n) { objects << n.object; });
    ASSERT_TRUE(panel->revertButton());
    panel->revertButton()->performClick(nullptr);
    turnMainQueue();
    // The column is the object of the request, so a viewer can tell which editor it concerns. One
    // click makes exactly one request.
    EXPECT_EQ(objects, (QList<const void*>{c.column.get()}));
}

// A new original in one window sets up that window's column again, and no other.
TEST_F(PanelColumn, ReloadForANewOriginalReachesOnlyItsWindowsColumn)
{
    Column first;
    Column second;
    first.column->viewWillAppear();
    second.column->viewWillAppear();
    QList<const void*> changed;
    // Listens to every sender: a notice from the first column would appear in the list as well, so
    // comparing the whole list shows both that the second answered once and that the first stayed
    // silent.
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kAdjustmentsChangedNotification, nullptr, nullptr, [&](const NSNotification& n) { changed << n.object; });
    NSNotificationCenter::defaultCenter().postNotificationName(kReloadForNewOriginalNotification, &second.window, {});
    turnMainQueue();
    EXPECT_EQ(changed, QList<const void*>({&second.window}));
    first.column->viewWillDisappear();
    second.column->viewWillDisappear();
    NSNotificationCenter::defaultCenter().removeObserver(token);
}
