#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include "platform/graphics/CGColorSpace.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Every entry point a browser or editor calls on an untrusted file.
void exercise(const QByteArray& data)
{
    auto source = CGImageSourceCreateWithData(data);
    if (!source)
        return;
    CGImageSourceGetStatus(source);
    CGImageSourceGetType(source);
    const size_t count = std::min<size_t>(CGImageSourceGetCount(source), 3);
    for (size_t i = 0; i < count; ++i) {
        CGImageSourceCopyPropertiesAtIndex(source, i);
        CGImageSourceCreateImageAtIndex(source, i, {{kCGImageSourceSubsampleFactor, 4}});
        CGImageSourceCreateThumbnailAtIndex(source, i, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                                        {kCGImageSourceThumbnailMaxPixelSize, 64},
                                                        {kCGImageSourceCreateThumbnailWithTransform, true}});
        CGImageSourceCopyAuxiliaryDataInfoAtIndex(source, i, kCGImageAuxiliaryDataTypeDepth);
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

// Truncations and flipped bytes of each format: every call must return (an error or an image),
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

        for (double fraction : {0.02, 0.1, 0.5, 0.9})
            exercise(data.left(qsizetype(data.size() * fraction)));
        for (int round = 0; round < 8; ++round) {
            QByteArray damaged = data;
            const int flips = 1 + round * 3;
            for (int k = 0; k < flips; ++k)
                damaged[rng.bounded(damaged.size())] = char(rng.bounded(256));
            exercise(damaged);
        }
    }
    SUCCEED();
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
    exercise(jpeg);
    SUCCEED();
}
