#include "app/shell/LaunchEntry.h"

#include "app/shell/MainInterface.h"
#include "app/shell/OpenFilesRequest.h"
#include "app/shell/SingleInstance.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/DispatchLeaving.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

void prepareEnvironmentAtEntry()
{
    NSUserDefaults shared(kLumoraSharedDefaultsSuite);
    const QString key = QStringLiteral("GPUCompatibilityKey");
    shared.registerDefaults({ { key, 0 } });
    if (shared.integerForKey(key) == 2)
        qputenv("CI_ENABLE_SUBDIVIDE_ROI", QByteArray());
}

LaunchArguments parseLaunchArguments(const QStringList& arguments, const QString& workingDirectory)
{
    const OpenFilesRequest request = OpenFilesRequest::fromArguments(QStringList{QString()} + arguments, workingDirectory);
    LaunchArguments launch;
    launch.plugIn = request.pluginMode;
    launch.lacksOutputDirectory = request.lacksOutputDirectory();
    launch.paths = request.paths;
    return launch;
}

namespace {

/// Another start's paths reach this instance as if the desktop had handed them over; with
/// none, the front window comes forward.
void openHandedOverPaths(const QStringList& paths)
{
    NSApplication* application = NSApplication::sharedApplication();
    NSLog(QStringLiteral("another start handed over %1 path(s)").arg(paths.size()));
    if (!paths.isEmpty()) {
        application->openFiles(paths);
    } else {
        const QList<NSWindow*> windows = application->orderedWindows();
        if (!windows.isEmpty())
            windows.first()->makeKeyAndOrderFront(nullptr);
        else if (NSApplicationDelegate* delegate = application->delegate())
            delegate->applicationShouldHandleReopen(application, false);
    }
    application->activateIgnoringOtherApps(true);
}

// Renders, thumbnails and writes still running on the worker threads when the main loop ends
// would meet the windows, the application object and the statics being destroyed under them
// (a SIGTERM right after an edit crashed that way). Bounded so that an end asked for
// by SIGTERM stays inside its deadline.
constexpr std::int64_t kWorkersLeaveNanoseconds = 3LL * 1000 * 1000 * 1000;

} // namespace

bool prepareStandardPhotoLibrary(NSError* error)
{
    const QString path = PHPhotoLibrary::libraryPath();
    const QFileInfo place(path);
    // Anything already there is somebody's library, perhaps damaged or on its way: it is
    // never replaced or added to; the Photos window says what is wrong with it.
    if (place.exists() || place.isSymLink()) {
        if (!place.isDir() || !QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return true;
    }
    if (!PhotosTool::createLibrary(path, error))
        return false;
    NSLog(QStringLiteral("made an empty photo library at %1").arg(path));
    return true;
}

int lumoraApplicationMain(int argc, char** argv)
{
    prepareEnvironmentAtEntry();
    QApplication application(argc, argv);
    const LaunchArguments launch = parseLaunchArguments(QCoreApplication::arguments().mid(1), QDir::currentPath());
    // The host collects the result from that folder; without it the run would be lost work.
    if (launch.lacksOutputDirectory) {
        tellStandardError(missingOutputDirectoryMessage());
        return 2;
    }

    // A plug-in run is the host's own editing session: it never joins a running instance.
    std::unique_ptr<SingleInstance> instance;
    if (!launch.plugIn) {
        const QString socket = SingleInstance::socketPath();
        if (!socket.isEmpty() && SingleInstance::handOff(launch.paths, socket) == SingleInstance::HandOff::Delivered)
            return 0;
        instance = std::make_unique<SingleInstance>(openHandedOverPaths);
        // Lost a race with a start at the same moment: that one takes the paths.
        if (!instance->listen(socket) && SingleInstance::isInstanceRunning(socket)
            && SingleInstance::handOff(launch.paths, socket) == SingleInstance::HandOff::Delivered)
            return 0;
    }

    // The Photos window needs a library to show and to make albums in; on a machine's first
    // start the program makes it, as the platform's own Photos application does. A plug-in
    // run edits one photo for its host and leaves the library alone.
    if (!launch.plugIn) {
        NSError error;
        if (!prepareStandardPhotoLibrary(&error))
            NSLog(QStringLiteral("no photo library: %1").arg(error.localizedDescription()));
    }

    // Folder and single-file windows edit files: without these services every photo reads as a
    // library photo, and saving an edit goes to a photo library that isn't there.
    FileLibraryServices::install();
    NSApplication* app = NSApplication::sharedApplication();
    const std::unique_ptr<MainInterface> interface = loadMainInterface();
    app->finishLaunching(launch.paths);
    const int status = app->run();
    if (!dispatch_workers_wait_idle(kWorkersLeaveNanoseconds))
        NSLog(QStringLiteral("background work did not finish before ending"));
    instance.reset();
    return status;
}
