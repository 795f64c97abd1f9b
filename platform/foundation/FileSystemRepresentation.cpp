/*
 * Turns file names into strings and back without losing a byte, and opens or stats files named by
 * such strings. A name that survives Qt's own decoding and encoding unchanged takes that route;
 * the others are walked byte by byte, and each byte that is not UTF-8 becomes one private-use
 * character. Opening and stat calls turn the string back into bytes just before the system call.
 * Nothing here keeps state between calls.
 */
#include "platform/foundation/FileSystemRepresentation.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isByteCharacter(char16_t c)
{
    return c >= kFileSystemByteFirst && c <= kFileSystemByteLast;
}

bool holdsByteCharacter(QStringView text)
{
    for (const QChar c : text)
        if (isByteCharacter(c.unicode()))
            return true;
    return false;
}

// Takes only bytes from 0x80 up: 0xE9 gives 0xF780 - 0x80 + 0xE9 = U+F7E9.
QChar byteCharacter(unsigned char byte)
{
    return QChar(char16_t(kFileSystemByteFirst - 0x80 + byte));
}

// The length of the well-formed UTF-8 sequence at `at` (overlong forms, surrogates and code
// points past U+10FFFF are not), or 0; its code point in `*code`.
int sequenceAt(const unsigned char* s, qsizetype at, qsizetype size, char32_t* code)
{
    const unsigned char lead = s[at];
    int length;
    // `least` is the smallest code point that needs this length, so a smaller value is an overlong
    // form: E0 80 80 decodes to 0, which is below 0x800.
    char32_t value, least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (size - at < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = s[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

} // namespace

QString stringWithFileSystemRepresentation(const QByteArray& bytes)
{
    // The usual name: valid UTF-8 that reads back as itself.
    QString decoded = QFile::decodeName(bytes);
    // Bad input decodes to U+FFFD, which encodes to other bytes than were given, so comparing the
    // round trip catches it.
    if (!holdsByteCharacter(decoded) && QFile::encodeName(decoded) == bytes)
        return decoded;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString out;
    out.reserve(size);
    for (qsizetype at = 0; at < size;) {
        char32_t code = 0;
        const int length = sequenceAt(s, at, size, &code);
        // A real U+F7E9 in a name, bytes EF 9F A9, becomes U+F7EF U+F79F U+F7A9; kept as one
        // character it would turn into the single byte E9 on the way back.
        if (length == 0 || (code <= 0xFFFF && isByteCharacter(char16_t(code)))) {
            // A byte that is not UTF-8, or the whole of a character that stands for a byte.
            const int taken = length == 0 ? 1 : length;
            for (int i = 0; i < taken; ++i)
                out.append(s[at + i] < 0x80 ? QChar(s[at + i]) : byteCharacter(s[at + i]));
            at += taken;
            continue;
        }
        out.append(QString::fromUcs4(&code, 1));
        at += length;
    }
    return out;
}

QByteArray fileSystemRepresentation(const QString& path)
{
    if (!holdsByteCharacter(path))
        return QFile::encodeName(path);
    QByteArray out;
    out.reserve(path.size() * 3);
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(path).sliced(runStart, end - runStart).toUtf8());
    };
    // For "caf", U+F7E9, ".jpg" the run "caf" is flushed at index 3, the byte E9 follows, and
    // ".jpg" goes out after the loop.
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (!isByteCharacter(c))
            continue;
        flushRun(i);
        out.append(char(c - kFileSystemByteFirst + 0x80));
        runStart = i + 1;
    }
    flushRun(path.size());
    return out;
}

bool hasFileSystemBytes(const QString& path)
{
    return holdsByteCharacter(path);
}

QString displayableFileName(const QString& name)
{
    if (!holdsByteCharacter(name))
        return name;
    QString shown = name;
    for (QChar& c : shown)
        if (isByteCharacter(c.unicode()))
            c = QChar(QChar::ReplacementCharacter);
    return shown;
}

bool openFileAtPath(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    if (!hasFileSystemBytes(path)) {
        file.setFileName(path);
        return file.open(mode);
    }
    int flags = O_CLOEXEC;
    // ReadWrite is ReadOnly and WriteOnly together, so both bits are tested before WriteOnly
    // alone.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR | O_CREAT;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY | O_CREAT;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = ::open(fileSystemRepresentation(path).constData(), flags, 0666);
    if (fd < 0)
        return false;
    // On success `file` owns the descriptor and closes it; on failure it is still ours to close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool fileExistsAtPath(const QString& path, bool follow)
{
    struct stat info {};
    const QByteArray bytes = fileSystemRepresentation(path);
    // Without `follow` a link whose target is gone still counts as existing. Any failure of the
    // call gives false, a folder that may not be searched included.
    return (follow ? ::stat(bytes.constData(), &info) : ::lstat(bytes.constData(), &info)) == 0;
}
