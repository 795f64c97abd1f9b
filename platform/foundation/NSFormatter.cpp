/*
 * Keeps the process-wide beep function behind a mutex and gives the base formatter its default
 * answers, with checkPartialString turning the verdict of the virtual isPartialStringValid into a
 * beep or a replacement text.
 */
#include "platform/foundation/NSFormatter.h"

#include <QMutex>

namespace {

QMutex beepMutex;

NSBeepFunction& beepFunction()
{
    static NSBeepFunction function;
    return function;
}

} // namespace

NSBeepFunction setNSBeepFunction(NSBeepFunction function)
{
    const QMutexLocker lock(&beepMutex);
    // After the swap the parameter holds the previous function, which is what goes back to the
    // caller.
    std::swap(beepFunction(), function);
    return function;
}

void NSBeep()
{
    NSBeepFunction function;
    {
        const QMutexLocker lock(&beepMutex);
        function = beepFunction();
    }
    // Called outside the lock: a beep function may itself install another.
    if (function)
        function();
}

QString NSFormatter::stringForObjectValue(const QVariant&) const
{
    return {};
}

QString NSFormatter::editingStringForObjectValue(const QVariant& value) const
{
    return stringForObjectValue(value);
}

bool NSFormatter::getObjectValue(QVariant*, const QString&, QString* errorDescription) const
{
    if (errorDescription)
        *errorDescription = QStringLiteral("%1 reads no values").arg(className());
    return false;
}

bool NSFormatter::isPartialStringValid(const QString&, QString*, QString*) const
{
    return true;
}

bool NSFormatter::checkPartialString(
    const QString& partial, QString* newEditingString, QString* errorDescription) const
{
    QString replacement;
    QString description;
    if (isPartialStringValid(partial, &replacement, &description))
        return true;
    if (errorDescription)
        *errorDescription = description;
    // Null, not empty, means that no replacement was offered: an empty but non-null string counts
    // as a replacement and causes no beep.
    if (replacement.isNull())
        NSBeep();
    else if (newEditingString)
        *newEditingString = replacement;
    return false;
}
