/*
 * Hashes five known inputs through the hex helper, the raw-digest helper and CC_MD5, and requires
 * all three to give the same sixteen bytes.
 */
#include "platform/compression/CommonDigest.h"

#include <gtest/gtest.h>

namespace {

TEST(MD5, KnownDigests)
{
    // RFC 1321 test suite values.
    const std::pair<QByteArray, QString> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {QByteArray("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
    };
    // The last input holds a zero byte, so code that stopped at the first NUL would hash only "a"
    // and fail.
    for (const auto& [input, hex] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(md5UppercaseHexString(input), hex);
        const QByteArray raw = md5Digest(input);
        EXPECT_EQ(raw.size(), CC_MD5_DIGEST_LENGTH);
        EXPECT_EQ(QString::fromLatin1(raw.toHex().toUpper()), hex);
        unsigned char md[CC_MD5_DIGEST_LENGTH];
        EXPECT_EQ(CC_MD5(input.constData(), CC_LONG(input.size()), md), md);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(md), CC_MD5_DIGEST_LENGTH), raw);
    }
    // Without an output buffer the returned pointer must be null too.
    EXPECT_EQ(CC_MD5("x", 1, nullptr), nullptr);
}

} // namespace
