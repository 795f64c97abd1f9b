#include "app/shell/OpenFilesRequest.h"

#include <QDir>

#include <cstdio>

OpenFilesRequest OpenFilesRequest::fromArguments(const QStringList& arguments, const QString& workingDirectory)
{
    OpenFilesRequest request;
    // After "--" every argument is a path, the switch's spelling included.
    const qsizetype endOfOptions = arguments.indexOf(QStringLiteral("--"), 1);
    const qsizetype optionsEnd = endOfOptions < 0 ? arguments.size() : endOfOptions;
    const qsizetype switchAt = arguments.indexOf(kPluginArgument, 1);
    request.pluginMode = switchAt >= 1 && switchAt < optionsEnd;
    const QDir base(workingDirectory);
    // The host names the output folder right after the program and the switch: index 2.
    qsizetype outputIndex = -1;
    if (request.pluginMode && optionsEnd > 2 && arguments[2] != kPluginArgument) {
        outputIndex = 2;
        if (!arguments[2].isEmpty())
            request.pluginOutputDirectory = QDir::cleanPath(base.absoluteFilePath(arguments[2]));
    }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == outputIndex || i == endOfOptions || (i < optionsEnd && argument == kPluginArgument))
            continue;
        request.paths.append(argument.isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return request;
}

void tellStandardError(const QString& text)
{
    std::fprintf(stderr, "Lumora: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString missingOutputDirectoryMessage()
{
    return QStringLiteral("%1 needs the output folder as the next argument (Lumora %1 OUTPUT-FOLDER FILE); "
                          "nothing was started")
        .arg(kPluginArgument);
}
