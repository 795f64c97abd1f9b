#include "LumoraExtension/model/SandboxFileWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(SandboxFileWriter, WritesAndReadsTheSidecarBesideTheImage)
{
    QTemporaryDir folder;
    const QString image = QDir(folder.path()).filePath(QStringLiteral("IMG_0001.CR2"));
    SandboxFileWriter writer(image);
    EXPECT_EQ(writer.presentedItemURL().toLocalFile(), QDir(folder.path()).filePath(QStringLiteral("IMG_0001.lumora")));
    EXPECT_EQ(writer.primaryPresentedItemURL().toLocalFile(), image);

    QString written;
    ASSERT_TRUE(writer.tryWritingDictionary({{QStringLiteral("version"), 7}}, &written));
    EXPECT_TRUE(NSFileCoordinator::isFilePresenterRegistered(&writer));
    writer.doneWithWriter();
    EXPECT_FALSE(NSFileCoordinator::isFilePresenterRegistered(&writer));
    EXPECT_EQ(written, writer.presentedItemURL().toLocalFile());

    SandboxFileWriter reader(image);
    std::optional<QVariantMap> dictionary;
    ASSERT_TRUE(reader.tryReadingUsingCoordinatorWithOutputDictionary(&dictionary));
    EXPECT_EQ(dictionary->value(QStringLiteral("version")).toInt(), 7);
}

TEST(SandboxFileWriter, MissingOrCorruptSidecarReadsAsNone)
{
    QTemporaryDir folder;
    const QString image = QDir(folder.path()).filePath(QStringLiteral("photo.jpg"));
    SandboxFileWriter reader(image);
    std::optional<QVariantMap> dictionary = QVariantMap{{QStringLiteral("stale"), 1}};
    EXPECT_FALSE(reader.tryReadingUsingCoordinatorWithOutputDictionary(&dictionary));
    EXPECT_FALSE(dictionary.has_value());

    QFile corrupt(reader.presentedItemURL().toLocalFile());
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    corrupt.close();
    EXPECT_FALSE(reader.tryReadingUsingCoordinatorWithOutputDictionary(&dictionary));

    SandboxFileWriter unwritable(QStringLiteral("/proc/no-such-folder/photo.jpg"));
    QString path;
    EXPECT_FALSE(unwritable.tryWritingDictionary({{QStringLiteral("a"), 1}}, &path));
    EXPECT_FALSE(path.isEmpty());
}
