#pragma once

#include "platform/foundation/NSFormatter.h"

/// Whole numbers within [minimum, maximum] for text fields: keystrokes that would leave
/// anything but digits, or a number above the maximum, are refused; an empty field may stand
/// while typing. Finished text outside the bounds does not parse.
class PositiveNumberFormatter : public NSFormatter {
    LM_OBJECT(PositiveNumberFormatter)
public:
    PositiveNumberFormatter(qint64 minimum, qint64 maximum)
        : m_minimum(minimum)
        , m_maximum(maximum)
    {
    }

    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }

    QString stringForObjectValue(const QVariant& value) const override;
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const override;
    bool isPartialStringValid(const QString& partial, QString* newEditingString,
                              QString* errorDescription) const override;

private:
    qint64 m_minimum;
    qint64 m_maximum;
};
