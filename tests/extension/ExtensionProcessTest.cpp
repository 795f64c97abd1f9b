// What the module does to the process it is loaded into, seen from a child run of this program
// that loads it first: its class set-up runs once per process, so the parent cannot retry it.
#include "ExtensionTestSupport.h"

#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHEditingExtension.h"
#include "platform/photos/host/EditingHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLibrary>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"
#include "tests/support/ChildTest.h"

namespace {

const char* const kChildVariable = "LUMORA_EXTENSION_CHILD_GPU_KEY";
const char* const kPresetChildVariable = "LUMORA_EXTENSION_CHILD_PRESET";

struct ChildRun {
    int exitCode = -1;
    QString out, err;
};

// This program again, running only `test`, with `variable` set to `value` and a home of its own.
ChildRun runChild(const char* test, const char* variable, const QString& value)
{
    QProcess child;
    QProcessEnvironment environment = lumora::test::childTestEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    environment.remove(QStringLiteral("CI_ENABLE_SUBDIVIDE_ROI"));
    environment.remove(QStringLiteral("LUMORA_KEEP_HOME"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    ChildRun run;
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    return run;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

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
        const ChildRun run = runChild("ExtensionProcessChild.ControllerClassSetUpReadsTheSharedSuite", kChildVariable,
                                      QString::number(c.key));
        EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out) << qPrintable(run.err);
        EXPECT_TRUE(run.out.contains(QLatin1String(c.expected))) << qPrintable(run.out);
    }
}

// The child: the application saves a preset into the group container, then the host runs the
// extension, whose preset pop-up is opened as a person opens it; it prints what it lists.
TEST(ExtensionProcessChild, PresetPopupListsWhatTheApplicationSaved)
{
    if (!qEnvironmentVariableIsSet(kPresetChildVariable))
        GTEST_SKIP() << "run by ExtensionProcess in a process of its own";
    const QString name = qEnvironmentVariable(kPresetChildVariable);
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.7);
    PresetManager::sharedPresetManager().savePreset(std::make_shared<Preset>(name, QList<AdjustmentPtr>{tone}));

    QTemporaryDir folder;
    QImage grey(96, 64, QImage::Format_RGB32);
    grey.fill(qRgb(110, 110, 110));
    const QString photo = QDir(folder.path()).filePath(QStringLiteral("grey.jpg"));
    ASSERT_TRUE(grey.save(photo, "JPEG", 95));
    QString library;
    const QString id = lumora::extension_test::libraryWithFile(QStringLiteral("presets"), photo, &library);
    ASSERT_FALSE(id.isEmpty());

    PHEditingHostSession session;
    ASSERT_TRUE(session.begin(QStringLiteral(LUMORA_EXTENSION_MODULE), id)) << qPrintable(session.problem());
    ASSERT_TRUE(waitFor([&] { return session.extensionView() && session.extensionView()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(session.window()));
    QApplication::setActiveWindow(session.window());
    QTest::qWait(1500);
    // The pop-up sits right of "Add Adjustment" in the column's header.
    QWidget* view = session.extensionView();
    const QPoint popup = view->mapTo(session.window(), QPoint(view->width() - 78, 178));
    QStringList listed;
    QTimer::singleShot(600, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                listed << action->text();
            menu->close();
        }
    });
    QTest::mouseClick(session.window()->windowHandle(), Qt::LeftButton, {}, popup);
    QTest::qWait(1200);
    std::printf("presets=[%s]\n", qPrintable(listed.join(QLatin1Char('|'))));
    std::fflush(stdout);
    session.cancel();
}

// The application and the extension are separate programs sharing the group container: what one
// saves, the other lists when it next starts.
TEST(ExtensionProcess, APresetTheApplicationSavedIsInTheExtensionsPresetPopup)
{
    const QString name = QStringLiteral("Shared Warmth");
    const ChildRun run = runChild("ExtensionProcessChild.PresetPopupListsWhatTheApplicationSaved", kPresetChildVariable, name);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(run.out) << qPrintable(run.err);
    const qsizetype at = run.out.indexOf(QLatin1String("presets=["));
    ASSERT_GE(at, 0) << qPrintable(run.out);
    const QStringList listed = run.out.mid(at + 9, run.out.indexOf(QLatin1Char(']'), at) - at - 9).split(QLatin1Char('|'));
    EXPECT_TRUE(listed.contains(name)) << qPrintable(listed.join(QStringLiteral(", ")));
}
