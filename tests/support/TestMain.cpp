// Shared entry of every GoogleTest executable: a Qt application object for the event loop,
// and a private $LUMORA_HOME so that no test touches the user's own files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#ifdef LUMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // Interface tests that need a real window system (key focus, modality, grabs) run on
    // X11 when a display is there (Xvfb in the test script), offscreen otherwise.
#ifdef LUMORA_TEST_XCB
    const bool display = qEnvironmentVariableIsSet("DISPLAY");
#else
    const bool display = false;
#endif
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("LUMORA_KEEP_HOME"))
        qputenv("LUMORA_HOME", home.path().toUtf8());
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
