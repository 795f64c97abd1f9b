#pragma once

#include "platform/appkit/NSControl.h"

#include <QDateTime>

class QDateTimeEdit;

/// A date field (over Qt's date editor) within an optional range; a change sends the action.
class NSDatePicker : public NSControl {
    LM_RESPONDER_NO_ACTIONS(NSDatePicker, NSControl)
public:
    explicit NSDatePicker(const NSRect& frame = {});
    QDateTime dateValue() const;
    void setDateValue(const QDateTime& date);
    QDateTime minDate() const { return m_min; }
    void setMinDate(const QDateTime& date);
    QDateTime maxDate() const { return m_max; }
    void setMaxDate(const QDateTime& date);
    QDateTimeEdit* dateEdit() const { return m_edit; }
    void drawRect(const NSRect&) override {}

    /// The field takes the keys as the platform's does: clicking into it makes the picker
    /// its window's first responder, and becoming first responder focuses the field.
    bool acceptsFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QDateTimeEdit* m_edit;
    QDateTime m_min;
    QDateTime m_max;
};
