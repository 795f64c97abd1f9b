#include "WindowDoubles.h"
#include "../../platform/appkit/ControlClicks.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/ConfigurationSheets.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSIndexSet.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

struct AlertingShell : ShellDouble {
    QStringList alerts;
    long simpleAlertWithMessageText(const QString& message) override
    {
        alerts << message;
        return 1000;
    }
};

QString supportPath(const QString& name) { return DocumentController::pathToApplicationSupport() + QLatin1Char('/') + name; }

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

/// Types into a field as a person does: click, replace what is there, Return.
void typeInto(NSTextField* field, const QString& text)
{
    clickWidget(field);
    NSText* editor = field->currentEditor();
    ASSERT_TRUE(editor);
    editor->selectAll(nullptr);
    if (text.isEmpty())
        QTest::keyClick(editor->textEdit(), Qt::Key_Delete);
    else
        QTest::keyClicks(editor->textEdit(), text);
    QTest::keyClick(editor->textEdit(), Qt::Key_Return);
}

/// Keeps a picture of the window when $LUMORA_TEST_SCREENSHOTS names a folder.
void keepScreenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("LUMORA_TEST_SCREENSHOTS");
    if (!folder.isEmpty() && window)
        window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

/// A window with a view controller to present the sheets from.
struct Presenter {
    NSWindow window{NSMakeRect(200, 200, 600, 400)};
    NSViewController controller;
    Presenter()
    {
        controller.setView(new NSView(NSMakeRect(0, 0, 600, 400)));
        window.contentView()->addSubview(controller.view());
        window.makeKeyAndOrderFront(nullptr);
    }
};

class ConfigurationSheetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(DocumentController::pathToApplicationSupport()).removeRecursively();
        QDir().mkpath(DocumentController::pathToApplicationSupport());
        previousBeep = NSApplication::setBeepHandler([this] { ++beeps; });
    }
    void TearDown() override { NSApplication::setBeepHandler(previousBeep); }

    AlertingShell shell;
    int beeps = 0;
    NSApplication::BeepHandler previousBeep;
};

TEST_F(ConfigurationSheetsTest, NamesAreCheckedBeforeTheSheetCloses)
{
    touch(supportPath(QStringLiteral("Holiday Edits.lmconfiguration")));
    DocumentSaveViewController sheet;
    struct Case {
        QString name;
        bool accepted;
        bool errorShown;
        int beeps;
        int alerts;
    };
    const QList<Case> cases = {
        {QStringLiteral("a:b"), false, true, 1, 0},
        {QStringLiteral("a/b"), false, true, 1, 0},
        {QString(64, QLatin1Char('x')), false, true, 1, 0},
        {QString(63, QLatin1Char('x')), true, false, 0, 0},
        {QStringLiteral("Plain name"), true, false, 0, 0},
        {QString(), false, false, 1, 0},
        {QStringLiteral("holiday EDITS"), false, false, 0, 1},
        {QStringLiteral("Holiday Edits"), false, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        beeps = 0;
        shell.alerts.clear();
        EXPECT_EQ(sheet.checkNameForValidity(c.name), c.accepted);
        EXPECT_EQ(!sheet.errorTextField()->isHidden(), c.errorShown);
        EXPECT_EQ(beeps, c.beeps);
        EXPECT_EQ(shell.alerts.size(), c.alerts);
    }
    EXPECT_EQ(shell.alerts.value(0), QStringLiteral("File name is already in use. Please enter another name."));
}

TEST_F(ConfigurationSheetsTest, TheSaveSheetAnswersOnlyForAValidNameOrAChoice)
{
    Presenter presenter;
    DocumentSaveViewController sheet;
    QList<std::pair<long, QString>> answers;
    const auto record = [&answers](long code, const QString& name) { answers.append({code, name}); };

    sheet.promptToSaveDocument(&presenter.controller, record);
    EXPECT_TRUE(sheet.saveMode());
    ASSERT_TRUE(presenter.window.attachedSheet());
    typeInto(sheet.saveTextField(), QStringLiteral("bad:name"));
    clickWidget(sheet.saveButton());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(presenter.window.attachedSheet());
    EXPECT_FALSE(sheet.errorTextField()->isHidden());
    EXPECT_EQ(beeps, 1);
    keepScreenshot(presenter.window.attachedSheet(), QStringLiteral("save-sheet-rejected-name"));

    typeInto(sheet.saveTextField(), QStringLiteral("Good name"));
    clickWidget(sheet.saveButton());
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], std::make_pair(long(ConfigurationSheetConfirmed), QStringLiteral("Good name")));
    EXPECT_FALSE(presenter.window.attachedSheet());

    // Presenting again hides the error line of the last time; Delete and Cancel carry no name.
    for (const auto& [button, code] : {std::pair{&DocumentSaveViewController::deleteButton, ConfigurationSheetDelete},
                                       std::pair{&DocumentSaveViewController::cancelButton, ConfigurationSheetCancelled}}) {
        sheet.errorTextField()->setHidden(false);
        sheet.promptToSaveDocument(&presenter.controller, record);
        EXPECT_TRUE(sheet.errorTextField()->isHidden());
        clickWidget((sheet.*button)());
        EXPECT_EQ(answers.last(), std::make_pair(long(code), QString()));
        EXPECT_FALSE(presenter.window.attachedSheet());
    }
}

TEST_F(ConfigurationSheetsTest, TheRenameSheetKeepsItsPresenterUntilDismissed)
{
    touch(supportPath(QStringLiteral("Configuration-1.lmconfiguration")));
    Presenter presenter;
    DocumentRenameViewController sheet;
    QList<std::pair<long, QString>> answers;
    sheet.promptToRenameDocument(&presenter.controller,
                                 [&answers](long code, const QString& name) { answers.append({code, name}); });
    EXPECT_EQ(sheet.parVC(), &presenter.controller);
    ASSERT_TRUE(presenter.window.attachedSheet());

    // Its own current name in other letters is taken too.
    typeInto(sheet.renameTextField(), QStringLiteral("configuration-1"));
    clickWidget(sheet.renameButton());
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(shell.alerts.size(), 1);
    EXPECT_EQ(sheet.parVC(), &presenter.controller);

    typeInto(sheet.renameTextField(), QStringLiteral("Portraits"));
    clickWidget(sheet.renameButton());
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], std::make_pair(long(ConfigurationSheetConfirmed), QStringLiteral("Portraits")));
    EXPECT_EQ(sheet.parVC(), nullptr);
    EXPECT_FALSE(presenter.window.attachedSheet());

    sheet.promptToRenameDocument(&presenter.controller,
                                 [&answers](long code, const QString& name) { answers.append({code, name}); });
    clickWidget(sheet.cancelRenameButton());
    EXPECT_EQ(answers.last(), std::make_pair(long(ConfigurationSheetCancelled), QString()));
    EXPECT_EQ(sheet.parVC(), nullptr);
}

TEST_F(ConfigurationSheetsTest, AWindowOffersRenamingOnItsSidebar)
{
    SidebarDouble sidebar;
    NSViewController sidebarController;
    DocumentController::setWindowBuilder([&](DocumentController&, DocumentController::WindowParts& parts) {
        parts.window = new DocumentWindow(NSMakeRect(100, 100, 800, 600));
        sidebarController.setView(new NSView(NSMakeRect(0, 0, 250, 600)));
        parts.window->contentView()->addSubview(sidebarController.view());
        parts.fileBrowserController = &sidebar;
        parts.fileBrowserResponder = &sidebarController;
        return true;
    });
    auto controller = DocumentController::newForFileBrowser(true);
    ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
    controller->window()->makeKeyAndOrderFront(nullptr);

    QList<std::pair<bool, QString>> answers;
    controller->promptToRenameWithCompletionHandler([&answers](bool renamed, const QString& name) { answers.append({renamed, name}); });
    ASSERT_TRUE(controller->window()->attachedSheet());
    DocumentRenameViewController* sheet = controller->documentRenameViewController();
    EXPECT_EQ(sheet->parVC(), &sidebarController);
    typeInto(sheet->renameTextField(), QStringLiteral("Studio"));
    clickWidget(sheet->renameButton());
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], std::make_pair(true, QStringLiteral("Studio")));

    controller->promptToRenameWithCompletionHandler([&answers](bool renamed, const QString& name) { answers.append({renamed, name}); });
    clickWidget(sheet->cancelRenameButton());
    EXPECT_EQ(answers.last(), std::make_pair(false, QString()));
    EXPECT_FALSE(controller->window()->attachedSheet());
    DocumentController::setWindowBuilder({});
}

class OpenListTest : public ConfigurationSheetsTest {
protected:
    void SetUp() override
    {
        ConfigurationSheetsTest::SetUp();
        DocumentOpenViewController::resetShared();
    }
    void TearDown() override
    {
        DocumentOpenViewController::resetShared();
        ConfigurationSheetsTest::TearDown();
    }
    /// Runs `step` once the list is up as the application's modal window.
    void whenShown(std::function<void(DocumentOpenViewController&)> step)
    {
        QTimer::singleShot(20, [this, step = std::move(step)] {
            NSApplication* application = NSApplication::sharedApplication();
            DocumentOpenViewController* list = DocumentOpenViewController::shared();
            if (!application->modalWindow() || !list) {
                whenShown(step);
                return;
            }
            shownModal = application->modalWindow() == list->documentOpenWindow();
            step(*list);
        });
    }
    struct Answer {
        int calls = 0;
        bool opened = false;
        QString path;
    };
    std::function<void(bool, const QString&)> recorder(Answer& answer)
    {
        return [&answer](bool opened, const QString& path) {
            ++answer.calls;
            answer.opened = opened;
            answer.path = path;
        };
    }
    WindowFixture fixture;
    bool shownModal = false;
};

TEST_F(OpenListTest, NothingToListEndsAtOnce)
{
    Answer answer;
    // Before any window loaded there is no list to ask.
    DocumentController::promptToOpenWithCompletion(recorder(answer));
    EXPECT_EQ(answer.calls, 0);

    auto controller = DocumentController::newForFileBrowser(true);
    ASSERT_TRUE(controller->loadNibForFileBrowser(true, false));
    ASSERT_TRUE(DocumentOpenViewController::shared());
    DocumentController::promptToOpenWithCompletion(recorder(answer));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.opened);
    EXPECT_FALSE(DocumentOpenViewController::shared()->documentOpenWindow()->isVisible());
}

TEST_F(OpenListTest, PickingAConfiguration)
{
    touch(supportPath(QStringLiteral("Configuration-1.lmconfiguration")));
    touch(supportPath(QStringLiteral("Beach trip.lmconfiguration")));
    DocumentOpenViewController::makeShared();
    const QList<QUrl> listed = DocumentController::documents();

    Answer answer;
    QStringList rows;
    int beepsWithoutRow = -1;
    bool openEnabledWithoutRow = true;
    whenShown([&](DocumentOpenViewController& list) {
        for (long row = 0; row < list.numberOfRowsInTableView(list.tableView()); ++row)
            rows << list.objectValueForTableColumn(list.tableView(), nullptr, row).toString();
        openEnabledWithoutRow = list.openButton()->isEnabled();
        list.openButtonPressed(nullptr);
        beepsWithoutRow = beeps;
        // A click on the second row, then Return.
        list.tableView()->selectRowIndexes(NSIndexSet{1}, false);
        EXPECT_TRUE(list.openButton()->isEnabled());
        keepScreenshot(list.documentOpenWindow(), QStringLiteral("open-configuration-list"));
        QTest::keyClick(list.documentOpenWindow(), Qt::Key_Return);
    });
    DocumentController::promptToOpenWithCompletion(recorder(answer));
    EXPECT_TRUE(shownModal);
    EXPECT_EQ(beepsWithoutRow, 1);
    EXPECT_FALSE(openEnabledWithoutRow);
    QStringList expected;
    for (const QUrl& url : listed)
        expected << QFileInfo(url.toLocalFile()).completeBaseName();
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.opened);
    EXPECT_EQ(answer.path, listed[1].toLocalFile());
    EXPECT_FALSE(DocumentOpenViewController::shared()->documentOpenWindow()->isVisible());

    // Cancel answers NO, whatever row is selected.
    whenShown([](DocumentOpenViewController& list) { clickWidget(list.cancelButton()); });
    DocumentController::promptToOpenWithCompletion(recorder(answer));
    EXPECT_EQ(answer.calls, 2);
    EXPECT_FALSE(answer.opened);
    EXPECT_TRUE(answer.path.isEmpty());
}

TEST_F(OpenListTest, TheOpenConfigurationCommandOpensThePickedWindow)
{
    const QString path = supportPath(QStringLiteral("Travel.lmconfiguration"));
    ASSERT_TRUE(DocumentController::newForFileBrowser(true)->saveWithFullFileName(path));
    AppDelegate delegate;
    DocumentOpenViewController::makeShared();
    whenShown([](DocumentOpenViewController& list) {
        list.tableView()->selectRowIndexes(NSIndexSet{0}, false);
        QTest::keyClick(list.documentOpenWindow(), Qt::Key_Return);
    });
    delegate.openDocument(nullptr);
    EXPECT_TRUE(shownModal);
    ASSERT_EQ(delegate.openDocuments().size(), 1);
    EXPECT_EQ(delegate.openDocuments().first()->fullFileName(), path);
}

} // namespace
