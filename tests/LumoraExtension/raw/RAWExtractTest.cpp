#include "LumoraExtension/raw/RAWExtract.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(RAWExtract, SwitchedOffOperationsTouchNoFile)
{
    EXPECT_FALSE(RAWExtract::canRun());
    RAWExtract extract;
    NSError error;
    EXPECT_EQ(extract.rawFilterWithContentsOfURL(QUrl::fromLocalFile("/nonexistent.raf"), &error), nullptr);
    EXPECT_EQ(error.code(), 1001);
    EXPECT_EQ(error.userInfo().value("LibRaw error").toInt(), 1);
    EXPECT_EQ(extract.rawFilterWithContentsOfData(QByteArray("bytes"), "com.fuji.raw-image", nullptr), nullptr);
    QByteArray thumbnail;
    int orientation = 0;
    EXPECT_EQ(extract.readThumbnailDataForFilePath("/nonexistent.raf", false, &thumbnail, nullptr, &orientation), 1);
    EXPECT_TRUE(thumbnail.isEmpty());
}

TEST(RAWExtract, PixelFormatsAndOrientations)
{
    const std::pair<const char*, unsigned> formats[] = {
        { "RGGBRGGBRGGBRGGB", kCVPixelFormatType_14Bayer_RGGB },
        { "GRBGGRBGGRBGGRBG", kCVPixelFormatType_14Bayer_GRBG },
        { "BGGRBGGRBGGRBGGR", kCVPixelFormatType_14Bayer_BGGR },
        { "GBRGGBRGGBRGGBRG", kCVPixelFormatType_14Bayer_GBRG },
        { "GGGGBRGGGGRBGGGG", kCVPixelFormatType_OneComponent16 },
    };
    for (const auto& [pattern, format] : formats)
        EXPECT_EQ(RAWExtract::pixelFormatFromProperties({ { "Filter Pattern", pattern } }), format) << pattern;
    const std::pair<int, int> flips[] = { { 0, 1 }, { 3, 3 }, { 4, 1 }, { 5, 8 }, { 6, 6 }, { 7, 1 } };
    for (const auto& [flip, orientation] : flips)
        EXPECT_EQ(RAWExtract::cgOrientationFromLibRawOrientation(flip), orientation) << flip;
    EXPECT_EQ(RAWExtract::stringFromTime(0).size(), 19);
}

TEST(RAWExtract, UnsupportedFileGivesAStatusAndNoMosaic)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    RAWExtract extract;
    QVariantMap metadata;
    QByteArray mosaic("stale");
    // This camera is outside the tables, and its sensor data is no colour-filter mosaic.
    const int status = extract.rawDataForURL(QUrl::fromLocalFile(path), false, &metadata, &mosaic);
    EXPECT_TRUE(status == 2 || status == 4) << status;
    EXPECT_TRUE(mosaic.isEmpty());
    EXPECT_TRUE(metadata.isEmpty());
    extract.recycle();
}

TEST(RAWExtract, MosaicFilterUsesThePackedPitch)
{
    // A flat 16 × 8 RGGB mosaic whose rows are packed: the pitch is width × 2.
    const int w = 16, h = 8;
    QByteArray mosaic(w * h * 2, 0);
    auto* samples = reinterpret_cast<quint16*>(mosaic.data());
    for (int i = 0; i < w * h; ++i)
        samples[i] = 4000;
    const QVariantMap properties { { "Filter Pattern", "RGGBRGGBRGGBRGGB" }, { "RAW Width", w }, { "RAW Height", h },
        { "RAW Pitch", w * 2 }, { "PixelWidth", w }, { "PixelHeight", h },
        { "{DNG}", QVariantMap { { "BlackLevel", QVariantList { 0, 0, 0, 0 } }, { "WhiteLevel", QVariantList { 16383 } } } } };
    RAWExtract extract;
    NSError error;
    EXPECT_TRUE(extract.rawFilterWithRAWData(mosaic, properties, "com.fuji.raw-image", &error));
    // A pitch longer than the bytes hold is refused instead of read past the end.
    QVariantMap tooLong = properties;
    tooLong.insert("RAW Pitch", w * 4);
    EXPECT_FALSE(extract.rawFilterWithRAWData(mosaic, tooLong, "com.fuji.raw-image", &error));
    EXPECT_TRUE(error.userInfo().contains("Unable to make CIFilter"));
}
