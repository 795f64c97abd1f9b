#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "platform/coreimage/CIVector.h"

/// A 3 × 3 colour matrix with a bias per output channel; alpha passes unchanged. Each
/// output channel X has the weights of the red, green and blue inputs and a bias added to X.
class ChannelMixerAdjustment : public Adjustment {
    LM_ADJUSTMENT(ChannelMixerAdjustment)
public:
    ChannelMixerAdjustment();

#define LM_CHANNEL_MIXER_FIELD(field, setter)                                                    \
    double field() const { return m_##field; }                                                   \
    void setter(double value) { m_##field = value; }
    LM_CHANNEL_MIXER_FIELD(redChannel_red, setRedChannel_red)
    LM_CHANNEL_MIXER_FIELD(redChannel_green, setRedChannel_green)
    LM_CHANNEL_MIXER_FIELD(redChannel_blue, setRedChannel_blue)
    LM_CHANNEL_MIXER_FIELD(redChannel_bias, setRedChannel_bias)
    LM_CHANNEL_MIXER_FIELD(greenChannel_red, setGreenChannel_red)
    LM_CHANNEL_MIXER_FIELD(greenChannel_green, setGreenChannel_green)
    LM_CHANNEL_MIXER_FIELD(greenChannel_blue, setGreenChannel_blue)
    LM_CHANNEL_MIXER_FIELD(greenChannel_bias, setGreenChannel_bias)
    LM_CHANNEL_MIXER_FIELD(blueChannel_red, setBlueChannel_red)
    LM_CHANNEL_MIXER_FIELD(blueChannel_green, setBlueChannel_green)
    LM_CHANNEL_MIXER_FIELD(blueChannel_blue, setBlueChannel_blue)
    LM_CHANNEL_MIXER_FIELD(blueChannel_bias, setBlueChannel_bias)
#undef LM_CHANNEL_MIXER_FIELD

    /// The identity rows, the fourth component standing for the bias.
    static CIVectorPtr defaultRedVector();
    static CIVectorPtr defaultGreenVector();
    static CIVectorPtr defaultBlueVector();

    /// Empty for a RAW photo (its filter ran in the linear stage).
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    double m_redChannel_red = 1.0;
    double m_redChannel_green = 0.0;
    double m_redChannel_blue = 0.0;
    double m_redChannel_bias = 0.0;
    double m_greenChannel_red = 0.0;
    double m_greenChannel_green = 1.0;
    double m_greenChannel_blue = 0.0;
    double m_greenChannel_bias = 0.0;
    double m_blueChannel_red = 0.0;
    double m_blueChannel_green = 0.0;
    double m_blueChannel_blue = 1.0;
    double m_blueChannel_bias = 0.0;
};
