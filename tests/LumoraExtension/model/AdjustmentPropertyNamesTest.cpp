#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/model/ChannelMixerAdjustment.h"
#include "LumoraExtension/model/ChromaticAberrationAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/HSLColorAdjustment.h"
#include "LumoraExtension/model/PerspectiveAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"

#include <gtest/gtest.h>

#include <QSet>
#include <limits>

namespace {

QList<AdjustmentPtr> everyModelAdjustment()
{
    return {std::make_shared<BasicsAdjustment>(),      std::make_shared<BlackAndWhiteAdjustment>(),
            std::make_shared<ChannelMixerAdjustment>(), std::make_shared<ChromaticAberrationAdjustment>(),
            std::make_shared<CropAdjustment>(),         std::make_shared<CurvesAdjustment>(),
            std::make_shared<DepthAdjustment>(),        std::make_shared<EnhanceAdjustment>(),
            std::make_shared<HSLColorAdjustment>(),     std::make_shared<PerspectiveAdjustment>(),
            std::make_shared<RFTAdjustment>(),          std::make_shared<SharpenAdjustment>(),
            std::make_shared<ToneAdjustment>(),         std::make_shared<VignetteAdjustment>(),
            std::make_shared<WhiteBalanceAdjustment>()};
}

} // namespace

// Every row answers by its property name exactly what its archive key holds, and names are
// unique per class, so panels and archives address the same parameter.
TEST(AdjustmentPropertyNames, EveryRowIsReachableByItsPropertyName)
{
    for (const AdjustmentPtr& adjustment : everyModelAdjustment()) {
        QSet<QString> seen;
        for (const ParameterRow* row : adjustment->parameters().rows()) {
            SCOPED_TRACE((adjustment->className() + " " + row->key()).toStdString());
            EXPECT_FALSE(row->property().isEmpty());
            EXPECT_FALSE(seen.contains(row->property()));
            seen.insert(row->property());
            EXPECT_EQ(adjustment->valueForKey(row->property()), adjustment->parameterValue(row->key()));
        }
    }
}

TEST(AdjustmentPropertyNames, NamesPanelsUseMapToTheirArchiveKeys)
{
    const struct {
        AdjustmentPtr adjustment;
        const char* property;
        const char* key;
        QVariant value;
    } cases[] = {
        {std::make_shared<ToneAdjustment>(), "exposure", "Exposure", 0.75},
        {std::make_shared<DepthAdjustment>(), "bg_highlights", "BG Highlights", 0.5},
        {std::make_shared<DepthAdjustment>(), "depthEffect", "Blur Effect", 0.25},
        {std::make_shared<WhiteBalanceAdjustment>(), "autoWB", "Auto WB", true},
        {std::make_shared<WhiteBalanceAdjustment>(), "temperatureDefault", "Temperature Default", 5200.0},
        {std::make_shared<ChannelMixerAdjustment>(), "greenChannel_bias", "Green Channel Bias Component", -0.1},
        {std::make_shared<CropAdjustment>(), "straightenAngle", "Angle", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ASSERT_TRUE(c.adjustment->setValueForKey(c.value, QString::fromLatin1(c.property)));
        EXPECT_EQ(c.adjustment->parameterValue(QString::fromLatin1(c.key)), c.value);
        EXPECT_EQ(c.adjustment->valueForKey(QString::fromLatin1(c.property)), c.value);
    }
}

// Unknown names, archive keys used as names, wrong types and non-finite numbers are refused
// without touching the parameter; the HSL pot keys still reach the pots.
TEST(AdjustmentPropertyNames, BadNamesAndValuesAreRefused)
{
    ToneAdjustment tone;
    EXPECT_FALSE(tone.valueForKey(QStringLiteral("Exposure")).isValid());
    EXPECT_FALSE(tone.valueForKey(QStringLiteral("nonsense")).isValid());
    EXPECT_FALSE(tone.setValueForKey(1.0, QStringLiteral("nonsense")));
    EXPECT_FALSE(tone.setValueForKey(QStringLiteral("bright"), QStringLiteral("exposure")));
    EXPECT_FALSE(tone.setValueForKey(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("exposure")));
    EXPECT_FALSE(tone.setValueForKey(std::numeric_limits<double>::infinity(), QStringLiteral("exposure")));
    EXPECT_EQ(tone.exposure(), 0.0);

    HSLColorAdjustment hsl;
    EXPECT_TRUE(hsl.setValueForKey(0.5, QStringLiteral("4|hue")));
    EXPECT_EQ(hsl.valueForKey(QStringLiteral("4|hue")).toDouble(), 0.5);
    EXPECT_TRUE(hsl.valueForKey(QStringLiteral("colorPotArray")).isValid());
    EXPECT_FALSE(hsl.setValueForKey(0.5, QStringLiteral("9|hue")));
}
