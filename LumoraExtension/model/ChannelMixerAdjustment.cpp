/*
 * Mixes the colour channels through one matrix filter built from twelve stored numbers, four for
 * each output channel. The builder first compares them with the three identity rows and returns
 * nothing on an exact match, so an untouched mixer costs no filter. Otherwise it regroups the
 * numbers, since the model keeps a bias with its row while the filter takes the three biases as a
 * vector of their own. Both stages share this builder, and a RAW photo is mixed in the linear
 * stage alone.
 */
#include "LumoraExtension/model/ChannelMixerAdjustment.h"

#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

using CMA = ChannelMixerAdjustment;

// The defaults form the identity: 1 where input and output channel agree, 0 elsewhere. They must
// match the default vectors below, or a fresh mixer would no longer be recognised as neutral.
const ParameterTable<ChannelMixerAdjustment> ChannelMixerAdjustment::kParameters{
    {"redChannel_red", "Red Channel Red Component", &CMA::m_redChannel_red, 1.0},
    {"redChannel_green", "Red Channel Green Component", &CMA::m_redChannel_green, 0.0},
    {"redChannel_blue", "Red Channel Blue Component", &CMA::m_redChannel_blue, 0.0},
    {"redChannel_bias", "Red Channel Bias Component", &CMA::m_redChannel_bias, 0.0},
    {"greenChannel_red", "Green Channel Red Component", &CMA::m_greenChannel_red, 0.0},
    {"greenChannel_green", "Green Channel Green Component", &CMA::m_greenChannel_green, 1.0},
    {"greenChannel_blue", "Green Channel Blue Component", &CMA::m_greenChannel_blue, 0.0},
    {"greenChannel_bias", "Green Channel Bias Component", &CMA::m_greenChannel_bias, 0.0},
    {"blueChannel_red", "Blue Channel Red Component", &CMA::m_blueChannel_red, 0.0},
    {"blueChannel_green", "Blue Channel Green Component", &CMA::m_blueChannel_green, 0.0},
    {"blueChannel_blue", "Blue Channel Blue Component", &CMA::m_blueChannel_blue, 1.0},
    {"blueChannel_bias", "Blue Channel Bias Component", &CMA::m_blueChannel_bias, 0.0}};

LM_REGISTER_CODING_CLASS(ChannelMixerAdjustment, Adjustment)

ChannelMixerAdjustment::ChannelMixerAdjustment() : Adjustment(QStringLiteral("ChannelMixer"))
{
    kParameters.setDefaults(*this);
}

CIVectorPtr ChannelMixerAdjustment::defaultRedVector() { return CIVector::vectorWithX(1, 0, 0, 0); }
CIVectorPtr ChannelMixerAdjustment::defaultGreenVector() { return CIVector::vectorWithX(0, 1, 0, 0); }
CIVectorPtr ChannelMixerAdjustment::defaultBlueVector() { return CIVector::vectorWithX(0, 0, 1, 0); }

QList<CIFilterPtr> ChannelMixerAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool,
                                                                     double) const
{
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> ChannelMixerAdjustment::configuredLinearFilters() const { return configuredFilters(); }

QList<CIFilterPtr> ChannelMixerAdjustment::configuredFilters() const
{
    // W holds the bias in this comparison. In the vectors sent to the filter W weighs alpha, so
    // these identity vectors suit the filter only while their W is 0.
    const auto sameRow = [](const CIVectorPtr& identity, double r, double g, double b, double bias) {
        return identity->X() == r && identity->Y() == g && identity->Z() == b && identity->W() == bias;
    };
    if (sameRow(defaultRedVector(), m_redChannel_red, m_redChannel_green, m_redChannel_blue, m_redChannel_bias)
        && sameRow(defaultGreenVector(), m_greenChannel_red, m_greenChannel_green, m_greenChannel_blue,
                   m_greenChannel_bias)
        && sameRow(defaultBlueVector(), m_blueChannel_red, m_blueChannel_green, m_blueChannel_blue, m_blueChannel_bias))
        return {};

    // A missing filter is logged and leaves the image unmixed.
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    if (!filter) {
        NSLog(QStringLiteral("no filter named CIColorMatrix"));
        return {};
    }
    // The fourth component stays 0, so alpha adds nothing to a colour channel and receives no
    // bias.
    const auto vector = [](double x, double y, double z) { return variantFromObject(CIVector::vectorWithX(x, y, z, 0)); };
    // With a red bias of 0.1 and the rest at default, the red row is (1, 0, 0, 0) and the bias
    // vector (0.1, 0, 0, 0), which makes output red the input red plus 0.1. One refused value
    // drops the whole filter, so a partly filled matrix is never returned.
    if (!filter->setValue(vector(m_redChannel_red, m_redChannel_green, m_redChannel_blue), QStringLiteral("inputRVector"))
        || !filter->setValue(vector(m_greenChannel_red, m_greenChannel_green, m_greenChannel_blue),
                             QStringLiteral("inputGVector"))
        || !filter->setValue(vector(m_blueChannel_red, m_blueChannel_green, m_blueChannel_blue),
                             QStringLiteral("inputBVector"))
        || !filter->setValue(vector(m_redChannel_bias, m_greenChannel_bias, m_blueChannel_bias),
                             QStringLiteral("inputBiasVector")))
        return {};
    return {filter};
}
