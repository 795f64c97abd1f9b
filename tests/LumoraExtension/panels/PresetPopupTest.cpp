// The preset popup on a column of test panels: previews against the snapshot, acceptance as one
// step, withdrawal without one, replace mode under Alt, the merge, copy and the previous edit.
#include "PanelTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/AdjustmentUIState.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/panels/SavePresetController.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

using namespace panels_test;

namespace {

// Switched on explicitly, so the presets built from it do not rest on the class's initial state.
AdjustmentPtr tone(double exposure)
{
    auto a = std::make_shared<ToneAdjustment>();
    a->setExposure(exposure);
    a->setApplied(true);
    return a;
}

AdjustmentPtr sharpen(double amount)
{
    auto a = std::make_shared<SharpenAdjustment>();
    a->setSharpen(amount);
    a->setApplied(true);
    return a;
}

PresetPtr preset(const QString& name, const QList<AdjustmentPtr>& adjustments)
{
    return std::make_shared<Preset>(name, adjustments);
}

// -99 lies far outside the slider's -4…4, so a column without a tone panel fails every comparison
// in these tests instead of passing as some real exposure.
double exposureOf(const Column& c) { return c.tone() ? c.tone()->exposure() : -99; }

// Finds the adjustment through the panels, so null also tells a test that the sharpen panel is not
// in the column.
std::shared_ptr<SharpenAdjustment> sharpenOf(const Column& c)
{
    for (const auto& panel : c.column->adjustmentUIControllers())
        if (auto s = std::dynamic_pointer_cast<SharpenAdjustment>(panel->adjustment()))
            return s;
    return nullptr;
}

/// The popup's menu driven as Qt reports it: open, highlights, the hide, then the trigger.
struct Popup {
    // Keeps a plain pointer to the column's menu without owning it, so a Popup must not outlive
    // its column.
    explicit Popup(Column& column) : menu(column.column->presetNSPopupMenu()->menu().get()) {}
    NSMenuItem* item(const QString& title) const { return menu->itemWithTitle(title); }
    void open() { menu->menuWillOpenFromQt(); }
    void hover(const QString& title) { menu->itemHighlightedFromQt(item(title)); }
    void leave() { menu->itemHighlightedFromQt(nullptr); }
    // A close with no action after it. Turning the queue lets work put off by the close finish
    // before the test looks at the column.
    void dismiss()
    {
        menu->menuDidCloseFromQt();
        turnMainQueue();
    }
    // The close is reported before the action, the order in which Qt hides a menu and then
    // triggers its entry. The queue is turned only after both, so deferred work from the close
    // already finds the choice made.
    void choose(const QString& title)
    {
        const long index = menu->indexOfItem(item(title));
        menu->menuDidCloseFromQt();
        menu->performActionForItemAtIndex(index);
        turnMainQueue();
    }
    NSMenu* menu;
};

class PresetPopup : public ::testing::Test {
protected:
    // The stored panel set has to go before the column is built, because the column reads it while
    // starting. The undo stack is emptied last, so canUndo() in a test speaks only of that test's
    // own steps.
    void SetUp() override
    {
        forgetStoredPanelSet(); // earlier suites leave their own set behind
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        c = std::make_unique<Column>();
        c->column->setPresetsForPopup(QList<PresetPtr>{preset(QStringLiteral("Bright"), {tone(1.5)}),
                                                      preset(QStringLiteral("Crisp"), {sharpen(0.8)}),
                                                      preset(QStringLiteral("Dim"), {tone(-1.0)})});
        c->column->updatePresetPopupMenu();
        c->undo()->removeAllActions();
        ASSERT_TRUE(c->tone());
    }
    void TearDown() override
    {
        // The modifier query is shared by the whole process. A test that stops early at an ASSERT
        // would otherwise leave Alt held down for the tests after it.
        NSEvent::setModifierFlagsQuery({});
        // Destroying the column also clears the factory list override and puts the extension
        // switch back.
        c.reset();
    }
    std::unique_ptr<Column> c;
};

} // namespace

TEST_F(PresetPopup, PreviewsAgainstTheSnapshotAndWithdrawsWithoutAStep)
{
    int leaveToolState = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kLeaveToolStateDirectiveNotification, nullptr, nullptr, [&](const NSNotification&) { ++leaveToolState; });
    // A snapshot value other than the default 0, so that going back to the snapshot can be told
    // from a reset.
    c->tone()->setExposure(0.25);
    Popup popup(*c);
    popup.open();
    EXPECT_GE(leaveToolState, 1) << "opening sends the on-image tools out of their state";
    EXPECT_TRUE(c->column->inPresetMenu());

    popup.hover(QStringLiteral("Bright"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 1.5);
    // Crisp holds no tone adjustment, so an exposure still at 1.5 here would be left over from
    // Bright's preview.
    popup.hover(QStringLiteral("Crisp"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.25) << "each preview starts from the snapshot";
    ASSERT_TRUE(sharpenOf(*c));
    EXPECT_DOUBLE_EQ(sharpenOf(*c)->sharpen(), 0.8);
    popup.hover(QStringLiteral("Dim"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), -1.0);
    EXPECT_FALSE(sharpenOf(*c)) << "Crisp's panel went with its preview";
    popup.leave();
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.25) << "leaving every entry shows the snapshot";

    popup.hover(QStringLiteral("Bright"));
    popup.dismiss();
    EXPECT_FALSE(c->column->inPresetMenu());
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.25) << "closing without a choice restores the snapshot";
    EXPECT_FALSE(c->undo()->canUndo());
    // Checks the edit model as well as the panel. If the model's first adjustment is missing or
    // not a tone adjustment, the cast gives null and the panel's exposure is compared instead.
    EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<ToneAdjustment>(c->model->adjustments().value(0))
                         ? std::dynamic_pointer_cast<ToneAdjustment>(c->model->adjustments().value(0))->exposure()
                         : exposureOf(*c),
                     0.25);
}

TEST_F(PresetPopup, ChoosingLeavesOneApplyPresetStepBackToTheSnapshot)
{
    Popup popup(*c);
    popup.open();
    // Two previews come before the choice. Had either been recorded, a single undo would not lead
    // back to 0.0 with nothing left to undo.
    popup.hover(QStringLiteral("Dim"));
    popup.hover(QStringLiteral("Bright"));
    popup.choose(QStringLiteral("Bright"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 1.5);
    EXPECT_TRUE(c->column->didAccept());
    ASSERT_TRUE(c->undo()->canUndo());
    EXPECT_EQ(c->undo()->undoActionName(), QStringLiteral("Apply Preset"));
    c->undo()->undo();
    turnMainQueue();
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.0);
    EXPECT_FALSE(c->undo()->canUndo()) << "exactly one step";
}

// Starts from sharpen 0.4 and exposure 0.5. Only tone is in the default set of the test factory
// list, so under Alt the tone panel stays and is reset, while the sharpen panel can go altogether.
TEST_F(PresetPopup, AltPreviewsReplaceMode)
{
    c->column->pasteAdjustments({sharpen(0.4)}, false, false, QStringLiteral("Paste Adjustments"));
    c->tone()->setExposure(0.5);
    ASSERT_TRUE(sharpenOf(*c));
    NSEvent::setModifierFlagsQuery([] { return NSEventModifierFlags(NSEventModifierFlagOption); });
    Popup popup(*c);
    popup.open();
    popup.hover(QStringLiteral("Crisp"));
    EXPECT_DOUBLE_EQ(sharpenOf(*c)->sharpen(), 0.8);
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.0) << "the default set's other panels return to their defaults";
    popup.hover(QStringLiteral("Bright"));
    EXPECT_FALSE(sharpenOf(*c)) << "panels outside the default set disappear";
    EXPECT_DOUBLE_EQ(exposureOf(*c), 1.5);
    // Alt is let go while the menu is still open, so the mode has to be read again at each
    // highlight. Dim then adds to the snapshot, which brings sharpen back at 0.4.
    NSEvent::setModifierFlagsQuery({});
    popup.hover(QStringLiteral("Dim"));
    ASSERT_TRUE(sharpenOf(*c)) << "without Alt the preset adds";
    EXPECT_DOUBLE_EQ(sharpenOf(*c)->sharpen(), 0.4);
    popup.dismiss();
}

TEST_F(PresetPopup, SaveAndEditEntriesKeepThePreviewWithoutAStep)
{
    Popup popup(*c);
    popup.open();
    popup.hover(QStringLiteral("Bright"));
    popup.hover(localizedString(QStringLiteral("Save as New Preset…")));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 1.5) << "the save entry leaves the preview in place";
    // Counting starts just before the choice, so notifications sent while the menu opened are not
    // included.
    int entering = 0;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        kEnteringModalStateNotification, nullptr, nullptr, [&](const NSNotification&) { ++entering; });
    popup.choose(localizedString(QStringLiteral("Save as New Preset…")));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 1.5);
    EXPECT_FALSE(c->undo()->canUndo());
    EXPECT_EQ(entering, 2) << "before the sheet shows and once more after";
    auto* sheet = c->column->savePresetController();
    ASSERT_TRUE(sheet->sheetWindow()->isVisible());
    // Cancels the sheet, so that it is not left open over the column when the fixture is torn
    // down.
    sheet->savePresetCancelButtonHit(nullptr);
    EXPECT_FALSE(sheet->sheetWindow()->isVisible());
}

TEST_F(PresetPopup, PreviousEditEntryAppliesTheLastEditPreset)
{
    c->column->setLastEditPreset(preset(QStringLiteral("Last Edit"), {tone(-2.0)}));
    // The menu has to be rebuilt before the entry for the last edit can be found in it.
    c->column->updatePresetPopupMenu();
    Popup popup(*c);
    ASSERT_EQ(popup.menu->itemWithTag(-1000), popup.item(QStringLiteral("Last Edit")));
    popup.open();
    // Chosen without a highlight first, so applying the preset must not depend on a preview having
    // run.
    popup.choose(QStringLiteral("Last Edit"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), -2.0);
    EXPECT_EQ(c->undo()->undoActionName(), QStringLiteral("Apply Preset"));
}

// Adding and replacing; incoming classes without a panel and analysis results stay out.
TEST_F(PresetPopup, MergeAddsReplacesAndLeavesOutWhatHasNoPlace)
{
    auto vignette = std::make_shared<VignetteAdjustment>();
    vignette->setAmount(0.7);
    vignette->setApplied(true);
    // The test factory list names no controller for this class, so no panel can be built for it.
    auto curves = std::make_shared<CurvesAdjustment>();
    curves->setApplied(true);
    c->column->pasteAdjustments({vignette, curves, sharpen(0.3)}, false, true, QStringLiteral("Paste Adjustments"));
    EXPECT_TRUE(c->panelClasses().contains(QStringLiteral("TestVignette_Mac"))) << "a pasted class gets its panel";
    EXPECT_TRUE(sharpenOf(*c));
    for (const auto& a : c->model->adjustments())
        EXPECT_NE(a->className(), QStringLiteral("CurvesAdjustment")) << "no panel, no place";
    EXPECT_EQ(c->undo()->undoActionName(), QStringLiteral("Paste Adjustments"));

    // With the first flag true the paste replaces instead of adding. Tone belongs to the default
    // set and keeps its panel; the sharpen and vignette panels pasted above do not.
    c->column->pasteAdjustments({tone(0.6)}, true, true, QStringLiteral("Paste Adjustments"));
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.6);
    EXPECT_FALSE(sharpenOf(*c)) << "replace removes panels outside the default set";
    EXPECT_FALSE(c->panelClasses().contains(QStringLiteral("TestVignette_Mac")));

    // A preset file may carry another photo's analysis; presets never apply one.
    auto analysis = AutoEnhanceAdjustment::adjustmentWithDefaultValues();
    analysis->setHasVibrancy(true);
    c->column->applyPresetWithCurrentState(preset(QStringLiteral("Foreign"), {analysis, tone(0.9)}), false, false);
    EXPECT_DOUBLE_EQ(exposureOf(*c), 0.9);
    // Holds whether the model has no auto-enhance adjustment at all or has one of its own; what
    // must not turn up is the preset's vibrancy result.
    for (const auto& a : c->model->adjustments()) {
        if (auto ae = std::dynamic_pointer_cast<AutoEnhanceAdjustment>(a)) {
            EXPECT_FALSE(ae->hasVibrancy());
        }
    }
}

TEST_F(PresetPopup, CopyLeavesOutSwitchedOffAdjustmentsAndAutoEnhance)
{
    // The column as an editor has it: the auto-enhance panel first, here with a result in force.
    struct KeepAutoEnhance {
        // The flag is static and outlives the test, so the destructor puts it back even when an
        // ASSERT leaves early. It has to be set before the column below is built, since the panel
        // factory reads it then.
        KeepAutoEnhance() { keepAutoEnhancePanel() = true; }
        ~KeepAutoEnhance() { keepAutoEnhancePanel() = false; }
    } keep;
    Column editor;
    editor.column->pasteAdjustments({tone(0.5), sharpen(0.3)}, false, false, QStringLiteral("Paste Adjustments"));
    // Three adjustments are now in play: tone is switched on, sharpen is off, and the analysis is
    // on. Only tone may come through the copy.
    sharpenOf(editor)->setApplied(false);
    std::shared_ptr<AutoEnhanceAdjustment> analysis;
    for (const auto& panel : editor.column->adjustmentUIControllers())
        if (auto a = std::dynamic_pointer_cast<AutoEnhanceAdjustment>(panel->adjustment()))
            analysis = a;
    ASSERT_TRUE(analysis) << "the column keeps its auto-enhance panel";
    analysis->setHasVibrancy(true);
    analysis->setApplied(true);
    const QList<AdjustmentPtr> copies = editor.column->copyAdjustments();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0]->className(), QStringLiteral("ToneAdjustment"));
    // Compares addresses, so a later edit of the column's tone adjustment cannot change what was
    // copied.
    EXPECT_NE(copies[0].get(), editor.tone().get()) << "copies, owned by the caller";
}
