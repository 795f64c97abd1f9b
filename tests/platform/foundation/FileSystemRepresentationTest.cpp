// File names as bytes: every name, UTF-8 or not, comes back as the bytes it was read from, no
// two names share a string, and ordinary names read exactly as Qt reads them.
#include "platform/foundation/FileSystemRepresentation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

TEST(FileSystemRepresentation, EveryNameComesBackAsItsBytesAndNoTwoShareAString)
{
    const struct {
        const char* label;
        QByteArray bytes;
        bool ordinary; // reads as Qt reads it
    } names[] = {
        {"ASCII", "plain.jpg", true},
        {"UTF-8", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xb7.jpg", true},
        {"Latin-1", "caf\xe9.jpg", false},
        {"lone continuation", "a\x80z", false},
        {"cut sequence", "a\xe6\x97", false},
        {"overlong slash", "a\xc0\xaf", false},
        {"encoded surrogate", "a\xed\xa0\x80", false},
        {"past U+10FFFF", "a\xf4\x90\x80\x80", false},
        {"every high byte", [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xFF; ++b)
                 all.append(char(b));
             return all;
         }(), false},
        {"a byte character in UTF-8", "x\xef\x9e\x80y\xef\x9f\xbf", false},
        {"U+FFFD itself", "caf\xef\xbf\xbd.jpg", true},
        {"just under the byte characters", "\xef\x9d\xbf", true},
    };
    QList<QString> seen;
    for (const auto& n : names) {
        SCOPED_TRACE(n.label);
        const QString name = stringWithFileSystemRepresentation(n.bytes);
        EXPECT_EQ(fileSystemRepresentation(name), n.bytes);
        EXPECT_EQ(fileSystemRepresentation(QStringLiteral("/some/folder/") + name), "/some/folder/" + n.bytes);
        EXPECT_EQ(hasFileSystemBytes(name), !n.ordinary);
        if (n.ordinary) {
            EXPECT_EQ(name, QFile::decodeName(n.bytes));
        }
        EXPECT_FALSE(seen.contains(name)) << "two names read as one string";
        seen << name;
        // A person reads it as valid text: U+FFFD for each odd byte.
        const QString shown = displayableFileName(name);
        EXPECT_FALSE(hasFileSystemBytes(shown));
        if (n.ordinary) {
            EXPECT_EQ(shown, name);
        }
    }
    EXPECT_EQ(displayableFileName(stringWithFileSystemRepresentation("caf\xe9.jpg")), QStringLiteral("caf\uFFFD.jpg"));
    // A byte character that came from no file (typed, say) still names the byte it stands for.
    EXPECT_EQ(fileSystemRepresentation(QStringLiteral("a\uF7E9")), QByteArray("a\xe9"));
}

TEST(FileSystemRepresentation, AFileNamedInAnotherEncodingOpensReadsAndWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/caf\xe9.jpg";
    const QString path = stringWithFileSystemRepresentation(bytes);
    EXPECT_FALSE(fileExistsAtPath(path));
    {
        QFile file;
        ASSERT_TRUE(openFileAtPath(file, path, QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write("photo"), 5);
    }
    EXPECT_TRUE(fileExistsAtPath(path));
    EXPECT_EQ(::access(bytes.constData(), F_OK), 0) << "written under its own bytes";
    QFile file;
    ASSERT_TRUE(openFileAtPath(file, path, QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("photo"));
    file.close();
    // Nothing was made under the names it would decode close to.
    QList<QByteArray> entries;
    if (DIR* listing = ::opendir(QFile::encodeName(dir.path()).constData())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.')
                entries << QByteArray(entry->d_name);
        ::closedir(listing);
    }
    EXPECT_EQ(entries, QList<QByteArray>{QByteArray("caf\xe9.jpg")});
    QFile missing;
    EXPECT_FALSE(openFileAtPath(missing, stringWithFileSystemRepresentation(QFile::encodeName(dir.path()) + "/gone\xe9"),
                                QIODevice::ReadOnly));
    ::unlink(bytes.constData());
}
