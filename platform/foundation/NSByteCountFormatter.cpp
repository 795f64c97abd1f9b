/*
 * Turns a byte count into short text by dividing it down to the largest fitting unit, rounding,
 * then trimming zeros. The instance method only adds the stored style to the static one, which
 * does the work and keeps no state. Zero answers before the style is looked at.
 */
#include "platform/foundation/NSByteCountFormatter.h"

#include <QLocale>

#include <cmath>

QString NSByteCountFormatter::stringFromByteCount(std::int64_t byteCount) const
{
    return stringFromByteCount(byteCount, m_style);
}

QString NSByteCountFormatter::stringFromByteCount(std::int64_t byteCount, NSByteCountFormatterCountStyle style)
{
    if (byteCount == 0)
        return QStringLiteral("Zero KB");
    const bool negative = byteCount < 0;
    // The absolute value is taken as a double because negating the smallest int64 as an integer
    // would overflow.
    const double magnitude = std::fabs(double(byteCount));
    const double unit = (style == NSByteCountFormatterCountStyleMemory || style == NSByteCountFormatterCountStyleBinary) ? 1024 : 1000;
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < unit)
        return sign + QString::number(qint64(magnitude)) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = magnitude / unit;
    int index = 0;
    while (value >= unit && index < 5) {
        value /= unit;
        ++index;
    }
    // Kilobytes whole, megabytes to a tenth, larger units to a hundredth; no trailing zeros.
    const int decimals = index == 0 ? 0 : (index == 1 ? 1 : 2);
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    // Rounding can reach the next unit: 999,999 bytes is 999.999 KB, rounds to 1000 and becomes "1
    // MB".
    if (rounded >= unit && index < 5) {
        rounded /= unit;
        ++index;
    }
    QString number = QString::number(rounded, 'f', decimals);
    // Without this check "10" would lose its zero and read "1".
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return sign + number + u' ' + QString::fromLatin1(units[index]);
}
