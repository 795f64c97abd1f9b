/*
 * Checks how the RAW helpers judge a filter, handle unreadable input and open real photos. The
 * validity test uses a stub filter, so its verdict depends on a chosen decoder-version list and a
 * type string. The failure test seeds its outputs with old values to see them cleared. The fixture
 * test sends real bytes and file URLs through the same helpers and compares the images with their
 * metadata.
 */
#include "LumoraExtension/raw/RAWExtract.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
// A filter whose decoder-version list the test chooses.
class VersionsFilter : public CIFilter {
    LM_OBJECT(VersionsFilter)
public:
    explicit VersionsFilter(QStringList versions)
        : m_versions(std::move(versions))
    {
    }
    // Any other key yields an invalid QVariant, so a check that read a different input would find
    // nothing.
    QVariant valueForKey(const QString& key) override
    {
        return key == kCISupportedDecoderVersionsKey ? QVariant(m_versions) : QVariant();
    }

private:
    QStringList m_versions;
};

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(RAWUtilities, ValidityByTypeAndDecoderVersions)
{
    const auto developable = std::make_shared<VersionsFilter>(QStringList { "8" });
    const auto undevelopable = std::make_shared<VersionsFilter>(QStringList {});
    struct Case {
        CIFilterPtr filter;
        QString uti;
        bool valid;
    };
    // The type matters when the version list is empty: the Kodak type is then refused, while JPEG,
    // HEIC and an empty type pass. A null filter fails whatever the type.
    const Case cases[] = {
        { nullptr, "com.kodak.raw-image", false },
        { nullptr, "public.jpeg", false },
        { nullptr, "", false },
        { developable, "com.kodak.raw-image", true },
        { undevelopable, "com.kodak.raw-image", false },
        { undevelopable, "public.jpeg", true },
        { undevelopable, "public.heic", true },
        { undevelopable, "", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RAWUtilities::rawFilterIsValid(c.filter, c.uti), c.valid) << c.uti.toStdString();
    EXPECT_FALSE(RAWExtract::canRun());
}

TEST(RAWUtilities, UnreadableBytesGiveNothing)
{
    // Both outputs start with values a successful call would not leave, so the checks below prove
    // they are reset even on failure.
    QVariantMap metadata { { "stale", 1 } };
    bool extended = true;
    EXPECT_EQ(RAWUtilities::rawFilterWithImageData(QByteArray("garbage"), "public.jpeg"), nullptr);
    EXPECT_EQ(RAWUtilities::ciPreviewImageWithFullSizeData(QByteArray("garbage"), "com.kodak.raw-image", &metadata, &extended), nullptr);
    EXPECT_TRUE(metadata.isEmpty());
    EXPECT_FALSE(extended);
    EXPECT_EQ(RAWUtilities::ciImageWithURL(QUrl::fromLocalFile("/nonexistent/file.kdc"), &metadata), nullptr);
}

TEST(RAWUtilities, RAWAndJPEGFixturesGiveFiltersAndPreviews)
{
    LUMORA_REQUIRE_FIXTURE(raw, "raw/kodak-c330.kdc.raw");
    LUMORA_REQUIRE_FIXTURE(jpeg, "jpeg/sony-a6000.jpg");
    const QByteArray rawBytes = contents(raw);
    const CIFilterPtr rawFilter = RAWUtilities::rawFilterWithImageData(rawBytes, "com.kodak.raw-image");
    ASSERT_TRUE(rawFilter);
    EXPECT_TRUE(RAWUtilities::rawFilterIsValid(rawFilter, "com.kodak.raw-image"));
    QVariantMap metadata;
    const CIImagePtr preview = RAWUtilities::ciPreviewImageWithFullSizeData(rawBytes, "com.kodak.raw-image", &metadata, nullptr);
    ASSERT_TRUE(preview);
    EXPECT_GT(preview->extent().size.width, 0);
    EXPECT_FALSE(metadata.isEmpty());

    // Reuses the map filled by the preview, so PixelWidth must now describe the JPEG.
    const CIImagePtr photo = RAWUtilities::ciImageWithURL(QUrl::fromLocalFile(jpeg), &metadata);
    ASSERT_TRUE(photo);
    EXPECT_EQ(metadata.value("PixelWidth").toDouble(), photo->extent().size.width);
    EXPECT_TRUE(RAWUtilities::rawFilterIsValid(RAWUtilities::rawFilterWithURL(QUrl::fromLocalFile(jpeg)), "public.jpeg"));
}
