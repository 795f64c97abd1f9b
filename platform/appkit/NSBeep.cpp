/*
 * Routes a beep to a replaceable function or, without one, to Qt's bell; a mutex guards the shared
 * function.
 */
#include "platform/appkit/NSBeep.h"

#include <QApplication>
#include <mutex>

namespace {
std::mutex beepLock;
std::function<void()>& installedBeep()
{
    static std::function<void()> beep;
    return beep;
}
} // namespace

void NSBeep()
{
    std::function<void()> beep;
    {
        // The function is copied under the lock but called after its release, so it may itself
        // call setNSBeepFunction() without deadlocking.
        std::lock_guard<std::mutex> guard(beepLock);
        beep = installedBeep();
    }
    if (beep)
        beep();
    else if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        // Callers beep from worker queues; the bell belongs to the interface thread.
        QMetaObject::invokeMethod(application, [] { QApplication::beep(); }, Qt::AutoConnection);
}

void setNSBeepFunction(std::function<void()> beep)
{
    std::lock_guard<std::mutex> guard(beepLock);
    installedBeep() = std::move(beep);
}
