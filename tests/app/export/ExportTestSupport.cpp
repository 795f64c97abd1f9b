#include "ExportTestSupport.h"

#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace lumora::export_test {

bool waitUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        dispatch_main_queue_drain();
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

long AlertRecorder::simpleAlertWithMessageText(const QString& text)
{
    alerts << text;
    return 1000;
}

long AlertRecorder::simpleAlertWithMessageText(const QString& text, const QString&, const QString&)
{
    alerts << text;
    return 1000;
}

} // namespace lumora::export_test
