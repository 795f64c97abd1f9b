/*
 * Asks for a preset name in a sheet and passes the cleaned name, the checkbox state and a result
 * code to a completion. Typing is filtered and can enable the OK button; the full name test runs
 * when editing ends and again when OK is pressed. A failed test turns the hint line into a
 * warning, and the remembered text and color bring the hint back. Both buttons leave through
 * endSheet, which closes the window before it calls the completion.
 */
#include "LumoraExtension/panels/SavePresetController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/PresetNameField.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSColor.h"

namespace {

// The field's text, also while it is being edited.
QString currentText(NSTextField* field)
{
    if (NSText* editor = field->currentEditor())
        return editor->string();
    return field->stringValue();
}

} // namespace

SavePresetController::SavePresetController() = default;
SavePresetController::~SavePresetController()
{
    // Detaches a sheet that is still showing before its window is destroyed; the completion is not
    // called from here.
    if (m_sheetWindow && m_sheetWindow->sheetParent())
        m_sheetWindow->sheetParent()->endSheet(m_sheetWindow.get(), 0);
}

void SavePresetController::awakeFromNib()
{
    // Built once and reused, which is also why the checkbox can keep its state between
    // presentations.
    if (m_sheetWindow)
        return;
    m_sheetWindow = std::make_unique<KeySheetWindow>(NSMakeRect(0, 0, 440, 168));
    NSView* content = m_sheetWindow->contentView();
    auto* title = NSTextField::labelWithString(localizedString(QStringLiteral("Preset Name:")));
    title->setFrame(NSMakeRect(20, 124, 100, 20));
    content->addSubview(title);
    m_nameField = NSTextField::textFieldWithString(QString());
    m_nameField->setFrame(NSMakeRect(124, 122, 296, 24));
    content->addSubview(m_nameField.data());
    m_hintField = NSTextField::labelWithString(localizedString(QStringLiteral("Preset Name Allowed Characters")));
    m_hintField->setFrame(NSMakeRect(124, 98, 296, 18));
    content->addSubview(m_hintField.data());
    auto* checkbox = new PanelButton(NSMakeRect(20, 62, 400, 22));
    checkbox->setButtonType(NSButtonTypeSwitch);
    checkbox->setTitle(localizedString(QStringLiteral("Automatically Apply Preset to Images from this Camera")));
    content->addSubview(checkbox);
    m_checkbox = checkbox;

    // The controller must already be owned by a std::shared_ptr here. The buttons belong to its
    // own window, so their handlers keep only a weak pointer to avoid an ownership cycle.
    const std::weak_ptr<SavePresetController> weak
        = std::static_pointer_cast<SavePresetController>(shared_from_this());
    auto* cancel = new PanelButton(NSMakeRect(236, 16, 90, 28));
    cancel->setTitle(localizedString(QStringLiteral("Cancel")));
    cancel->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->savePresetCancelButtonHit(self->m_cancelButton.data());
    });
    content->addSubview(cancel);
    m_cancelButton = cancel;
    auto* ok = new PanelButton(NSMakeRect(336, 16, 84, 28));
    ok->setTitle(localizedString(QStringLiteral("OK")));
    ok->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->savePresetOKButtonHit(self->m_okButton.data());
    });
    content->addSubview(ok);
    m_okButton = ok;
}

void SavePresetController::presentPanelForWindow(NSWindow* window, bool allowCameraPreset, Completion completion)
{
    awakeFromNib();
    m_presentingWindow = window;
    m_completion = std::move(completion);
    // OK starts disabled because the field has just been emptied; typing enables it in
    // controlTextDidChange.
    m_okButton->setEnabled(false);
    m_nameField->setStringValue(QString());
    m_nameField->setEnabled(true);
    m_nameField->setDelegate(this);
    // Taken only once, before any warning can overwrite the hint's text and color.
    if (!m_hintRemembered) {
        m_defaultErrorFieldString = m_hintField->stringValue();
        m_hintTextColor = m_hintField->textColor();
        m_hintRemembered = true;
    }
    // The checkbox keeps the state the user left it in.
    m_checkbox->setEnabled(allowCameraPreset);
    if (window)
        window->beginSheet(m_sheetWindow.get(), {});
    else
        m_sheetWindow->makeKeyAndOrderFront(nullptr);
    // Puts the cursor in the name field once the window is up, so the user can type at once.
    m_sheetWindow->makeFirstResponder(m_nameField.data());
}

bool SavePresetController::presetNameIsValid(const QString& text) const
{
    // The test runs on the cleaned text, the same form endSheet hands on, so text that cleans down
    // to nothing is refused. Letter case is ignored: with a preset "Sunset" present, "sunset" is
    // refused too.
    const QString name = fileSystemSafeString(text);
    if (name.isEmpty())
        return false;
    for (const PresetPtr& preset : PresetManager::sharedPresetManager().presets())
        if (preset && preset->name().compare(name, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

void SavePresetController::warnAboutPresetName()
{
    NSBeep();
    m_hintField->setStringValue(localizedString(QStringLiteral("Preset Name is already in use")));
    m_hintField->setTextColor(NSColor::yellowColor());
    m_okButton->setEnabled(false);
}

void SavePresetController::restoreHintLine()
{
    // Before the first presentation nothing has been remembered, and restoring would blank the
    // hint.
    if (!m_hintRemembered)
        return;
    m_hintField->setStringValue(m_defaultErrorFieldString);
    m_hintField->setTextColor(m_hintTextColor);
}

void SavePresetController::controlTextDidChange(const NSNotification& notification)
{
    NSTextView* editor = presetNameFieldEditor(notification);
    if (!editor)
        return;
    // This step only enables the button and does not look for existing presets; that is left to
    // the end of editing and to OK.
    if (!filterPresetNameEditor(editor) && !editor->string().isEmpty())
        m_okButton->setEnabled(true);
    restoreHintLine();
}

void SavePresetController::controlTextDidEndEditing(const NSNotification& notification)
{
    NSTextView* editor = presetNameFieldEditor(notification);
    if (!editor)
        return;
    // Sets the button both ways, so a valid name enables OK again after an earlier warning
    // disabled it.
    const bool valid = presetNameIsValid(editor->string());
    if (!valid)
        warnAboutPresetName();
    m_okButton->setEnabled(valid);
}

void SavePresetController::savePresetOKButtonHit(NSObject*)
{
    // Tested again because typing alone can enable OK. On failure the sheet stays open and the
    // completion is kept for the next try.
    if (!presetNameIsValid(currentText(m_nameField.data()))) {
        warnAboutPresetName();
        return;
    }
    // Presenting the sheet does not reset the hint, so both buttons restore it before closing.
    restoreHintLine();
    endSheet(1);
}

void SavePresetController::savePresetCancelButtonHit(NSObject*)
{
    restoreHintLine();
    endSheet(0);
}

void SavePresetController::endSheet(NSModalResponse code)
{
    // The name that passed the test travels on, never text that skipped the filter.
    const QString name = fileSystemSafeString(currentText(m_nameField.data()));
    // Name and checkbox are read before the sheet closes, while the field's editor may still hold
    // the typed text.
    const bool camera = m_checkbox->state() == NSControlStateValueOn;
    if (NSWindow* parent = m_sheetWindow->sheetParent())
        parent->endSheet(m_sheetWindow.get(), code);
    else
        m_sheetWindow->orderOut(nullptr);
    // The completion is moved out before the call, so it runs once per presentation and may itself
    // present the panel again without its new completion being cleared. It also runs on cancel,
    // with code 0 instead of 1, and still receives the name.
    if (Completion completion = std::exchange(m_completion, {}))
        completion(code, name, camera);
}
