#include "app/shell/OpenFilesRequest.h"

#include <QDir>

OpenFilesRequest OpenFilesRequest::fromArguments(const QStringList& arguments, const QString& workingDirectory)
{
    OpenFilesRequest request;
    request.pluginMode = arguments.indexOf(kPluginArgument, 1) >= 1;
    const QDir base(workingDirectory);
    // The host names the output folder right after the switch; nothing else is read as it.
    qsizetype outputIndex = -1;
    if (request.pluginMode && arguments.size() > 2 && arguments[2] != kPluginArgument) {
        outputIndex = 2;
        if (!arguments[2].isEmpty())
            request.pluginOutputDirectory = QDir::cleanPath(base.absoluteFilePath(arguments[2]));
    }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == outputIndex || argument == kPluginArgument)
            continue;
        request.paths.append(argument.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return request;
}
