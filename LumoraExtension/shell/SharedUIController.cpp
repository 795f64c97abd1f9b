#include "LumoraExtension/shell/SharedUIController.h"

#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSBundle.h"

void SharedUIController::registerActions(NSActionTable&) {}

SharedUIController::SharedUIController() = default;
SharedUIController::~SharedUIController() = default;

void SharedUIController::registerInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (!NSNib::hasBuilder(bundle, QStringLiteral("SharedUI")))
        NSNib::registerBuilder(bundle, QStringLiteral("SharedUI"), [](NSNibContext&) {});
}

void SharedUIController::setWindow(NSWindow* window)
{
    m_window = window;
}
