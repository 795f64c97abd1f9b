#pragma once

#include <QValidator>

/// The formatter of whole-number fields with bounds (the export dialog's sizes): an empty
/// text is accepted; otherwise only a plain decimal number within [minimum, maximum], written
/// exactly as its value prints (no sign, spaces or leading zeros). A refused edit beeps.
class PositiveNumberFormatter : public QValidator {
    Q_OBJECT
public:
    explicit PositiveNumberFormatter(QObject* parent = nullptr);
    static PositiveNumberFormatter* newWithMinimumNumber(qint64 minimum, qint64 maximum, QObject* parent = nullptr);

    qint64 minimumNumber() const { return m_minimum; }
    qint64 maximumNumber() const { return m_maximum; }
    void setMinimumNumber(qint64 value) { m_minimum = value; }
    void setMaximumNumber(qint64 value) { m_maximum = value; }

    /// The rule itself, without the beep.
    bool isPartialStringValid(const QString& partial) const;

    State validate(QString& input, int& pos) const override;

private:
    qint64 m_minimum = 0;
    qint64 m_maximum = 0;
};
