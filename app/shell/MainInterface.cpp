#include "app/shell/MainInterface.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/WelcomePanel.h"

#include "platform/appkit/NSApplication.h"

MainInterface::~MainInterface()
{
    if (NSApplication* application = NSApp; application && application->delegate() == delegate.get())
        application->setDelegate(nullptr);
    welcomePanel.reset();
}

std::unique_ptr<MainInterface> loadMainInterface()
{
    auto interface = std::make_unique<MainInterface>();
    interface->delegate = std::make_unique<AppDelegate>();
    AppDelegate& delegate = *interface->delegate;
    NSApplication::sharedApplication()->setDelegate(&delegate);
    buildMainMenu(delegate);
    interface->welcomePanel = std::make_unique<WelcomePanel>(delegate);
    return interface;
}
