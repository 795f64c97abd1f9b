#include "LumoraExtension/panels/SliderRowsUIController.h"

#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "platform/appkit/NSTextField.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows stand 25 points apart from the body's top, as the panel heights allow.
constexpr double kRowPitch = 24;
constexpr double kTopMargin = 4;

double asFloat(double value)
{
    return double(float(value));
}

} // namespace

int SliderRowsUIController::indexOf(const QString& key) const
{
    const QList<Row>& table = rows();
    for (int i = 0; i < table.size(); ++i)
        if (table[i].key == key)
            return i;
    return -1;
}

AdjustmentSlider* SliderRowsUIController::slider(const QString& key) const
{
    const int i = indexOf(key);
    return i >= 0 && i < m_sliders.size() ? m_sliders[i].data() : nullptr;
}

NSTextField* SliderRowsUIController::field(const QString& key) const
{
    const int i = indexOf(key);
    return i >= 0 && i < m_fields.size() ? m_fields[i].data() : nullptr;
}

void SliderRowsUIController::buildBody(NSView* body)
{
    m_sliders.clear();
    m_fields.clear();
    const double top = body->frame().size.height - kTopMargin;
    const QList<Row>& table = rows();
    for (int i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        // The row's slider carries the default from the start; reset reads it back.
        NSTextField* text = nullptr;
        const QString key = row.key;
        AdjustmentSlider* s = addInlineRow(*this, body, top - kRowPitch * double(i + 1), row.title,
            row.minimum, row.maximum, row.defaultValue, &text, [this, key] { sliderChanged(key); });
        // Named by panel and key, so that a host embedding the editor (and its tests) can find a row.
        if (s)
            s->setObjectName(className() + QLatin1Char('.') + key + QStringLiteral(".slider"));
        if (text)
            text->setObjectName(className() + QLatin1Char('.') + key + QStringLiteral(".field"));
        m_sliders << QPointer<AdjustmentSlider>(s);
        m_fields << QPointer<NSTextField>(text);
    }
}

AdjustmentSlider* SliderRowsUIController::addInlineRow(SingleAdjustmentUIController& owner, NSView* body, double y,
    const QString& title, double minimum, double maximum, double defaultValue, NSTextField** field,
    std::function<void()> action)
{
    // The title's column fits "Temperature" with a gap before the slider.
    return owner.addSliderRowInFrames(body, NSMakeRect(10, y + 2, 84, 16), NSMakeRect(98, y, 102, 20),
        NSMakeRect(204, y, 48, 20), title, minimum, maximum, defaultValue, field, std::move(action));
}

void SliderRowsUIController::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    if (auto* other = dynamic_cast<SliderRowsUIController*>(&copy)) {
        other->m_sliders = m_sliders;
        other->m_fields = m_fields;
    }
}

void SliderRowsUIController::setupControls(const CIFilterPtr& rawFilter)
{
    const QList<Row>& table = rows();
    if (const AdjustmentPtr& a = adjustment())
        for (int i = 0; i < table.size() && i < m_sliders.size(); ++i) {
            const double value = asFloat(a->valueForKey(table[i].key).toDouble());
            if (m_sliders[i])
                m_sliders[i]->setDoubleValue(value);
            if (m_fields[i])
                m_fields[i]->setDoubleValue(value);
        }
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void SliderRowsUIController::sliderChanged(const QString& key)
{
    const int i = indexOf(key);
    AdjustmentSlider* s = slider(key);
    if (i < 0 || !s)
        return;
    const Row& row = rows()[i];
    const double value = std::clamp(asFloat(s->doubleValue()), row.clampMinimum, row.clampMaximum);
    if (row.hotPixelsType >= 0)
        if (auto column = adjustmentUIController())
            column->_updateHotPixels(row.hotPixelsType);
    changeValue(key, value);
}

void SliderRowsUIController::changeValue(const QString& key, double value)
{
    const int i = indexOf(key);
    if (i < 0)
        return;
    _changeAdjustmentParameter(
        adjustment(), key, true, slider(key), field(key), appliedButton(), rows()[i].undoName, value);
}

void SliderRowsUIController::reset()
{
    QStringList keys;
    QList<QPointer<NSView>> controls;
    QList<QPointer<NSTextField>> fields;
    QList<double> values;
    const QList<Row>& table = rows();
    for (int i = 0; i < table.size(); ++i) {
        keys << table[i].key;
        AdjustmentSlider* s = i < m_sliders.size() ? m_sliders[i].data() : nullptr;
        controls << QPointer<NSView>(s);
        fields << (i < m_fields.size() ? m_fields[i] : QPointer<NSTextField>());
        values << (s ? s->defaultValue() : table[i].defaultValue);
    }
    _changeAllAdjustmentParameters(
        adjustment(), keys, controls, fields, appliedButton(), resetUndoName(), values);
}

AdjustmentPtr SliderRowsUIController::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    AdjustmentPtr a = makeAdjustment();
    if (!a)
        return nullptr;
    for (const Row& row : rows())
        a->setValueForKey(row.defaultValue, row.key);
    for (const auto& [key, value] : extraDefaults())
        a->setValueForKey(value, key);
    return a;
}

bool SliderRowsUIController::adjustmentIsAtDefaultValues() const
{
    const AdjustmentPtr& a = adjustment();
    if (!a)
        return true;
    for (const Row& row : rows())
        if (a->valueForKey(row.key).toDouble() != row.defaultValue)
            return false;
    for (const auto& [key, value] : extraDefaults())
        if (a->valueForKey(key).toDouble() != value)
            return false;
    return true;
}
