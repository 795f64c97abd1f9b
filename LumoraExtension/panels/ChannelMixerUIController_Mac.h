#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include <QPointer>

class ChannelMixerAdjustment;
class NSSegmentedControl;
class PanelActionTarget;

/// The channel mixer: one output channel at a time (picked in a segmented control), its
/// red, green and blue weights and its constant.
class ChannelMixerUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(ChannelMixerUIController_Mac)
public:
    enum Row { Red, Green, Blue, Bias };

    QString nibName() const override { return QStringLiteral("ChannelMixer"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Channel Mixer"); }
    double expandedHeightForAdjustmentUI() const override { return 160; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// Equal to a new mixer: the identity, not applied.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// Back to the identity and off, as one step "Reset Channel Mixer".
    void reset() override;
    void updateUI() override;

    std::shared_ptr<ChannelMixerAdjustment> channelMixerAdjustment() const;
    /// "redChannel_", "greenChannel_" (1) or "blueChannel_" (2); any other number is red's.
    static QString stringForChannel(int channel);
    /// The adjustment key of `row` on the current channel, such as "greenChannel_bias".
    QString keyForRow(Row row) const;
    int currentChannel() const { return m_currentChannel; }
    void channelControlChanged();
    void updateUIDueToChannelChange();
    void redChanged() { changeSlider(Red); }
    void greenChanged() { changeSlider(Green); }
    void blueChanged() { changeSlider(Blue); }
    void biasChanged() { changeSlider(Bias); }
    /// Replaces every component and the applied flag by `other`'s as one undoable step.
    void doResetWithAdjustment(const std::shared_ptr<ChannelMixerAdjustment>& other);

    AdjustmentSlider* slider(Row row) const;
    NSTextField* sliderValue(Row row) const;
    NSSegmentedControl* channelControl() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void changeSlider(Row row);
    void setSliderForName(Row row);

    QPointer<AdjustmentSlider> m_sliders[4];
    QPointer<NSTextField> m_fields[4];
    QPointer<NSSegmentedControl> m_channelControl;
    std::shared_ptr<PanelActionTarget> m_actionTarget;
    int m_currentChannel = 0;
};
