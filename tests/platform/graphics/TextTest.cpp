#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGText.h"

#include <QFontDatabase>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

TEST(TextTest, FontNamesResolveToInstalledFamiliesWithFallbacks)
{
    struct Case {
        QString fontName, familyName;
        QStringList families; // any of these, best first
        QString style;
    };
    const Case cases[] = {
        { QStringLiteral("DejaVuSans-Bold"), QString(), { QStringLiteral("DejaVu Sans") }, QStringLiteral("Bold") },
        { QStringLiteral("DejaVu Serif Italic"), QString(), { QStringLiteral("DejaVu Serif") },
            QStringLiteral("italic") },
        { QStringLiteral("DejaVu Sans Mono"), QString(), { QStringLiteral("DejaVu Sans Mono") }, QString() },
        { QStringLiteral("Helvetica-Bold"), QStringLiteral("Helvetica"),
            { QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans") },
            QStringLiteral("Bold") },
        { QStringLiteral("TimesNewRomanPSMT"), QString(),
            { QStringLiteral("Nimbus Roman"), QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif") },
            QString() },
        { QStringLiteral("NoSuchFont-Regular"), QStringLiteral("DejaVu Serif"), { QStringLiteral("DejaVu Serif") },
            QString() },
        { QStringLiteral("NoSuchFont"), QStringLiteral("Nor This"), { QStringLiteral("DejaVu Sans") }, QString() },
    };
    const QStringList installed = QFontDatabase::families();
    for (const Case& c : cases) {
        QString style;
        const QString family = CGTextResolveFontFamily(c.fontName, c.familyName, &style);
        QString expected;
        for (const QString& f : c.families) {
            if (installed.contains(f) || installed.contains(f + QStringLiteral(" [urw]"))) {
                expected = f;
                break;
            }
        }
        EXPECT_EQ(family, expected) << qPrintable(c.fontName);
        EXPECT_EQ(style, c.style) << qPrintable(c.fontName);
    }
}

TEST(TextTest, LineIsMeasuredInPointsAndDrawnFilledAndOutlined)
{
    CGAttributedText text;
    text.string = QStringLiteral("HH");
    text.attributes.fontName = QStringLiteral("DejaVuSans");
    text.attributes.fontSize = 40;
    text.attributes.fillColor[0] = 1; // red fill
    text.attributes.fillColor[1] = text.attributes.fillColor[2] = 0;
    text.attributes.strokeWidth = -4; // 1.6-pixel blue outline
    text.attributes.strokeColor[2] = 1;
    const CGTextLineRef line = CGTextLineCreate(text);
    ASSERT_TRUE(line);
    const CGSize size = CGTextLineGetSize(line);
    // DejaVu Sans: ascent 0.928 em, descent 0.236 em, "H" advances 0.752 em.
    EXPECT_NEAR(CGTextLineGetAscent(line), 37.1, 0.5);
    EXPECT_NEAR(CGTextLineGetDescent(line), 9.4, 0.5);
    EXPECT_NEAR(size.width, 2 * 0.752 * 40, 1.0);
    text.attributes.fontSize = 80;
    EXPECT_NEAR(CGTextLineGetSize(CGTextLineCreate(text)).width, 2 * size.width, 1.0);

    const std::size_t W = 100, H = 60;
    const CGContextRef context = CGBitmapContextCreate(
        nullptr, W, H, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    CGContextDrawTextLine(context, line, { 5, 5 });
    const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(context));
    const std::size_t bpr = CGBitmapContextGetBytesPerRow(context);
    std::size_t red = 0, blue = 0, outside = 0;
    const CGRect ink = CGTextLineGetImageBounds(line);
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t x = 0; x < W; ++x) {
            const std::uint8_t* p = bytes + y * bpr + x * 4;
            if (!p[3])
                continue;
            red += p[0] > 200 && p[2] < 50;
            blue += p[2] > 200 && p[0] < 50;
            // Rows run down from the top; the ink box runs up from (5, 5).
            const double ux = double(x) + 0.5, uy = double(H - y) - 0.5;
            outside += ux < 5 + ink.origin.x - 1 || ux > 5 + CGRectGetMaxX(ink) + 1 || uy < 5 + ink.origin.y - 1
                || uy > 5 + CGRectGetMaxY(ink) + 1;
        }
    }
    EXPECT_GT(red, 100u) << "the glyphs are filled";
    EXPECT_GT(blue, 100u) << "and outlined";
    EXPECT_EQ(outside, 0u) << "nothing is drawn outside the ink bounds";
    // "H" sits on the baseline: the bottom of its ink is at the descent above the origin.
    EXPECT_NEAR(ink.origin.y, CGTextLineGetDescent(line) - 0.8, 0.6);

    text.string.clear();
    EXPECT_FALSE(CGTextLineCreate(text));
    CGContextDrawTextLine(context, nullptr, { 0, 0 });
}

} // namespace
