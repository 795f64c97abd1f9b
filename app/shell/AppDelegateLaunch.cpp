#include "app/shell/AppDelegate.h"

#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/OVMetrics.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/shell/ApplicationTheme.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "LumoraExtension/shell/UpdateChecker.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QFile>

#include <cmath>
#include <unistd.h>

namespace {

AppDelegate::LaunchTrace& launchTrace()
{
    static AppDelegate::LaunchTrace trace;
    return trace;
}

void trace(const char* step)
{
    if (launchTrace())
        launchTrace()(QString::fromLatin1(step));
}

AppDelegate::MemoryFiguresSource& memoryFiguresSource()
{
    static AppDelegate::MemoryFiguresSource source;
    return source;
}

/// Blocks that run later on the main queue hold the delegate through this, so that one
/// firing after the delegate went does nothing.
void afterSeconds(double seconds, const std::shared_ptr<bool>& alive, std::function<void()> block)
{
    std::weak_ptr<bool> weak = alive;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(seconds * double(NSEC_PER_SEC))),
                   dispatch_get_main_queue(), [weak, block = std::move(block)] {
                       if (weak.lock())
                           block();
                   });
}

constexpr int kWatchdogInterval = 5;
constexpr int kWatchdogIntervalAfterWarning = 180;

} // namespace

void AppDelegate::setLaunchTrace(LaunchTrace trace)
{
    launchTrace() = std::move(trace);
}

void AppDelegate::prepareForLaunch()
{
    m_openDocuments.reserve(2);
    // The reopen list and the window observers come with restoration (setUpRestoration).
    // Always dark, whatever the desktop asks for; the palette needs the application object.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyApplicationTheme();
}

void AppDelegate::applicationDidFinishLaunching(const NSNotification&)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();

    trace("removeStaleDocuments");
    removeStaleDocuments();

    if (!m_documentsToReopen.isEmpty()) {
        trace("reopenDocuments");
        reopenDocuments();
    }

    trace("startSaveTimer");
    startSaveTimer();

    if (inPluginMode()) {
        trace("writePluginLaunchSuccess");
        writePluginLaunchSuccess();
    }

    trace("gRunningInExtension");
    gRunningInExtension = false;

    trace("registerExportMetadataTag");
    defaults.registerDefaults({ { QStringLiteral("Last Export Metadata Information Tag"),
                                  quint64(defaults.boolForKey(QStringLiteral("Include Location Information in Export")) ? 1 : 2) } });

    trace("registerExportAfterTag");
    const QVariant reveal = defaults.objectForKey(QStringLiteral("Reveal in Finder When Export Completes"));
    defaults.registerDefaults({ { QStringLiteral("Last Export After Export Tag"),
                                  quint64(reveal.isValid() && defaults.boolForKey(QStringLiteral("Reveal in Finder When Export Completes")) ? 1 : 0) },
                                { QStringLiteral("spaceBarZoomsIn"), true } });

    trace("observers");
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_launchObservers.append(center.addObserverForName(
        QStringLiteral("entering modal state"), nullptr, nullptr,
        [this](const NSNotification& notification) { enteringModalState(notification); }));
    m_launchObservers.append(center.addObserverForName(
        QStringLiteral("exiting modal state"), nullptr, nullptr,
        [this](const NSNotification& notification) { exitingModalState(notification); }));
    m_launchObservers.append(center.addObserverForName(
        QStringLiteral("Focus Click in Viewer Notification"), nullptr, nullptr,
        [this](const NSNotification& notification) { viewerFocusNotification(notification); }));
    // "initial": the handler also runs now with the current value.
    const QString defaultNewWindow = QStringLiteral("defaultNewWindow");
    m_launchObservers.append(defaults.addObserverForKey(
        defaultNewWindow, [this](const QString& key, const QVariant& value) { observeValueForKeyPath(key, value); }));
    observeValueForKeyPath(defaultNewWindow, defaults.objectForKey(defaultNewWindow));

    trace("registerSharedDefaults");
    NSUserDefaults& shared = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    shared.registerDefaults({ { QStringLiteral("Use CPU for Export Defaults Key"), 2 } });
    shared.registerDefaults({ { QStringLiteral("Compression Quality Percentage"), 99 } });
    shared.registerDefaults({ { QStringLiteral("DPI"), 600 } });
    shared.registerDefaults({ { QStringLiteral("GPUCompatibilityKey"), 0 } });

    trace("registerAutoEnhanceAWB");
    defaults.registerDefaults({ { QStringLiteral("Include AWB in Auto Enhance"), true } });

    trace("cleanEditMenu");
    if (NSMenuItem* editItem = editMenu(); editItem && editItem->submenu()) {
        NSMenu* edit = editItem->submenu().get();
        QList<NSMenuItem*> doomed;
        for (const auto& item : edit->itemArray())
            if (item->title().contains(QStringLiteral("Start Dictation")) || item->title().contains(QStringLiteral("Emoji")))
                doomed.append(item.get());
        for (NSMenuItem* item : doomed)
            edit->removeItem(item);
    }

    trace("usagePings");
    OVMetrics::sharedMetrics().logMetricsType(18);
    OVMetrics::sharedMetrics().logMetricsType(23);

    trace("checkForUpdates");
    UpdateChecker::sharedUpdateChecker().checkForUpdates();

    if (inPluginMode()) {
        trace("removeOpenRecent");
        if (NSMenu* file = fileMenu()) {
            const QList<NSMenuItemPtr> items = file->itemArray();
            for (qsizetype i = 0; i < items.size(); ++i) {
                if (items[i]->action() != SEL("open:"))
                    continue;
                if (i > 0 && i + 1 < items.size() && items[i + 1]->hasSubmenu())
                    file->removeItemAtIndex(long(i + 1));
                break;
            }
        }
    }

    // No analytics reporter on this platform: the launch event goes nowhere.
    trace("launchEvent");

    trace("watchDogProcess");
    watchDogProcess();

    if (defaults.integerForKey(QStringLiteral("Sidecar Location Defaults Key")) == 1) {
        trace("setupDocumentsFor_iCloudDrive");
        setupDocumentsFor_iCloudDrive();
    }

    trace("runWelcomeScreen");
    m_showedWelcome = runWelcomeScreen();

    if (m_gotOpenFilesEvent) {
        trace("frontSingleFileWindow");
        for (const auto& controller : m_openDocuments) {
            if (!controller || !controller->singleFileEditMode())
                continue;
            std::weak_ptr<DocumentController> weak = controller;
            afterSeconds(1.0, m_alive, [weak] {
                if (auto strong = weak.lock())
                    if (strong->window())
                        strong->window()->makeKeyAndOrderFront(nullptr);
            });
            break;
        }
    }

    trace("successfulLaunch");
    if (!defaults.boolForKey(QStringLiteral("successful launch")))
        defaults.setBool(true, QStringLiteral("successful launch"));
}

SharedUIController* AppDelegate::sharedUIController()
{
    // One set from outside (tests) is kept.
    if (!m_sharedUIController) {
        m_ownedSharedUIController = SharedUIController::loadSharedUI(m_window);
        m_sharedUIController = m_ownedSharedUIController.get();
    }
    return m_sharedUIController;
}

// Memory watchdog ------------------------------------------------------------------------------

void AppDelegate::setMemoryFiguresSource(MemoryFiguresSource source)
{
    memoryFiguresSource() = std::move(source);
}

std::optional<AppDelegate::MemoryFigures> AppDelegate::currentMemoryFigures()
{
    if (memoryFiguresSource())
        return memoryFiguresSource()();
    // statm: total and resident size in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 pages = fields.size() >= 2 ? fields[1].toLongLong(&ok) : 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    const quint64 physical = NSProcessInfo::processInfo().physicalMemory();
    if (!ok || pageSize <= 0 || physical == 0)
        return std::nullopt;
    constexpr double kMiB = 1.0 / (1024.0 * 1024.0);
    return MemoryFigures { double(pages) * double(pageSize) * kMiB, double(physical) * kMiB };
}

bool AppDelegate::memoryWarningDue(const MemoryFigures& figures)
{
    return figures.residentMiB >= 0.8 * figures.physicalMiB;
}

void AppDelegate::watchDogProcess()
{
    int delay = kWatchdogInterval;
    if (const std::optional<MemoryFigures> figures = currentMemoryFigures(); figures && memoryWarningDue(*figures)) {
        warnAboutMemory();
        delay = kWatchdogIntervalAfterWarning;
    }
    scheduleWatchdog(delay);
}

void AppDelegate::scheduleWatchdog(int seconds)
{
    m_nextWatchdogDelay = seconds;
    afterSeconds(seconds, m_alive, [this] { watchDogProcess(); });
}

void AppDelegate::warnAboutMemory()
{
    simpleAlertWithMessageText(localizedString(QStringLiteral("Memory Warning Message")));
}

// Modal state ----------------------------------------------------------------------------------

void AppDelegate::enteringModalState(const NSNotification&)
{
    m_inModalState = true;
}

void AppDelegate::exitingModalState(const NSNotification&)
{
    m_inModalState = false;
}

// Welcome panel --------------------------------------------------------------------------------

namespace {
const QString kDefaultNewWindow = QStringLiteral("defaultNewWindow");

bool beforeCatalina()
{
    return !NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({ 10, 15, 0 });
}

/// The window the panel asks in front of: the main window (one of files handed over at
/// launch), else the front one that could be; none at a plain first start.
NSWindow* windowBehind(const NSWindow* panel)
{
    NSApplication* application = NSApplication::sharedApplication();
    NSWindow* main = application->mainWindow();
    if (main && main != panel && main->isVisible())
        return main;
    for (NSWindow* window : application->orderedWindows())
        if (window != panel && window->canBecomeMainWindow())
            return window;
    return nullptr;
}

/// Stores the panel's frame centred over the window behind it, or the screen without one. The
/// panel is shown with its origin lifted to 4/3 of the stored one, so the stored origin is
/// three quarters of the centred one: the lift then ends centred.
void placeWelcomePanel(NSWindow* panel)
{
    NSRect area;
    if (const NSWindow* behind = windowBehind(panel))
        area = behind->frame();
    else if (const NSScreen* screen = NSScreen::mainScreen())
        area = screen->visibleFrame();
    else
        return;
    NSRect frame = panel->frame();
    frame.origin.x = std::round(area.origin.x + (area.size.width - frame.size.width) / 2);
    frame.origin.y = (area.origin.y + (area.size.height - frame.size.height) / 2) * 3 / 4;
    panel->setFrame(frame, false);
}
} // namespace

bool AppDelegate::haveAskedAboutDefaultWindowType() const
{
    return beforeCatalina() || NSUserDefaults::standardUserDefaults().hasObjectForKey(kDefaultNewWindow);
}

bool AppDelegate::runWelcomeScreen()
{
    if (beforeCatalina())
        return false;
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (defaults.hasObjectForKey(kDefaultNewWindow) || !m_welcomePanel)
        return false;
    const long tag = long(defaults.integerForKey(kDefaultNewWindow));
    placeWelcomePanel(m_welcomePanel);
    m_welcomePanel->makeKeyAndOrderFront(nullptr);
    NSRect frame = m_welcomePanel->frame();
    frame.origin.y = frame.origin.y * 4 / 3;
    m_welcomePanel->setFrame(frame, false);
    if (m_finderOrPhotosPopup)
        m_finderOrPhotosPopup->selectItemWithTag(tag);
    NSApplication* application = NSApplication::sharedApplication();
    const NSModalResponse response = application->runModalForWindow(m_welcomePanel);
    if (m_welcomePanel)
        m_welcomePanel->orderOut(nullptr);
    // Closed without a choice: nothing is stored, so the next start asks again, and the window
    // a choice would have opened opens all the same, of the kind preselected, so that the
    // person has something to work in.
    if (response == NSModalResponseAbort && !application->isTerminating())
        showInitialWindow();
    afterSeconds(3.0, m_alive, [this] {
        m_showedGuidedTourOnLaunch = sharedUIController()->doGuidedTour(false, true);
    });
    return true;
}

void AppDelegate::startWithPhotosLibrary(NSObject*)
{
    NSUserDefaults::standardUserDefaults().setInteger(1, kDefaultNewWindow);
    NSApplication::sharedApplication()->stopModal();
    showInitialWindow();
}

void AppDelegate::startWithFinderFolder(NSObject*)
{
    NSUserDefaults::standardUserDefaults().setInteger(0, kDefaultNewWindow);
    NSApplication::sharedApplication()->stopModal();
    showInitialWindow();
}

void AppDelegate::showInitialWindow()
{
    afterSeconds(0.2, m_alive, [this] {
        // Files handed over at launch have their windows already, as a launch with files opens
        // no untitled window: the choice is the kind of the next new one.
        if (m_openDocuments.isEmpty())
            applicationOpenUntitledFile(NSApplication::sharedApplication());
    });
}
