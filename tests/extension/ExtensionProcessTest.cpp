// What the module does to the process it is loaded into, seen from a child run of this program
// that loads it first: its class set-up runs once per process, so the parent cannot retry it.
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHEditingExtension.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const char* const kChildVariable = "LUMORA_EXTENSION_CHILD_GPU_KEY";

} // namespace

// The child: the shared suite holds the key the parent chose, then the module makes its controller.
TEST(ExtensionProcessChild, ControllerClassSetUpReadsTheSharedSuite)
{
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "run by ExtensionProcess in a process of its own";
    NSUserDefaults& suite = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    suite.setInteger(qEnvironmentVariableIntValue(kChildVariable), QStringLiteral("GPUCompatibilityKey"));
    ASSERT_TRUE(suite.synchronize());
    qunsetenv("CI_ENABLE_SUBDIVIDE_ROI");

    QLibrary module(QStringLiteral(LUMORA_EXTENSION_MODULE));
    ASSERT_TRUE(module.load()) << qPrintable(module.errorString());
    auto entry = reinterpret_cast<PHEditingExtensionEntryFunction>(module.resolve(PH_EDITING_EXTENSION_ENTRY_SYMBOL));
    ASSERT_TRUE(entry);
    const PHEditingExtensionInterface* table = entry();
    void* controller = table->createController();
    ASSERT_TRUE(controller);
    std::printf("subdivide=%s\n", qEnvironmentVariableIsSet("CI_ENABLE_SUBDIVIDE_ROI")
                                      ? ("[" + qgetenv("CI_ENABLE_SUBDIVIDE_ROI") + "]").constData()
                                      : "unset");
    std::fflush(stdout);
    table->destroyController(controller);
}

// The application's main does not run in the extension: the controller's class set-up turns the
// subdivision off for key 2, and leaves it alone otherwise.
TEST(ExtensionProcess, GPUCompatibilityTwoEmptiesSubdivideROIAtClassSetUp)
{
    const struct {
        int key;
        const char* expected;
    } cases[] = {{2, "subdivide=[]"}, {0, "subdivide=unset"}, {1, "subdivide=unset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QString::number(c.key));
        environment.remove(QStringLiteral("CI_ENABLE_SUBDIVIDE_ROI"));
        environment.remove(QStringLiteral("LUMORA_KEEP_HOME"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ExtensionProcessChild.ControllerClassSetUpReadsTheSharedSuite")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << qPrintable(out) << qPrintable(QString::fromUtf8(child.readAllStandardError()));
        EXPECT_TRUE(out.contains(QLatin1String(c.expected))) << qPrintable(out);
    }
}
