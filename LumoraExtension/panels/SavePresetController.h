#pragma once

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSObject.h"

#include <QPointer>
#include <functional>
#include <memory>

class KeySheetWindow;
class NSButton;
class NSColor;
class NSWindow;

/// The sheet that names a new preset made from the current adjustments, with the choice of
/// applying it automatically to photos from the current camera. The typed name is kept free of
/// characters a file name cannot hold; an empty name or one taken (ignoring case) is refused
/// with a warning line. The caller builds and stores the preset from what the completion
/// hands over. Held by std::shared_ptr (its buttons hold it weakly). Main thread only.
class SavePresetController : public NSObject, public NSTextFieldDelegate {
    LM_OBJECT(SavePresetController)
public:
    /// Result code (1 OK, 0 Cancel), the name as tested (filtered), the checkbox.
    using Completion = std::function<void(NSModalResponse code, const QString& name, bool cameraPreset)>;

    SavePresetController();
    ~SavePresetController() override;

    /// Builds the sheet and its controls.
    void awakeFromNib();
    void presentPanelForWindow(NSWindow* window, bool allowCameraPreset, Completion completion);
    void savePresetOKButtonHit(NSObject* sender);
    void savePresetCancelButtonHit(NSObject* sender);
    /// Not empty after filtering, and no preset of the shared store has the name ignoring case.
    bool presetNameIsValid(const QString& text) const;
    void warnAboutPresetName();

    // NSTextFieldDelegate
    void controlTextDidChange(const NSNotification& notification) override;
    void controlTextDidEndEditing(const NSNotification& notification) override;

    // Outlets
    KeySheetWindow* sheetWindow() const { return m_sheetWindow.get(); }
    NSButton* savePresetOKButton() const { return m_okButton.data(); }
    NSButton* savePresetCancelButton() const { return m_cancelButton.data(); }
    NSTextField* presetNameTextField() const { return m_nameField.data(); }
    NSButton* autoApplyPresetCheckbox() const { return m_checkbox.data(); }
    NSTextField* allowedCharactersAndErrorField() const { return m_hintField.data(); }
    NSWindow* presentingWindow() const { return m_presentingWindow.data(); }

private:
    void restoreHintLine();
    void endSheet(NSModalResponse code);

    std::unique_ptr<KeySheetWindow> m_sheetWindow;
    QPointer<NSButton> m_okButton;
    QPointer<NSButton> m_cancelButton;
    QPointer<NSTextField> m_nameField;
    QPointer<NSButton> m_checkbox;
    QPointer<NSTextField> m_hintField;
    std::shared_ptr<NSColor> m_hintTextColor;
    QString m_defaultErrorFieldString;
    bool m_hintRemembered = false;
    QPointer<NSWindow> m_presentingWindow;
    Completion m_completion;
};
