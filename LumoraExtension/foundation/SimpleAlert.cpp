/*
 * Passes alerts and other application requests to one installed SimpleAlertService, held as a
 * shared pointer behind a mutex. The forwarding functions fetch the current pointer through
 * simpleAlertService() and give a neutral answer when it is null. Opening URLs differs: without a
 * service it still launches through NSWorkspace, by the same helper the base class uses. A failed
 * launch comes back through simpleAlertWithMessageText, so its alert needs a service installed at
 * that moment.
 */
#include "LumoraExtension/foundation/SimpleAlert.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSError.h"

#include <mutex>

namespace {

std::mutex serviceLock;
// Hands out a reference to the shared pointer itself, so callers must hold serviceLock for as long
// as they use it.
std::shared_ptr<SimpleAlertService>& installedService()
{
    static std::shared_ptr<SimpleAlertService> service;
    return service;
}

} // namespace

void setSimpleAlertService(std::shared_ptr<SimpleAlertService> service)
{
    std::lock_guard<std::mutex> guard(serviceLock);
    installedService() = std::move(service);
}

// Returns a copy of the pointer, which keeps the service alive through a call even if another
// thread replaces it meanwhile. The lock is released before the caller uses the service;
// std::mutex is not recursive, so holding it during a modal alert would deadlock any nested
// request.
std::shared_ptr<SimpleAlertService> simpleAlertService()
{
    std::lock_guard<std::mutex> guard(serviceLock);
    return installedService();
}

long simpleAlertWithMessageText(const QString& text)
{
    const auto service = simpleAlertService();
    return service ? service->simpleAlertWithMessageText(text) : 0;
}

long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1, const QString& unlocalizedButton2)
{
    const auto service = simpleAlertService();
    return service ? service->simpleAlertWithMessageText(text, unlocalizedButton1, unlocalizedButton2) : 0;
}

void showInfoMessage(const QString& text, const QString& defaultsKey, long displayCountMaximum)
{
    if (const auto service = simpleAlertService())
        service->showInfoMessage(text, defaultsKey, displayCountMaximum);
}

bool inPluginMode()
{
    const auto service = simpleAlertService();
    return service && service->inPluginMode();
}

void setOkToQuit(bool ok)
{
    if (const auto service = simpleAlertService())
        service->setOkToQuit(ok);
}

void singleImageLiveExportOfAsset(const std::shared_ptr<PHAsset>& asset, NSViewController* pevc, NSWindow* window)
{
    if (const auto service = simpleAlertService())
        service->singleImageLiveExportOfAsset(asset, pevc, window);
}

std::shared_ptr<PHContentEditingInput> liveContentEditingInputForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const auto service = simpleAlertService();
    return service ? service->liveContentEditingInputForAsset(asset) : nullptr;
}

namespace {

void launchWithAlertOnFailure(const QList<QUrl>& urls, const QUrl& applicationURL)
{
    // The URL is captured by value because the completion handler may run after this function has
    // returned and its reference parameters are gone.
    NSWorkspace::sharedWorkspace().openURLs(urls, applicationURL, [applicationURL](const NSError* error) {
        if (error && !error->isNull())
            simpleAlertWithMessageText(localizedString(QStringLiteral("Unable to open with application format"))
                                           .arg(applicationURL.fileName(), error->localizedDescription()));
    });
}

} // namespace

void SimpleAlertService::openURLsWithAppURL(const QList<QUrl>& urls, const QUrl& applicationURL)
{
    launchWithAlertOnFailure(urls, applicationURL);
}

void openURLsWithAppURL(const QList<QUrl>& urls, const QUrl& applicationURL)
{
    if (const auto service = simpleAlertService())
        service->openURLsWithAppURL(urls, applicationURL);
    else
        launchWithAlertOnFailure(urls, applicationURL);
}

void showHideBackgroundTasks()
{
    if (const auto service = simpleAlertService())
        service->showHideBackgroundTasks();
}
