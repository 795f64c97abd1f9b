/*
 * Checks the text of a preset name while it is typed. One function takes the field editor out of a
 * text notification, the other passes its text through fileSystemSafeString and writes it back
 * only when that changed something.
 */
#include "LumoraExtension/panels/PresetNameField.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSTextView.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSLog.h"

NSTextView* presetNameFieldEditor(const NSNotification& notification)
{
    QObject* editor = notification.userInfo.value(NSFieldEditorKey).value<QObject*>();
    auto* view = dynamic_cast<NSTextView*>(editor);
    if (!view)
        NSLog(QStringLiteral("didn't get the right class type for the field editor -- got %1")
                  .arg(editor ? QString::fromLatin1(editor->metaObject()->className()) : QStringLiteral("nil")));
    return view;
}

bool filterPresetNameEditor(NSText* editor)
{
    if (!editor)
        return false;
    const QString text = editor->string();
    const QString safe = fileSystemSafeString(text);
    if (safe == text)
        return false;
    NSBeep();
    // The text before the selection is cleaned on its own to find the new caret: if two of five
    // characters there go, it lands at 3.
    const long caret = long(fileSystemSafeString(text.left(editor->selectedRange().location)).size());
    editor->setString(safe);
    editor->setSelectedRange(std::min(caret, long(safe.size())), 0);
    return true;
}
