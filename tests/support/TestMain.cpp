// Shared entry of every GoogleTest executable: a Qt application object for the event loop,
// and a private $LUMORA_HOME so that no test touches the user's own files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef LUMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // As the program sets its allocator (see app/shell/main/main.cpp), so that tests of its
    // memory measure what it does.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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
