#include "platform/appkit/NSDatePicker.h"

#include "platform/appkit/NSWindow.h"

#include <QApplication>
#include <QDateTimeEdit>

NSDatePicker::NSDatePicker(const NSRect& frame)
    : NSControl(frame)
    , m_edit(new QDateTimeEdit(QDateTime::currentDateTime(), this))
{
    m_edit->setCalendarPopup(true);
    m_edit->setGeometry(rect());
    QObject::connect(m_edit, &QDateTimeEdit::dateTimeChanged, m_edit, [this] { sendAction(action(), nullptr); });
    // Qt focuses the editor's own line edit: report any focus inside the picker to the window,
    // which otherwise keeps a first responder that no longer has the keys.
    if (qApp)
        QObject::connect(qApp, &QApplication::focusChanged, m_edit, [this](QWidget*, QWidget* now) {
            if (!now || (now != m_edit && !m_edit->isAncestorOf(now)))
                return;
            if (NSWindow* w = window(); w && w->firstResponder() != this)
                w->makeFirstResponder(this);
        });
}

bool NSDatePicker::becomeFirstResponder()
{
    if (!m_edit->hasFocus())
        m_edit->setFocus(Qt::OtherFocusReason);
    return true;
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
