/*
 * Checks the object that carries an image together with its properties. Size and bounds must
 * follow the pixels, and an object without an image must still answer every question with zero or
 * empty values. Images can come in as a CGImage or as a QImage.
 */
#include "LumoraExtension/foundation/NSCGImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

namespace {

TEST(NSCGImage, SizeAndBoundsComeFromThePixels)
{
    // 6000 × 4000 grey, one byte a pixel: the size of a camera image without the memory.
    const CGImageRef pixels = CGImageCreateWithData(6000, 4000, 8, 8, 6000,
        CGColorSpaceCreateWithName(kCGColorSpaceGenericGrayGamma2_2), kCGImageAlphaNone,
        QByteArray(6000 * 4000, '\x40'));
    ASSERT_TRUE(pixels);
    const auto image = NSCGImage::imageWithCGImage(pixels);
    // The properties disagree with the pixels on purpose: a stored width of 4000 and a turned
    // orientation must not alter the reported 6000 by 4000.
    image->setProperties({ { QStringLiteral("Orientation"), 6 }, { QStringLiteral("PixelWidth"), 4000 } });
    EXPECT_EQ(image->size(), CGSizeMake(6000, 4000));
    EXPECT_EQ(image->bounds(), CGRectMake(0, 0, 6000, 4000));
    EXPECT_EQ(image->cgImage(), pixels);
    EXPECT_EQ(image->properties().value(QStringLiteral("Orientation")).toInt(), 6);

    const QString description = image->description();
    // The address changes from run to run, so a pattern is used; the size is fixed to three
    // decimals.
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^NSCGImage \\(0x[0-9a-f]+\\) size = \\(6000\\.000, 4000\\.000\\)$"))
                    .match(description)
                    .hasMatch())
        << qPrintable(description);
}

TEST(NSCGImage, WithoutAnImageTheSizeIsZero)
{
    const NSCGImage empty(nullptr);
    EXPECT_FALSE(empty.cgImage());
    EXPECT_EQ(empty.size(), CGSizeZero);
    EXPECT_EQ(empty.bounds(), CGRectZero);
    EXPECT_TRUE(empty.properties().isEmpty());
    // A null QImage still produces an object, just one without pixels.
    EXPECT_FALSE(NSCGImage::imageWithNSImage(QImage())->cgImage());
}

TEST(NSCGImage, FromAnImageKeepsItsNaturalSize)
{
    QImage picture(30, 20, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    const auto image = NSCGImage::imageWithNSImage(picture);
    ASSERT_TRUE(image->cgImage());
    EXPECT_EQ(image->size(), CGSizeMake(30, 20));
    // (29, 19) is the last pixel of a 30 by 20 picture, so this also shows that the far corner
    // survived the conversion.
    EXPECT_EQ(CGImageCopyQImage(image->cgImage()).pixel(29, 19), picture.pixel(29, 19));
}

} // namespace
