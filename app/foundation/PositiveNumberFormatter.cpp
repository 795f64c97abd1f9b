/*
 * Checks and converts the text of bounded whole-number fields. Both the override that explains a
 * refusal and getObjectValue go through the one-argument isPartialStringValid, so typing and final
 * conversion obey the same rule. The bounds start at 0 and 0, so until they are set only an empty
 * text or "0" passes.
 */
#include "app/foundation/PositiveNumberFormatter.h"

PositiveNumberFormatterPtr PositiveNumberFormatter::newWithMinimumNumber(qint64 minimum, qint64 maximum)
{
    auto formatter = std::make_shared<PositiveNumberFormatter>();
    formatter->setMinimumNumber(minimum);
    formatter->setMaximumNumber(maximum);
    return formatter;
}

bool PositiveNumberFormatter::isPartialStringValid(const QString& partial) const
{
    if (partial.isEmpty())
        return true;
    bool ok = false;
    const qint64 value = partial.toLongLong(&ok);
    if (!ok || value < m_minimum || value > m_maximum)
        return false;
    // toLongLong also takes "+5", " 5" and "007"; these print back as "5", "5" and "7", which
    // differ from the text, so they are refused.
    return QString::number(value) == partial;
}

bool PositiveNumberFormatter::isPartialStringValid(const QString& partial, QString*, QString* errorDescription) const
{
    if (isPartialStringValid(partial))
        return true;
    if (errorDescription)
        *errorDescription = QStringLiteral("\u201c%1\u201d is not a whole number from %2 to %3")
                                .arg(partial).arg(m_minimum).arg(m_maximum);
    return false;
}

QString PositiveNumberFormatter::stringForObjectValue(const QVariant& value) const
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QString::number(value.toLongLong());
    // Unsigned 64-bit values need their own conversion: above 9223372036854775807 the signed one
    // would print a negative number.
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    default:
        return {};
    }
}

bool PositiveNumberFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const
{
    if (!isPartialStringValid(string, nullptr, errorDescription))
        return false;
    if (value)
        *value = string.isEmpty() ? QVariant() : QVariant(string.toLongLong());
    return true;
}
