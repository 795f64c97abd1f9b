/*
 * Links six slider rows and a blur switch to the values of one DepthAdjustment. A single row index
 * ties everything together: the same number picks the entry in the row table, the slider and the
 * text field. buildBody creates the controls, setupControls copies the stored values into them,
 * and user actions go back through the base class helpers with an undo name. The widgets are held
 * by guarded pointers, so each use copes with one that is gone.
 */
#include "LumoraExtension/panels/DepthUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/shell/TextButton.h"
#include "platform/appkit/NSTextField.h"

// The position in this table is the row number used by the slider and field arrays, so reordering
// entries changes which row a given index means. After the titles come minimum, maximum and
// default. A default may sit at the end of its range: Highlights runs from 0 to 1 and starts at 1.
const DepthUIController_Mac::Row DepthUIController_Mac::kRows[6] = {
    {"depthEffect", "Blur Effect", 0, 4, 1, "Change Blur Effect", 2},
    {"exposure", "Exposure", -4, 4, 0, "Change Exposure", 1},
    {"highlights", "Highlights", 0, 1, 1, "Change Highlights", 1},
    {"shadows", "Shadows", -1, 1, 0, "Change Shadows", 0},
    {"bg_highlights", "BG Highlights", 0, 1, 1, "Change BG Highlights", 1},
    {"bg_shadows", "BG Shadows", -1, 1, 0, "Change BG Shadows", 0},
};

AdjustmentPtr DepthUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<DepthAdjustment>();
}

std::shared_ptr<DepthAdjustment> DepthUIController_Mac::depthAdjustment() const
{
    // Null when there is no adjustment or it is of another kind, so callers test the result before
    // use.
    return std::dynamic_pointer_cast<DepthAdjustment>(adjustment());
}

bool DepthUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto depth = depthAdjustment();
    // With no adjustment there is nothing to reset, which counts as being at the defaults.
    if (!depth)
        return true;
    // Exact comparison works here because the defaults are small whole numbers, which survive the
    // trip through float unchanged.
    for (const Row& row : kRows)
        if (depth->valueForKey(QLatin1String(row.key)).toDouble() != row.defaultValue)
            return false;
    return !depth->applyBlur() && !depth->applied();
}

void DepthUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Rows from the top: blur effect first, the blur switch last.
    for (int i = 0; i < 6; ++i) {
        const Row& row = kRows[i];
        NSTextField* text = nullptr;
        // Rows are 18 points apart: row 0 sits at 108 and row 5 at 18, which leaves the bottom
        // strip for the blur switch. The callback captures i by value, so each slider keeps its
        // own row number.
        m_sliders[i] = addSliderRow(body, 108 - 18.0 * i, QLatin1String(row.title), row.minimum, row.maximum,
                                    row.defaultValue, &text, [this, i] { sliderChanged(i); }, true);
        m_fields[i] = text;
    }
    // The title beside the box is a row title like the others above it.
    auto* title = new TextButton(NSMakeRect(10, 1, 86, 16));
    title->awakeFromNib();
    title->setStringValue(localizedString(QStringLiteral("Apply Blur")));
    body->addSubview(title);
    auto* checkbox = new PanelButton(NSMakeRect(98, 0, 20, 18));
    checkbox->setButtonType(NSButtonTypeSwitch);
    checkbox->setTitle(QString());
    checkbox->setState(NSControlStateValueOff);
    checkbox->setClickHandler(weak, [this] { applyBlurChanged(); });
    body->addSubview(checkbox);
    m_applyBlurCheckbox = checkbox;
}

void DepthUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    if (const auto depth = depthAdjustment()) {
        for (int i = 0; i < 6; ++i) {
            // Rounding to float matches the precision that sliderChanged passes on, so a stored
            // 0.1 is shown as the nearest float rather than the nearest double.
            const double value = double(float(depth->valueForKey(QLatin1String(kRows[i].key)).toDouble()));
            if (m_sliders[i])
                m_sliders[i]->setDoubleValue(value);
            if (m_fields[i])
                m_fields[i]->setDoubleValue(value);
        }
        if (m_applyBlurCheckbox)
            m_applyBlurCheckbox->setState(depth->applyBlur() ? NSControlStateValueOn : NSControlStateValueOff);
    }
    // Runs even without a depth adjustment, so the shared part of the panel is still set up.
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void DepthUIController_Mac::sliderChanged(int i)
{
    if (i < 0 || i >= 6 || !m_sliders[i])
        return;
    const Row& row = kRows[i];
    // Without a column only the clipping display is skipped; the value below is still changed.
    if (const auto column = adjustmentUIController())
        column->_updateHotPixels(row.hotPixelsType);
    _changeAdjustmentParameter(adjustment(), QLatin1String(row.key), true, m_sliders[i].data(), m_fields[i].data(),
                               appliedButton(), QLatin1String(row.commandName), m_sliders[i]->floatValue());
}

void DepthUIController_Mac::applyBlurChanged()
{
    const auto depth = depthAdjustment();
    if (!depth)
        return;
    // The new value is the opposite of the stored one and does not read the box. If the adjustment
    // holds off, 1 is sent and the box is set to on.
    const bool value = !depth->applyBlur();
    _changeAdjustmentParameterCheckbox(depth, QStringLiteral("applyBlur"), true, m_applyBlurCheckbox.data(),
                                       appliedButton(), QStringLiteral("Change Apply Blur"), value ? 1 : 0);
    // The box shows the stored switch, whatever state the click left it in.
    if (m_applyBlurCheckbox)
        m_applyBlurCheckbox->setState(value ? NSControlStateValueOn : NSControlStateValueOff);
}

void DepthUIController_Mac::reset()
{
    QStringList keys;
    QList<AdjustmentSlider*> sliders;
    QList<NSTextField*> fields;
    // The three lists must stay in step. A control that is gone still adds a null entry, so later
    // rows keep their positions.
    for (int i = 0; i < 6; ++i) {
        keys << QLatin1String(kRows[i].key);
        sliders << m_sliders[i].data();
        fields << m_fields[i].data();
    }
    resetSliderRowsToDefaults(keys, sliders, fields, QStringLiteral("Reset Depth"));
}

void DepthUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // The cast is unchecked, so the caller must pass a copy of this same class. Both controllers
    // then point at the same widgets, and neither owns them through these pointers.
    auto& other = static_cast<DepthUIController_Mac&>(copy);
    for (int i = 0; i < 6; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
    other.m_applyBlurCheckbox = m_applyBlurCheckbox;
}

AdjustmentSlider* DepthUIController_Mac::slider(int row) const { return row >= 0 && row < 6 ? m_sliders[row].data() : nullptr; }
NSTextField* DepthUIController_Mac::field(int row) const { return row >= 0 && row < 6 ? m_fields[row].data() : nullptr; }
PanelButton* DepthUIController_Mac::applyBlurCheckbox() const { return m_applyBlurCheckbox.data(); }
