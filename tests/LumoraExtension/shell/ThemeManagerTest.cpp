/*
 * Checks the theme table that the shared ThemeManager serves: its colour values, shared objects,
 * numbers and fonts, and the palette built from it. Most lookups go through the two helpers below,
 * which read the same shared manager, while the damaged-table test builds separate tables from a
 * temporary bundle and compares them with the shared one. Text and background pairs are measured
 * with the WCAG contrast formula. Tests that replace the log handler, the appearance or the
 * palette put them back, because those outlive a single test.
 */
#include "LumoraExtension/shell/ApplicationTheme.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSFont.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/graphics/NSColor.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QVariantMap& theme()
{
    return ThemeManager::sharedThemeManager().themeDictionary();
}

// Gives null for an unknown key and for an entry that is not a colour, so tests assert the result
// before they dereference it.
NSColorPtr color(const char* key)
{
    return ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key));
}

/// WCAG relative luminance of an opaque sRGB colour.
double luminance(const NSColor& c)
{
    CGFloat rgba[4];
    c.getRGBA(rgba);
    double sum = 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double v = rgba[i];
        // Undoes the sRGB curve, which is a straight line near black and a power curve above it. A
        // channel of 0.2 becomes ((0.2 + 0.055) / 1.055) to the power 2.4, about 0.033. The
        // weights add up to 1, so that is also the luminance of a grey of 0.2.
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        sum += weights[i] * linear;
    }
    return sum;
}

double contrast(const NSColor& a, const NSColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter and the ratio
    // runs from 1 to 21. White on a grey of 0.2 gives 1.05 / 0.083, about 12.6.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(ThemeManager, ColoursValueForValue)
{
    // The number of components follows the model: four for RGB and two for White, with the opacity
    // last in both.
    const struct {
        const char* key;
        NSColor::Model model;
        std::vector<double> components;
    } cases[] = {
        {"Outline View Selection Color", NSColor::Model::RGB, {45 / 255.0, 93 / 255.0, 203 / 255.0, 1}},
        {"Wash Interior Color", NSColor::Model::White, {0.25, 0.8}},
        {"Modal Wash Interior Color", NSColor::Model::White, {0.3, 0.5}},
        {"General Background Color", NSColor::Model::RGB, {0.2, 0.2, 0.2, 1}},
        {"Crop Cropped Out Area Color", NSColor::Model::RGB, {0.8, 0.8, 0.8, 0.4}},
        {"Straighten Grid Color", NSColor::Model::RGB, {1, 1, 0, 1}},
        {"Green Channel Curve Color", NSColor::Model::RGB, {0.6, 247 / 255.0, 105 / 255.0, 1}},
        {"Blue Channel Color", NSColor::Model::RGB, {0, 136 / 255.0, 215 / 255.0, 1}},
        {"Grid Badge Background Color", NSColor::Model::RGB, {0, 0, 0, 0.65}},
        {"Grid Placeholder Background Color", NSColor::Model::White, {0.3, 1}},
        {"Background Tasks Paused Text Color", NSColor::Model::RGB, {246 / 255.0, 237 / 255.0, 164 / 255.0, 1}},
        {"Reconnect Match Disabled Selection Color", NSColor::Model::RGB, {200 / 255.0, 200 / 255.0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const NSColorPtr value = color(c.key);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->model(), c.model);
        // The sizes must agree before the loop, which indexes the actual list by the length of the
        // expected one.
        ASSERT_EQ(value->components().size(), qsizetype(c.components.size()));
        for (std::size_t i = 0; i < c.components.size(); ++i)
            EXPECT_NEAR(value->components()[qsizetype(i)], c.components[i], 1e-9);
    }
    // System colours are the platform's own objects' values.
    const struct {
        const char* key;
        NSColorPtr expected;
    } system[] = {
        {"Disabled Color", NSColor::darkGrayColor()},       {"Disabled Text Button Color", NSColor::grayColor()},
        {"Light Gray Color", NSColor::lightGrayColor()},    {"Transparent Color", NSColor::clearColor()},
        {"Guided Tour Focus Box Border Color", NSColor::redColor()},
        {"Text Button Color For Keyboard Input", NSColor::greenColor()},
        {"PEVC Background Color", NSColor::blackColor()},
    };
    for (const auto& s : system) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(color(s.key));
        EXPECT_TRUE(color(s.key)->isEqual(s.expected.get()));
    }
    // Only presence is checked for these two. The first is the entry that drops out of the table
    // when NamedColors.plist cannot supply it, as the damaged-table test shows.
    EXPECT_TRUE(color("One Up Loading Fill Color"));
    EXPECT_TRUE(color("One Up Background Color"));
}

TEST(ThemeManager, SharedObjectsNumbersAndUnknownKeys)
{
    // Hands back the stored object itself, so the comparisons below ask whether two keys share one
    // object and not whether their colours look alike.
    const auto object = [](const char* key) { return theme().value(QString::fromLatin1(key)).value<NSObjectPtr>(); };
    EXPECT_EQ(object("Tool Background Color"), object("General Background Color"));
    EXPECT_EQ(object("Adjustment Background Color"), object("General Background Color"));
    EXPECT_EQ(object("File Browser Current Tab Background Color"), object("Outline View Selection Color"));
    // Equal values made separately stay separate objects.
    EXPECT_NE(object("Grid Background Color"), object("General Background Color"));

    const QVariant scrolling = theme().value(QStringLiteral("Scrolling Color"));
    EXPECT_EQ(scrolling.toInt(), 2);
    // The entry exists but holds a number, and the colour lookup answers null just as it does for
    // a key that is missing.
    EXPECT_EQ(color("Scrolling Color"), nullptr);
    EXPECT_FALSE(theme().value(QStringLiteral("No Such Color")).isValid());
    EXPECT_EQ(color("No Such Color"), nullptr);
    EXPECT_EQ(color("Title Font"), nullptr);

    EXPECT_EQ(theme().value(QStringLiteral("Title Font")).toString(), "Avenir Medium");
    EXPECT_EQ(theme().value(QStringLiteral("List Font Emphasized")).toString(), "Avenir-Heavy");
    EXPECT_EQ(theme().value(QStringLiteral("Info Value Font")).toString(), "Avenir Next Demi Bold");
    EXPECT_EQ(theme().value(QStringLiteral("Button Size")).toInt(), 15);
    EXPECT_EQ(theme().value(QStringLiteral("Grid Style")).toInt(), -1);
    EXPECT_EQ(theme().value(QStringLiteral("Vertical Button Size")).toInt(), 14);
    // The total catches an entry added or lost without a check of its own, so it has to change
    // together with the table.
    EXPECT_EQ(theme().size(), 123);
}

TEST(ThemeManager, OneManagerFromManyThreads)
{
    // The slots are all made before the threads start, and each thread writes only its own, so the
    // vector needs no lock and never reallocates under them.
    std::vector<const ThemeManager*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = &ThemeManager::sharedThemeManager();
            (void)seen[i]->colorForKey(QStringLiteral("Box Border Color"));
        });
    // Joining every thread first makes its slot safe to read in the comparison that follows.
    for (auto& t : threads)
        t.join();
    for (const ThemeManager* manager : seen)
        EXPECT_EQ(manager, &ThemeManager::sharedThemeManager());
    EXPECT_EQ(color("Box Border Color"), color("Box Border Color"));
}

TEST(ThemeManager, TextReadsOnItsBackground)
{
    const struct {
        const char* text;
        const char* background;
    } pairs[] = {
        {"Label Text Field Text Color", "General Background Color"},
        {"Text Button Color", "General Background Color"},
        {"Dark Text Field Text Color", "Dark Text Field Background Color"},
        {"White Color", "Outline View Selection Color"},
        {"Label Text Field Text Color", "Outline View Selection Color"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.text) + " on " + p.background);
        ASSERT_TRUE(color(p.text) && color(p.background));
        // 4.5 to 1 is the WCAG AA minimum for text of normal size, so a change to either colour of
        // a pair has to stay above it.
        EXPECT_GE(contrast(*color(p.text), *color(p.background)), 4.5);
    }
}

TEST(ThemeManager, FontsOfTheTable)
{
    const NSFontPtr dejaVu = ThemeManager::fontForName(QStringLiteral("DejaVu Sans"), -1, 12);
    ASSERT_TRUE(dejaVu);
    EXPECT_FALSE(dejaVu->isSubstitute());
    EXPECT_TRUE(dejaVu->familyName().startsWith("DejaVu Sans"));

    // Avenir is not on the desktop: the font layer stands the interface font in, the weight
    // of the triple playing no part.
    const NSFontPtr title = ThemeManager::sharedThemeManager().fontForKeys(
        QStringLiteral("Title Font"), QStringLiteral("Title Font Style"), QStringLiteral("Title Font Size"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->fontName(), "Avenir Medium");
    EXPECT_EQ(title->pointSize(), 13);
    EXPECT_EQ(title->weight(), NSFontWeightMedium);
    // Bold is requested on purpose: the result stays medium, as the name says.
    const NSFontPtr medium = ThemeManager::fontForName(QStringLiteral("Avenir Medium"), NSFontWeightBold, 13);
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->weight(), NSFontWeightMedium);

    QStringList lines;
    // The handler writes into a local list, so the previous one has to be back in place before
    // that list goes out of scope.
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(ThemeManager::fontForName(QStringLiteral("Nonexistent Grotesque"), -1, 12), nullptr);
    setNSLogHandler(previous);
    EXPECT_EQ(lines.size(), 1);

    // For the system font the weight argument does count, unlike for the Avenir names above, so
    // both weights must come back unchanged.
    for (const double weight : {NSFontWeightRegular, NSFontWeightBold}) {
        const NSFontPtr system = ThemeManager::fontForName(QStringLiteral("AppleSystemUIFont"), weight, 14);
        ASSERT_TRUE(system);
        EXPECT_EQ(system->weight(), weight);
        EXPECT_EQ(system->pointSize(), 14);
        EXPECT_TRUE(system->isEqual(NSFont::systemFontOfSize(14, weight).get()));
    }
}

TEST(ThemeManager, DamagedColourTableLeavesTheNamedColourOut)
{
    // The first text is a readable property list without the wanted colour, the second cannot be
    // parsed at all. Both must end in the same way.
    for (const char* contents : {"<plist><dict><key>Other</key><string>1 0 0 1</string></dict></plist>",
                                 "not a property list"}) {
        SCOPED_TRACE(contents);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("NamedColors.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // Closing writes out the buffered text, so the bundle finds the whole file when the table
        // is built.
        file.close();
        NSBundle bundle(folder.path());
        QStringList lines;
        const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
        const QVariantMap table = ThemeManager::buildThemeDictionary(&bundle);
        setNSLogHandler(previous);
        EXPECT_FALSE(table.contains(QStringLiteral("One Up Loading Fill Color")));
        // Exactly one entry is missing, 122 instead of 123, so the damage does not spread to the
        // rest of the table.
        EXPECT_EQ(table.size(), theme().size() - 1);
        EXPECT_GE(lines.size(), 1);
    }
}

TEST(ApplicationTheme, DarkAppearanceAndThePaletteOfTheTable)
{
    applyApplicationTheme();
    ASSERT_TRUE(NSAppearance::applicationAppearance());
    EXPECT_EQ(NSAppearance::applicationAppearance()->name(), NSAppearanceNameDarkAqua);
    EXPECT_TRUE(NSAppearance::currentAppearance()->isDark());
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), color("General Background Color")->qtColor());
    EXPECT_EQ(palette.color(QPalette::WindowText), color("Label Text Field Text Color")->qtColor());
    EXPECT_EQ(palette.color(QPalette::Highlight), color("Outline View Selection Color")->qtColor());
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText), color("Disabled Text Button Color")->qtColor());
    // Appearance and palette belong to the whole application, so both go back to their defaults
    // for the tests that run later.
    NSAppearance::setApplicationAppearance(nullptr);
    QApplication::setPalette(QPalette());
}
