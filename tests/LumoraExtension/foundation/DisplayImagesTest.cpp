#include "LumoraExtension/foundation/DisplayImages.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(DisplayImages, OrientedFileThumbnailsAreUprightWithUprightSizes)
{
    LUMORA_REQUIRE_FIXTURE(upright, "jpeg/orientation/f1-exif.jpg");
    const CGSize reference = imageForURLForDisplay(QUrl::fromLocalFile(upright), false, nullptr, 1024, 10000, 10000)->size();
    for (int o : { 1, 3, 6, 8 }) {
        const QString path = QString(upright).replace("f1-exif", QStringLiteral("f%1-exif").arg(o));
        CGSize size {};
        const auto image = imageForURLForDisplay(QUrl::fromLocalFile(path), false, &size, 1024, 10000, 10000);
        ASSERT_TRUE(image->cgImage()) << o;
        EXPECT_EQ(image->size().width, reference.width) << o;
        EXPECT_EQ(image->size().height, reference.height) << o;
        EXPECT_EQ(size.width > size.height, reference.width > reference.height) << o;
        const auto thumbnail = thumbnailImageForURL(QUrl::fromLocalFile(path), 64, false);
        ASSERT_TRUE(thumbnail->cgImage()) << o;
        EXPECT_EQ(thumbnail->size().width > thumbnail->size().height, reference.width > reference.height) << o;
    }
}

TEST(DisplayImages, PropertiesAreReadOncePerPath)
{
    LUMORA_REQUIRE_FIXTURE(sony, "jpeg/sony-a6000.jpg");
    const QString copy = QDir::temp().filePath("display-images-properties.jpg");
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(sony, copy));
    const QVariantMap first = metadataPropertiesForURL(QUrl::fromLocalFile(copy));
    ASSERT_FALSE(first.isEmpty());
    QFile::remove(copy);
    QFile junk(copy);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("changed");
    junk.close();
    EXPECT_EQ(metadataPropertiesForURL(QUrl::fromLocalFile(copy)), first);
    const QString missing = QDir::temp().filePath("display-images-missing.jpg");
    EXPECT_TRUE(metadataPropertiesForURL(QUrl::fromLocalFile(missing)).isEmpty());
    EXPECT_FALSE(imageForVideoURLForDisplay(QUrl::fromLocalFile(missing), nullptr)->cgImage());
    QFile::remove(copy);
}
