#pragma once

#include <QString>
#include <QStringList>

/// What the command line asks of a run: plug-in mode with its output folder, and the files
/// and folders to open. Paths are made absolute against the working directory, so a name that
/// starts with "-" can never pass for an option further on (an outside editor, a second
/// process).
struct OpenFilesRequest {
    /// "--PlugIn", exactly, anywhere after the program and before a "--".
    bool pluginMode = false;
    /// The argument at index 2 in plug-in mode; empty when there is none.
    QString pluginOutputDirectory;
    /// Every other argument, in order, absolute and cleaned (no "." or ".." left); an empty
    /// argument stays empty, so it is refused like a missing file. The first "--" is left out.
    QStringList paths;

    /// Plug-in mode with nowhere to write the result: the host could collect nothing.
    bool lacksOutputDirectory() const { return pluginMode && pluginOutputDirectory.isEmpty(); }

    /// `arguments` as the process got them (index 0 the program).
    static OpenFilesRequest fromArguments(const QStringList& arguments, const QString& workingDirectory);
};

/// One line on standard error, "Lumora: " first: whoever started the program from a terminal
/// or a script learns why nothing opened.
void tellStandardError(const QString& text);
/// Why a plug-in run without its output folder does not start.
QString missingOutputDirectoryMessage();

/// The option that switches plug-in mode on.
inline const QString kPluginArgument = QStringLiteral("--PlugIn");
