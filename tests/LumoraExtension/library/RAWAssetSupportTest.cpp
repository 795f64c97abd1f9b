/*
 * Writes pairs of RAW and non-RAW identifier lists and checks what RAWAssetSupport reads back from
 * them. The cases share one instance, so each load has to replace the sets left by the case
 * before.
 */
#include "IndexingFixture.h"

#include "LumoraExtension/library/RAWAssetSupport.h"

#include <QFile>
#include <optional>

#include <gtest/gtest.h>

namespace lumora::test {
namespace {

class RAWAssetSupportTest : public MetadataStoreTest {};

TEST_F(RAWAssetSupportTest, ListFormats)
{
    struct Case {
        const char* name;
        // No value means no file, which differs from an empty one: splitting empty text at line
        // breaks still gives one member, the empty string.
        std::optional<QByteArray> raw, nonRAW;
        QSet<QString> rawSet, nonRAWSet;
        bool any;
    };
    const QList<Case> cases{
        {"neither file", std::nullopt, std::nullopt, {}, {}, false},
        {"an empty RAW list holds the empty string", QByteArray(), std::nullopt, {QString()}, {}, true},
        {"two lines give three members", QByteArray("A/L0/001\nB/L0/001\n"), std::nullopt,
         {"A/L0/001", "B/L0/001", QString()}, {}, true},
        {"carriage returns stay", QByteArray("A/L0/001\r\nB/L0/001\r\n"), std::nullopt,
         {"A/L0/001\r", "B/L0/001\r", QString()}, {}, true},
        {"repeated lines are one member", std::nullopt, QByteArray("C\nC"), {}, {"C"}, true},
        {"not UTF-8", QByteArray("\xff\xfe\x41\x00", 4), QByteArray("D"), {}, {"D"}, true},
    };
    RAWAssetSupport& support = RAWAssetSupport::sharedRAWAssetSupport();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeLists(c.raw, c.nonRAW));
        EXPECT_EQ(support.loadCacheFiles(), c.any);
        // For the list that is not UTF-8 this set stays empty, while the other list still loads
        // and makes the result true.
        EXPECT_EQ(support.rawAssetIdentifiers(), c.rawSet);
        EXPECT_EQ(support.nonRAWAssetIdentifiers(), c.nonRAWSet);
    }
    EXPECT_TRUE(RAWAssetSupport::cachePathForFileName(QStringLiteral("x")).startsWith(home()));
}

} // namespace
} // namespace lumora::test
