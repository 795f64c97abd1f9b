// The window a controller gets from its interface file when nothing replaces it.
#include "app/browser/BrowserTabController.h"
#include "app/browser/DiskTabView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/MainMenu.h"
#include "app/shell/document/Document.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/ScopedEnv.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSTabView.h"
#include "platform/dispatch/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using lumora::test::ScopedEnv;

namespace {

// Width and file are set on the controller before the load, because the load applies them. A
// failed load is only recorded, since ASSERT cannot be used in a function that returns a value;
// callers check the window or tabs they need.
std::shared_ptr<DocumentController> openedController(qint64 savedWidth, const QUrl& fileToEdit = {})
{
    // Drops a builder that another test may have installed, so the window really comes from the
    // interface file.
    DocumentController::setWindowBuilder({});
    auto controller = DocumentController::newForFileBrowser(true);
    controller->document()->setTabWidthConstraint(savedWidth);
    controller->setFileURLToEdit(fileToEdit);
    EXPECT_TRUE(controller->loadNibForFileBrowser(true, false));
    return controller;
}

// Gives null both when there is no tab controller and when it is of another type, so callers
// assert on the result before using it.
BrowserTabController* tabsOf(const DocumentController& controller)
{
    return dynamic_cast<BrowserTabController*>(controller.parts().browserTabController);
}

} // namespace

TEST(DocumentWindowInterface, TheWindowComesWithItsLeftSideAndConstraintsWired)
{
    const auto controller = openedController(320);
    DocumentWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->documentController(), controller.get());
    BrowserTabController* tabs = tabsOf(*controller);
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(tabs->tabView(), nullptr);
    EXPECT_EQ(tabs->tabView()->window(), window);
    // The stored width was applied at load, and the constraint is the sidebar's width.
    EXPECT_EQ(tabs->tabViewWidthConstraint()->constant(), 320);
    // The same object and not merely an equal width: a change made through the controller's parts
    // must move the sidebar.
    EXPECT_EQ(controller->parts().browserWidthConstraint, tabs->tabViewWidthConstraint());
    EXPECT_TRUE(controller->browserCurrentlyShown());
    EXPECT_TRUE(controller->infoCurrentlyShown());

    // The disk tab heard which tab is selected: its divider can be dragged.
    const auto* disk = dynamic_cast<DiskTabView*>(tabs->tabView()->tabViewItemAtIndex(0)->view());
    ASSERT_NE(disk, nullptr);
    // Nothing in the test has selected a tab yet, so the load itself must have told the disk tab
    // that it is selected. Switching to tab 1 then has to turn the recognizer off.
    EXPECT_TRUE(disk->panGestureRecognizer()->isEnabled());
    tabs->tabView()->selectTabViewItemAtIndex(1);
    EXPECT_FALSE(disk->panGestureRecognizer()->isEnabled());
    tabs->tabView()->selectTabViewItemAtIndex(0);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QImage shot = window->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The fixed name means that each run overwrites the last picture. The result of saving is not
    // checked; only the grab counts for the test.
    shot.save(QDir::temp().filePath(QStringLiteral("lumora-document-window.png")));
}

TEST(DocumentWindowInterface, ASingleFileWindowHidesItsTabs)
{
    // The saved width of 320 is passed on purpose: a file to edit must override it and give 0.
    const auto controller = openedController(320, QUrl::fromLocalFile(QStringLiteral("/tmp/x.jpg")));
    BrowserTabController* tabs = tabsOf(*controller);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabViewWidthConstraint()->constant(), 0);
    EXPECT_TRUE(tabs->view()->isHidden());
}

// Every window's grid fills the main menu's Edit With submenu as it is set up: the desktop's
// applications for JPEG files (the system's among them), and the last-used entry (none yet).
TEST(DocumentWindowInterface, OpeningAWindowFillsTheEditWithSubmenu)
{
    // Declared before the variables that point into it, so the folder is still there until they
    // have been destroyed.
    QTemporaryDir xdg;
    ScopedEnv dataHome("XDG_DATA_HOME", xdg.path() + "/data");
    ScopedEnv dataDirs("XDG_DATA_DIRS", xdg.path() + "/none:/usr/share"); // the type database stays
    ScopedEnv configHome("XDG_CONFIG_HOME", xdg.path() + "/config");
    QDir().mkpath(xdg.path() + "/data/applications");
    QFile entry(xdg.path() + "/data/applications/jpegviewer.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=JPEG Viewer\nMimeType=image/jpeg;\nExec=/bin/true %f\n");
    // Closing flushes the entry to disk before anything searches the applications folder.
    entry.close();
    // The last-used application lives in user defaults, so a value from an earlier run would
    // replace the "No App Installed" title expected below.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Last Edit With App File Path"));
    // Declared ahead of both controllers, so it is destroyed after them and their windows can
    // still reach it while they close.
    AppDelegate delegate;
    buildMainMenu(delegate);
    const std::shared_ptr<NSMenu> editWith = delegate.editWithMenu();
    ASSERT_NE(editWith, nullptr);
    // Tags of 0 and up are the listed applications. The last-used entry has tag -2 and is filtered
    // out here, so it can be checked by itself.
    const auto applications = [&] {
        QStringList titles;
        for (const NSMenuItemPtr& item : editWith->itemArray())
            if (item->tag() >= 0)
                titles << item->title();
        return titles;
    };
    ASSERT_TRUE(applications().isEmpty());

    const auto first = openedController(320);
    const QStringList listed = applications();
    EXPECT_TRUE(listed.contains(QStringLiteral("JPEG Viewer"))) << qPrintable(listed.join(", "));
    EXPECT_EQ(editWith->itemWithTag(-2)->title(), localizedString(QStringLiteral("No App Installed")));
    EXPECT_FALSE(editWith->itemWithTag(-2)->isEnabled());
    const auto second = openedController(320);
    EXPECT_EQ(applications(), listed) << "rebuilt, not added to";
    // The shared application outlives this test, so it must let go of the menu before the delegate
    // goes away.
    NSApplication::sharedApplication()->setMainMenu(nullptr);
}

// The delegate is what windows ask for plug-in mode, termination and important news.
TEST(DocumentWindowInterface, TheDelegateServesWindowsWhileItLives)
{
    struct NewsDouble : SharedUIController {
        QList<NSWindow*> asked;
        void alertForAnythingImportantInWindow(NSWindow* window) override { asked.append(window); }
    };
    // Lives outside the inner block because the delegate is given a plain pointer to it and must
    // be gone first.
    NewsDouble news;
    {
        AppDelegate delegate;
        // Constructing the delegate is enough to install it; the test makes no other call for
        // that.
        ASSERT_EQ(ShellServices::installed(), &delegate);
        delegate.setInPluginMode(true);
        EXPECT_TRUE(DocumentController(true).pluginMode());
        delegate.setSharedUIController(&news);
        NSWindow window;
        delegate.showImportantUpdateInfoInWindow(&window);
        delegate.setShowedWelcome(true);
        delegate.showImportantUpdateInfoInWindow(&window);
        delegate.setShowedWelcome(false);
        delegate.setShowedGuidedTourOnLaunch(true);
        delegate.showImportantUpdateInfoInWindow(&window);
        // Three requests were made, two of them with the welcome or the guided tour marked as
        // shown, yet the window may appear just once.
        EXPECT_EQ(news.asked, QList<NSWindow*>{&window});
    }
    EXPECT_EQ(ShellServices::installed(), nullptr);
    // With no services installed, plug-in mode falls back to false even though the delegate had it
    // set to true.
    EXPECT_FALSE(DocumentController(true).pluginMode());
}
