#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentController.h"
#include "app/shell/LaunchEntry.h"
#include "app/shell/WelcomePanel.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScreen.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/ScopedEnv.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using lumora::test::ScopedEnv;

namespace {

/// A delegate whose alerts and untitled windows are recorded instead of shown.
class RecordingDelegate : public AppDelegate {
public:
    using AppDelegate::simpleAlertWithMessageText;
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        alerts << text;
        return 1000;
    }
    bool applicationOpenUntitledFile(NSApplication*) override
    {
        untitledAt << DispatchVirtualClock::now();
        return true;
    }
    QStringList alerts;
    QList<dispatch_time_t> untitledAt;
};

const QStringList kLaunchKeys {
    QStringLiteral("defaultNewWindow"), QStringLiteral("Array of Documents to reopen"),
    QStringLiteral("Sidecar Location Defaults Key"), QStringLiteral("successful launch"),
    QStringLiteral("Include Location Information in Export"), QStringLiteral("Reveal in Finder When Export Completes"),
};

class LaunchSequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& key : kLaunchKeys)
            defaults().removeObjectForKey(key);
        DispatchVirtualClock::install();
        m_savedSwitch = gRunningInExtension;
    }
    void TearDown() override
    {
        AppDelegate::setLaunchTrace({});
        AppDelegate::setMemoryFiguresSource({});
        NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
        DispatchVirtualClock::uninstall();
        gRunningInExtension = m_savedSwitch;
    }
    static NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

    /// A File menu of items with these actions (a "+" marks one with a submenu) and an Edit
    /// menu with these titles, connected to the delegate's outlets.
    void giveMenus(AppDelegate& delegate, const QStringList& fileActions, const QStringList& editTitles)
    {
        fileMenu = std::make_shared<NSMenu>(QStringLiteral("File"));
        for (const QString& action : fileActions) {
            NSMenuItem* item = fileMenu->addItemWithTitle(action, SEL(QString(action).remove(QLatin1Char('+'))), QString());
            if (action.endsWith(QLatin1Char('+')))
                fileMenu->setSubmenu(std::make_shared<NSMenu>(action), item);
        }
        editItem = std::make_shared<NSMenuItem>(QStringLiteral("Edit"));
        auto edit = std::make_shared<NSMenu>(QStringLiteral("Edit"));
        for (const QString& title : editTitles)
            edit->addItemWithTitle(title, SEL("noop:"), QString());
        editItem->setSubmenu(edit);
        delegate.menuOutlets().fileMenu = fileMenu;
        delegate.menuOutlets().editMenu = editItem;
    }
    QStringList fileActions() const
    {
        QStringList actions;
        for (const auto& item : fileMenu->itemArray())
            actions << item->title();
        return actions;
    }
    QStringList editTitles() const
    {
        QStringList titles;
        for (const auto& item : editItem->submenu()->itemArray())
            titles << item->title();
        return titles;
    }

    std::shared_ptr<NSMenu> fileMenu;
    std::shared_ptr<NSMenuItem> editItem;
    bool m_savedSwitch = true;
};

TEST_F(LaunchSequenceTest, RunsTheTwentyStepsInOrder)
{
    defaults().setObject(QStringList { QStringLiteral("/nowhere/Configuration-1.lmconfiguration") },
                         QStringLiteral("Array of Documents to reopen"));
    defaults().setInteger(1, QStringLiteral("Sidecar Location Defaults Key"));
    defaults().setInteger(0, QStringLiteral("defaultNewWindow")); // asked before: no panel
    defaults().setBool(false, QStringLiteral("successful launch"));
    gRunningInExtension = true;

    QStringList steps;
    AppDelegate::setLaunchTrace([&steps](const QString& step) { steps << step; });
    RecordingDelegate delegate;
    delegate.setInPluginMode(true);
    delegate.setGotOpenFilesEvent(true);
    giveMenus(delegate, { "new:", "open:", "openRecent:+" }, { "Undo" });
    delegate.applicationDidFinishLaunching({});

    const QStringList expected {
        "removeStaleDocuments", "reopenDocuments", "startSaveTimer", "writePluginLaunchSuccess",
        "gRunningInExtension", "registerExportMetadataTag", "registerExportAfterTag", "observers",
        "registerSharedDefaults", "registerAutoEnhanceAWB", "cleanEditMenu", "usagePings", "checkForUpdates",
        "removeOpenRecent", "launchEvent", "watchDogProcess", "setupDocumentsFor_iCloudDrive", "runWelcomeScreen",
        "frontSingleFileWindow", "successfulLaunch",
    };
    EXPECT_EQ(steps, expected);
    EXPECT_FALSE(gRunningInExtension);
    EXPECT_TRUE(defaults().boolForKey(QStringLiteral("successful launch")));
    EXPECT_FALSE(delegate.showedWelcome());

    // The conditional steps stay out when their condition does not hold.
    steps.clear();
    defaults().removeObjectForKey(QStringLiteral("Array of Documents to reopen"));
    defaults().setInteger(0, QStringLiteral("Sidecar Location Defaults Key"));
    RecordingDelegate plain;
    plain.applicationDidFinishLaunching({});
    QStringList unconditional = expected;
    for (const char* conditional : { "reopenDocuments", "writePluginLaunchSuccess", "removeOpenRecent",
                                     "setupDocumentsFor_iCloudDrive", "frontSingleFileWindow" })
        unconditional.removeOne(QString::fromLatin1(conditional));
    EXPECT_EQ(steps, unconditional);
}

TEST_F(LaunchSequenceTest, RegistersTheStartUpDefaultsWithoutOverridingTheUsers)
{
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    shared.setInteger(85, QStringLiteral("Compression Quality Percentage"));
    {
        RecordingDelegate delegate;
        delegate.applicationDidFinishLaunching({});
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Metadata Information Tag")), 2);
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export After Export Tag")), 0);
        EXPECT_TRUE(defaults().boolForKey(QStringLiteral("spaceBarZoomsIn")));
        EXPECT_TRUE(defaults().boolForKey(QStringLiteral("Include AWB in Auto Enhance")));
        EXPECT_EQ(shared.integerForKey(QStringLiteral("Use CPU for Export Defaults Key")), 2);
        EXPECT_EQ(shared.integerForKey(QStringLiteral("DPI")), 600);
        EXPECT_EQ(shared.integerForKey(QStringLiteral("GPUCompatibilityKey")), 0);
        EXPECT_EQ(shared.integerForKey(QStringLiteral("Compression Quality Percentage")), 85) << "the user's value stays";
    }
    defaults().setBool(true, QStringLiteral("Include Location Information in Export"));
    defaults().setBool(true, QStringLiteral("Reveal in Finder When Export Completes"));
    RecordingDelegate delegate;
    delegate.applicationDidFinishLaunching({});
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Metadata Information Tag")), 1);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export After Export Tag")), 1);
    shared.removeObjectForKey(QStringLiteral("Compression Quality Percentage"));
}

TEST_F(LaunchSequenceTest, CleansTheEditMenuAndDropsOpenRecentOnlyInPluginMode)
{
    struct Case {
        const char* what;
        bool plugIn;
        QStringList file;
        QStringList fileAfter;
    };
    const Case cases[] = {
        { "recent list after open", true, { "new:", "open:", "openRecent:+", "close:" }, { "new:", "open:", "close:" } },
        { "next item has no submenu", true, { "new:", "open:", "close:" }, { "new:", "open:", "close:" } },
        { "open item comes first", true, { "open:", "openRecent:+" }, { "open:", "openRecent:+" } },
        { "open item is last", true, { "new:", "open:" }, { "new:", "open:" } },
        { "not a plug-in run", false, { "new:", "open:", "openRecent:+" }, { "new:", "open:", "openRecent:+" } },
    };
    for (const Case& c : cases) {
        RecordingDelegate delegate;
        delegate.setInPluginMode(c.plugIn);
        giveMenus(delegate, c.file,
                  { "Undo", "Start Dictation…", "Emoji & Symbols", "Copy", "start dictation", "Démarrer la dictée",
                    "Show Emojis Palette" });
        delegate.applicationDidFinishLaunching({});
        EXPECT_EQ(fileActions(), c.fileAfter) << c.what;
        EXPECT_EQ(editTitles(), (QStringList { "Undo", "Copy", "start dictation", "Démarrer la dictée" })) << c.what;
    }
}

TEST_F(LaunchSequenceTest, WatchdogWarnsAtEightyPercentOfPhysicalMemory)
{
    struct Case {
        double resident;
        bool warns;
    };
    for (const Case c : { Case { 8000.0, true }, Case { 7992.0, false }, Case { 9000.0, true }, Case { 10.0, false } }) {
        AppDelegate::setMemoryFiguresSource([c] { return AppDelegate::MemoryFigures { c.resident, 10000.0 }; });
        RecordingDelegate delegate;
        delegate.watchDogProcess();
        EXPECT_EQ(delegate.alerts.size(), c.warns ? 1 : 0) << c.resident;
        EXPECT_EQ(delegate.nextWatchdogDelaySeconds(), c.warns ? 180 : 5) << c.resident;
        if (c.warns) {
            EXPECT_EQ(delegate.alerts.value(0), localizedString(QStringLiteral("Memory Warning Message")));
        }
    }

    // Figures that cannot be read: no warning, the next check in 5 s; the checks go on.
    AppDelegate::setMemoryFiguresSource([] { return std::nullopt; });
    RecordingDelegate delegate;
    delegate.watchDogProcess();
    EXPECT_EQ(delegate.nextWatchdogDelaySeconds(), 5);
    AppDelegate::setMemoryFiguresSource([] { return AppDelegate::MemoryFigures { 900.0, 1000.0 }; });
    DispatchVirtualClock::advance(4900 * NSEC_PER_MSEC);
    EXPECT_TRUE(delegate.alerts.isEmpty());
    DispatchVirtualClock::advance(100 * NSEC_PER_MSEC);
    EXPECT_EQ(delegate.alerts.size(), 1);
    DispatchVirtualClock::advance(179 * NSEC_PER_SEC);
    EXPECT_EQ(delegate.alerts.size(), 1) << "after a warning the next check waits 180 s";
    DispatchVirtualClock::advance(1 * NSEC_PER_SEC);
    EXPECT_EQ(delegate.alerts.size(), 2);

    // The process's own figures are plausible.
    AppDelegate::setMemoryFiguresSource({});
    const auto own = AppDelegate::currentMemoryFigures();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(own->residentMiB, 1.0);
    EXPECT_LT(own->residentMiB, own->physicalMiB);
}

TEST_F(LaunchSequenceTest, ModalStateFollowsTheNotifications)
{
    RecordingDelegate delegate;
    delegate.applicationDidFinishLaunching({});
    int window = 0;
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("entering modal state"), &window);
    EXPECT_TRUE(delegate.inModalState());
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("exiting modal state"), &window);
    EXPECT_FALSE(delegate.inModalState());
}

/// Clicks the button once the panel runs modally, as a person would.
void clickWhenModal(NSButton* button)
{
    QTimer::singleShot(20, [button] {
        if (!NSApplication::sharedApplication()->modalWindow()) {
            clickWhenModal(button);
            return;
        }
        QPointer<NSButton> target = button;
        QTimer::singleShot(0, [target] {
            if (target)
                QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
        });
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    });
}

NSPoint middle(const NSRect& r)
{
    return NSMakePoint(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
}

TEST_F(LaunchSequenceTest, WelcomePanelAsksOnceAndOpensTheChosenWindowLater)
{
    // A plain first start has no window up yet: the windows this program's earlier tests left
    // up go out of the way.
    for (NSWindow* window : NSApplication::sharedApplication()->orderedWindows())
        window->orderOut(nullptr);
    RecordingDelegate delegate;
    WelcomePanel welcome(delegate);
    NSPoint shownAt {};
    long preselected = -1;
    QTimer::singleShot(10, [&] {
        shownAt = middle(welcome.panel()->frame());
        preselected = welcome.popup()->selectedTag();
    });
    clickWhenModal(welcome.photosButton());
    const dispatch_time_t before = DispatchVirtualClock::now();
    EXPECT_TRUE(delegate.runWelcomeScreen());

    // A plain first start has no window behind the panel: it asks from the middle of the screen.
    const NSRect screen = NSScreen::mainScreen()->visibleFrame();
    EXPECT_NEAR(shownAt.x, middle(screen).x, 1);
    EXPECT_NEAR(shownAt.y, middle(screen).y, 1);
    EXPECT_EQ(preselected, 0);
    EXPECT_FALSE(welcome.panel()->isVisible());
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("defaultNewWindow")), 1);
    EXPECT_TRUE(delegate.haveAskedAboutDefaultWindowType());
    EXPECT_TRUE(delegate.untitledAt.isEmpty());
    DispatchVirtualClock::advance(190 * NSEC_PER_MSEC);
    EXPECT_TRUE(delegate.untitledAt.isEmpty());
    DispatchVirtualClock::advance(10 * NSEC_PER_MSEC);
    ASSERT_EQ(delegate.untitledAt.size(), 1);
    EXPECT_EQ(delegate.untitledAt[0] - before, dispatch_time_t(200 * NSEC_PER_MSEC));

    // Asked already: the panel stays away.
    EXPECT_FALSE(delegate.runWelcomeScreen());

    // The folder choice stores 0.
    defaults().removeObjectForKey(QStringLiteral("defaultNewWindow"));
    EXPECT_FALSE(delegate.haveAskedAboutDefaultWindowType());
    clickWhenModal(welcome.folderButton());
    EXPECT_TRUE(delegate.runWelcomeScreen());
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("defaultNewWindow")), QVariant(0));
}

TEST_F(LaunchSequenceTest, WelcomePanelClosedUnansweredStillGivesAWindowAndAsksAgainNextTime)
{
    RecordingDelegate delegate;
    WelcomePanel welcome(delegate);
    // The window manager's close button, once the panel asks.
    QPointer<NSPanel> panel = welcome.panel();
    std::function<void()> closeWhenModal = [&] {
        QTimer::singleShot(20, [&] {
            if (!NSApplication::sharedApplication()->modalWindow())
                return closeWhenModal();
            if (panel)
                panel->close();
        });
    };
    closeWhenModal();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { NSApplication::sharedApplication()->abortModal(); });
    watchdog.start(10000);
    EXPECT_TRUE(delegate.runWelcomeScreen());
    EXPECT_TRUE(watchdog.isActive()) << "the close ended the question";
    watchdog.stop();

    EXPECT_EQ(NSApplication::sharedApplication()->modalWindow(), nullptr);
    EXPECT_FALSE(welcome.panel()->isVisible());
    EXPECT_FALSE(defaults().hasObjectForKey(QStringLiteral("defaultNewWindow"))) << "nothing was chosen";
    DispatchVirtualClock::advance(200 * NSEC_PER_MSEC);
    EXPECT_EQ(delegate.untitledAt.size(), 1) << "a window to work in all the same";
    EXPECT_FALSE(delegate.haveAskedAboutDefaultWindowType());
}

TEST_F(LaunchSequenceTest, WelcomePanelSitsCentredOverTheWindowOfAFolderHandedOverAtLaunch)
{
    RecordingDelegate delegate;
    WelcomePanel welcome(delegate);
    const NSRect screen = NSScreen::mainScreen()->visibleFrame();
    NSWindow behind(NSMakeRect(0, 0, 900, 600));
    behind.setFrameOrigin(NSMakePoint(screen.origin.x + 40, screen.origin.y + 60));
    behind.makeKeyAndOrderFront(nullptr);
    NSPoint centre {};
    QTimer::singleShot(10, [&] { centre = middle(welcome.panel()->frame()); });
    clickWhenModal(welcome.folderButton());
    ASSERT_TRUE(delegate.runWelcomeScreen());
    EXPECT_NEAR(centre.x, middle(behind.frame()).x, 1);
    EXPECT_NEAR(centre.y, middle(behind.frame()).y, 1);
    behind.orderOut(nullptr);
}

TEST_F(LaunchSequenceTest, AChoiceOpensNoSecondWindowBesideTheFilesHandedOverAtLaunch)
{
    RecordingDelegate delegate;
    WelcomePanel welcome(delegate);
    delegate.addOpenDocument(DocumentController::newForFileBrowser(true)); // the folder's window
    clickWhenModal(welcome.folderButton());
    ASSERT_TRUE(delegate.runWelcomeScreen());
    DispatchVirtualClock::advance(1000 * NSEC_PER_MSEC);
    EXPECT_TRUE(delegate.untitledAt.isEmpty());
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("defaultNewWindow")), QVariant(0)) << "the choice is kept";
}

TEST_F(LaunchSequenceTest, NoWelcomePanelBeforeCatalina)
{
    NSProcessInfo::setOperatingSystemVersion({ 10, 14, 6 });
    RecordingDelegate delegate;
    WelcomePanel welcome(delegate);
    EXPECT_TRUE(delegate.haveAskedAboutDefaultWindowType());
    EXPECT_FALSE(delegate.runWelcomeScreen());
    EXPECT_FALSE(welcome.panel()->isVisible());
    EXPECT_FALSE(defaults().hasObjectForKey(QStringLiteral("defaultNewWindow")));
}

TEST(LaunchEntryTest, OpenGLRenderingAsksForSubdividedRegions)
{
    NSUserDefaults shared(kLumoraSharedDefaultsSuite);
    for (const int choice : { -1, 0, 1, 2 }) {
        ScopedEnv environment("CI_ENABLE_SUBDIVIDE_ROI", QStringLiteral("untouched"));
        if (choice < 0)
            shared.removeObjectForKey(QStringLiteral("GPUCompatibilityKey"));
        else
            shared.setInteger(choice, QStringLiteral("GPUCompatibilityKey"));
        prepareEnvironmentAtEntry();
        EXPECT_TRUE(qEnvironmentVariableIsSet("CI_ENABLE_SUBDIVIDE_ROI"));
        EXPECT_EQ(qEnvironmentVariable("CI_ENABLE_SUBDIVIDE_ROI"), choice == 2 ? QString() : QStringLiteral("untouched"))
            << choice;
    }
    shared.removeObjectForKey(QStringLiteral("GPUCompatibilityKey"));
}

TEST(LaunchEntryTest, CommandLinePathsAreAbsoluteAndPlugInWordsLeftOut)
{
    struct Case {
        QStringList arguments;
        bool plugIn;
        QStringList paths;
    };
    const Case cases[] = {
        { {}, false, {} },
        { { "a.jpg", "sub/../b.CR2", "/abs/c.jpg" }, false, { "/work/dir/a.jpg", "/work/dir/b.CR2", "/abs/c.jpg" } },
        { { "--PlugIn", "/out", "/photos/x.jpg" }, true, { "/photos/x.jpg" } },
        { { "--PlugIn" }, true, {} },
        { { "--", "-leading.jpg", "--PlugIn" }, false, { "/work/dir/-leading.jpg", "/work/dir/--PlugIn" } },
        { { "-leading.jpg" }, false, { "/work/dir/-leading.jpg" } },
        { { "with space.jpg", "new\nline.jpg", "$(rm x).jpg" }, false,
          { "/work/dir/with space.jpg", "/work/dir/new\nline.jpg", "/work/dir/$(rm x).jpg" } },
    };
    for (const Case& c : cases) {
        const LaunchArguments launch = parseLaunchArguments(c.arguments, QStringLiteral("/work/dir"));
        EXPECT_EQ(launch.plugIn, c.plugIn) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(launch.paths, c.paths) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
