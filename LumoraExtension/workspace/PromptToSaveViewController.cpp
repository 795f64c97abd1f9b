/*
 * Builds the save prompt's view in code, shows it as a sheet and passes the chosen option to a
 * completion handler. Presenting loads the view, sets the checkbox from the user defaults and
 * keeps the handler; each button method then ends in dismissWithResponse, which writes the
 * checkbox back and calls the handler. The handler is used once per presentation.
 */
#include "LumoraExtension/workspace/PromptToSaveViewController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {
// Defaults key, read when the prompt is presented and written when it is answered. It is never
// localized, unlike the checkbox title with the same words, so the setting survives a change of
// language.
const QString kSaveEditsAutomatically = QStringLiteral("Save Edits Automatically");
}

void PromptToSaveViewController::registerActions(NSActionTable& table)
{
    // These selector names must match the strings given to the buttons in loadView, or a click
    // finds no method.
    table.action(SEL("saveButtonClicked:"), &PromptToSaveViewController::saveButtonClicked);
    table.action(SEL("dontSaveButtonClicked:"), &PromptToSaveViewController::dontSaveButtonClicked);
    table.action(SEL("cancelButtonClicked:"), &PromptToSaveViewController::cancelButtonClicked);
}

PromptToSaveViewController::PromptToSaveViewController() : NSViewController(QStringLiteral("PromptToSaveViewController")) {}

PromptToSaveViewController::~PromptToSaveViewController()
{
    // Between sheets the view belongs to no window: it goes with its controller.
    if (isViewLoaded() && !view()->parent())
        delete view();
}

void PromptToSaveViewController::loadView()
{
    auto* root = new NSView(NSMakeRect(0, 0, 420, 150));
    NSTextField* message = NSTextField::labelWithString(localizedString(QStringLiteral("Save changes to this image?")));
    message->setFrame(NSMakeRect(20, 100, 380, 30));
    root->addSubview(message);
    // No target or action: its state is only read in dismissWithResponse, so toggling it alone
    // stores nothing.
    m_autoSave = NSButton::checkboxWithTitle(localizedString(QStringLiteral("Save Edits Automatically")), nullptr, SEL());
    m_autoSave->setFrame(NSMakeRect(20, 64, 380, 22));
    root->addSubview(m_autoSave);
    const auto button = [this, root](const char* title, const char* action, double x) {
        NSButton* b = NSButton::buttonWithTitle(localizedString(QString::fromLatin1(title)), this, SEL(action));
        b->setFrame(NSMakeRect(x, 16, 110, 28));
        root->addSubview(b);
        return b;
    };
    m_dontSave = button("Don't Save", "dontSaveButtonClicked:", 20);
    m_cancel = button("Cancel", "cancelButtonClicked:", 170);
    m_save = button("Save", "saveButtonClicked:", 290);
    setView(root);
}

void PromptToSaveViewController::presentSavePromptInParentViewController(NSViewController* parent,
                                                                         CompletionHandler completionHandler)
{
    // Called for its effect: it loads the view, without which m_autoSave and m_save would still be
    // null below.
    view();
    m_autoSave->setState(NSUserDefaults::standardUserDefaults().boolForKey(kSaveEditsAutomatically) ? NSControlStateValueOn
                                                                                                    : NSControlStateValueOff);
    // Replaces a handler still waiting from an earlier presentation, which is then not called.
    m_completionHandler = std::move(completionHandler);
    m_save->setKeyEquivalent(QStringLiteral("\r"));
    if (parent)
        parent->presentViewControllerAsSheet(this);
}

void PromptToSaveViewController::saveButtonClicked(NSObject*)
{
    dismissWithResponse(SaveOptionSave);
}

void PromptToSaveViewController::dontSaveButtonClicked(NSObject*)
{
    dismissWithResponse(SaveOptionDontSave);
}

void PromptToSaveViewController::cancelButtonClicked(NSObject*)
{
    dismissWithResponse(SaveOptionCancel);
}

void PromptToSaveViewController::dismissWithResponse(int response)
{
    // Stored before the handler runs, so a handler that reads the setting gets the new value.
    NSUserDefaults::standardUserDefaults().setBool(m_autoSave && m_autoSave->state() == NSControlStateValueOn,
                                                   kSaveEditsAutomatically);
    // Taken out first: the handler may present the prompt again.
    const CompletionHandler handler = std::move(m_completionHandler);
    // A moved-from std::function has an unspecified value; the explicit null makes a second click
    // call nothing.
    m_completionHandler = nullptr;
    if (handler)
        handler(response);
}
