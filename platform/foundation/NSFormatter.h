#pragma once

#include "platform/foundation/NSObject.h"

#include <QString>
#include <QVariant>
#include <functional>

/// The system beep: one injectable function, so that tests count beeps and a headless run
/// stays silent. It does nothing until the interface layer installs the desktop's bell.
using NSBeepFunction = std::function<void()>;
/// Installs `function` (an empty one silences the beep) and answers the previous one.
NSBeepFunction setNSBeepFunction(NSBeepFunction function);
void NSBeep();

/// Turns values into text and text into values for a control, and judges each edit while the
/// user types. Values are QVariants (numbers, strings, dates, or NSObjectPtr for objects).
/// The base formats nothing and accepts every edit; subclasses override what they need.
class NSFormatter : public NSObject {
    LM_OBJECT(NSFormatter)
public:
    /// The text shown for a value; empty for a value of a kind the formatter does not write.
    virtual QString stringForObjectValue(const QVariant& value) const;
    /// The text an editor starts from: the shown text unless a formatter edits another form.
    virtual QString editingStringForObjectValue(const QVariant& value) const;
    /// Parses finished text: true and the value, or false, `value` untouched, and a
    /// description of the fault in `errorDescription`. Either pointer may be null.
    virtual bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const;
    /// Judges the text as it would stand after a keystroke: true accepts it; false refuses it,
    /// optionally offering in `newEditingString` the text to show instead. Pure: no beep.
    virtual bool isPartialStringValid(
        const QString& partial, QString* newEditingString, QString* errorDescription) const;

    /// What an editor asks for every edit: isPartialStringValid, with one beep when it refuses
    /// without offering a replacement. True when `partial` may stand; on a refusal with a
    /// replacement, false and the replacement in `newEditingString`.
    bool checkPartialString(const QString& partial, QString* newEditingString = nullptr,
        QString* errorDescription = nullptr) const;
};

using NSFormatterPtr = std::shared_ptr<NSFormatter>;
