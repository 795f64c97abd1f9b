/*
 * Edits the red/cyan and blue/yellow amounts through two slider rows and mirrors two purple fringe
 * values in hidden, disabled ones. buildBody makes the four rows, setupControls fills them from
 * the adjustment, and amountChanged stores a moved slider under its key with its own undo title.
 * The tables and control arrays share the Row order, with the editable rows first, so a test of
 * the index against 2 separates the two kinds.
 */
#include "LumoraExtension/panels/ChromaticAberrationUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/SliderGradient.h"
#include "LumoraExtension/shell/ResettableTextField.h"
#include "platform/appkit/NSTextField.h"

namespace {

// Indexed by Row; setupControls and reset look values up by these strings, so they must match the
// model's key names.
const char* const kKeys[4] = {"redCyanAmount", "blueYellowAmount", "purpleFringeHue", "purpleFringeAmount"};
const char* const kTitles[4] = {"Red / Cyan", "Blue / Yellow", "Purple Fringe Hue", "Purple Fringe Amount"};
// Two entries, for the editable rows alone. Indexing this table with a purple fringe row would
// read past its end, which the first test in amountChanged prevents.
const char* const kCommands[2] = {"Change Red / Cyan Amount", "Change Blue / Yellow Amount"};
const char* const kGradients[2] = {"CA Red / Cyan", "CA Blue Yellow"};

} // namespace

AdjustmentPtr ChromaticAberrationUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<ChromaticAberrationAdjustment>();
}

std::shared_ptr<ChromaticAberrationAdjustment> ChromaticAberrationUIController_Mac::chromaticAberrationAdjustment() const
{
    return std::dynamic_pointer_cast<ChromaticAberrationAdjustment>(adjustment());
}

bool ChromaticAberrationUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto ca = chromaticAberrationAdjustment();
    // A missing adjustment counts as unchanged. The purple fringe values count too, although the
    // panel offers no way to edit them.
    return !ca
           || (ca->redCyanAmount() == 0 && ca->blueYellowAmount() == 0 && ca->purpleFringeHue() == 0
               && ca->purpleFringeAmount() == 0);
}

void ChromaticAberrationUIController_Mac::buildBody(NSView* body)
{
    for (int i = 0; i < 4; ++i) {
        NSTextField* text = nullptr;
        // Rows 0 and 1 run from -3 to 3, rows 2 and 3 from 0 to 1. The i % 2 in the position gives
        // 26, 4, 26, 4, so the hidden pair lies exactly behind the visible one.
        const bool editable = i < 2;
        // The purple fringe rows carry no action; they have no room in the panel's height
        // and stay hidden, still showing the values for whoever reveals them.
        m_sliders[i] = addSliderRow(body, 26 - 22.0 * (i % 2), QLatin1String(kTitles[i]), editable ? -3 : 0,
                                    editable ? 3 : 1, 0, &text, editable ? std::function<void()>([this, i] {
                                        amountChanged(Row(i));
                                    })
                                                                         : std::function<void()>(),
                                    true);
        m_fields[i] = text;
        if (!editable) {
            // addSliderRow hands back the slider and the value field but not the title, so the
            // title is found among the body's subviews by the slider it belongs to.
            for (NSView* view : body->subviews())
                if (auto* title = dynamic_cast<ResettableTextField*>(view); title && title->adjustmentSlider() == m_sliders[i])
                    title->setHidden(true);
            m_sliders[i]->setHidden(true);
            m_sliders[i]->setEnabled(false);
            text->setHidden(true);
            text->setEnabled(false);
        }
    }
}

void ChromaticAberrationUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    if (const auto ca = chromaticAberrationAdjustment()) {
        for (int i = 0; i < 4; ++i) {
            // Passing through float gives slider and field the same single-precision number.
            const double value = double(float(ca->valueForKey(QLatin1String(kKeys[i])).toDouble()));
            if (m_sliders[i])
                m_sliders[i]->setDoubleValue(value);
            if (m_fields[i])
                m_fields[i]->setDoubleValue(value);
        }
    }
    for (int i = 0; i < 2; ++i)
        setSliderGradientFromTheme(m_sliders[i].data(), QLatin1String(kGradients[i]));
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void ChromaticAberrationUIController_Mac::amountChanged(Row row)
{
    // The row test also keeps the index into kCommands in range. A slider that has been destroyed
    // reads as null here and ends the call.
    if (row > BlueYellow || !m_sliders[row])
        return;
    // Both editable rows share the limits given in buildBody, so a reading of 3.4 is stored as 3.
    const double value = clamp(m_sliders[row]->floatValue(), -3, 3);
    _changeAdjustmentParameter(adjustment(), QLatin1String(kKeys[row]), true, m_sliders[row].data(),
                               m_fields[row].data(), appliedButton(), QLatin1String(kCommands[row]), value);
}

void ChromaticAberrationUIController_Mac::redCyanChanged() { amountChanged(RedCyan); }
void ChromaticAberrationUIController_Mac::blueYellowChanged() { amountChanged(BlueYellow); }

void ChromaticAberrationUIController_Mac::reset()
{
    QStringList keys;
    QList<AdjustmentSlider*> sliders;
    QList<NSTextField*> fields;
    // The loop stops before the purple fringe keys, so the reset is not asked to touch those two
    // values.
    for (int i = 0; i < 2; ++i) {
        keys << QLatin1String(kKeys[i]);
        sliders << m_sliders[i].data();
        fields << m_fields[i].data();
    }
    resetSliderRowsToDefaults(keys, sliders, fields, QStringLiteral("Reset Chromatic Aberration"));
}

void ChromaticAberrationUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // Unchecked cast: the copy must be of this class. It then refers to the same views as this
    // panel.
    auto& other = static_cast<ChromaticAberrationUIController_Mac&>(copy);
    for (int i = 0; i < 4; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
}

AdjustmentSlider* ChromaticAberrationUIController_Mac::slider(Row row) const { return m_sliders[row].data(); }
NSTextField* ChromaticAberrationUIController_Mac::sliderValue(Row row) const { return m_fields[row].data(); }
