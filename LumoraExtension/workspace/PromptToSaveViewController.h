#pragma once

#include "platform/appkit/NSViewController.h"

#include <functional>

class NSButton;

/// Save options of leaving edit mode.
enum SaveOption : int { SaveOptionSave = 0, SaveOptionDontSave = 1, SaveOptionCancel = 2 };

/// The sheet that asks whether to save the edit: Save (Return), Don't Save, Cancel, and the
/// "Save Edits Automatically" checkbox, whose state is stored whatever the answer. The
/// presenter dismisses the sheet. Main thread.
class PromptToSaveViewController : public NSViewController {
    LM_RESPONDER(PromptToSaveViewController, NSViewController)
public:
    using CompletionHandler = std::function<void(int saveOption)>;
    PromptToSaveViewController();
    ~PromptToSaveViewController() override;
    void loadView() override;

    void presentSavePromptInParentViewController(NSViewController* parent, CompletionHandler completionHandler);
    void saveButtonClicked(NSObject* sender);
    void dontSaveButtonClicked(NSObject* sender);
    void cancelButtonClicked(NSObject* sender);
    void dismissWithResponse(int response);

    NSButton* saveButton() const { return m_save; }
    NSButton* dontSaveButton() const { return m_dontSave; }
    NSButton* cancelButton() const { return m_cancel; }
    NSButton* autoSaveCheckbox() const { return m_autoSave; }

private:
    NSButton* m_save = nullptr;
    NSButton* m_dontSave = nullptr;
    NSButton* m_cancel = nullptr;
    NSButton* m_autoSave = nullptr;
    CompletionHandler m_completionHandler;
};
