/*
 * Edits one output channel of a mixer at a time through four shared slider rows, so the same
 * controls stand for different adjustment keys as m_currentChannel changes. buildBody creates the
 * controls, setupControls and channelControlChanged fill them from the adjustment, and
 * changeSlider writes a moved slider back under the key that keyForRow builds. A reset replaces
 * the whole mixer, not just the visible channel, and its undo action runs the same routine with a
 * copy taken beforehand.
 */
#include "LumoraExtension/panels/ChannelMixerUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/SliderGradient.h"
#include "platform/appkit/NSSegmentedControl.h"
#include "platform/appkit/NSTextField.h"

namespace {

// Indexed by Row, so the order must follow the enum. These are the second halves of adjustment
// keys and must match the model's key names.
const char* const kRowNames[4] = {"red", "green", "blue", "bias"};
// The first three also name the segments of the channel control, and the entry for a row ends its
// undo title, as in "Change Constant".
const char* const kLabels[4] = {"Red", "Green", "Blue", "Constant"};
const char* const kGradients[3] = {"BW Red", "BW Green", "BW Blue"};
const SEL kChannelChanged("channelControlChanged:");

} // namespace

AdjustmentPtr ChannelMixerUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<ChannelMixerAdjustment>();
}

std::shared_ptr<ChannelMixerAdjustment> ChannelMixerUIController_Mac::channelMixerAdjustment() const
{
    return std::dynamic_pointer_cast<ChannelMixerAdjustment>(adjustment());
}

bool ChannelMixerUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto mixer = channelMixerAdjustment();
    // Without a mixer there is nothing to reset, so the panel counts as unchanged.
    if (!mixer)
        return true;
    const ChannelMixerAdjustment fresh;
    return mixer->isEqual(&fresh);
}

QString ChannelMixerUIController_Mac::stringForChannel(int channel)
{
    switch (channel) {
    case 2:
        return QStringLiteral("blueChannel_");
    case 1:
        return QStringLiteral("greenChannel_");
    default:
        return QStringLiteral("redChannel_");
    }
}

QString ChannelMixerUIController_Mac::keyForRow(Row row) const
{
    return stringForChannel(m_currentChannel) + QLatin1String(kRowNames[row]);
}

void ChannelMixerUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    m_actionTarget = std::make_shared<PanelActionTarget>();
    m_actionTarget->setHandler(kChannelChanged, weak, [this](NSObject*) { channelControlChanged(); });

    auto* control = new NSSegmentedControl(NSMakeRect(40, 100, 180, 24));
    control->setSegmentCount(3);
    // The tag equals the channel number, which channelControlChanged reads back as
    // m_currentChannel.
    for (int channel = 0; channel < 3; ++channel) {
        control->setLabel(localizedString(QLatin1String(kLabels[channel])), channel);
        control->setTag(channel, channel);
        control->setWidth(58, channel);
    }
    control->setSelectedSegment(0);
    control->setAction(kChannelChanged);
    // The control is given a raw pointer, so m_actionTarget holds the target itself.
    control->setTarget(m_actionTarget.get());
    body->addSubview(control);
    m_channelControl = control;

    // The rows sit 22 apart, at 70, 48, 26 and 4. The 1 for the first row fits the red channel,
    // which is current at the start; updateUIDueToChannelChange moves the markers for the others.
    for (int i = 0; i < 4; ++i) {
        NSTextField* text = nullptr;
        m_sliders[i] = addSliderRow(body, 70 - 22.0 * i, QLatin1String(kLabels[i]), -2, 2, i == 0 ? 1 : 0, &text,
                                    [this, i] { changeSlider(Row(i)); }, true);
        m_fields[i] = text;
    }
}

void ChannelMixerUIController_Mac::setSliderForName(Row row)
{
    const auto mixer = channelMixerAdjustment();
    if (!mixer)
        return;
    // Narrowed to float first, so slider and field receive the same number: a stored 0.1 reaches
    // both as about 0.1000000015.
    const double value = double(float(mixer->valueForKey(keyForRow(row)).toDouble()));
    if (m_sliders[row])
        m_sliders[row]->setDoubleValue(value);
    if (m_fields[row])
        m_fields[row]->setDoubleValue(value);
}

void ChannelMixerUIController_Mac::updateUI()
{
    for (int i = 0; i < 4; ++i)
        setSliderForName(Row(i));
}

void ChannelMixerUIController_Mac::updateUIDueToChannelChange()
{
    updateUI();
    if (m_channelControl)
        m_channelControl->setSelectedSegment(m_currentChannel);
    if (m_sliders[Bias])
        m_sliders[Bias]->setDefaultValue(0);
    // keyForRow would take an out-of-range channel as red, so the colour markers are left as they
    // are instead of showing red's.
    if (m_currentChannel < 0 || m_currentChannel > 2)
        return;
    // The marker sits at 1 on the channel's own colour and at 0 on the others.
    const ChannelMixerAdjustment fresh;
    for (int i = 0; i < 3; ++i)
        if (m_sliders[i])
            m_sliders[i]->setDefaultValue(fresh.valueForKey(keyForRow(Row(i))).toDouble());
}

void ChannelMixerUIController_Mac::channelControlChanged()
{
    if (!m_channelControl)
        return;
    m_currentChannel = int(m_channelControl->tagForSegment(m_channelControl->selectedSegment()));
    updateUIDueToChannelChange();
}

void ChannelMixerUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    updateUIDueToChannelChange();
    for (int i = 0; i < 3; ++i)
        setSliderGradientFromTheme(m_sliders[i].data(), QLatin1String(kGradients[i]));
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void ChannelMixerUIController_Mac::changeSlider(Row row)
{
    if (!m_sliders[row])
        return;
    // The key is looked up at the moment of the change, so the first slider writes
    // "redChannel_red" or "blueChannel_red" depending on the channel then shown. A reading of 2.5
    // is stored as 2.
    const double value = clamp(m_sliders[row]->floatValue(), -2, 2);
    _changeAdjustmentParameter(adjustment(), keyForRow(row), true, m_sliders[row].data(), m_fields[row].data(),
                               appliedButton(), QStringLiteral("Change ") + QLatin1String(kLabels[row]), value);
}

void ChannelMixerUIController_Mac::reset() { doResetWithAdjustment(std::make_shared<ChannelMixerAdjustment>()); }

void ChannelMixerUIController_Mac::doResetWithAdjustment(const std::shared_ptr<ChannelMixerAdjustment>& other)
{
    const auto mixer = channelMixerAdjustment();
    const auto column = adjustmentUIController();
    if (!mixer || !other)
        return;
    // A reset that changes nothing (a mixer already new and off) is no step.
    if (mixer->isEqual(other.get()))
        return;
    // Copied before replaceParameters, which changes this same object; a second pointer to the
    // mixer would show the new values.
    const auto before = std::static_pointer_cast<ChannelMixerAdjustment>(mixer->copy());
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Undoing calls this method with the old mixer, which registers the values it replaces in turn
    // and so provides the redo. The weak pointer makes the step do nothing once the panel is gone.
    if (column)
        column->_registerUndoAction(QStringLiteral("Reset Channel Mixer"), this, [weak, before] {
            if (const auto self = std::static_pointer_cast<ChannelMixerUIController_Mac>(weak.lock()))
                self->doResetWithAdjustment(before);
        });
    mixer->replaceParameters(*other);
    if (column)
        column->_applyAdjustment(mixer, other->applied(), appliedButton());
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
}

void ChannelMixerUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // The cast is unchecked, so the copy must be of this class. It shares the existing views
    // through the guarded pointers and creates none.
    auto& other = static_cast<ChannelMixerUIController_Mac&>(copy);
    for (int i = 0; i < 4; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
    other.m_channelControl = m_channelControl;
    other.m_currentChannel = m_currentChannel;
}

AdjustmentSlider* ChannelMixerUIController_Mac::slider(Row row) const { return m_sliders[row].data(); }
NSTextField* ChannelMixerUIController_Mac::sliderValue(Row row) const { return m_fields[row].data(); }
NSSegmentedControl* ChannelMixerUIController_Mac::channelControl() const { return m_channelControl.data(); }
