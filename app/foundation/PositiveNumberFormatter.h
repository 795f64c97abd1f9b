#pragma once

#include "platform/foundation/NSFormatter.h"

class PositiveNumberFormatter;
using PositiveNumberFormatterPtr = std::shared_ptr<PositiveNumberFormatter>;

/// The formatter of whole-number fields with bounds (the export dialog's sizes): an empty
/// text is accepted; otherwise only a plain decimal number within [minimum, maximum], written
/// exactly as its value prints (no sign, spaces or leading zeros). A refused edit beeps
/// (through checkPartialString) and is not applied.
class PositiveNumberFormatter : public NSFormatter {
    LM_OBJECT(PositiveNumberFormatter)
public:
    static PositiveNumberFormatterPtr newWithMinimumNumber(qint64 minimum, qint64 maximum);

    qint64 minimumNumber() const { return m_minimum; }
    qint64 maximumNumber() const { return m_maximum; }
    void setMinimumNumber(qint64 value) { m_minimum = value; }
    void setMaximumNumber(qint64 value) { m_maximum = value; }

    /// The rule itself, without the beep.
    bool isPartialStringValid(const QString& partial) const;
    bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* errorDescription) const override;

    /// Any integer in decimal; empty for anything else.
    QString stringForObjectValue(const QVariant& value) const override;
    /// An empty text is no value (an invalid QVariant); otherwise a qint64 obeying the rule.
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const override;

private:
    qint64 m_minimum = 0;
    qint64 m_maximum = 0;
};
