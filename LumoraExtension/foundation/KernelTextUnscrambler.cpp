/*
 * Turns stored kernel bytes back into text, and text into such bytes, by subtracting or adding a
 * repeated key byte by byte in 8-bit arithmetic. Both directions take their key stream from
 * keyForLength, so a text comes back only with the key it was stored with.
 */
#include "LumoraExtension/foundation/KernelTextUnscrambler.h"

#include "platform/foundation/NSAssert.h"

#include <vector>

QString keyForLength(const QString& key, int length)
{
    NSCAssert(!key.isEmpty(), "Utilities_Common");
    QString fullKey;
    // The extra repeat covers the remainder: length 7 with a 3-character key gives 7 / 3 + 1 = 3
    // repeats, 9 characters.
    const int repeats = length / int(key.size()) + 1;
    fullKey.reserve(repeats * key.size());
    for (int i = 0; i < repeats; ++i)
        fullKey += key;
    NSCAssert(fullKey.length() >= length, "Utilities_Common");
    return fullKey;
}

QString processString(const unsigned char* bytes, int length, const QString& key)
{
    if (length <= 0)
        return QString();
    const QByteArray keyBytes = keyForLength(key, length).toUtf8();
    NSCAssert(keyBytes.size() >= length, "Utilities_Common");
    std::vector<char> output(size_t(length) + 1, '\0');
    for (int i = 0; i < length; ++i) {
        // The cast back to 8 bits undoes the wrap of the addition: 0xB3 minus 0x6B gives 0x48,
        // 'H'.
        const auto val = static_cast<signed char>(static_cast<unsigned char>(bytes[i] - static_cast<unsigned char>(keyBytes[i])));
        NSCAssert(val >= 0, "Utilities_Common");
        output[size_t(i)] = val;
    }
    return QString::fromUtf8(output.data());
}

QByteArray scrambleString(const QString& text, const QString& key)
{
    const QByteArray plain = text.toUtf8();
    if (plain.isEmpty())
        return QByteArray();
    const QByteArray keyBytes = keyForLength(key, int(plain.size())).toUtf8();
    QByteArray scrambled(plain.size(), '\0');
    for (qsizetype i = 0; i < plain.size(); ++i)
        scrambled[i] = char(static_cast<unsigned char>(plain[i]) + static_cast<unsigned char>(keyBytes[i]));
    return scrambled;
}
