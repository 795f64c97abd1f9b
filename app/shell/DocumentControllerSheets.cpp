#include "app/shell/DocumentController.h"

#include "app/shell/ConfigurationSheets.h"
#include "platform/appkit/NSViewController.h"

void DocumentController::promptToOpenWithCompletion(const std::function<void(bool, const QString&)>& completion)
{
    if (DocumentOpenViewController* open = DocumentOpenViewController::shared())
        open->promptToOpenDocumentWithCompletion(completion);
}

DocumentSaveViewController* DocumentController::documentSaveViewController()
{
    if (!m_documentSaveViewController)
        m_documentSaveViewController = std::make_shared<DocumentSaveViewController>();
    return m_documentSaveViewController.get();
}

DocumentRenameViewController* DocumentController::documentRenameViewController()
{
    if (!m_documentRenameViewController)
        m_documentRenameViewController = std::make_shared<DocumentRenameViewController>();
    return m_documentRenameViewController.get();
}

void DocumentController::promptToRenameWithCompletionHandler(std::function<void(bool, const QString&)> completion)
{
    auto* presenter = dynamic_cast<NSViewController*>(currentBrowserResponder());
    // Without a sidebar in a window there is nothing to hang the sheet on.
    if (!presenter || !presenter->view() || !presenter->view()->window()) {
        if (completion)
            completion(false, QString());
        return;
    }
    documentRenameViewController()->promptToRenameDocument(
        presenter, [completion = std::move(completion)](long result, const QString& name) {
            if (completion)
                completion(result == ConfigurationSheetConfirmed, name);
        });
}
