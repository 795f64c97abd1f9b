/*
 * Creates the QApplication, then runs one editing session from the remaining arguments.
 */
#include "platform/photos/host/EditingHost.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return runEditingHost(application.arguments().mid(1));
}
