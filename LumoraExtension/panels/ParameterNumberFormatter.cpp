/*
 * Converts between numbers and field text in a given locale, with a C-locale fallback when
 * reading. getObjectValue wraps numberFromString and adds the error text.
 */
#include "LumoraExtension/panels/ParameterNumberFormatter.h"

#include <cmath>

ParameterNumberFormatter::ParameterNumberFormatter(int fractionDigits, const QLocale& locale)
    : m_fractionDigits(fractionDigits), m_locale(locale)
{
    m_locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
}

QString ParameterNumberFormatter::stringForObjectValue(const QVariant& value) const
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return {};
    // With two digits, -0.004 becomes "-0.00", which reads back as zero and is written again as
    // "0.00".
    QString text = m_locale.toString(number, 'f', m_fractionDigits);
    // "-0.00" reads as a change to a user; a value that rounds to zero shows as zero.
    if (m_locale.toDouble(text) == 0.0)
        text = m_locale.toString(0.0, 'f', m_fractionDigits);
    return text;
}

bool ParameterNumberFormatter::numberFromString(const QString& string, double* number) const
{
    const QString text = string.trimmed();
    if (text.isEmpty())
        return false;
    bool ok = false;
    double parsed = m_locale.toDouble(text, &ok);
    // In German, "1.234" fails above because the point is a group separator there, and is then
    // read here as 1.234 rather than 1234. Text with group separators is refused in both passes.
    if (!ok) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        parsed = c.toDouble(text, &ok);
    }
    if (!ok || !std::isfinite(parsed))
        return false;
    // The output is written only on success, and may be null when the caller just wants to test
    // the text.
    if (number)
        *number = parsed;
    return true;
}

bool ParameterNumberFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const
{
    double number = 0;
    if (!numberFromString(string, &number)) {
        if (errorDescription)
            *errorDescription = QStringLiteral("Not a number: \"%1\"").arg(string);
        return false;
    }
    if (value)
        *value = number;
    return true;
}
