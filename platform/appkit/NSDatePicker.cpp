#include "platform/appkit/NSDatePicker.h"

#include <QDateTimeEdit>

NSDatePicker::NSDatePicker(const NSRect& frame)
    : NSControl(frame)
    , m_edit(new QDateTimeEdit(QDateTime::currentDateTime(), this))
{
    m_edit->setCalendarPopup(true);
    m_edit->setGeometry(rect());
    QObject::connect(m_edit, &QDateTimeEdit::dateTimeChanged, m_edit, [this] { sendAction(action(), nullptr); });
}

QDateTime NSDatePicker::dateValue() const
{
    return m_edit->dateTime();
}

void NSDatePicker::setDateValue(const QDateTime& date)
{
    const QSignalBlocker quiet(m_edit); // only the user's changes send the action
    m_edit->setDateTime(date);
}

void NSDatePicker::setMinDate(const QDateTime& date)
{
    m_min = date;
    if (date.isValid())
        m_edit->setMinimumDateTime(date);
    else
        m_edit->clearMinimumDateTime();
}

void NSDatePicker::setMaxDate(const QDateTime& date)
{
    m_max = date;
    if (date.isValid())
        m_edit->setMaximumDateTime(date);
    else
        m_edit->clearMaximumDateTime();
}

void NSDatePicker::resizeEvent(QResizeEvent* event)
{
    NSControl::resizeEvent(event);
    m_edit->setGeometry(rect());
}
