#pragma once

// The panel benchmarks' render steps run on the virtual dispatch clock: the image view shows
// a finished render 0.1 s later, and a step moves the clock over that wait outside its
// timing, so no redisplay left to real time lands inside a later step's render.
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/LumoraExtension/panels/PanelTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>

namespace lumora::bench {

/// Installs the virtual dispatch clock once the editor is up (endVirtualClock takes it
/// away). The view still times its renders in real time: that is what decides whether its
/// interactive mode reduces the resolution.
inline void useVirtualClock()
{
    DispatchVirtualClock::install();
    ImageView2::setFrameClock([] {
        return double(std::chrono::steady_clock::now().time_since_epoch().count())
            * std::chrono::steady_clock::period::num / std::chrono::steady_clock::period::den;
    });
}

/// The view's 0.1 s wait before it shows a finished render passes at once, and the new
/// image is drawn; steps call it outside their timing.
inline bool drawNewImage(ImageView2* view)
{
    DispatchVirtualClock::advance(NSEC_PER_SEC / 10 + 1);
    return panels_test::pumpUntil([view] { return view->lastDrawnImage() == view->image(); });
}

/// Waits for `done` as the editor's event loop waits: asleep until an event comes (the main
/// queue posts one for each block), where a loop polling the queues would keep a processor
/// busy beside the render's threads. A short timer wakes it in case `done` turns without one.
inline bool waitAsEventLoop(const std::function<bool()>& done, int milliseconds = 30000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (!done() && timer.elapsed() < milliseconds) {
        dispatch_main_queue_drain();
        if (done())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

/// Processor time of every thread of the process: what a step costs whatever else runs
/// on the machine.
inline double processCPUSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Back to the real clock, the last image drawn first.
inline void endVirtualClock(ImageView2* view)
{
    if (!DispatchVirtualClock::isInstalled())
        return;
    drawNewImage(view);
    DispatchVirtualClock::uninstall();
    ImageView2::setFrameClock(nullptr);
}

} // namespace lumora::bench
