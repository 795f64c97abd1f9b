/*
 * Writes points, sizes and rectangles as brace strings and reads them back through one number
 * scanner, numbersIn, which the three readers call with the count they need and whose short result
 * they turn into a zero value.
 */
#include "platform/foundation/NSGeometry.h"

#include <QList>
#include <QLocale>
#include <cstdlib>

namespace {

QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The numbers of a geometry string in order, ignoring braces, commas and blanks.
QList<double> numbersIn(const QString& text, qsizetype wanted)
{
    QList<double> numbers;
    const QByteArray bytes = text.toLatin1();
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end && numbers.size() < wanted) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
            char* stop = nullptr;
            // strtod takes the whole number, exponent included, so "1e+20" is one value and not
            // two.
            const double value = std::strtod(p, &stop);
            // A lone sign or dot, as in "{-, 5}", starts no number: step over it, or the loop
            // would not move on.
            if (stop == p) {
                ++p;
                continue;
            }
            numbers.append(value);
            p = stop;
        } else {
            ++p;
        }
    }
    return numbers;
}

} // namespace

QString NSStringFromPoint(const NSPoint& point)
{
    return QStringLiteral("{%1, %2}").arg(number(point.x), number(point.y));
}

QString NSStringFromSize(const NSSize& size)
{
    return QStringLiteral("{%1, %2}").arg(number(size.width), number(size.height));
}

QString NSStringFromRect(const NSRect& rect)
{
    return QStringLiteral("{%1, %2}").arg(NSStringFromPoint(rect.origin), NSStringFromSize(rect.size));
}

NSPoint NSPointFromString(const QString& text)
{
    const QList<double> n = numbersIn(text, 2);
    if (n.size() < 2)
        return {};
    return {n[0], n[1]};
}

NSSize NSSizeFromString(const QString& text)
{
    const QList<double> n = numbersIn(text, 2);
    if (n.size() < 2)
        return {};
    return {n[0], n[1]};
}

NSRect NSRectFromString(const QString& text)
{
    // "{{1, 2}, {3, 4}}" and "1 2 3 4" both give origin (1, 2) and size (3, 4); three numbers give
    // a zero rectangle, not a partly filled one.
    const QList<double> n = numbersIn(text, 4);
    if (n.size() < 4)
        return {};
    return {{n[0], n[1]}, {n[2], n[3]}};
}
