#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include "platform/graphics/CGColorSpace.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

/// What the entry points made of a file.
struct Outcome {
    bool source = false;
    CGImageSourceStatus status = kCGImageStatusInvalidData;
    std::size_t count = 0;
    std::size_t images = 0;      ///< images decoded, of the first three
    std::size_t properties = 0;  ///< non-empty property dictionaries
    std::size_t width = 0, height = 0; ///< largest decoded image (subsampled by 4)
    std::size_t thumbnailSide = 0;     ///< longest side of the largest thumbnail
};

// Every entry point a browser or editor calls on an untrusted file.
Outcome exercise(const QByteArray& data)
{
    Outcome outcome;
    auto source = CGImageSourceCreateWithData(data);
    if (!source)
        return outcome;
    outcome.source = true;
    outcome.status = CGImageSourceGetStatus(source);
    CGImageSourceGetType(source);
    outcome.count = CGImageSourceGetCount(source);
    for (size_t i = 0; i < std::min<size_t>(outcome.count, 3); ++i) {
        outcome.properties += CGImageSourceCopyPropertiesAtIndex(source, i).isEmpty() ? 0 : 1;
        if (CGImageRef image = CGImageSourceCreateImageAtIndex(source, i, {{kCGImageSourceSubsampleFactor, 4}})) {
            ++outcome.images;
            outcome.width = std::max(outcome.width, CGImageGetWidth(image));
            outcome.height = std::max(outcome.height, CGImageGetHeight(image));
        }
        if (CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(
                source, i, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                            {kCGImageSourceThumbnailMaxPixelSize, 64},
                            {kCGImageSourceCreateThumbnailWithTransform, true}}))
            outcome.thumbnailSide =
                std::max({outcome.thumbnailSide, CGImageGetWidth(thumbnail), CGImageGetHeight(thumbnail)});
        CGImageSourceCopyAuxiliaryDataInfoAtIndex(source, i, kCGImageAuxiliaryDataTypeDepth);
    }
    return outcome;
}

/// Damage must end in a reported error with nothing made of it, or in an image no larger
/// than the intact file's; the caller's bytes, which the source shares, stay as they were.
void expectSoundOutcome(const QByteArray& data, const Outcome& intact)
{
    const QByteArray before(data.constData(), data.size()); // a deep copy
    const Outcome outcome = exercise(data);
    EXPECT_EQ(data, before) << "the reader wrote into its input";
    if (!outcome.source || outcome.status != kCGImageStatusComplete) {
        EXPECT_EQ(outcome.count, 0u);
        EXPECT_EQ(outcome.images, 0u);
        EXPECT_EQ(outcome.properties, 0u);
        EXPECT_EQ(outcome.thumbnailSide, 0u);
        return;
    }
    EXPECT_LE(outcome.width, std::max<std::size_t>(intact.width, 1));
    EXPECT_LE(outcome.height, std::max<std::size_t>(intact.height, 1));
    EXPECT_LE(outcome.thumbnailSide, 64u);
    if (intact.images == 0) { // a file without pixels gains none by damage
        EXPECT_EQ(outcome.images, 0u);
    }
}

QByteArray sample(const QString& type)
{
    const size_t w = 40, h = 30;
    QByteArray pixels(w * h * 3, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i * 7);
    CGImageRef image = CGImageCreateWithData(w, h, 8, 24, w * 3, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                             kCGImageAlphaNone, pixels);
    QByteArray data;
    auto dest = CGImageDestinationCreateWithData(&data, type, 1);
    if (!dest)
        return {};
    CGImageDestinationAddImage(dest, image, {{kCGImagePropertyExifDictionary, QVariantMap{{"FNumber", 2.8}}},
                                             {kCGImagePropertyOrientation, 3}});
    CGImageDestinationFinalize(dest);
    return data;
}

QByteArray readFixture(const QString& relative)
{
    const QString path = lumora::test::fixturePath(relative);
    QFile f(path);
    return !path.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Truncations and flipped bytes of each format: every call must return an error or an image,
// never crash or hang.
TEST(HostileInput, DamagedFilesGiveErrorsNotCrashes)
{
    std::vector<std::pair<QString, QByteArray>> files{
        {"jpeg", sample("public.jpeg")}, {"png", sample("public.png")}, {"tiff", sample("public.tiff")},
        {"heic", readFixture("heic/example.heic")}, {"cr2", readFixture("raw-metadata/CanonRaw.cr2")},
        {"nef", readFixture("raw-metadata/Nikon.nef")}, {"cr3", readFixture("raw-metadata/CanonRaw.cr3")},
    };
    QRandomGenerator rng(42);
    for (const auto& [name, data] : files) {
        if (data.isEmpty())
            continue;
        SCOPED_TRACE(name.toStdString());
        const Outcome intact = exercise(data);
        ASSERT_EQ(intact.status, kCGImageStatusComplete);

        for (double fraction : {0.02, 0.1, 0.5, 0.9}) {
            SCOPED_TRACE(fraction);
            const QByteArray cut = data.left(qsizetype(data.size() * fraction));
            expectSoundOutcome(cut, intact);
            if (fraction == 0.02) { // too little of any file to decode
                const Outcome outcome = exercise(cut);
                EXPECT_EQ(outcome.images, 0u);
                EXPECT_EQ(outcome.thumbnailSide, 0u);
            }
        }
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            QByteArray damaged = data;
            const int flips = 1 + round * 3;
            for (int k = 0; k < flips; ++k)
                damaged[rng.bounded(damaged.size())] = char(rng.bounded(256));
            expectSoundOutcome(damaged, intact);
        }
    }
}

TEST(HostileInput, ForgedHugeDimensionsAreRefusedBeforeAllocating)
{
    QByteArray png = sample("public.png");
    ASSERT_FALSE(png.isEmpty());
    // IHDR width and height at bytes 16…23; the CRC is wrong too, which the reader tolerates.
    for (int i = 16; i < 24; ++i)
        png[i] = char(i % 2 ? 0x7F : 0x00);
    auto source = CGImageSourceCreateWithData(png);
    EXPECT_EQ(CGImageSourceCreateImageAtIndex(source, 0), nullptr);

    QByteArray jpeg = sample("public.jpeg");
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    jpeg[sof + 5] = char(0xFF); jpeg[sof + 6] = char(0xFF); // height 65535
    jpeg[sof + 7] = char(0xFF); jpeg[sof + 8] = char(0xFF); // width 65535
    EXPECT_EQ(exercise(jpeg).images, 0u);
}
