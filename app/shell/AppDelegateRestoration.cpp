#include "app/shell/AppDelegate.h"

#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QTimer>

// Window restoration and autosave come with their own change. Until then the delegate reads
// the reopen list, follows window closing and runs the autosave timer, and the steps
// themselves reopen and save nothing.

void AppDelegate::setUpRestoration()
{
    m_documentsToReopen = NSUserDefaults::standardUserDefaults()
                              .objectForKey(QStringLiteral("Array of Documents to reopen"))
                              .toStringList();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_restorationObservers.append(center.addObserverForName(
        NSWindow::NSWindowWillCloseNotification, nullptr, nullptr,
        [this](const NSNotification& notification) { windowWillClose(notification); }));
    m_restorationObservers.append(center.addObserverForName(
        NSApplication::NSApplicationWillResignActiveNotification, nullptr, nullptr,
        [this](const NSNotification& notification) { willBecomeInactive(notification); }));
}

void AppDelegate::startSaveTimer()
{
    if (m_saveTimer)
        return;
    m_saveTimer = std::make_unique<QTimer>();
    m_saveTimer->setInterval(5000);
    QObject::connect(m_saveTimer.get(), &QTimer::timeout, [this] { saveOpenDocuments(nullptr); });
    m_saveTimer->start();
}

void AppDelegate::removeStaleDocuments() {}
bool AppDelegate::reopenDocuments() { return false; }
void AppDelegate::saveOpenDocuments(NSObject*) {}
void AppDelegate::windowWillClose(const NSNotification&) {}
void AppDelegate::willBecomeInactive(const NSNotification&) {}
