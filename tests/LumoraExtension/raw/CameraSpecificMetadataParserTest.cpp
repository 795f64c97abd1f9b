#include "LumoraExtension/raw/CameraModelParsers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <typeinfo>

TEST(CameraTables, ParserChoiceAndTableValues)
{
    struct Case {
        const char* model;
        std::size_t activeArea;
        double baseline;
        bool matrix2, cfa, fujiNeutral;
        std::size_t pattern;
        qint64 illuminant1;
    };
    const Case cases[] = {
        { "X100V", 4, 1.07, true, true, true, 36, 17 },
        { "X100F", 4, 1.15, true, true, true, 36, 17 },
        { "X-T2", 4, 0.15, true, true, true, 36, 17 },
        { "X-T3", 4, 0.07, true, true, true, 36, 17 },
        { "X-T4", 4, 0.07, true, true, true, 36, 17 },
        { "X-T30", 4, 0.12, true, true, true, 36, 17 },
        { "GFX 50S", 4, 1.22, true, true, true, 4, 17 },
        { "GFX 100", 4, -0.01, true, true, true, 4, 17 },
        { "X-Pro2", 4, 0.15, true, true, true, 36, 17 },
        { "X-Pro3", 4, 0.07, true, true, true, 36, 17 },
        { "E-PL10", 4, 0.5, true, true, true, 4, 17 },
        { "TG-5", 4, 0.1, true, false, false, 0, 17 },
        { "HERO6 Black", 0, 0.0, false, false, false, 0, 3 },
        { "KP", 4, -0.5, true, true, true, 4, 17 },
    };
    RAWSensorLevels levels;
    levels.cameraMultipliers[0] = 2.0f;
    levels.cameraMultipliers[1] = 1.0f;
    levels.cameraMultipliers[2] = 4.0f;
    for (const Case& c : cases) {
        const auto parser = CameraSpecificMetadataParser::parserForMake("Any Make", c.model);
        ASSERT_TRUE(parser) << c.model;
        const CameraModelTable& t = parser->calibratedValuesTable();
        EXPECT_EQ(std::size_t(t.activeArea.size()), c.activeArea) << c.model;
        EXPECT_DOUBLE_EQ(t.baselineExposure, c.baseline) << c.model;
        EXPECT_EQ(t.colorMatrix1.size(), 9) << c.model;
        EXPECT_EQ(t.colorMatrix2.size(), c.matrix2 ? 9 : 0) << c.model;
        EXPECT_EQ(t.cfaLayout.has_value(), c.cfa) << c.model;
        EXPECT_EQ(std::size_t(t.cfaPattern.size()), c.pattern) << c.model;
        EXPECT_EQ(t.illuminant1, c.illuminant1) << c.model;
        EXPECT_TRUE(t.noiseProfile.size() == 2 || t.noiseProfile.size() == 6) << c.model;
        for (const QList<double>& m : { t.colorMatrix1, t.colorMatrix2 })
            for (int row = 0; row < m.size() / 3; ++row)
                for (int col = 0; col < 3; ++col) {
                    EXPECT_GE(m[row * 3 + col], -1.1702) << c.model;
                    EXPECT_LE(m[row * 3 + col], 1.8331) << c.model;
                    EXPECT_LE(m[row * 3 + col], m[row * 3 + row]) << c.model << " row " << row;
                }
        for (int i = 0; i < t.noiseProfile.size(); i += 2) {
            EXPECT_GE(t.noiseProfile[i], 2.683299e-05 * 0.9999) << c.model;
            EXPECT_LE(t.noiseProfile[i], 0.0009008213) << c.model;
            EXPECT_GE(t.noiseProfile[i + 1], 9.683722e-09 * 0.9999) << c.model;
            EXPECT_LE(t.noiseProfile[i + 1], 6.671237e-07 * 1.0001) << c.model;
        }
        const double numerator = c.fujiNeutral ? 302.0 : 1.0;
        EXPECT_EQ(parser->asShotNeutralArray(levels), (QList<double> { numerator / 2, numerator, numerator / 4 })) << c.model;
        EXPECT_EQ(parser->cameraModel(), QStringLiteral("Any Make %1").arg(c.model));
    }
    EXPECT_TRUE(dynamic_cast<XT3*>(CameraSpecificMetadataParser::parserForMake("", "X-T3").get()));
    EXPECT_FALSE(CameraSpecificMetadataParser::parserForMake("FUJIFILM", "x-t3"));
    EXPECT_FALSE(CameraSpecificMetadataParser::parserForMake("FUJIFILM", "X-T3 "));
    EXPECT_FALSE(CameraSpecificMetadataParser::parserForMake("Canon", "EOS R5"));
    EXPECT_EQ(CameraSpecificMetadataParser::parserForMake("", "X100F")->calibratedValuesTable().colorMatrix1[0], 1.339);
}

TEST(CameraTables, ZeroMultiplierMeansNoAsShotNeutral)
{
    const float zero[3] = { 2.0f, 0.0f, 1.0f };
    EXPECT_TRUE(CameraSpecificMetadataParser::asShotNeutralArray(zero, 302.0).isEmpty());
    const float fine[3] = { 2.0f, 1.0f, 0.5f };
    EXPECT_EQ(CameraSpecificMetadataParser::asShotNeutralArray(fine, 1.0), (QList<double> { 0.5, 1.0, 2.0 }));
}

TEST(CameraTables, BlackLevels)
{
    RAWSensorLevels plain;
    plain.black = 100;
    plain.channelBlack[0] = 1;
    plain.channelBlack[1] = 2;
    plain.channelBlack[2] = 3;
    plain.channelBlack[3] = 4;
    EXPECT_EQ(CameraSpecificMetadataParser::blackLevel(plain), (QList<unsigned> { 101, 102, 103, 104 }));
    RAWSensorLevels patterned = plain;
    patterned.patternRows = 2;
    patterned.patternColumns = 2;
    patterned.pattern = { 10, 20, 30, 40 };
    EXPECT_EQ(CameraSpecificMetadataParser::blackLevel(patterned), (QList<unsigned> { 111, 122, 133, 144 }));
    patterned.maximum = 16383;
    EXPECT_EQ(CameraSpecificMetadataParser::whiteLevel(patterned), QList<unsigned> { 16383 });
}
