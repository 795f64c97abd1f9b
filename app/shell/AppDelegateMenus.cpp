#include "app/shell/AppDelegate.h"

#include "app/raw/SupportedCamerasController.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/SidebarServices.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {

const QString kDefaultNewWindowKey = QStringLiteral("defaultNewWindow");

/// The Info.plist keys of the link items' web pages; empty values leave the items disabled.
struct LinkKeys {
    const char* action;
    const char* key;
    const char* frenchKey; // nullptr: one page for every language
};

constexpr LinkKeys kLinks[] = {
    {"showFAQ:", "LumoraFAQAddress", "LumoraFAQAddressFrench"},
    {"showVideos:", "LumoraVideosAddress", nullptr},
    {"showPresetInfo:", "LumoraPresetInfoAddress", nullptr},
    {"showAppStorePage:", "LumoraStorePageAddress", "LumoraStorePageAddressFrench"},
    {"showMultipleLibrarySupport:", "LumoraMultipleLibraryVideoAddress", nullptr},
};

bool actionIs(SEL action, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (action == SEL(name))
            return true;
    return false;
}

void openLink(const QUrl& url)
{
    if (url.isValid() && !url.isEmpty())
        NSWorkspace::sharedWorkspace().openURL(url);
}

} // namespace

void AppDelegate::registerMenuActions(NSActionTable& table)
{
    table.action("newDocument:", &AppDelegate::newDocument);
    table.action("newAlternateDocument:", &AppDelegate::newAlternateDocument);
    table.action("newTab:", &AppDelegate::newTab);
    table.action("newWindowForTab:", &AppDelegate::newWindowForTab);
    table.action("newTabBehindCurrent:", &AppDelegate::newTabBehindCurrent);
    table.action("openDocument:", &AppDelegate::openDocument);
    table.action("open:", &AppDelegate::open);
    table.action("openRecentDocument:", &AppDelegate::openRecentDocument);
    table.action("toggleViewer:", &AppDelegate::toggleViewer);
    table.action("toggleThumbnails:", &AppDelegate::toggleThumbnails);
    table.action("copyAdjustments:", &AppDelegate::copyAdjustments);
    table.action("pasteAdjustmentsWithAdd:", &AppDelegate::pasteAdjustmentsWithAdd);
    table.action("pasteAdjustmentsWithReplace:", &AppDelegate::pasteAdjustmentsWithReplace);
    table.action("rebuildThumbnails:", &AppDelegate::rebuildThumbnails);
    table.action("showSupportedCameras:", &AppDelegate::showSupportedCameras);
    table.action("showGuidedTour:", &AppDelegate::showGuidedTour);
    table.action("showPreferences:", &AppDelegate::showPreferences);
    table.action("aboutClicked:", &AppDelegate::aboutClicked);
    table.action("sendFeedback:", &AppDelegate::sendFeedback);
    table.action("showReleaseNotes:", &AppDelegate::showReleaseNotes);
    table.action("whatsNew:", &AppDelegate::whatsNew);
    table.action("showUserManual:", &AppDelegate::showUserManual);
    table.action("showFAQ:", &AppDelegate::showFAQ);
    table.action("showVideos:", &AppDelegate::showVideos);
    table.action("showPresetInfo:", &AppDelegate::showPresetInfo);
    table.action("showAppStorePage:", &AppDelegate::showAppStorePage);
    table.action("showMultipleLibrarySupport:", &AppDelegate::showMultipleLibrarySupport);
    table.answers("validateMenuItem:");
}

// ---- window lookup ----------------------------------------------------------------------------

DocumentController* AppDelegate::documentControllerForWindow(const NSWindow* window) const
{
    if (!window)
        return nullptr;
    for (const std::shared_ptr<DocumentController>& controller : m_openDocuments)
        if (controller && static_cast<const NSWindow*>(controller->window()) == window)
            return controller.get();
    return nullptr;
}

DocumentController* AppDelegate::currentDocumentController() const
{
    return NSApp ? documentControllerForWindow(NSApp->keyWindow()) : nullptr;
}

void AppDelegate::addOpenDocument(std::shared_ptr<DocumentController> controller)
{
    if (controller && !m_openDocuments.contains(controller))
        m_openDocuments.append(std::move(controller));
}

// ---- window creation --------------------------------------------------------------------------

bool AppDelegate::newWindowIsForFileBrowser() const
{
    return !catalinaOrLater() || NSUserDefaults::standardUserDefaults().integerForKey(kDefaultNewWindowKey) == 0;
}

bool AppDelegate::applicationOpenUntitledFile(NSApplication*)
{
    return applicationOpenUntitledWindowForFileBrowser(newWindowIsForFileBrowser());
}

bool AppDelegate::applicationOpenUntitledWindowForFileBrowser(bool forFileBrowser)
{
    const std::shared_ptr<DocumentController> controller = DocumentController::newForFileBrowser(forFileBrowser);
    const QString path = fullFileNameForNewDocument();
    if (!controller || path.isEmpty())
        return false;
    auto document = std::make_shared<Document>();
    document->setForPhotoLibrary(!forFileBrowser);
    controller->setDocument(document);
    if (!controller->saveWithFullFileName(path))
        return false;
    if (!controller->loadNibForFileBrowser(forFileBrowser, true)) {
        // No window to show it in: the file would only be swept up at the next launch.
        controller->deleteDocument();
        return false;
    }
    m_openDocuments.append(controller);
    controller->open(true);
    return true;
}

std::shared_ptr<DocumentController> AppDelegate::duplicateDocumentForFileBrowser(bool forFileBrowser, bool cascadeWindow)
{
    DocumentController* current = currentDocumentController();
    if (!current || current->singleFileEditMode() || current->forFileBrowser() != forFileBrowser) {
        applicationOpenUntitledWindowForFileBrowser(forFileBrowser);
        return nullptr;
    }
    const std::shared_ptr<DocumentController> controller = DocumentController::newForFileBrowser(current->forFileBrowser());
    if (const std::shared_ptr<Document> document = current->document())
        controller->setDocument(document->copy());
    controller->loadNibForFileBrowser(forFileBrowser, true);
    const QString path = fullFileNameForNewDocument();
    if (!path.isEmpty() && controller->saveWithFullFileName(path)) {
        controller->open(false);
        if (cascadeWindow && current->window())
            controller->cascadeFrame(current->window()->frame());
        m_openDocuments.append(controller);
    }
    return controller;
}

std::shared_ptr<DocumentController> AppDelegate::newDocumentWithCascade(bool cascade)
{
    return duplicateDocumentForFileBrowser(newWindowIsForFileBrowser(), cascade);
}

void AppDelegate::newPhotoLibraryDocumentWithCascade(bool cascade) { duplicateDocumentForFileBrowser(false, cascade); }

bool AppDelegate::newTabForPartialPath(const QString& partialPath, const QString& nodeClass, bool activateTab)
{
    DocumentController* current = currentDocumentController();
    if (!current)
        return false;
    const QPointer<NSWindow> currentWindow = current->window();
    const std::shared_ptr<DocumentController> created = duplicateDocumentForFileBrowser(current->forFileBrowser(), false);
    if (!created)
        return false;
    if (currentWindow && created->window())
        currentWindow->addTabbedWindow(created->window(), NSWindowAbove);
    if (SidebarServices* sidebar = created->currentBrowserController())
        sidebar->selectItemWithPartialPath(partialPath, nodeClass);
    if (!activateTab)
        dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC / 10), dispatch_get_main_queue(), [currentWindow] {
            if (currentWindow)
                if (NSWindowTabGroup* group = currentWindow->tabGroup())
                    group->setSelectedWindow(currentWindow);
        });
    m_lastOpenedTab = created;
    return true;
}

// ---- copied adjustments -----------------------------------------------------------------------

void AppDelegate::saveAdjustmentsToClipboard(const QList<std::shared_ptr<Adjustment>>& adjustments)
{
    m_copiedAdjustments = adjustments;
}

void AppDelegate::copyAdjustments(NSObject*)
{
    DocumentController* current = currentDocumentController();
    if (!current)
        return;
    const std::weak_ptr<bool> alive = m_menuAlive;
    current->copyAdjustmentsWithCompletionHandler([this, alive](const QList<std::shared_ptr<Adjustment>>& adjustments) {
        if (!alive.expired())
            m_copiedAdjustments = adjustments;
    });
}

void AppDelegate::pasteAdjustmentsWithAdd(NSObject*)
{
    if (DocumentController* current = currentDocumentController(); current && !m_copiedAdjustments.isEmpty())
        current->pasteAdjustments(m_copiedAdjustments, false);
}

void AppDelegate::pasteAdjustmentsWithReplace(NSObject*)
{
    if (DocumentController* current = currentDocumentController(); current && !m_copiedAdjustments.isEmpty())
        current->pasteAdjustments(m_copiedAdjustments, true);
}

// ---- menu commands ----------------------------------------------------------------------------

void AppDelegate::newDocument(NSObject*) { newDocumentWithCascade(true); }

void AppDelegate::newAlternateDocument(NSObject*) { duplicateDocumentForFileBrowser(!newWindowIsForFileBrowser(), true); }

void AppDelegate::newTab(NSObject*)
{
    DocumentController* current = currentDocumentController();
    if (!current) {
        newDocumentWithCascade(false);
        return;
    }
    const DocumentController::WindowParts& parts = current->parts();
    NSResponder* sidebar = current->forFileBrowser() ? parts.fileBrowserResponder : parts.photoBrowserResponder;
    if (sidebar)
        sidebar->performAction("tabButtonPressed:", this);
}

void AppDelegate::newWindowForTab(NSObject* sender) { newTab(sender); }

void AppDelegate::newTabBehindCurrent(NSObject*)
{
    DocumentController* current = currentDocumentController();
    if (!current)
        return;
    const QPointer<NSWindow> currentWindow = current->window();
    const std::shared_ptr<DocumentController> created = duplicateDocumentForFileBrowser(current->forFileBrowser(), false);
    if (created && created->window() && currentWindow)
        currentWindow->addTabbedWindow(created->window(), NSWindowBelow);
}

void AppDelegate::openDocument(NSObject*)
{
    if (!m_configurationPrompt)
        return;
    const std::weak_ptr<bool> alive = m_menuAlive;
    m_configurationPrompt([this, alive](bool ok, const QString& fullPath) {
        if (alive.expired() || !ok || fullPath.isEmpty())
            return;
        for (const std::shared_ptr<DocumentController>& controller : std::as_const(m_openDocuments))
            if (controller && controller->fullFileName() == fullPath) {
                controller->displayDocument();
                return;
            }
        if (std::shared_ptr<DocumentController> controller = DocumentController::documentControllerWithFullFileName(fullPath, false))
            m_openDocuments.append(std::move(controller));
    });
}

void AppDelegate::openRecentDocument(NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    const QUrl url = item ? item->representedObject().toUrl() : QUrl();
    if (url.isLocalFile())
        applicationOpenFiles(NSApp, {url.toLocalFile()});
}

// The grid acts on these; the key window's controller hands them on.
void AppDelegate::toggleViewer(NSObject* sender)
{
    if (DocumentController* current = currentDocumentController())
        current->commonCommandDispatch("viewerToolbarItemPressed:", sender);
}

void AppDelegate::toggleThumbnails(NSObject* sender)
{
    if (DocumentController* current = currentDocumentController())
        current->commonCommandDispatch("hideThumbnailsPicked:", sender);
}

void AppDelegate::rebuildThumbnails(NSObject*) {}

void AppDelegate::showSupportedCameras(NSObject*)
{
    if (SupportedCamerasController::worksOnThisMachine() && m_supportedCameraController)
        m_supportedCameraController->show(true);
}

void AppDelegate::showGuidedTour(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->doGuidedTour(false, false);
}

void AppDelegate::showPreferences(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->showPreferencesModal();
}

void AppDelegate::aboutClicked(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->aboutClicked();
}

void AppDelegate::sendFeedback(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->sendFeedback();
}

void AppDelegate::showReleaseNotes(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->showReleaseNotes();
}

void AppDelegate::whatsNew(NSObject*)
{
    auto* window = NSApp ? dynamic_cast<DocumentWindow*>(NSApp->mainWindow()) : nullptr;
    if (SharedUIController* ui = menuUIController(); ui && window)
        ui->showWhatsNewInWindow(window);
}

void AppDelegate::showUserManual(NSObject*)
{
    if (SharedUIController* ui = menuUIController())
        ui->showUserManual();
}

QUrl AppDelegate::linkForAction(const QString& action, int languageCode) const
{
    for (const LinkKeys& link : kLinks) {
        if (action != QLatin1String(link.action))
            continue;
        const NSBundle& bundle = m_linkBundle ? *m_linkBundle : NSBundle::mainBundle();
        QString address;
        if (link.frenchKey && languageCode == 1)
            address = bundle.objectForInfoDictionaryKey(QLatin1String(link.frenchKey)).toString().trimmed();
        if (address.isEmpty())
            address = bundle.objectForInfoDictionaryKey(QLatin1String(link.key)).toString().trimmed();
        const QUrl url(address);
        // Only web pages: the address comes from a file, not from code.
        return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) ? url : QUrl();
    }
    return {};
}

void AppDelegate::showFAQ(NSObject*) { openLink(linkForAction(QStringLiteral("showFAQ:"), currentLanguageCode())); }
void AppDelegate::showVideos(NSObject*) { openLink(linkForAction(QStringLiteral("showVideos:"), currentLanguageCode())); }
void AppDelegate::showPresetInfo(NSObject*) { openLink(linkForAction(QStringLiteral("showPresetInfo:"), currentLanguageCode())); }
void AppDelegate::showAppStorePage(NSObject*)
{
    openLink(linkForAction(QStringLiteral("showAppStorePage:"), currentLanguageCode()));
}

void AppDelegate::showMultipleLibrarySupport(NSObject*)
{
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("Multiple Library Support Title")));
    alert.setInformativeText(localizedString(QStringLiteral("Multiple Library Support Informative Text")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Show Video")));
    alert.addButtonWithTitle(localizedString(QStringLiteral("Cancel")));
    if (alert.runModal() == NSAlertFirstButtonReturn)
        openLink(linkForAction(QStringLiteral("showMultipleLibrarySupport:"), currentLanguageCode()));
}

// ---- validation -------------------------------------------------------------------------------

bool AppDelegate::validateMenuItem(NSMenuItem* item)
{
    if (!item || m_inModalState)
        return false;
    const SEL action = item->action();
    if (actionIs(action, {"aboutClicked:", "showPreferences:", "sendFeedback:"}))
        return true;
    // Opening anything, or a window, makes no sense while another program waits for one edit.
    if (actionIs(action, {"open:", "newDocument:", "openDocument:", "openRecentDocument:"}))
        return !inPluginMode();
    DocumentController* current = currentDocumentController();
    if (actionIs(action, {"copyAdjustments:"}))
        return current && current->canCopyAdjustments();
    if (actionIs(action, {"pasteAdjustmentsWithAdd:", "pasteAdjustmentsWithReplace:"}))
        return current && current->canPasteAdjustments() && !m_copiedAdjustments.isEmpty();
    if (actionIs(action, {"newTabBehindCurrent:", "newTab:", "newWindowForTab:"}))
        return current && !current->singleFileEditMode() && !inPluginMode();
    if (actionIs(action, {"showSupportedCameras:"}))
        return SupportedCamerasController::worksOnThisMachine();
    if (actionIs(action, {"newAlternateDocument:"}))
        return !inPluginMode() && catalinaOrLater();
    if (actionIs(action, {"showGuidedTour:", "showUserManual:", "showReleaseNotes:"}))
        return true;
    if (actionIs(action, {"showFAQ:", "showAppStorePage:", "showVideos:", "showPresetInfo:", "showMultipleLibrarySupport:"}))
        return !linkForAction(QString::fromUtf8(action.name()), currentLanguageCode()).isEmpty();
    if (actionIs(action, {"whatsNew:"}))
        return NSApp && dynamic_cast<DocumentWindow*>(NSApp->mainWindow());
    if (actionIs(action, {"rebuildThumbnails:"})) {
        item->setTitle(localizedString(QStringLiteral("Rebuild Thumbnails Menu Item")));
        return false;
    }
    // Reach the delegate only when no part of the key window took them.
    if (actionIs(action, {"toggleViewer:", "toggleThumbnails:"})) {
        if (!current || current->singleFileEditMode())
            return false;
        // Titled as the grid titles its own Show/Hide entries, by what each would do now.
        NSMenuItem asGrid(item->title(), SEL(actionIs(action, {"toggleViewer:"}) ? "viewerToolbarItemPressed:" : "hideThumbnailsPicked:"));
        current->validateMenuItem(&asGrid);
        item->setTitle(asGrid.title());
        return true;
    }
    return false;
}

bool AppDelegate::validateContextualMenuItem(NSMenuItem* item) const
{
    if (!item)
        return false;
    DocumentController* current = currentDocumentController();
    if (actionIs(item->action(), {"copyAdjustments:"}))
        return current && current->canCopyAdjustments();
    if (actionIs(item->action(), {"pasteAdjustmentsWithAdd:", "pasteAdjustmentsWithReplace:"}))
        return current && current->canPasteAdjustments() && !m_copiedAdjustments.isEmpty();
    return false;
}

void AppDelegate::observeValueForKeyPath(const QString& keyPath, const QVariant&)
{
    if (keyPath != kDefaultNewWindowKey)
        return;
    NSMenuItem* newWindow = makeNewDocumentItem();
    NSMenuItem* alternate = makeNewAlternateDocumentItem();
    const QString files = localizedString(QStringLiteral("New File Browser Window"));
    const QString photos = localizedString(QStringLiteral("New Photo Library Window"));
    QString first = files;
    QString second = photos;
    if (!catalinaOrLater())
        second = localizedString(QStringLiteral("New Photo Library Window (not supported)"));
    else if (NSUserDefaults::standardUserDefaults().integerForKey(kDefaultNewWindowKey) == 1)
        std::swap(first, second);
    if (newWindow)
        newWindow->setTitle(first);
    if (alternate)
        alternate->setTitle(second);
}

void AppDelegate::viewerFocusNotification(const NSNotification&)
{
    // The poster (the viewer's scroll view) is known only as an address: no sender is passed on.
    if (DocumentController* current = currentDocumentController())
        current->viewerFocused(nullptr);
}

// ---- other applications and exports -----------------------------------------------------------

void AppDelegate::singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& asset, NSViewController* pevc,
                                               NSWindow* window)
{
    if (DocumentController* controller = documentControllerForWindow(window))
        controller->singleImageLiveExport(asset, dynamic_cast<PhotoEditingViewController*>(pevc), false);
}

void AppDelegate::openURLsWithAppURL(const QList<QUrl>& fileURLs, const QUrl& applicationURL)
{
    const std::weak_ptr<bool> alive = m_menuAlive;
    NSWorkspace::sharedWorkspace().openURLs(fileURLs, applicationURL, [this, alive, applicationURL](const NSError* error) {
        if (!error)
            return;
        const QString description = error->localizedDescription();
        // The workspace may answer from another thread.
        dispatch_async_main_queue([this, alive, applicationURL, description] {
            if (!alive.expired())
                showAlertCantOpenExternalAppAtURL(applicationURL, description);
        });
    });
}

void AppDelegate::showAlertCantOpenExternalAppAtURL(const QUrl& applicationURL, const QString& errorDescription)
{
    NSAlert alert;
    alert.setMessageText(localizedString(QStringLiteral("Can't Open External App Title")));
    const QString path = applicationURL.isLocalFile() ? applicationURL.toLocalFile() : applicationURL.toString();
    // Both at once, so a path holding "%2" stays as it is.
    alert.setInformativeText(localizedString(QStringLiteral("Can't Open External App Message")).arg(path, errorDescription));
    alert.addButtonWithTitle(localizedString(QStringLiteral("OK")));
    alert.runModal();
}
