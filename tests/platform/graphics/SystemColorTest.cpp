#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/graphics/NSColor.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void expectRGBA(const NSColorPtr& color, CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    ASSERT_TRUE(color);
    CGFloat rgba[4];
    color->getRGBA(rgba);
    EXPECT_NEAR(rgba[0], r, 1e-9);
    EXPECT_NEAR(rgba[1], g, 1e-9);
    EXPECT_NEAR(rgba[2], b, 1e-9);
    EXPECT_NEAR(rgba[3], a, 1e-9);
}

/// Pins the desktop's and the application's appearance for one test.
class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSAppearance::setSystemAppearance(NSAppearance::appearanceNamed(NSAppearanceNameAqua));
        NSAppearance::setApplicationAppearance(nullptr);
    }
    void TearDown() override
    {
        NSAppearance::setApplicationAppearance(nullptr);
        NSAppearance::setSystemAppearance(nullptr);
    }
};

} // namespace

TEST(SystemColor, HueSaturationBrightnessMatchTheHexconeModel)
{
    // Expected RGB worked out by hand from the six-sector HSV model.
    const struct {
        CGFloat h, s, v;
        CGFloat r, g, b;
    } cases[] = {
        { 0, 1, 1, 1, 0, 0 },
        { 1.0 / 6, 1, 1, 1, 1, 0 },
        { 1.0 / 3, 1, 1, 0, 1, 0 },
        { 0.5, 0.5, 1, 0.5, 1, 1 },
        { 2.0 / 3, 1, 0.5, 0, 0, 0.5 },
        { 5.0 / 6, 0.25, 0.8, 0.8, 0.6, 0.8 },
        { 0.1, 0.6, 0.8, 0.8, 0.608, 0.32 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hue " << c.h << " sat " << c.s << " bri " << c.v);
        const NSColorPtr color = NSColor::colorWithCalibratedHue(c.h, c.s, c.v, 0.5);
        expectRGBA(color, c.r, c.g, c.b, 0.5);
        CGFloat h, s, v, a;
        color->getHue(&h, &s, &v, &a);
        EXPECT_NEAR(h, c.h, 1e-9);
        EXPECT_NEAR(s, c.s, 1e-9);
        EXPECT_NEAR(v, c.v, 1e-9);
        EXPECT_EQ(a, 0.5);
    }
    // A full turn is red again; greys have no hue or saturation; out-of-range input clamps.
    expectRGBA(NSColor::colorWithHue(1, 1, 1, 1), 1, 0, 0, 1);
    expectRGBA(NSColor::colorWithHue(-0.25, 1, 1, 1), 0.5, 0, 1, 1);
    expectRGBA(NSColor::colorWithHue(NAN, 2, 1, 1), 1, 0, 0, 1);
    const NSColorPtr grey = NSColor::colorWithCalibratedWhite(0.7, 1);
    EXPECT_EQ(grey->hueComponent(), 0);
    EXPECT_EQ(grey->saturationComponent(), 0);
    EXPECT_NEAR(grey->brightnessComponent(), 0.7, 1e-12);
    // The slider's brighter colour: same hue and saturation, brightness scaled.
    const NSColorPtr accent = NSColor::colorWithCalibratedRed(45 / 255.0, 125 / 255.0, 236 / 255.0, 1);
    const NSColorPtr brighter = NSColor::colorWithCalibratedHue(
        accent->hueComponent(), accent->saturationComponent(), accent->brightnessComponent() * 1.01, 1);
    EXPECT_NEAR(brighter->hueComponent(), accent->hueComponent(), 1e-9);
    EXPECT_NEAR(brighter->blueComponent(), 236 / 255.0 * 1.01, 1e-9);
}

TEST(SystemColor, FixedColoursAreThePlatformsGreysAndPrimaries)
{
    const struct {
        const char* name;
        NSColorPtr color;
        CGFloat r, g, b, a;
    } cases[] = {
        { "clear", NSColor::clearColor(), 0, 0, 0, 0 },
        { "darkGray", NSColor::darkGrayColor(), 1.0 / 3, 1.0 / 3, 1.0 / 3, 1 },
        { "gray", NSColor::grayColor(), 0.5, 0.5, 0.5, 1 },
        { "lightGray", NSColor::lightGrayColor(), 2.0 / 3, 2.0 / 3, 2.0 / 3, 1 },
        { "red", NSColor::redColor(), 1, 0, 0, 1 },
        { "green", NSColor::greenColor(), 0, 1, 0, 1 },
        { "straighten grid", NSColor::colorWithRed(1, 1, 0, 1), 1, 1, 0, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRGBA(c.color, c.r, c.g, c.b, c.a);
    }
    EXPECT_EQ(NSColor::grayColor()->model(), NSColor::Model::White);
    EXPECT_EQ(NSColor::grayColor()->qtColor().rgba(), qRgba(128, 128, 128, 255));
    EXPECT_EQ(NSColor::colorWithSRGBRed(1, 0.5, 0, 0.5)->qtColor().rgba(), qRgba(255, 128, 0, 128));
}

TEST_F(AppearanceTest, ApplicationAppearanceWinsAndEachChangeIsAnnouncedOnce)
{
    const NSAppearancePtr aqua = NSAppearance::appearanceNamed(NSAppearanceNameAqua);
    const NSAppearancePtr dark = NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua);
    ASSERT_TRUE(aqua && dark);
    EXPECT_TRUE(dark->isDark());
    EXPECT_EQ(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua), dark);
    QStringList lines;
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(NSAppearance::appearanceNamed("NSAppearanceNameVibrantDark"), nullptr);
    setNSLogHandler(previous);
    EXPECT_EQ(lines.size(), 1);

    QStringList announced;
    const NSObserverToken token = NSNotificationCenter::defaultCenter().addObserverForName(
        NSAppearance::effectiveAppearanceDidChangeNotification(), nullptr, nullptr,
        [&announced](const NSNotification& n) { announced << n.userInfo.value("NSAppearanceName").toString(); });

    EXPECT_EQ(NSAppearance::currentAppearance(), aqua);
    NSAppearance::setApplicationAppearance(dark);
    NSAppearance::setSystemAppearance(dark); // the application's own choice hides it
    NSAppearance::setSystemAppearance(aqua);
    EXPECT_EQ(NSAppearance::effectiveApplicationAppearance(), dark);
    NSAppearance::setApplicationAppearance(nullptr); // back to the desktop's
    EXPECT_EQ(announced, QStringList({ NSAppearanceNameDarkAqua, NSAppearanceNameAqua }));

    // Appearance colours follow the current appearance; drawing overrides nest.
    expectRGBA(NSColor::controlAccentColor(), 0, 122 / 255.0, 1, 1);
    dark->performAsCurrentDrawingAppearance([&] {
        expectRGBA(NSColor::controlAccentColor(), 10 / 255.0, 132 / 255.0, 1, 1);
        aqua->performAsCurrentDrawingAppearance([&] { expectRGBA(NSColor::textColor(), 0, 0, 0, 1); });
        expectRGBA(NSColor::textColor(), 1, 1, 1, 1);
        expectRGBA(NSColor::controlColor(), 1, 1, 1, 0.25);
    });
    EXPECT_EQ(NSAppearance::currentAppearance(), aqua);

    EXPECT_EQ(dark->bestMatchFromAppearancesWithNames({ NSAppearanceNameAqua, NSAppearanceNameDarkAqua }),
        NSAppearanceNameDarkAqua);
    EXPECT_EQ(aqua->bestMatchFromAppearancesWithNames({ "Any" }), QString());
}

TEST_F(AppearanceTest, NamedColoursComeFromTheBundleByAppearance)
{
    // The program's own table.
    const NSAppearancePtr dark = NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua);
    expectRGBA(NSColor::colorNamed("Loading Color"), 0.78, 0.78, 0.78, 1);
    dark->performAsCurrentDrawingAppearance([] { expectRGBA(NSColor::colorNamed("Loading Color"), 0.25, 0.25, 0.25, 1); });

    QTemporaryDir folder;
    QFile file(QDir(folder.path()).filePath("NamedColors.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Plain</key><array><real>0.1</real><real>0.2</real><real>0.3</real></array>
  <key>Grey</key><string>0.4 0.5</string>
  <key>Only Any</key><dict><key>Any</key><string>1 0 0</string></dict>
  <key>Too Many</key><string>1 2 3 4 5</string>
  <key>Words</key><string>red green blue</string>
  <key>Number</key><integer>3</integer>
</dict></plist>)");
    file.close();
    const std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(folder.path());
    ASSERT_TRUE(bundle);
    expectRGBA(NSColor::colorNamed("Plain", bundle.get()), 0.1, 0.2, 0.3, 1);
    expectRGBA(NSColor::colorNamed("Grey", bundle.get()), 0.4, 0.4, 0.4, 0.5);
    dark->performAsCurrentDrawingAppearance(
        [&] { expectRGBA(NSColor::colorNamed("Only Any", bundle.get()), 1, 0, 0, 1); });

    QStringList lines;
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    for (const char* name : { "Too Many", "Words", "Number", "Missing" })
        EXPECT_EQ(NSColor::colorNamed(name, bundle.get()), nullptr) << name;
    setNSLogHandler(previous);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].contains("Missing"));
}
