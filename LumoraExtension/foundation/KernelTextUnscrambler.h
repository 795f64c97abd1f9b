#pragma once

#include <QByteArray>
#include <QString>

/// The key text repeated until it is at least `length` characters long. The key must not be empty.
QString keyForLength(const QString& key, int length);

/// The text hidden in `length` scrambled bytes: each byte minus the key stream's byte, in
/// 8-bit arithmetic. The bytes are the program's own stored kernel texts, so a byte outside
/// ASCII after unscrambling means damaged data and stops the program.
QString processString(const unsigned char* bytes, int length, const QString& key);

/// The inverse, used to produce the stored form of a kernel text.
QByteArray scrambleString(const QString& text, const QString& key);
