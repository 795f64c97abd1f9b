#pragma once

#include "platform/foundation/NSFormatter.h"

#include <QLocale>

/// The numeric fields' formatter: fixed fraction digits in the user's locale ("0,50" in
/// German). Parsing takes the locale's form and, failing that, the C form ("0.5"), without
/// group separators. Text that is not a finite number ("nan", "inf", "1e999") is refused:
/// the tables could not store it. It sets no bounds; the field clamps to its slider's range.
class ParameterNumberFormatter : public NSFormatter {
    LM_OBJECT(ParameterNumberFormatter)
public:
    explicit ParameterNumberFormatter(int fractionDigits = 2, const QLocale& locale = QLocale());

    int fractionDigits() const { return m_fractionDigits; }
    const QLocale& locale() const { return m_locale; }

    QString stringForObjectValue(const QVariant& value) const override;
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const override;
    /// Convenience: the parsed number, or false.
    bool numberFromString(const QString& string, double* number) const;

private:
    int m_fractionDigits;
    QLocale m_locale;
};

using ParameterNumberFormatterPtr = std::shared_ptr<ParameterNumberFormatter>;
