/*
 * Hands the arguments after the program name to PhotosTool; its status becomes the exit code.
 */
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return PhotosTool::run(app.arguments().mid(1), out, err);
}
