#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include "platform/graphics/CGColorSpace.h"
#include "platform/imageio/ImageCodec.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QRandomGenerator>

#include <csetjmp>
#include <cstdio>

#include <gtest/gtest.h>
#include <jpeglib.h>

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

/// A small JPEG written by libjpeg itself, progressive when asked (our encoder writes only
/// baseline files); 4:4:4 so that the frame's sampling is simple to reason about.
QByteArray libjpegFile(int width, int height, bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    for (int c = 0; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width * 3; ++x)
            row[size_t(x)] = static_cast<unsigned char>((x * 5 + int(cinfo.next_scanline) * 3) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray data(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return data;
}

/// The file with its frame header (SOF0 or SOF2) claiming another size; the data stays.
QByteArray withDeclaredSize(QByteArray jpeg, int width, int height)
{
    qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC2", 2));
    if (sof < 0)
        sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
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

// Headers that declare more pixels than may be decoded: nothing is decoded for them (no image,
// no thumbnail, whatever the scale asked for), the header's size is still reported, and the
// reason names the size. Before the size was checked, the progressive file's thumbnail built
// the DCT coefficients of the whole declared frame (11 GB for 65000 x 65000) before it failed.
TEST(HostileInput, DeclaredSizesOverTheBudgetAreRefusedForEveryPath)
{
    struct Budget {
        Budget() : saved(lumora::imageio::maxDecodedBytes()) { lumora::imageio::setMaxDecodedBytes(qint64(48) << 20); }
        ~Budget() { lumora::imageio::setMaxDecodedBytes(saved); }
        qint64 saved;
    } budget;
    // One white pixel on a logical screen of 6000 x 6000, which the reader paints frames onto.
    const QByteArray gif = QByteArray::fromHex("47494638396170177017800000ffffff0000002c00000000010001000002024401003b");
    struct Case {
        const char* name;
        QByteArray data;
        int width, height;
    };
    const std::vector<Case> cases{
        // 12.7 GB at full size; 4000 x 4000 is 48 MB of pixels and 96 MB of coefficients.
        {"progressive 65000", withDeclaredSize(libjpegFile(64, 48, true), 65000, 65000), 65000, 65000},
        {"progressive 4000", withDeclaredSize(libjpegFile(64, 48, true), 4000, 4000), 4000, 4000},
        {"baseline 65000", withDeclaredSize(libjpegFile(64, 48, false), 65000, 65000), 65000, 65000},
        {"gif screen 6000", gif, 6000, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isEmpty());
        auto source = CGImageSourceCreateWithData(c.data);
        ASSERT_EQ(CGImageSourceGetStatus(source), kCGImageStatusComplete);
        const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
        EXPECT_EQ(properties.value(kCGImagePropertyPixelWidth).toInt(), c.width);
        EXPECT_EQ(properties.value(kCGImagePropertyPixelHeight).toInt(), c.height);
        EXPECT_EQ(CGImageSourceCreateThumbnailAtIndex(source, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                                                  {kCGImageSourceThumbnailMaxPixelSize, 256}}),
                  nullptr);
        // Said from the header alone, before anything is decoded.
        const QString refusal = CGImageSourceCopyDecodeRefusalAtIndex(source, 0);
        EXPECT_TRUE(refusal.contains(QStringLiteral("%1x%2").arg(c.width).arg(c.height))) << refusal.toStdString();
        const QString problem = CGImageSourceCopyDecodeProblemAtIndex(source, 0);
        EXPECT_TRUE(problem.contains(QStringLiteral("too large"))) << problem.toStdString();
        EXPECT_TRUE(problem.contains(QStringLiteral("%1x%2").arg(c.width).arg(c.height))) << problem.toStdString();
        for (int factor : {1, 8})
            EXPECT_EQ(CGImageSourceCreateImageAtIndex(source, 0, {{kCGImageSourceSubsampleFactor, factor}}), nullptr);
    }
    // Within the budget by its size, but a scrap of data under a header declaring 20000 x 20000
    // (1.2 GB of grey): refused too, while a merely cut-off photo still shows its rows.
    {
        lumora::imageio::setMaxDecodedBytes(budget.saved);
        auto scrap = CGImageSourceCreateWithData(withDeclaredSize(libjpegFile(64, 48, false), 20000, 20000));
        EXPECT_EQ(CGImageSourceCreateThumbnailAtIndex(scrap, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                                                 {kCGImageSourceThumbnailMaxPixelSize, 256}}),
                  nullptr);
        EXPECT_TRUE(CGImageSourceCopyDecodeProblemAtIndex(scrap, 0).contains(QStringLiteral("too short")))
            << CGImageSourceCopyDecodeProblemAtIndex(scrap, 0).toStdString();
        EXPECT_FALSE(CGImageSourceCopyDecodeRefusalAtIndex(scrap, 0).isEmpty());
        const QByteArray whole = libjpegFile(640, 480, false);
        auto cut = CGImageSourceCreateWithData(whole.left(whole.size() / 2));
        EXPECT_TRUE(CGImageSourceCreateImageAtIndex(cut, 0));
        EXPECT_TRUE(CGImageSourceCopyDecodeRefusalAtIndex(cut, 0).isEmpty());
        lumora::imageio::setMaxDecodedBytes(qint64(48) << 20);
    }
    // Within the budget the same kinds decode as before.
    for (bool progressive : {false, true}) {
        auto source = CGImageSourceCreateWithData(libjpegFile(640, 480, progressive));
        CGImageRef thumbnail = CGImageSourceCreateThumbnailAtIndex(
            source, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true}, {kCGImageSourceThumbnailMaxPixelSize, 100}});
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(CGImageGetWidth(thumbnail), 100u);
        EXPECT_TRUE(CGImageSourceCopyDecodeProblemAtIndex(source, 0).isEmpty());
        EXPECT_TRUE(CGImageSourceCopyDecodeRefusalAtIndex(source, 0).isEmpty());
    }
}
