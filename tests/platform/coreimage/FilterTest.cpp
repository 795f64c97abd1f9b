/*
 * Exercises the Core Image filter layer through a small filter defined here and several built-in
 * ones. Filters are created by name, fed through setValue under string keys, and read back through
 * valueForKey, outputImage or a render into float pixels. The tests follow a filter from lookup
 * and defaults through refused values, copying and archiving to the pixels and extents it yields.
 * Images, vectors and colours travel wrapped in variants, so variantFromObject and
 * objectFromVariant sit at each such crossing. The log handler is the one piece of global state
 * the tests replace, and it has to be put back.
 */
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"

#include "CoreImageTestSupport.h"

#include <gtest/gtest.h>

using citest::Pixel;

namespace {

/// A program filter: moves its input right by inputAmount pixels.
class TestOffsetFilter : public CIFilter {
    LM_OBJECT(TestOffsetFilter)
public:
    // The order of the rows matters, because inputKeys() is expected to return the keys in this
    // order. The number row carries its default and then its slider range, here 0.5 within 0 to
    // 10. The image and string rows give no default, so they read as invalid until set.
    static QList<CIFilterInput> inputTable()
    {
        return {{kCIInputImageKey, CIInputType::Image},
                {QStringLiteral("inputAmount"), CIInputType::Number, 0.5, 0.0, 10.0},
                {QStringLiteral("inputLabel"), CIInputType::String}};
    }
    CIImagePtr outputImage() override
    {
        // Counted before the image check, so a call that returns null for want of an input counts
        // as well.
        ++outputs;
        const CIImagePtr image = imageValue(kCIInputImageKey);
        if (!image)
            return nullptr;
        return image->imageByApplyingTransform(CGAffineTransformMakeTranslation(numberValue(QStringLiteral("inputAmount")), 0));
    }
    int outputs = 0;
};

} // namespace

// Makes the class reachable by its name: the tests create it only through filterWithName and
// expect to find it in filterNames().
LM_REGISTER_CIFILTER(TestOffsetFilter)

TEST(CIFilter, RegistryByNameWithDefaults)
{
    EXPECT_EQ(CIFilter::filterWithName(QStringLiteral("NoSuchFilter")), nullptr);
    const QStringList names = CIFilter::filterNames();
    for (const char* name : {"CICrop", "CIAffineTransform", "CIColorMatrix", "CISourceOverCompositing",
                             "CIConstantColorGenerator", "TestOffsetFilter"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;

    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("TestOffsetFilter"));
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name(), QStringLiteral("TestOffsetFilter"));
    EXPECT_EQ(filter->valueForKey(QStringLiteral("inputAmount")).toDouble(), 0.5);
    // An input without a default reads as an invalid variant, not as an empty string.
    EXPECT_FALSE(filter->valueForKey(QStringLiteral("inputLabel")).isValid());
    EXPECT_EQ(filter->inputKeys(), (QStringList{kCIInputImageKey, QStringLiteral("inputAmount"), QStringLiteral("inputLabel")}));

    const QVariantMap attributes = filter->attributes();
    EXPECT_EQ(attributes.value(kCIAttributeFilterName).toString(), QStringLiteral("TestOffsetFilter"));
    const QVariantMap amount = attributes.value(QStringLiteral("inputAmount")).toMap();
    EXPECT_EQ(amount.value(kCIAttributeClass).toString(), QStringLiteral("NSNumber"));
    EXPECT_EQ(amount.value(kCIAttributeDefault).toDouble(), 0.5);
    EXPECT_EQ(amount.value(kCIAttributeSliderMax).toDouble(), 10.0);
}

TEST(CIFilter, UnknownKeysAndWrongTypesAreErrorsNamingThem)
{
    QStringList log;
    // The handler holds a reference to the local log, so the previous one must be restored before
    // this test returns. The checks in between are EXPECT, which carry on after a failure; an
    // ASSERT there could return early and leave a dangling handler installed.
    const NSLogHandler previous = setNSLogHandler([&](const QString& line) { log.append(line); });
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("TestOffsetFilter"));
    NSError error;
    EXPECT_FALSE(filter->setValue(1.0, QStringLiteral("inputNoSuchKey"), &error));
    EXPECT_EQ(error.code(), CIFilterErrorUnknownKey);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("inputNoSuchKey")));

    // Cleared so that the next checks can't be met by what the unknown key left behind.
    error = {};
    EXPECT_FALSE(filter->setValue(QStringLiteral("lots"), QStringLiteral("inputAmount"), &error));
    EXPECT_EQ(error.code(), CIFilterErrorWrongType);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("inputAmount")));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("NSNumber")));
    EXPECT_EQ(filter->valueForKey(QStringLiteral("inputAmount")).toDouble(), 0.5); // unchanged

    // No error object is passed here, yet the refusal still has to reach the log.
    EXPECT_FALSE(filter->setValue(variantFromObject(CIVector::vectorWithX(1)), kCIInputImageKey));
    EXPECT_TRUE(filter->setValue(QVariant(), QStringLiteral("inputAmount"))); // nil clears
    // Clearing leaves the input without a value; it does not bring back the default of 0.5.
    EXPECT_FALSE(filter->valueForKey(QStringLiteral("inputAmount")).isValid());
    // One line for each refused set: the unknown key, the string given for a number and the vector
    // given for an image. Clearing with nil logs nothing.
    EXPECT_EQ(log.size(), 3);
    setNSLogHandler(previous);
}

TEST(CIFilter, OutputIsBuiltWhenReadAndCopiesAreIndependent)
{
    // The cast to the concrete type gives access to the outputs counter, which the base pointer
    // does not offer.
    auto filter = std::dynamic_pointer_cast<TestOffsetFilter>(CIFilter::filterWithName(QStringLiteral("TestOffsetFilter")));
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->outputImage(), nullptr); // no input image
    const CIImagePtr image = citest::floatImage(2, 2, [](int, int) { return Pixel{1, 1, 1, 1}; });
    ASSERT_TRUE(filter->setValue(variantFromObject(image), kCIInputImageKey));
    ASSERT_TRUE(filter->setValue(3, QStringLiteral("inputAmount")));
    // Reading the output key through valueForKey runs outputImage(), and the integer 3 set above
    // is accepted for a number input.
    EXPECT_EQ(objectFromVariant<CIImage>(filter->valueForKey(kCIOutputImageKey))->extent().origin.x, 3.0);
    ASSERT_TRUE(filter->setValue(4.0, QStringLiteral("inputAmount")));
    EXPECT_EQ(filter->outputImage()->extent().origin.x, 4.0);
    // Three reads, three builds: the null one without an image, then those at offsets 3 and 4.
    // Setting a value builds nothing by itself.
    EXPECT_EQ(filter->outputs, 3);

    const CIFilterPtr copy = filter->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->className(), QStringLiteral("TestOffsetFilter"));
    ASSERT_TRUE(copy->setValue(1.0, QStringLiteral("inputAmount")));
    EXPECT_EQ(filter->valueForKey(QStringLiteral("inputAmount")).toDouble(), 4.0);
    EXPECT_EQ(copy->outputImage()->extent().origin.x, 1.0);
}

TEST(CIFilter, SecureKeyedCodingRoundTrip)
{
    CIFilterPtr matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    ASSERT_TRUE(matrix->setValue(variantFromObject(CIVector::vectorWithX(0.5, 0.25, 0, 0)), QStringLiteral("inputRVector")));
    // The image is set so that its absence after decoding shows it was left out of the archive,
    // not that it was never there.
    ASSERT_TRUE(matrix->setValue(variantFromObject(citest::floatImage(1, 1, [](int, int) { return Pixel{}; })),
                                 kCIInputImageKey));
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(matrix, true, &error);
    ASSERT_FALSE(data.isEmpty()) << qPrintable(error.localizedDescription());
    const auto decoded = objectFromVariant<CIFilter>(
        NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("CIColorMatrix"), data, &error));
    ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
    EXPECT_EQ(decoded->name(), QStringLiteral("CIColorMatrix"));
    const auto r = objectFromVariant<CIVector>(decoded->valueForKey(QStringLiteral("inputRVector")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values(), (QList<double>{0.5, 0.25, 0, 0}));
    EXPECT_FALSE(decoded->valueForKey(kCIInputImageKey).isValid()); // images are not archived

    // Secure decoding refuses a filter archive when another class is expected.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass(QStringLiteral("CIVector"), data, &error).isValid());
}

TEST(CIFilter, BuiltInsCompute)
{
    const auto context = citest::plainContext();
    // The pixels are premultiplied with alpha 0.5, so colours stay at or below 0.5: red peaks at
    // 0.2 and green at 0.4.
    const CIImagePtr image = citest::floatImage(3, 3, [](int x, int y) { return Pixel{0.1f * x, 0.2f * y, 0.3f, 0.5f}; });

    // Colour matrix on unpremultiplied colour: r' = 2r + 0.1, alpha kept.
    CIFilterPtr matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    matrix->setValue(variantFromObject(image), kCIInputImageKey);
    matrix->setValue(variantFromObject(CIVector::vectorWithX(2, 0, 0, 0)), QStringLiteral("inputRVector"));
    matrix->setValue(variantFromObject(CIVector::vectorWithX(0.1, 0, 0, 0)), QStringLiteral("inputBiasVector"));
    const auto m = citest::renderFloat(*context, matrix->outputImage(), image->extent());
    // With alpha changed too (the general path): a' = 0.5·a.
    matrix->setValue(variantFromObject(CIVector::vectorWithX(0, 0, 0, 0.5)), QStringLiteral("inputAVector"));
    // The red and bias vectors set earlier still apply, so this render differs from the first only
    // in alpha.
    const auto ma = citest::renderFloat(*context, matrix->outputImage(), image->extent());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // Undoes the premultiplication. At x = 2 the stored red 0.2 becomes 0.4, the matrix
            // gives 2 · 0.4 + 0.1 = 0.9, and multiplying by the new alpha stores 0.45 for alpha
            // 0.5 or 0.225 for alpha 0.25.
            const float r = 0.1f * x / 0.5f;
            EXPECT_NEAR(m.at(x, y)[0], (2 * r + 0.1f) * 0.5f, 1e-6f);
            EXPECT_NEAR(m.at(x, y)[1], 0.2f * y, 1e-6f);
            EXPECT_NEAR(m.at(x, y)[3], 0.5f, 1e-6f);
            EXPECT_NEAR(ma.at(x, y)[0], (2 * r + 0.1f) * 0.25f, 1e-6f);
            EXPECT_NEAR(ma.at(x, y)[3], 0.25f, 1e-6f);
        }

    // Source over: s + d·(1 − sa).
    CIFilterPtr over = CIFilter::filterWithName(QStringLiteral("CISourceOverCompositing"));
    over->setValue(variantFromObject(image), kCIInputImageKey);
    CIFilterPtr constant = CIFilter::filterWithName(QStringLiteral("CIConstantColorGenerator"));
    constant->setValue(variantFromObject(CIColor::colorWithRed(1, 1, 1, 1, nullptr)), kCIInputColorKey);
    over->setValue(variantFromObject(constant->outputImage()), kCIInputBackgroundImageKey);
    // The rectangle reaches one pixel beyond the 3×3 image on each side, so the background is also
    // sampled where the image has no pixels.
    const auto o = citest::renderFloat(*context, over->outputImage(), CGRectMake(-1, -1, 5, 5));
    // Red at x = 2 is 0.2, and the white background adds 1 · (1 − 0.5), giving 0.7; alpha is 0.5 +
    // 0.5 = 1.
    EXPECT_NEAR(o.at(2, 1)[0], 0.2f + 0.5f, 1e-6f);
    EXPECT_NEAR(o.at(2, 1)[3], 1.0f, 1e-6f);
    EXPECT_NEAR(o.at(-1, -1)[0], 1.0f, 1e-6f); // background only

    // Crop and affine transform by filter.
    CIFilterPtr crop = CIFilter::filterWithName(QStringLiteral("CICrop"));
    crop->setValue(variantFromObject(image), kCIInputImageKey);
    // The rectangle runs past the image, so the result is their overlap: from 1 to 3 on both axes,
    // which is 2×2.
    crop->setValue(variantFromObject(CIVector::vectorWithX(1, 1, 5, 5)), kCIInputRectangleKey);
    EXPECT_TRUE(CGRectEqualToRect(crop->outputImage()->extent(), CGRectMake(1, 1, 2, 2)));
    CIFilterPtr affine = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
    affine->setValue(variantFromObject(image), kCIInputImageKey);
    // The transform is a plain value, so it is wrapped with QVariant::fromValue and not
    // variantFromObject. Scaling 3×3 by 2 and 3 gives 6×9.
    affine->setValue(QVariant::fromValue(CGAffineTransformMakeScale(2, 3)), kCIInputTransformKey);
    EXPECT_TRUE(CGRectEqualToRect(affine->outputImage()->extent(), CGRectMake(0, 0, 6, 9)));
}
