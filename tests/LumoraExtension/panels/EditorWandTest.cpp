// The auto-enhance panel: on the camera JPEG in the editor (spinner first, results in their
// panels, one step each way, a batch run without a step) and its face-balance toggle.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/coreimage/CIFilter.h"

#include <gtest/gtest.h>

using namespace panels_test;

namespace {

/// The program's own panels, with test panels for the levels and curves the results fill in.
QVariantMap programInfoWithCurvePanels()
{
    // Dropped first, so that the info loaded next is the program's own and not one that a test has
    // put in force.
    AdjustmentUIController::clearAdjustmentInfoOverride();
    QVariantMap info = AdjustmentUIController::loadAdjustmentInfo();
    QVariantMap panels = info.value(QStringLiteral("adjustmentToControllerDict")).toMap();
    QVariantMap order = info.value(QStringLiteral("defaultAdjustmentsOrderDict")).toMap();
    for (const char* name : {"Levels", "Curves"}) {
        const QString adjustment = QString::fromLatin1(name) + QStringLiteral("Adjustment");
        panels.insert(adjustment, QStringLiteral("Test") + QString::fromLatin1(name));
        // The size is read before the insertion, so each new entry is ranked by the number of
        // entries there already: with 12 entries, levels get 12 and curves 13.
        order.insert(adjustment, order.size());
    }
    // The dictionary names the panel without the _Mac suffix, while the class is registered with
    // it; the two spellings have to match apart from that.
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestLevels_Mac"), [] {
        return std::make_shared<PlainPanel<LevelsAdjustment>>(QStringLiteral("TestLevels_Mac"));
    });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestCurves_Mac"), [] {
        return std::make_shared<PlainPanel<CurvesAdjustment>>(QStringLiteral("TestCurves_Mac"));
    });
    // toMap() gave copies, so the enlarged dictionaries take effect only once they are written
    // back.
    info.insert(QStringLiteral("adjustmentToControllerDict"), panels);
    info.insert(QStringLiteral("defaultAdjustmentsOrderDict"), order);
    return info;
}

// Gives an empty name for a missing button or a button without a picture, so that a comparison
// fails instead of the test crashing.
QString imageName(NSButton* button) { return button && button->image() ? button->image()->name() : QString(); }

class AutoEnhancePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call hands back a reference to a flag that outlives the test, which is why TearDown
        // has to set it back to false.
        keepAutoEnhancePanel() = true;
        registerTestPanels();
        m_savedSwitch = gRunningInExtension;
    }
    void TearDown() override
    {
        // The controller goes before the window that shows its view, as in the order of a normal
        // close.
        m_controller.reset();
        m_window.reset();
        keepAutoEnhancePanel() = false;
        AdjustmentUIController::clearAdjustmentInfoOverride();
        gRunningInExtension = m_savedSwitch;
        // Takes back the list that a test may have set with useFactoryList().
        restoreTestFactoryList();
    }
    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
};

} // namespace

// Follows the wand through its whole cycle on a real photo: click, spinner, results in the other
// panels, second click, removal. A batch run on the same column comes last, so each part clears
// the undo stack or reads the name of the newest step to tell its own steps apart.
TEST_F(AutoEnhancePanel, WandAppliesBehindTheSpinnerAndTakesTheResultsOutAgain)
{
    const QString fixture = QStringLiteral("jpeg/sony-a6000.jpg");
    if (const QString why = editorSkipReason(fixture); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QVariantMap info = programInfoWithCurvePanels();
    useFactoryList(info);
    // Has to come after programInfoWithCurvePanels(), which clears the override, and before the
    // editor opens, since the column is built from this info.
    AdjustmentUIController::setAdjustmentInfoOverride(info);
    ASSERT_TRUE(openInEditor(fixture, QStringLiteral("enhance-photos"), NSMakeRect(40, 40, 1400, 1000), m_window,
                             m_controller));
    AdjustmentUIController& column = *m_controller->adjustmentUIController();
    // Image and panel turn up while the event loop runs, so both are awaited before the panel
    // pointer is taken.
    ASSERT_TRUE(pumpUntil([&] { return m_controller->imageView()->image() && panelOf<AutoEnhanceUIController_Mac>(column); }));
    settleRenders(*m_controller->imageView());
    auto* panel = panelOf<AutoEnhanceUIController_Mac>(column);
    ASSERT_EQ(column.adjustmentUIControllers().first().get(), panel) << "first in the column";
    EXPECT_TRUE(panel->redEyeButton()->isHidden());
    EXPECT_EQ(imageName(panel->autoEnhanceButton()), QStringLiteral("magicWandOff"));
    NSUndoManager* undo = m_window->undoManager();
    // Emptied so that canUndo() below speaks only for the click on the wand.
    undo->removeAllActions();

    // The click only swaps the wand for the spinner; the analysis waits for a turn of the main
    // queue. The checks up to turnMainQueue() therefore see the state in between, in which no step
    // exists yet.
    panel->autoEnhanceButton()->performClick(nullptr);
    EXPECT_TRUE(panel->progressSpinner()->isVisible()) << "the spinner shows before the analysis runs";
    EXPECT_TRUE(panel->progressSpinner()->isAnimating());
    EXPECT_TRUE(panel->autoEnhanceButton()->isHidden());
    EXPECT_FALSE(undo->canUndo());
    turnMainQueue();
    EXPECT_FALSE(panel->progressSpinner()->isVisible());
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Apply Auto Enhance"));
    // Looked up anew, so that the checks read the panel that is in the column now, even if
    // applying the results has put another one in its place.
    auto* current = panelOf<AutoEnhanceUIController_Mac>(column);
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->adjustmentIsAtDefaultValues());
    EXPECT_EQ(imageName(current->autoEnhanceButton()), QStringLiteral("magicWandOn"));
    int changedPanels = 0;
    // A panel counts only if it is both switched on and away from its defaults. The auto-enhance
    // panel itself is left out, since it would make the count 1 even if no result had reached
    // another panel.
    for (const auto& p : column.adjustmentUIControllers())
        if (p.get() != current && p->adjustment() && p->adjustment()->applied() && !p->adjustmentIsAtDefaultValues())
            ++changedPanels;
    EXPECT_GE(changedPanels, 1) << "the results appear in their panels";
    settleRenders(*m_controller->imageView());
    // A picture to look at; whether the saving worked is not checked.
    m_window->grab().save(QStringLiteral("/tmp/auto-enhance-panel.png"));

    // An automatic white balance set by the user survives the removal.
    auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(column.editModel()->firstWhiteBalanceAdjustment());
    ASSERT_TRUE(wb);
    // Set on the model directly rather than through a control.
    wb->setAutoWB(true);
    // A copy, because the removal works on the live model and an adjustment compared with itself
    // would be equal whatever had happened to it.
    const AdjustmentPtr kept = wb->copy();
    // The same button takes the results out when the wand is lit, again in a later turn of the
    // queue.
    current->autoEnhanceButton()->performClick(nullptr);
    turnMainQueue();
    // The name of the newest step shows that the removal is a step of its own and not an undo of
    // the first.
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Remove Auto Enhance"));
    current = panelOf<AutoEnhanceUIController_Mac>(column);
    EXPECT_TRUE(current->adjustmentIsAtDefaultValues());
    EXPECT_EQ(imageName(current->autoEnhanceButton()), QStringLiteral("magicWandOff"));
    const AdjustmentPtr after = column.editModel()->firstWhiteBalanceAdjustment();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->isEqual(kept.get())) << "the automatic white balance is kept";

    // A batch run: no step, no spinner.
    undo->removeAllActions();
    // Unlike the click, this call does its work before it returns, so the checks follow without a
    // turn of the main queue. The undo stack was emptied just before, or the two wand steps would
    // still answer canUndo().
    EXPECT_TRUE(column.applyAutoEnhance(nullptr, false, false));
    EXPECT_FALSE(undo->canUndo());
    current = panelOf<AutoEnhanceUIController_Mac>(column);
    EXPECT_FALSE(current->progressSpinner()->isVisible());
    EXPECT_FALSE(current->adjustmentIsAtDefaultValues()) << "the model changed all the same";
    // Lets the renders set off by the batch run finish before TearDown drops the controller.
    settleRenders(*m_controller->imageView());
}

// Needs no photo: a result made by hand is pasted into a plain column, and the toggle is then
// clicked, undone and redone. After the click updateUI() is not called again, so each change of
// the button has to come from the panel itself.
TEST_F(AutoEnhancePanel, FaceBalanceToggleIsOneStepUndoneThroughTheUndoObservers)
{
    Column c;
    auto* panel = panelOf<AutoEnhanceUIController_Mac>(*c.column);
    ASSERT_TRUE(panel);
    panel->updateUI();
    EXPECT_TRUE(panel->faceBalanceButton()->isHidden()) << "no face-balance filter, no toggle";
    EXPECT_TRUE(panel->redEyeButton()->isHidden());

    auto result = AutoEnhanceAdjustment::adjustmentWithDefaultValues();
    // What counts here is that a filter is set, not what it does, so an ordinary colour filter
    // serves for both.
    result->setFaceBalanceFilter(CIFilter::filterWithName(QStringLiteral("CIColorControls")));
    result->setRedEyeFilter(CIFilter::filterWithName(QStringLiteral("CIColorControls")));
    // Without this check, a filter that could not be made would show up only later as a hidden
    // toggle.
    ASSERT_TRUE(result->faceBalanceFilter());
    c.column->pasteAdjustments({result}, false, false, QStringLiteral("Apply Auto Enhance"));
    // Taken again after the paste, for the same reason as after a wand run.
    panel = panelOf<AutoEnhanceUIController_Mac>(*c.column);
    panel->updateUI();
    ASSERT_TRUE(panel->faceBalanceButton()->isVisible());
    EXPECT_TRUE(panel->redEyeButton()->isHidden()) << "red eye is never shown";
    // Having a filter makes the toggle visible but does not switch it on; the two are separate
    // states.
    EXPECT_EQ(imageName(panel->faceBalanceButton()), QStringLiteral("faceBalanceOff"));
    // Removes the step of the paste, so that the toggle's own step is the only one left to undo.
    c.undo()->removeAllActions();

    panel->faceBalanceButton()->performClick(nullptr);
    turnMainQueue();
    EXPECT_TRUE(panel->autoEnhanceAdjustment()->applyFaceBalance());
    EXPECT_EQ(imageName(panel->faceBalanceButton()), QStringLiteral("faceBalanceOn"));
    ASSERT_TRUE(c.undo()->canUndo());
    EXPECT_EQ(c.undo()->undoActionName(), QStringLiteral("Apply Face Balance"));
    c.undo()->undo();
    turnMainQueue();
    EXPECT_FALSE(panelOf<AutoEnhanceUIController_Mac>(*c.column)->autoEnhanceAdjustment()->applyFaceBalance());
    // Read from the button held since before the undo, while the model is reached through a fresh
    // look-up: both sides have to have gone back.
    EXPECT_EQ(imageName(panel->faceBalanceButton()), QStringLiteral("faceBalanceOff"));
    // State and picture are set separately on a button, so one could go back without the other.
    EXPECT_EQ(panel->faceBalanceButton()->state(), NSControlStateValueOff);
    ASSERT_TRUE(c.undo()->canRedo());
    c.undo()->redo();
    turnMainQueue();
    EXPECT_EQ(imageName(panel->faceBalanceButton()), QStringLiteral("faceBalanceOn"));
}

// A result saved with the photo is in force when the photo is opened again: the auto-enhance
// panel holds the stored result, its tick is on and the wand shows it in force, and the model
// holds that one result, not a second, empty one beside it.
TEST_F(AutoEnhancePanel, ASavedResultIsInForceWhenThePhotoIsOpenedAgain)
{
    const QVariantMap info = programInfoWithCurvePanels();
    useFactoryList(info);
    // Only these bytes leave the block below, so the second column cannot share an adjustment with
    // the first.
    QByteArray saved;
    {
        Column first(info);
        auto result = AutoEnhanceAdjustment::adjustmentWithDefaultValues();
        result->setAutoEnhanceRun(true);
        result->setHasVibrancy(true);
        result->setVibrancy(0.3);
        result->setCurvePoints(AutoEnhanceCurve());
        result->setApplied(true); // as an analysis hands its result over
        // Turns the result's values into ordinary adjustments, with no white balance to start
        // from. The result itself is then appended, so that one paste brings in both, as after a
        // run of the wand.
        QList<AdjustmentPtr> merged = result->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(nullptr);
        merged << result;
        first.column->pasteAdjustments(merged, false, false, QStringLiteral("Apply Auto Enhance"));
        turnMainQueue();
        auto* panel = panelOf<AutoEnhanceUIController_Mac>(*first.column);
        ASSERT_TRUE(panel);
        panel->updateUI();
        // Checked with ASSERT, because a result that is not in force before saving would make the
        // checks after reopening meaningless.
        ASSERT_EQ(imageName(panel->autoEnhanceButton()), QStringLiteral("magicWandOn"));
        ASSERT_TRUE(panel->adjustment()->applied());
        saved = first.model->adjustmentData();
    }
    ASSERT_FALSE(saved.isEmpty());

    const EditModelPtr reopened = EditModel::editModelFromAdjustmentData(saved);
    ASSERT_TRUE(reopened);
    // The column works on this same model, so the count at the end also catches a result that the
    // column would add while it is set up.
    Column second(info, reopened);
    auto* panel = panelOf<AutoEnhanceUIController_Mac>(*second.column);
    ASSERT_TRUE(panel);
    panel->updateUI();
    EXPECT_TRUE(panel->adjustment()->applied());
    EXPECT_FALSE(panel->adjustmentIsAtDefaultValues()) << "the stored result, not a fresh one";
    // Compared exactly: 0.3 has to come back from the saved data as the same double, without
    // rounding on the way.
    EXPECT_EQ(panel->autoEnhanceAdjustment()->vibrancy(), 0.3);
    EXPECT_EQ(panel->appliedButton()->state(), NSControlStateValueOn) << "the tick";
    EXPECT_EQ(imageName(panel->autoEnhanceButton()), QStringLiteral("magicWandOn"));
    int results = 0;
    for (const AdjustmentPtr& adjustment : reopened->adjustments())
        results += std::dynamic_pointer_cast<AutoEnhanceAdjustment>(adjustment) ? 1 : 0;
    EXPECT_EQ(results, 1);
}

namespace {

/// Records the alerts the application delegate would show.
class RecordedAlerts : public SimpleAlertService {
public:
    // Records the text and answers at once with a fixed number, so that a run raising an alert
    // goes on instead of waiting for a click.
    long simpleAlertWithMessageText(const QString& text) override
    {
        texts << text;
        return 1000;
    }
    // Both overloads write to one list, so the number of texts covers either way of raising an
    // alert; the two further strings are ignored.
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        texts << text;
        return 1000;
    }
    QStringList texts;
};

} // namespace

// An analysis that finds nothing (no image to analyse) changes nothing and registers no step;
// with a window it says so in an alert, the wand's run a turn later; a windowless batch editor
// shows none, so that its batch goes on, and a batch run answers that nothing was applied.
TEST_F(AutoEnhancePanel, AnalysisWithoutAResultAlertsOnlyWithAWindow)
{
    const auto alerts = std::make_shared<RecordedAlerts>();
    // The service is global, so it is set back to null at the end; the local pointer keeps the
    // recorded texts readable here.
    setSimpleAlertService(alerts);
    const struct {
        const char* label;
        bool window, wand;
        int alerts;
    } cases[] = {{"wand", true, true, 1}, {"batch run in a window", true, false, 1}, {"windowless batch run", false, false, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.label);
        // The recorder is shared by the three cases, and a text from the one before would spoil
        // the count.
        alerts->texts.clear();
        Column c;
        auto* panel = panelOf<AutoEnhanceUIController_Mac>(*c.column);
        ASSERT_TRUE(panel);
        // Taking the column's view out of its window is what makes the editor windowless; the next
        // check confirms that the column sees it so.
        if (!t.window)
            c.column->adjustmentView()->removeFromSuperview();
        ASSERT_EQ(c.column->hasWindow(), t.window);
        c.undo()->removeAllActions();
        // Copies rather than pointers, because a change made in place would otherwise alter both
        // sides of the comparison.
        QList<AdjustmentPtr> before;
        for (const AdjustmentPtr& a : c.model->adjustments())
            before << a->copy();
        if (t.wand)
            panel->autoEnhanceButton()->performClick(nullptr);
        else
            EXPECT_FALSE(c.column->applyAutoEnhance(nullptr, false, false)) << "nothing was applied";
        // The wand's analysis runs only here; for the batch runs, which have already answered, the
        // turn would bring out a late alert.
        turnMainQueue();
        EXPECT_EQ(alerts->texts.size(), t.alerts);
        // first() must not be called on an empty list, which is the expected outcome of the
        // windowless case.
        if (!alerts->texts.isEmpty()) {
            EXPECT_EQ(alerts->texts.first(), localizedString(AutoEnhanceUIController_Mac::kUnableMessage));
        }
        EXPECT_FALSE(c.undo()->canUndo());
        const QList<AdjustmentPtr> after = c.model->adjustments();
        // An ASSERT, because the loop uses the size of one list to index the other.
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i)
            EXPECT_TRUE(after[i]->isEqual(before[i].get())) << after[i]->className().toStdString();
        EXPECT_TRUE(panelOf<AutoEnhanceUIController_Mac>(*c.column)->adjustmentIsAtDefaultValues());
        if (!t.window) // back where the column's destruction expects it
            c.window.contentView()->addSubview(c.column->adjustmentView());
    }
    setSimpleAlertService(nullptr);
}

// The auto-enhance, face-balance and preset-delete buttons find their pictures in the bundle,
// at both backing scales.
TEST(PanelButtonImages, AreInTheBundleAtBothScales)
{
    for (const char* name : {"magicWandOn", "magicWandOff", "faceBalanceOn", "faceBalanceOff", "deleteButton"}) {
        const NSImagePtr image = NSImage::imageNamed(QString::fromLatin1(name));
        // Ends the test at a missing picture, since the lines below dereference it.
        ASSERT_TRUE(image && image->isValid()) << name;
        // The size is in points and not in pixels, so it is the same for both bitmaps.
        EXPECT_GE(image->size().width, 14) << name;
        EXPECT_EQ(image->representations().size(), 2) << name << ": the 1x and the 2x bitmap";
    }
}
