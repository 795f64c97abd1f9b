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
    /// The paths to open, absolute, in the order given.
    QStringList paths;
};

/// `arguments` without the program: "--PlugIn" and the argument after it are plug-in mode;
/// after "--" everything is a path; before it, words starting with "-" are options (the
/// toolkit's) and are left out. Relative paths are taken from `workingDirectory`.
LaunchArguments parseLaunchArguments(const QStringList& arguments, const QString& workingDirectory);

/// The program: one instance per settings root, the main interface, the launch and the main
/// loop. Answers the exit status.
int lumoraApplicationMain(int argc, char** argv);
