/*
 * Converts between qint64 values and text field contents, with one check for finished text and a
 * looser one for text still being typed. Both require plain digits before converting, so a sign or
 * an inner space is refused.
 */
#include "LumoraExtension/foundation/PositiveNumberFormatter.h"

namespace {

bool allDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

QString PositiveNumberFormatter::stringForObjectValue(const QVariant& value) const
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? QString::number(number) : QString();
}

bool PositiveNumberFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const
{
    const QString text = string.trimmed();
    bool ok = !text.isEmpty() && allDigits(text);
    const qint64 number = ok ? text.toLongLong(&ok) : 0;
    if (!ok || number < m_minimum || number > m_maximum) {
        if (errorDescription)
            *errorDescription = QStringLiteral("Not a whole number from %1 to %2").arg(m_minimum).arg(m_maximum);
        return false;
    }
    if (value)
        *value = number;
    return true;
}

bool PositiveNumberFormatter::isPartialStringValid(const QString& partial, QString*, QString* errorDescription) const
{
    if (partial.isEmpty())
        return true;
    // The largest qint64, 9223372036854775807, has 19 digits. Some 19-digit texts still exceed it,
    // and toLongLong reports those through ok.
    bool ok = allDigits(partial) && partial.size() <= 19;
    const qint64 number = ok ? partial.toLongLong(&ok) : 0;
    // The minimum is left out here: with a minimum of 10, the "1" typed on the way to "15" must
    // pass.
    if (ok && number <= m_maximum)
        return true;
    if (errorDescription)
        *errorDescription = QStringLiteral("Not a whole number up to %1").arg(m_maximum);
    return false;
}
