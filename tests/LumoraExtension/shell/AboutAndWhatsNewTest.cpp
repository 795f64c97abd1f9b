#include "SharedUITestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/shell/GuidedTour2.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/WKWebView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace shell_test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

/// A resources folder of our own: Info.plist values and string tables for one test.
std::shared_ptr<NSBundle> makeBundle(const QString& folder, const QVariantMap& info, const QByteArray& strings = {})
{
    writeFile(folder + "/Info.plist", dataFromPropertyList(info, NSPropertyListXMLFormat_v1_0));
    writeFile(folder + "/en.lproj/Localizable.strings", strings);
    return NSBundle::bundleWithPath(folder);
}

struct SharedPanels : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        gRunningInExtension = false;
        host = new NSWindow(NSMakeRect(100, 100, 700, 500));
        controller = SharedUIController::loadSharedUI(host);
        NSWorkspace::setURLOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override
    {
        NSWorkspace::setURLOpener({});
        NSBundle::setPreferredLanguages({});
        controller.reset();
        delete host;
        gRunningInExtension = false;
    }
    QTemporaryDir dir;
    NSWindow* host = nullptr;
    std::shared_ptr<SharedUIController> controller;
    QList<QUrl> opened;
};

} // namespace

TEST_F(SharedPanels, AboutShowsTheBuildsVersionOverTheWindowUntilOK)
{
    controller->setBundle(makeBundle(dir.filePath("res"), { { "CFBundleShortVersionString", "2.1" }, { "CFBundleVersion", "77" } },
        "\"Version %@ (%@)\" = \"Version %@ (build %@)\";\n"));
    host->setFrame(NSMakeRect(300, 100, 700, 1200));
    NSPanel* about = controller->aboutPanel;
    about->setFrame(NSMakeRect(0, 0, 420, 400));
    NSRect shown {};
    QString label;
    QTimer::singleShot(100, [&] {
        shown = about->frame();
        label = controller->aboutPanelVersionLabel->stringValue();
        saveScreenshot(about, "about.png");
        pressAndRelease(*about, controller->aboutPanelDoneButton);
    });
    controller->aboutClicked(); // returns when OK ends the modal run
    EXPECT_EQ(label, "Version 2.1 (build 77)");
    EXPECT_EQ(shown.origin.y, 800);
    EXPECT_EQ(shown.origin.x, 300 + (700 - 420) / 2);
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(NSApplication::sharedApplication()->modalWindow(), nullptr);
    EXPECT_EQ(controller->reportAnIssueButton->title(), "Report an Issue\u2026");
    EXPECT_EQ(controller->aboutPanelManualButton->title(), "Manual");
    EXPECT_EQ(controller->ratingsTextField->stringValue(), "");
    // Empty addresses open nothing.
    controller->logoClicked(nullptr);
    controller->showUserManual();
    controller->showReleaseNotes();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(SharedPanels, WhatsNewShowsOncePerNewBuildByStringOrder)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    struct Case {
        const char* stored;
        const char* build;
        bool shown;
        const char* storedAfter;
    };
    const Case cases[] = { { "1202", "1203.4", true, "1203" }, { "1203", "1203.5", false, "1203" },
        { "9", "10", false, "9" }, { nullptr, "5", true, "5" } };
    host->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        const QString folder = dir.filePath(QString::number(index++));
        writeFile(folder + "/Base.lproj/What is new (Mac App).html", "<p>news</p>");
        controller->setBundle(makeBundle(folder, { { "CFBundleVersion", c.build } }));
        defaults.setObject(c.stored ? QVariant(QString(c.stored)) : QVariant(), "Last Release Notes Shown");
        controller->alertForAnythingImportantInWindow(host);
        EXPECT_EQ(host->attachedSheet() == controller->appWhatsNewPanel, c.shown);
        EXPECT_EQ(defaults.stringForKey("Last Release Notes Shown"), c.storedAfter);
        if (host->attachedSheet())
            pressAndRelease(*controller->appWhatsNewPanel, buttonTitled(controller->appWhatsNewPanel, "Close"));
        QTRY_VERIFY(!host->attachedSheet());
    }
}

TEST_F(SharedPanels, WhatsNewReadsFrenchThenBaseThenThePlainPage)
{
    const QString folder = dir.filePath("pages");
    const QString name = "What is new (Mac App).html";
    writeFile(folder + "/fr.lproj/" + name, "<p>fr</p>");
    writeFile(folder + "/Base.lproj/" + name, "<p>base</p>");
    writeFile(folder + "/" + name, "<p>plain</p>");
    controller->setBundle(makeBundle(folder, {}));
    NSBundle::setPreferredLanguages({ "fr-CA" });
    struct Step {
        const char* expected;
        const char* removeAfter;
    };
    for (const Step& step : { Step { "fr.lproj/", "fr.lproj/" }, Step { "Base.lproj/", "Base.lproj/" }, Step { "pages/", "" } }) {
        controller->setBundle(NSBundle::bundleWithPath(folder));
        controller->showWhatsNewInWindow(nullptr, controller->appWhatsNewWebView, name);
        EXPECT_TRUE(controller->appWhatsNewWebView->URL().toLocalFile().endsWith(QString(step.expected) + name.section('/', -1)))
            << controller->appWhatsNewWebView->URL().toLocalFile().toStdString();
        if (*step.removeAfter)
            QFile::remove(folder + "/" + step.removeAfter + name);
    }
    // Nothing anywhere: an empty page, never faded in.
    QFile::remove(folder + "/" + name);
    controller->showWhatsNewInWindow(nullptr, controller->appWhatsNewWebView, name);
    EXPECT_TRUE(controller->appWhatsNewWebView->URL().isEmpty());
    EXPECT_EQ(controller->appWhatsNewWebView->alphaValue(), 0);
}

TEST_F(SharedPanels, PageLinksAreDecidedHereAndNothingIsFetched)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString folder = dir.filePath("links");
    const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    writeFile(folder + "/Base.lproj/What is new (Mac App).html",
        "<p><img src=\"" + remote + "/picture.png\"><a href=\"inapp://dontShowAgain\">never again</a>"
        "<a href=\"https://lumora.example/notes\">notes</a><a href=\"other.html\">more</a></p>");
    writeFile(folder + "/Base.lproj/other.html", "<p>other</p>");
    controller->setBundle(makeBundle(folder, { { "CFBundleVersion", "3" } }));
    host->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    controller->showWhatsNewInWindow(host);
    WKWebView* page = controller->appWhatsNewWebView;
    QTRY_COMPARE(page->alphaValue(), 1.0); // faded in once loaded
    QTest::qWait(100);
    EXPECT_FALSE(server.hasPendingConnections()); // the remote picture was never asked for

    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const char* key = "Important Info - Lumora for iOS 1.0: Don't Show Again";
    emit page->textBrowser()->anchorClicked(QUrl("inapp://somethingElse"));
    EXPECT_FALSE(defaults.hasObjectForKey(key));
    EXPECT_TRUE(controller->appWhatsNewPanel->isVisible());
    emit page->textBrowser()->anchorClicked(QUrl("https://lumora.example/notes"));
    EXPECT_EQ(opened, QList<QUrl>({ QUrl("https://lumora.example/notes") }));
    emit page->textBrowser()->anchorClicked(QUrl("other.html"));
    EXPECT_TRUE(page->URL().toLocalFile().endsWith("Base.lproj/other.html"));
    emit page->textBrowser()->anchorClicked(QUrl("inapp://dontShowAgain"));
    EXPECT_TRUE(defaults.boolForKey(key));
    QTRY_VERIFY(!controller->appWhatsNewPanel->isVisible());
    EXPECT_EQ(host->attachedSheet(), nullptr);
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(SharedPanels, FeedbackReachesTheMailProgramAsOneIntactArgument)
{
    // A stand-in for xdg-email first on the path: it writes down what it was given.
    const QString bin = dir.filePath("bin");
    const QString record = dir.filePath("arguments.txt");
    writeFile(bin + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + record.toUtf8() + ".tmp'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
        + record.toUtf8() + ".tmp'; done\nmv '" + record.toUtf8() + ".tmp' '" + record.toUtf8() + "'\n");
    QFile::setPermissions(bin + "/xdg-email", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);
    for (const char* variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS" })
        qputenv(variable, dir.filePath("xdg").toUtf8());
    NSWorkspace::setURLOpener({}); // the real workspace

    const QString marker = dir.filePath("ran");
    const QString hostile = "Avis; $(touch " + marker + ") \"cité\" & 'eux' #1 `id`";
    controller->setBundle(makeBundle(dir.filePath("res"),
        { { "CFBundleShortVersionString", "2.1 beta" }, { "LumoraFeedbackRecipient", "support@lumora.example" } },
        "\"Feedback\" = \"" + hostile.toUtf8().replace("\"", "\\\"") + "\";\n"));
    NSProcessInfo::setOperatingSystemVersion({ 10, 15, 7 });
    for (const bool extension : { false, true }) {
        SCOPED_TRACE(extension ? "extension" : "application");
        QFile::remove(record);
        gRunningInExtension = extension;
        controller->sendFeedback();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 5000);
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.at(0), "1");
        const QUrl mail = QUrl::fromEncoded(lines.at(1).toLatin1(), QUrl::StrictMode);
        ASSERT_TRUE(mail.isValid());
        EXPECT_EQ(mail.scheme(), "mailto");
        EXPECT_EQ(mail.path(), "support@lumora.example");
        const QString subject = QUrl::fromPercentEncoding(lines.at(1).section("?Subject=", 1).toLatin1());
        EXPECT_EQ(subject, hostile + ": Lumora " + (extension ? "Extension" : "App") + " 2.1 beta (macOS 10.15.7)");
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    qputenv("PATH", path);
    for (const char* variable : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS" })
        qunsetenv(variable);

    // No recipient, or one that would add headers: nothing opens.
    for (const char* recipient : { "", "a@b.example?cc=x@y.example", "a@b.example&bcc=c" }) {
        controller->setBundle(makeBundle(dir.filePath(QString("r%1").arg(qHash(QString(recipient)))),
            { { "LumoraFeedbackRecipient", recipient } }));
        EXPECT_TRUE(controller->feedbackURL().isEmpty()) << recipient;
    }
}

TEST_F(SharedPanels, TheTourListsItsPagesAndLoadsEachOne)
{
    GuidedTour2* tour = controller->guidedTour.get();
    ASSERT_TRUE(tour);
    EXPECT_EQ(tour->pageStrings().size(), 31);
    EXPECT_EQ(tour->helpNameForRow(4), "Export Help Page.rtfd");
    QStringList lines;
    const NSLogHandler previous = setNSLogHandler([&](const QString& line) { lines << line; });

    EXPECT_TRUE(controller->doGuidedTour(true, false));
    EXPECT_FALSE(controller->doGuidedTour(true, false));
    EXPECT_TRUE(controller->doGuidedTour(false, false));
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("hideGuidedTour"));
    NSTableView* table = tour->tableView;
    QTRY_VERIFY(tour->guidedTourPanel->isVisible());
    ASSERT_EQ(table->numberOfRows(), 31);
    // It opens on its first page, never on a blank pane.
    EXPECT_EQ(table->selectedRow(), 0);
    EXPECT_TRUE(tour->textView->textBrowser()->toPlainText().contains("10 Quick Things to Know"));
    auto* cell = dynamic_cast<NSTableCellView*>(table->viewAtColumn(0, 4, true));
    ASSERT_TRUE(cell && cell->textField());
    EXPECT_EQ(cell->textField()->stringValue(), "Export");

    // A click on row 4 reads the Export page from the Base folder.
    const NSRect row = table->rectOfRow(4);
    const QPoint at = table->mapTo(tour->guidedTourPanel, QPoint(int(row.origin.x + 20), int(row.origin.y + row.size.height / 2)));
    QTest::mousePress(tour->guidedTourPanel->windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(tour->guidedTourPanel->windowHandle(), Qt::LeftButton, {}, at);
    QTest::qWait(20);
    ASSERT_EQ(table->selectedRow(), 4);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("success = 1 for "));
    EXPECT_TRUE(lines.last().endsWith("/Base.lproj/Export Help Page.rtfd")) << lines.last().toStdString();
    EXPECT_TRUE(tour->textView->textBrowser()->toPlainText().contains("Export"));
    saveScreenshot(tour->guidedTourPanel, "guided-tour.png");

    // Reopening keeps the page.
    const QUrl shown = tour->textView->URL();
    tour->showGuidedTour(nullptr, false);
    EXPECT_EQ(table->selectedRow(), 4);
    EXPECT_EQ(tour->textView->URL(), shown);

    // Every page of the list is there.
    for (long r = 0; r < 31; ++r) {
        lines.clear();
        table->selectRowIndexes(NSIndexSet::indexSetWithIndex(r), false);
        ASSERT_EQ(lines.size(), 1) << r;
        EXPECT_TRUE(lines.first().startsWith("success = 1 for ")) << lines.first().toStdString();
    }
    // A missing page logs 0 and changes nothing else.
    tour->setBundle(NSBundle::bundleWithPath(dir.path()));
    lines.clear();
    table->selectRowIndexes(NSIndexSet::indexSetWithIndex(2), false);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("success = 0 for ")) << lines.first().toStdString();
    setNSLogHandler(previous);
}
