#pragma once

#include <memory>

class AppDelegate;
class WelcomePanel;

/// What the main interface file makes: the one delegate, the main menu it is the owner of,
/// and the welcome panel. Lives as long as the application.
struct MainInterface {
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<WelcomePanel> welcomePanel;
    ~MainInterface();
};

/// Makes the delegate, installs it as the application's delegate, builds the main menu and
/// the welcome panel and connects the delegate's outlets. Needs the shared application.
std::unique_ptr<MainInterface> loadMainInterface();
