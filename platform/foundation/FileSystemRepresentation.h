#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

// File names are bytes; most are UTF-8, and those read as the same string everywhere. A name
// that is not UTF-8 (one from an older system's encoding: "caf\xe9.jpg") would decode to a
// different name, perhaps another file's, and Qt's file classes cannot reach it at all. Such
// bytes are carried in strings as private-use characters U+F780…U+F7FF (byte 0x80…0xFF), one
// per byte, so that the string keeps the exact bytes; a UTF-8 name that itself holds one of
// those characters carries its bytes the same way, so no two names share a string.

/// The first and last characters that stand for a byte.
inline constexpr char16_t kFileSystemByteFirst = 0xF780;
inline constexpr char16_t kFileSystemByteLast = 0xF7FF;

/// `bytes` (a name or a path from the file system) as a string. A valid UTF-8 name without
/// the byte characters is its UTF-8 decoding, as QFile::decodeName gives it.
QString stringWithFileSystemRepresentation(const QByteArray& bytes);

/// The bytes the file system knows `path` by: the bytes it was read from, for a string made
/// by stringWithFileSystemRepresentation; QFile::encodeName(path) for any path without byte
/// characters.
QByteArray fileSystemRepresentation(const QString& path);

/// The path holds bytes that are not UTF-8: Qt's file classes (QFile, QFileInfo, QDir) cannot
/// reach it, only the calls that take fileSystemRepresentation.
bool hasFileSystemBytes(const QString& path);

/// `name` as a person reads it: each byte that is not UTF-8 shows as U+FFFD.
QString displayableFileName(const QString& name);

/// Opens `file` on `path`, also a path with bytes that are not UTF-8 (the file then carries
/// no file name). NO when it cannot be opened.
bool openFileAtPath(QFile& file, const QString& path, QIODevice::OpenMode mode);

/// lstat/stat through the file system's bytes: the path exists (links followed with `follow`).
bool fileExistsAtPath(const QString& path, bool follow = true);
