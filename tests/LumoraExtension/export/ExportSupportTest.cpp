#include "LumoraExtension/export/ExportSupport.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    long tag;
    const char* extension; // nullptr: none
    int depth;
};

// Unknown tags (9, a large or a negative one other than -1) must export as JPEG, 8 bits.
const FormatCase kFormats[] = {
    {0, "jpg", 8},   {1, "tiff", 8},  {2, "tiff", 16}, {3, "png", 8},   {4, "png", 16},  {5, "heic", 8},
    {6, "heic", 10}, {-1, nullptr, 8}, {7, "jpg", 8},   {9, "jpg", 8},   {-2, "jpg", 8}, {1L << 40, "jpg", 8},
};

TEST(ExportSupport, FormatTagsGiveTheirExtensionAndDepth)
{
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.tag);
        const QString extension = ExportSupport::extensionForFormat(c.tag);
        if (c.extension)
            EXPECT_EQ(extension, QString::fromLatin1(c.extension));
        else
            EXPECT_TRUE(extension.isNull());
        EXPECT_EQ(ExportSupport::depthForExport(c.tag), c.depth);
    }
}

// Told apart by the red primary's x, known from each space's definition.
TEST(ExportSupport, ProfileTagsGiveTheirColourSpace)
{
    struct ProfileCase {
        long tag;
        double redX;
    };
    const ProfileCase profiles[] = {
        {0, 0.640}, {1, 0.640}, {2, 0.7347}, {3, 0.680}, {9, 0.640}, {-1, 0.640},
    };
    for (const ProfileCase& c : profiles) {
        SCOPED_TRACE(c.tag);
        const CGColorSpaceRef space = ExportSupport::profileForExport(c.tag);
        ASSERT_TRUE(space);
        if (c.tag == 2) {
            // Read from the resources' ICC profile, which the build writes from ROMM's definition.
            EXPECT_TRUE(CGColorSpaceEqualToColorSpace(
                space, CGColorSpaceCreateWithICCData(CGColorSpaceProPhotoProfileData())));
            continue;
        }
        CGColorSpaceChromaticities xy;
        ASSERT_TRUE(CGColorSpaceGetChromaticities(space, &xy));
        EXPECT_NEAR(xy.redX, c.redX, 1e-3);
    }
    // sRGB and Adobe RGB share red; green tells them apart.
    CGColorSpaceChromaticities srgb, adobe;
    ASSERT_TRUE(CGColorSpaceGetChromaticities(ExportSupport::profileForExport(0), &srgb));
    ASSERT_TRUE(CGColorSpaceGetChromaticities(ExportSupport::profileForExport(1), &adobe));
    EXPECT_NEAR(srgb.greenX, 0.300, 1e-3);
    EXPECT_NEAR(adobe.greenX, 0.210, 1e-3);
}

} // namespace
