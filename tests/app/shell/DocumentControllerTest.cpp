#include "WindowDoubles.h"

#include "LumoraExtension/foundation/OVMetrics.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "app/shell/document/Document.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSScreen.h"
#include "platform/display/CAAnimation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QMutex>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class DocumentControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DispatchVirtualClock::install();
        CAAnimationClock::installSteppedClock();
    }
    void TearDown() override
    {
        CAAnimationClock::uninstallSteppedClock();
        DispatchVirtualClock::uninstall();
    }
    static void animate(double seconds) { CAAnimationClock::step(seconds); }
    static void advance(double seconds)
    {
        DispatchVirtualClock::advance(std::int64_t(seconds * 1e9));
    }
    std::shared_ptr<DocumentController> loaded(bool fileBrowser, const QUrl& fileToEdit = {})
    {
        auto controller = DocumentController::newForFileBrowser(fileBrowser);
        controller->setFileURLToEdit(fileToEdit);
        EXPECT_TRUE(controller->loadNibForFileBrowser(fileBrowser, false));
        return controller;
    }
    ShellDouble shell;
    WindowFixture fixture;
};

TEST_F(DocumentControllerTest, TheKindFollowsTheDocument)
{
    auto controller = DocumentController::newForFileBrowser(true);
    controller->document()->setForPhotoLibrary(true);
    controller->loadNibForFileBrowser(false, true);
    EXPECT_FALSE(controller->forFileBrowser());
    EXPECT_TRUE(controller->forPhotosLibrary());
    EXPECT_EQ(controller->currentBrowserController(), &fixture.photoSidebar);
    EXPECT_EQ(fixture.photoSidebar.calls, QStringList{QStringLiteral("setup restore")});
    EXPECT_TRUE(fixture.fileSidebar.calls.isEmpty());
    EXPECT_FALSE(controller->singleFileEditMode());
}

TEST_F(DocumentControllerTest, SizingToTheMaximum)
{
    const NSScreen* screen = NSScreen::mainScreen();
    ASSERT_TRUE(screen);
    const NSRect visible = screen->visibleFrame();

    auto browser = loaded(true);
    browser->sizeWindowToMaximum();
    EXPECT_EQ(browser->window()->frame(), visible);

    struct Case {
        const char* name;
        NSRect key;
    };
    // The first key window reaches the top of the screen, so the cascade lands below 10 points;
    // the second sits low and wide, so the right edge is cut.
    const QList<Case> cases = {
        {"tall key window", NSMakeRect(visible.origin.x, visible.origin.y, 900, visible.size.height)},
        {"wide key window", NSMakeRect(visible.origin.x + visible.size.width - 500, visible.origin.y + 40, 800, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSWindow key(NSMakeRect(0, 0, 100, 100));
        key.setFrame(c.key, false);
        key.makeKeyAndOrderFront(nullptr);
        const NSRect keyFrame = key.frame();
        auto single = loaded(true, QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_0001.JPG")));
        single->sizeWindowToMaximum();
        const double top = keyFrame.origin.y + keyFrame.size.height;
        const NSPoint q = NSMakePoint(keyFrame.origin.x + 20, top - 20);
        NSRect expected = NSMakeRect(q.x, q.y - top, keyFrame.size.width, keyFrame.size.height);
        if (expected.origin.y < 10) {
            expected.origin.y = 10;
            expected.size.height = q.y - 10;
        }
        if (expected.origin.x + expected.size.width > visible.origin.x + visible.size.width)
            expected.size.width = visible.origin.x + visible.size.width - expected.origin.x;
        EXPECT_EQ(single->window()->frame(), expected);
        EXPECT_EQ(key.frame(), keyFrame);
        EXPECT_TRUE(single->window()->isKeyWindow());
        single->window()->close();
    }

    browser->cascadeFrame(NSMakeRect(100, 300, 640, 480));
    EXPECT_EQ(browser->window()->frame(), NSMakeRect(120, 280, 640, 480));
    // A copy of a window that fills the screen stays on it, 20 points in and 20 down.
    browser->cascadeFrame(visible);
    const NSRect copy = browser->window()->frame();
    EXPECT_EQ(copy.origin.x, visible.origin.x + 20);
    EXPECT_EQ(copy.origin.y + copy.size.height, visible.origin.y + visible.size.height - 20);
    EXPECT_LE(copy.origin.x + copy.size.width, visible.origin.x + visible.size.width);
    EXPECT_GE(copy.origin.y, visible.origin.y);
}

TEST_F(DocumentControllerTest, ShowingTheSidebarAnimatesThenAnnouncesTheNewLayout)
{
    auto controller = loaded(true);
    QStringList posted;
    auto toolbar = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Toolbar Should Update Notification"), controller.get(), nullptr,
        [&](const NSNotification& note) { posted.append(note.name); });
    auto layout = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Window Layout Changed Notification"), controller.get(), nullptr,
        [&](const NSNotification& note) { posted.append(note.name); });

    EXPECT_FALSE(controller->browserCurrentlyShown());
    controller->showHideBrowser(nullptr);
    animate(0.15);
    EXPECT_LT(fixture.leading->constant(), 0);
    EXPECT_GT(fixture.leading->constant(), -250);
    // The window becoming key meanwhile asks for toolbar updates of its own.
    EXPECT_FALSE(posted.contains(QStringLiteral("Window Layout Changed Notification")));
    posted.clear();
    animate(0.2);
    EXPECT_EQ(fixture.leading->constant(), 0);
    // The slide's end: a toolbar update, then the layout change, once.
    ASSERT_GE(posted.size(), 2);
    EXPECT_EQ(posted.mid(posted.size() - 2), (QStringList{QStringLiteral("Toolbar Should Update Notification"),
                                                          QStringLiteral("Window Layout Changed Notification")}));
    EXPECT_EQ(posted.count(QStringLiteral("Window Layout Changed Notification")), 1);

    // Hiding goes to minus the width; the info panel likewise, and showInfo only shows.
    controller->showHideBrowser(nullptr);
    animate(0.35);
    EXPECT_EQ(fixture.leading->constant(), -250);
    controller->showInfo();
    animate(0.35);
    EXPECT_EQ(fixture.infoTrailing->constant(), 0);
    controller->showHideInfo(nullptr);
    animate(0.35);
    EXPECT_EQ(fixture.infoTrailing->constant(), -300);
}

TEST_F(DocumentControllerTest, ClosingAsksTheViewerAndPlugInModeTerminatesLater)
{
    auto browser = loaded(true);
    EXPECT_TRUE(browser->windowShouldClose(browser->window()));

    fixture.viewer.isEditing = true;
    browser->window()->show();
    EXPECT_FALSE(browser->windowShouldClose(browser->window()));
    ASSERT_EQ(fixture.viewer.calls, QStringList{QStringLiteral("stop")});
    fixture.viewer.pendingCompletion(false);
    EXPECT_TRUE(browser->window()->isVisible());
    EXPECT_FALSE(browser->windowShouldClose(browser->window()));
    fixture.viewer.pendingCompletion(true);
    EXPECT_FALSE(browser->window()->isVisible());

    shell.pluginMode = true;
    auto plugin = loaded(true);
    EXPECT_TRUE(plugin->singleFileEditMode());
    EXPECT_FALSE(plugin->windowShouldClose(plugin->window()));
    advance(0.19);
    EXPECT_TRUE(shell.terminations.isEmpty());
    advance(0.02);
    ASSERT_EQ(shell.terminations.size(), 1);
    EXPECT_EQ(shell.terminations.first(), plugin.get());
}

TEST_F(DocumentControllerTest, TheSingleFileStartHandsTheGridTheFileAndAViewerRefusalClosesIt)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/IMG_0001.JPG"));
    auto single = loaded(true, file);
    single->open(false);
    EXPECT_EQ(single->window()->tabbingIdentifier(), QStringLiteral("Single File Edit Tabbing Identifier"));
    EXPECT_EQ(fixture.grid.calls, QStringList{QStringLiteral("doHideThumbnails")});
    advance(0.19);
    EXPECT_EQ(fixture.grid.calls.size(), 1);
    advance(0.02);
    ASSERT_EQ(fixture.grid.calls.size(), 2);
    ASSERT_TRUE(fixture.grid.collection);
    EXPECT_EQ(fixture.grid.collection->localizedTitle(), QStringLiteral("Single File Collection"));
    EXPECT_EQ(fixture.grid.collection->estimatedAssetCount(), 1);

    fixture.grid.pendingCompletion();
    EXPECT_EQ(fixture.grid.containerIdentifier, file.toLocalFile());
    EXPECT_EQ(fixture.grid.calls.last(), QStringLiteral("goToFirstImage"));
    ASSERT_EQ(fixture.viewer.calls, QStringList{QStringLiteral("toggle")});
    EXPECT_TRUE(single->window()->isVisible());
    fixture.viewer.pendingCompletion(false);
    EXPECT_FALSE(single->window()->isVisible());
}

struct CountingTransport : OVMetricsTransport {
    QMutex mutex;
    QStringList fetched;
    void fetch(const QUrl& url, int) override
    {
        QMutexLocker lock(&mutex);
        fetched.append(url.toString());
    }
};

TEST_F(DocumentControllerTest, OneUsagePingPerWindowKindPerProcess)
{
    auto transport = std::make_shared<CountingTransport>();
    OVMetrics& metrics = OVMetrics::sharedMetrics();
    metrics.setTransport(transport);
    metrics.setBaseAddress(QStringLiteral("https://ping.invalid"));
    DocumentController::resetUsagePings();
    QList<std::shared_ptr<DocumentController>> windows;
    for (bool fileBrowser : {true, true, false, true, false})
        windows.append(loaded(fileBrowser));
    dispatch_sync(metrics.queue(), [] {});
    metrics.setBaseAddress(QString());
    metrics.setTransport(nullptr);
    QMutexLocker lock(&transport->mutex);
    EXPECT_EQ(transport->fetched, (QStringList{QStringLiteral("https://ping.invalid/19"), QStringLiteral("https://ping.invalid/20")}));
}

TEST_F(DocumentControllerTest, AFailedLoadAnswersNoAndStartsNothing)
{
    fixture.loads = false;
    auto controller = DocumentController::newForFileBrowser(true);
    controller->setFileURLToEdit(QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg")));
    EXPECT_FALSE(controller->loadNibForFileBrowser(true, false));
    EXPECT_EQ(fixture.fileSidebar.calls, QStringList{QStringLiteral("setup")});
    advance(0.5);
    EXPECT_TRUE(fixture.grid.calls.isEmpty());
}

} // namespace
