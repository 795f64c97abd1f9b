#include "app/shell/MainInterface.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/WelcomePanel.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#if __has_include("app/shell/MainMenu.h")
#include "app/shell/MainMenu.h"
#define LUMORA_HAS_MAIN_MENU 1
#endif

namespace {

#ifndef LUMORA_HAS_MAIN_MENU
/// Until the full menu builder is part of the build: File with the open item and its recent
/// list, and Edit, so that the launch has the menus it trims.
void buildMainMenu(AppDelegate& delegate)
{
    auto mainMenu = std::make_shared<NSMenu>(QStringLiteral("Main Menu"));
    auto addMenu = [&mainMenu](const QString& title) {
        auto menu = std::make_shared<NSMenu>(title);
        NSMenuItem* item = mainMenu->addItemWithTitle(title, SEL(), QString());
        mainMenu->setSubmenu(menu, item);
        return std::pair { item, menu };
    };
    auto [fileItem, file] = addMenu(localizedString(QStringLiteral("File")));
    (void)fileItem;
    file->addItemWithTitle(localizedString(QStringLiteral("New Window")), SEL("newDocument:"), QStringLiteral("n"));
    file->addItemWithTitle(localizedString(QStringLiteral("Open…")), SEL("open:"), QStringLiteral("o"));
    NSMenuItem* recent = file->addItemWithTitle(localizedString(QStringLiteral("Open Recent")), SEL(), QString());
    file->setSubmenu(std::make_shared<NSMenu>(recent->title()), recent);
    file->addItem(NSMenuItem::separatorItem());
    file->addItemWithTitle(localizedString(QStringLiteral("Close Window")), SEL("performClose:"), QStringLiteral("w"));
    file->addItemWithTitle(localizedString(QStringLiteral("Quit Lumora")), SEL("terminate:"), QStringLiteral("q"));
    auto [editItem, edit] = addMenu(localizedString(QStringLiteral("Edit")));
    edit->addItemWithTitle(localizedString(QStringLiteral("Undo")), SEL("undo:"), QStringLiteral("z"));
    edit->addItemWithTitle(localizedString(QStringLiteral("Redo")), SEL("redo:"), QStringLiteral("Z"));
    edit->addItem(NSMenuItem::separatorItem());
    edit->addItemWithTitle(localizedString(QStringLiteral("Cut")), SEL("cut:"), QStringLiteral("x"));
    edit->addItemWithTitle(localizedString(QStringLiteral("Copy")), SEL("copy:"), QStringLiteral("c"));
    edit->addItemWithTitle(localizedString(QStringLiteral("Paste")), SEL("paste:"), QStringLiteral("v"));
    edit->addItemWithTitle(localizedString(QStringLiteral("Select All")), SEL("selectAll:"), QStringLiteral("a"));
    delegate.setFileMenu(file.get());
    delegate.setEditMenu(editItem);
    NSApplication::sharedApplication()->setMainMenu(mainMenu);
}
#endif

} // namespace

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
