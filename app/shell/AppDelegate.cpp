#include "app/shell/AppDelegate.h"

#include "app/export/BatchProcessing.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "platform/appkit/NSAlert.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QTimer>

void AppDelegate::registerActions(NSActionTable& table)
{
    registerMenuActions(table);
}

AppDelegate::AppDelegate()
{
    // Not owned by the service slot: the delegate removes itself when it goes.
    setSimpleAlertService(std::shared_ptr<SimpleAlertService>(this, [](SimpleAlertService*) {}));
    ShellServices::install(this);
    prepareForLaunch();
    // The grid, viewer and window reach batch processing through its interface.
    BatchProcessingServices::install(&BatchProcessing::sharedBatchProcessing());
    setUpRestoration();
    determinePluginState(NSProcessInfo::processInfo().arguments());
}

AppDelegate::~AppDelegate()
{
    if (simpleAlertService().get() == this)
        setSimpleAlertService(nullptr);
    if (ShellServices::installed() == this)
        ShellServices::install(nullptr);
    if (BatchProcessingServices::installed() == &BatchProcessing::sharedBatchProcessing())
        BatchProcessingServices::install(nullptr);
}

void AppDelegate::terminate(NSObject* sender)
{
    if (NSApplication* application = NSApplication::sharedApplication())
        application->terminate(sender);
}

void AppDelegate::showImportantUpdateInfoInWindow(NSWindow* window)
{
    if (m_showedWelcome || m_showedGuidedTourOnLaunch || !m_sharedUIController)
        return;
    m_sharedUIController->alertForAnythingImportantInWindow(window);
}

long AppDelegate::simpleAlertWithMessageText(const QString& text)
{
    return simpleAlertWithMessageText(text, QStringLiteral("OK"), QString());
}

long AppDelegate::simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1,
                                             const QString& unlocalizedButton2)
{
    // NSAlert's text fields draw their string as it stands: file names and error
    // descriptions that look like markup are never interpreted.
    NSAlert alert;
    // A text of a title and an explanation, apart by an empty line, shows as the alert's
    // message and its informative text: the whole text set in the title's bold is hard to read.
    const qsizetype paragraph = text.indexOf(QStringLiteral("\n\n"));
    if (paragraph > 0) {
        alert.setMessageText(text.left(paragraph));
        alert.setInformativeText(text.mid(paragraph + 2).trimmed());
    } else {
        alert.setMessageText(text);
    }
    alert.addButtonWithTitle(localizedString(unlocalizedButton1));
    if (!unlocalizedButton2.isEmpty())
        alert.addButtonWithTitle(localizedString(unlocalizedButton2));
    return alert.runModal();
}

void AppDelegate::showInfoMessage(const QString& text, const QString& defaultsKey, long displayCountMaximum)
{
    qint64 count = 0;
    if (!defaultsKey.isEmpty()) {
        NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
        count = defaults.integerForKey(defaultsKey);
        defaults.setInteger(count + 1, defaultsKey);
    }
    if (displayCountMaximum == 0 || count < displayCountMaximum)
        simpleAlertWithMessageText(text);
}
