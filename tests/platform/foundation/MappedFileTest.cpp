#include "platform/foundation/MappedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(1 + i % 251);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(MappedFile, MapsTheBytesOrSaysWhyNot)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.dng"));
    const QByteArray contents = pattern(3 * 4096 + 123);
    writeFile(path, contents);
    const auto mapped = MappedFile::map(path);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->size(), contents.size());
    EXPECT_EQ(mapped->bytes(), contents);
    EXPECT_FALSE(mapped->damaged());

    writeFile(folder.filePath(QStringLiteral("empty")), {});
    for (const QString& name : {QStringLiteral("missing"), QStringLiteral("empty"), QString()}) {
        SCOPED_TRACE(qPrintable(name));
        QString error;
        EXPECT_FALSE(MappedFile::map(name.isEmpty() ? folder.path() : folder.filePath(name), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// Another program shortening the file while it is mapped: the lost bytes read as zeros, the
// mapping says it is damaged, and other mappings are unaffected.
TEST(MappedFile, AFileShortenedWhileMappedReadsAsZerosAndIsMarkedDamaged)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shrinking.dng"));
    const QString other = folder.filePath(QStringLiteral("other.dng"));
    const QByteArray contents = pattern(8 * 4096 + 77);
    writeFile(path, contents);
    writeFile(other, contents);
    const auto mapped = MappedFile::map(path);
    const auto untouched = MappedFile::map(other);
    ASSERT_TRUE(mapped && untouched);
    const QByteArray bytes = mapped->bytes();
    ASSERT_EQ(bytes, contents);

    ASSERT_TRUE(QFile::resize(path, 100));
    EXPECT_EQ(bytes.left(100), contents.left(100));
    long sum = 0;
    for (qsizetype i = 4096; i < bytes.size(); ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    EXPECT_EQ(sum, 0);
    EXPECT_TRUE(mapped->damaged());
    EXPECT_FALSE(untouched->damaged());
    EXPECT_EQ(untouched->bytes(), contents);

    // A fresh mapping of the shortened file starts undamaged.
    const auto again = MappedFile::map(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes(), contents.left(100));
    EXPECT_FALSE(again->damaged());
}

// A bus error outside the guarded mappings still ends the process as it would have.
TEST(MappedFileDeathTest, OtherBusErrorsAreNotSwallowed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("guarded"));
    const QString bare = folder.filePath(QStringLiteral("bare"));
    writeFile(path, pattern(4 * 4096));
    writeFile(bare, pattern(4 * 4096));
    EXPECT_EXIT(
        {
            const auto mapped = MappedFile::map(path);
            QFile file(bare);
            if (!mapped || !file.open(QIODevice::ReadOnly))
                std::_Exit(1);
            const auto* raw = static_cast<const volatile char*>(
                mmap(nullptr, 4 * 4096, PROT_READ, MAP_SHARED, file.handle(), 0));
            QFile::resize(bare, 10);
            std::_Exit(raw[3 * 4096] == 0 ? 2 : 3);
        },
        testing::KilledBySignal(SIGBUS), "");
}
