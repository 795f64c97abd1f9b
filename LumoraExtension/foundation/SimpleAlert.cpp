#include "LumoraExtension/foundation/SimpleAlert.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

namespace {

class MessageBoxAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        if (!canShowWidgets()) {
            NSLogf("alert: %s", qPrintable(text));
            return NSAlertFirstButtonReturn;
        }
        QMessageBox box;
        box.setText(text);
        box.addButton(localizedString(QStringLiteral("OK")), QMessageBox::AcceptRole);
        box.exec();
        return NSAlertFirstButtonReturn;
    }

    long simpleAlertWithMessageText(const QString& text, const QString& button1, const QString& button2) override
    {
        if (!canShowWidgets()) {
            NSLogf("alert: %s", qPrintable(text));
            return NSAlertFirstButtonReturn;
        }
        QMessageBox box;
        box.setText(text);
        QAbstractButton* first = box.addButton(localizedString(button1), QMessageBox::AcceptRole);
        box.addButton(localizedString(button2), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == first ? NSAlertFirstButtonReturn : NSAlertSecondButtonReturn;
    }

private:
    static bool canShowWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
};

std::mutex serviceLock;
std::shared_ptr<SimpleAlertService>& installedService()
{
    static std::shared_ptr<SimpleAlertService> service = std::make_shared<MessageBoxAlerts>();
    return service;
}

std::shared_ptr<SimpleAlertService> currentService()
{
    std::lock_guard<std::mutex> guard(serviceLock);
    return installedService();
}

} // namespace

void setSimpleAlertService(std::shared_ptr<SimpleAlertService> service)
{
    std::lock_guard<std::mutex> guard(serviceLock);
    installedService() = service ? std::move(service) : std::make_shared<MessageBoxAlerts>();
}

long simpleAlertWithMessageText(const QString& text)
{
    const auto service = currentService();
    return service->simpleAlertWithMessageText(text);
}

long simpleAlertWithMessageText(const QString& text, const QString& unlocalizedButton1, const QString& unlocalizedButton2)
{
    const auto service = currentService();
    return service->simpleAlertWithMessageText(text, unlocalizedButton1, unlocalizedButton2);
}
