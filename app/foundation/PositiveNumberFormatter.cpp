#include "app/foundation/PositiveNumberFormatter.h"

#include <QApplication>

PositiveNumberFormatter::PositiveNumberFormatter(QObject* parent)
    : QValidator(parent)
{
}

PositiveNumberFormatter* PositiveNumberFormatter::newWithMinimumNumber(qint64 minimum, qint64 maximum, QObject* parent)
{
    auto* formatter = new PositiveNumberFormatter(parent);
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
    return QString::number(value) == partial;
}

QValidator::State PositiveNumberFormatter::validate(QString& input, int&) const
{
    if (isPartialStringValid(input))
        return Acceptable;
    QApplication::beep();
    return Invalid;
}
