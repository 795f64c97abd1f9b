#pragma once

#include <QString>
#include <QStringList>

/// Before the application object exists: the shared suite's rendering choice. When the user
/// picked OpenGL rendering ("GPUCompatibilityKey" 2) the renderer is told to subdivide its
/// regions of interest through the environment.
void prepareEnvironmentAtEntry();

/// What the command line asks of this start.
struct LaunchArguments {
    bool plugIn = false;
    /// "--PlugIn" came without its output folder: the run must not start.
    bool lacksOutputDirectory = false;
    /// The paths to open, absolute, in the order given.
    QStringList paths;
};

/// `arguments` without the program (the toolkit took its own options already): "--PlugIn"
/// is plug-in mode, with its output folder the second argument; every other argument is a
/// path, a name starting with "-" included. Relative paths are taken from `workingDirectory`.
LaunchArguments parseLaunchArguments(const QStringList& arguments, const QString& workingDirectory);

class NSError;

/// Makes an empty library where the Photos library should be (PHPhotoLibrary::libraryPath)
/// and nothing is, or only an empty folder. A library already there, readable or not, is left
/// as it is. NO with the error when the library could not be made.
bool prepareStandardPhotoLibrary(NSError* error);

/// The program: one instance per settings root, the main interface, the launch and the main
/// loop. Answers the exit status.
int lumoraApplicationMain(int argc, char** argv);
