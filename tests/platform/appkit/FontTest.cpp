/*
 * Checks how NSFont turns a face name and point size into a Qt font, and how NSFontManager lists
 * what is installed. A known platform face that is not installed becomes a substitute in the
 * interface font, an installed one is used directly, and an unknown name or unusable size gives
 * null and a log line. The expectations rely on the DejaVu faces being installed on the machine
 * that runs the tests. The manager's test feeds listed member names back into fontWithName to tie
 * the two classes together.
 */
#include "platform/appkit/NSFont.h"
#include "platform/foundation/NSLog.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <cmath>
#include <gtest/gtest.h>

TEST(NSFont, ThemeFacesFallBackToTheInterfaceFontAtTheirNamedWeight)
{
    // Resolved through QFontInfo, since the family a font asks for need not be the one that is
    // actually matched, and the substitutes are compared with the real one.
    const QString interfaceFamily = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    const struct {
        const char* name;
        bool substitute;
        NSFontWeight weight;
        bool italic;
    } cases[] = {
        { "Avenir Medium", true, NSFontWeightMedium, false },
        { "Avenir-Heavy", true, NSFontWeightHeavy, false },
        { "Avenir Next Regular", true, NSFontWeightRegular, false },
        { "Avenir Next Demi Bold", true, NSFontWeightSemibold, false },
        { "Avenir Roman", true, NSFontWeightRegular, false },
        { "Avenir-Book", true, NSFontWeightRegular, false },
        { "HelveticaNeue-BoldItalic", true, NSFontWeightBold, true },
        { "DejaVuSans-Bold", false, NSFontWeightBold, false },
        { "DejaVu Serif", false, NSFontWeightRegular, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NSFontPtr font = NSFont::fontWithName(c.name, 13);
        ASSERT_TRUE(font);
        // A substitute keeps the name it was asked for; the family that stands in for it shows in
        // familyName.
        EXPECT_EQ(font->fontName(), QString::fromLatin1(c.name));
        EXPECT_EQ(font->pointSize(), 13);
        EXPECT_EQ(font->isSubstitute(), c.substitute);
        EXPECT_EQ(font->weight(), c.weight);
        EXPECT_EQ(font->isItalic(), c.italic);
        const QFontInfo drawn(font->qtFont());
        EXPECT_EQ(drawn.pixelSize(), 13);
        if (c.substitute) {
            EXPECT_EQ(font->familyName(), interfaceFamily);
        } else {
            EXPECT_TRUE(font->familyName().startsWith("DejaVu")) << font->familyName().toStdString();
        }
        // Bold asks for a bold face of the interface font, and gets one.
        if (c.weight == NSFontWeightBold) {
            // At least, not equal: the matched face may be heavier than Bold.
            EXPECT_GE(drawn.weight(), int(QFont::Bold));
        }
    }

    const NSFontPtr system = NSFont::fontWithName("AppleSystemUIFont", 12);
    ASSERT_TRUE(system);
    EXPECT_FALSE(system->isSubstitute());
    EXPECT_EQ(system->familyName(), interfaceFamily);
    const NSFontPtr bold = NSFont::systemFontOfSize(12, NSFontWeightBold);
    EXPECT_EQ(bold->weight(), NSFontWeightBold);
    EXPECT_EQ(bold->qtFont().weight(), QFont::Bold);
    EXPECT_TRUE(bold->isEqual(NSFont::boldSystemFontOfSize(12).get()));
    EXPECT_FALSE(bold->isEqual(system.get()));
}

TEST(NSFont, MetricsScaleWithThePointSize)
{
    const NSFontPtr small = NSFont::systemFontOfSize(13);
    const NSFontPtr large = small->fontWithSize(26);
    const NSFontPtr fractional = small->fontWithSize(19.5);
    ASSERT_TRUE(small && large && fractional);
    EXPECT_GT(small->ascender(), 0);
    EXPECT_LT(small->descender(), 0);
    // The descender is negative, so subtracting it adds the depth below the baseline. With an
    // ascender of 12, a descender of -3 and a leading of 0.5 the line height would be ceil(15.5) =
    // 16.
    EXPECT_EQ(small->defaultLineHeight(), std::ceil(small->ascender() - small->descender() + small->leading()));
    EXPECT_GE(small->defaultLineHeight(), 13);
    const NSRect box = small->boundingRectForFont();
    EXPECT_EQ(box.origin.y, small->descender());
    EXPECT_EQ(box.size.height, small->ascender() - small->descender());
    const QString text = QStringLiteral("The quick brown fox");
    const double width = small->sizeOfString(text).width;
    EXPECT_GT(width, 13 * 5);
    // Points are view units whatever the resolution: twice the size, twice the width;
    // a fractional size lies between.
    EXPECT_NEAR(large->sizeOfString(text).width / width, 2.0, 0.1);
    // 19.5 / 13 = 1.5. The tolerance of 0.1 leaves room for glyph advances that do not scale
    // exactly.
    EXPECT_NEAR(fractional->sizeOfString(text).width / width, 1.5, 0.1);
    EXPECT_EQ(fractional->pointSize(), 19.5);
}

TEST(NSFont, BadNamesAndSizesAnswerNothingWithALogLine)
{
    QStringList lines;
    // The handler holds a reference to `lines`, so the previous one has to be back before this
    // test returns.
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(NSFont::fontWithName("", 12), nullptr);
    EXPECT_EQ(NSFont::fontWithName("Avenir Medium", 0), nullptr);
    // NAN fails every ordered comparison, so a plain `size <= 0` check would let it through.
    EXPECT_EQ(NSFont::fontWithName("Avenir Medium", NAN), nullptr);
    EXPECT_EQ(NSFont::systemFontOfSize(-3), nullptr);
    // A face that is neither installed nor one of the platform's own is no font.
    EXPECT_EQ(NSFont::fontWithName("Nonexistent Grotesque Bold", 12), nullptr);
    setNSLogHandler(previous);
    EXPECT_EQ(lines.size(), 5);
}

TEST(NSFontManager, FamiliesAndTheirMembersFindTheirFacesAgain)
{
    NSFontManager& manager = NSFontManager::sharedFontManager();
    const QStringList families = manager.availableFontFamilies();
    ASSERT_TRUE(families.contains("DejaVu Sans"));
    QStringList sorted = families;
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(families, sorted);
    // Works on a copy and returns how many entries were removed, so 0 means no family is listed
    // twice.
    EXPECT_EQ(QStringList(families).removeDuplicates(), 0);

    const QList<NSFontMember> members = manager.availableMembersOfFontFamily("DejaVu Sans");
    // A fatal check, because first() below needs a non-empty list.
    ASSERT_GE(members.size(), 2);
    // The regular upright face leads: menus take it as the family's default.
    EXPECT_EQ(members.first().weight, 5);
    EXPECT_EQ(members.first().traits, 0u);
    for (const NSFontMember& member : members) {
        SCOPED_TRACE(member.fontName.toStdString());
        const NSFontPtr font = NSFont::fontWithName(member.fontName, 14);
        ASSERT_TRUE(font);
        EXPECT_FALSE(font->isSubstitute());
        // Condensed faces draw from the condensed family of the same name.
        EXPECT_TRUE(font->familyName().startsWith("DejaVu Sans"));
        EXPECT_EQ(font->isItalic(), bool(member.traits & NSItalicFontMask));
        // The bold bit has to agree with the weight in both directions: faces from Bold upward
        // carry it and lighter ones do not.
        EXPECT_EQ(font->weight() >= NSFontWeightBold, bool(member.traits & NSBoldFontMask));
    }
    EXPECT_TRUE(manager.availableMembersOfFontFamily("No Such Family").isEmpty());
}
