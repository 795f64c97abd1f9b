#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/support/ScopedEnv.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QLineEdit* nameFieldOf(NSSavePanel& panel)
{
    return panel.fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void typeName(NSSavePanel& panel, const QString& name)
{
    QLineEdit* field = nameFieldOf(panel);
    ASSERT_NE(field, nullptr);
    field->clear();
    QTest::keyClicks(field, name);
    QTest::keyClick(field, Qt::Key_Return);
}

/// Refuses every name until `refusals` run out, with an error for the panel to show.
struct RefusingDelegate : NSOpenSavePanelDelegate {
    int refusals = 1;
    QList<QUrl> asked;
    bool panelValidateURL(NSSavePanel*, const QUrl& url, NSError* error) override
    {
        asked << url;
        if (refusals <= 0)
            return true;
        --refusals;
        if (error)
            *error = NSError::withDescription(NSCocoaErrorDomain, 1, QStringLiteral("That name is taken."));
        return false;
    }
};

} // namespace

TEST(NSSavePanel, AllowedTypesAndExtensions)
{
    const QStringList tiff = NSSavePanel::extensionsForFileTypes({QStringLiteral("public.tiff")});
    EXPECT_TRUE(tiff.contains("tif") && tiff.contains("tiff"));
    const QStringList images = NSSavePanel::extensionsForFileTypes({QStringLiteral("public.image")});
    for (const char* extension : {"jpg", "png", "tif", "heic", "cr2", "dng"})
        EXPECT_TRUE(images.contains(extension)) << extension;
    EXPECT_FALSE(images.contains("mov"));
    EXPECT_EQ(NSSavePanel::extensionsForFileTypes({"lumoraPreset", "cube", "LUMORAPRESET"}), QStringList({"lumoraPreset", "cube"}));

    const struct {
        const char* name;
        QStringList extensions;
        const char* result;
    } cases[] = {
        {"photo", {"tif", "tiff"}, "photo.tif"},
        {"photo.TIFF", {"tif", "tiff"}, "photo.TIFF"},
        {"photo.jpg", {"tif"}, "photo.jpg.tif"},
        {"my.photo", {"png"}, "my.photo.png"},
        {"photo", {}, "photo"},
        {"", {"png"}, ""},
        {"Warm", {"lumoraPreset"}, "Warm.lumoraPreset"},
        {"Warm.LUMORAPRESET", {"lumoraPreset"}, "Warm.LUMORAPRESET"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NSSavePanel::nameWithAllowedExtension(c.name, c.extensions), c.result) << c.name;
}

TEST(NSSavePanel, AppendsTheAllowedExtensionAndARefusingValidatorKeepsItOpen)
{
    QTemporaryDir folder;
    NSSavePanel panel;
    RefusingDelegate delegate;
    panel.setDelegate(&delegate);
    panel.setAllowedFileTypes({QStringLiteral("public.tiff")});
    panel.setDirectoryURL(QUrl::fromLocalFile(folder.path()));
    panel.setNameFieldStringValue(QStringLiteral("Sunset"));
    QList<NSModalResponse> responses;
    panel.beginWithCompletionHandler([&](NSModalResponse response) { responses << response; });
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(nameFieldOf(panel)->text(), "Sunset");

    typeName(panel, QStringLiteral("Sunset"));
    ASSERT_EQ(delegate.asked.size(), 1);
    EXPECT_EQ(delegate.asked.first().toLocalFile(), QDir(folder.path()).filePath("Sunset.tiff"));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(responses.isEmpty());
    EXPECT_EQ(panel.errorText(), "That name is taken.");

    typeName(panel, QStringLiteral("Sunset 2"));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(responses, QList<NSModalResponse>({NSModalResponseOK}));
    EXPECT_EQ(panel.URL().toLocalFile(), QDir(folder.path()).filePath("Sunset 2.tiff"));
}

TEST(NSSavePanel, TypeAndNameChangedWhileOpenAndCancel)
{
    QTemporaryDir folder;
    NSSavePanel panel;
    panel.setAllowedFileTypes({QStringLiteral("jpg")});
    panel.setDirectoryURL(QUrl::fromLocalFile(folder.path()));
    panel.setNameFieldStringValue(QStringLiteral("Beach.jpg"));
    NSModalResponse response = -1;
    QTimer::singleShot(0, [&] {
        // The format popup of an accessory changes the type: the name follows.
        panel.setAllowedFileTypes({QStringLiteral("png")});
        EXPECT_EQ(panel.nameFieldStringValue(), "Beach.png");
        panel.setNameFieldStringValue(QStringLiteral("Dunes.png"));
        EXPECT_EQ(nameFieldOf(panel)->text(), "Dunes.png");
        QTest::keyClick(nameFieldOf(panel), Qt::Key_Escape);
    });
    response = panel.runModal();
    EXPECT_EQ(response, NSModalResponseCancel);
    EXPECT_TRUE(panel.URL().isEmpty());
    EXPECT_EQ(panel.nameFieldStringValue(), "Dunes.png");
}

TEST(NSOpenPanel, ChoosesFoldersOnlyOrFilesOfTheAllowedTypes)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkdir("Trip");
    for (const char* name : {"a.cube", "b.txt"}) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        bool files, folders;
        QStringList types;
        const char* typed;
        bool accepted;
    } cases[] = {
        {true, false, {"cube"}, "a.cube", true},
        {true, false, {"cube"}, "b.txt", false},
        {false, true, {}, "Trip", true},
        {false, true, {}, "a.cube", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        NSOpenPanel panel;
        panel.setCanChooseFiles(c.files);
        panel.setCanChooseDirectories(c.folders);
        panel.setAllowedFileTypes(c.types);
        panel.setDirectoryURL(QUrl::fromLocalFile(folder.path()));
        bool finished = false;
        panel.beginWithCompletionHandler([&](NSModalResponse) { finished = true; });
        typeName(panel, QString::fromLatin1(c.typed));
        EXPECT_EQ(finished, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(panel.URLs(), QList<QUrl>({QUrl::fromLocalFile(QDir(folder.path()).filePath(c.typed))}));
        }
        panel.cancel(nullptr);
    }
}

TEST(NSSavePanel, AsASheetItHangsFromTheWindowAndBlocksIt)
{
    QTemporaryDir folder;
    NSWindow window(NSMakeRect(200, 200, 700, 500));
    window.makeKeyAndOrderFront(nullptr);
    NSSavePanel panel;
    panel.setDirectoryURL(QUrl::fromLocalFile(folder.path()));
    panel.setAllowedFileTypes({QStringLiteral("lumoraPreset")});
    panel.setNameFieldStringValue(QStringLiteral("Warm"));
    QList<NSModalResponse> responses;
    panel.beginSheetModalForWindow(&window, [&](NSModalResponse response) { responses << response; });
    ASSERT_TRUE(panel.isVisible());
    QFileDialog* dialog = panel.fileDialog();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_NEAR(dialog->frameGeometry().center().x(), window.frameGeometry().center().x(), 2);
    typeName(panel, QStringLiteral("Warm"));
    EXPECT_EQ(responses, QList<NSModalResponse>({NSModalResponseOK}));
    EXPECT_EQ(panel.URL().fileName(), "Warm.lumoraPreset"); // the extension as the program spells it
}

// A folder chooser for images, as Add Folder… opens it over a window as wide as the screen: its
// type filter lists dozens of extensions, so the dialog would like to be far wider than it is.
// It hangs whole on the screen, and a path typed and confirmed at once leaves no completion
// list behind.
TEST(NSOpenPanel, AFolderChooserSheetStaysOnTheScreenAndLeavesNothingBehind)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkdir("Party");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    NSWindow window(NSMakeRect(0, 0, screen.width(), 700));
    window.makeKeyAndOrderFront(nullptr);
    NSOpenPanel panel;
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(false);
    panel.setAllowedFileTypes({QStringLiteral("public.image")});
    panel.setDirectoryURL(QUrl::fromLocalFile(folder.path()));
    bool chosen = false;
    panel.beginSheetModalForWindow(&window, [&](NSModalResponse response) { chosen = response == NSModalResponseOK; });
    QFileDialog* dialog = panel.fileDialog();
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_GT(dialog->sizeHint().width(), dialog->width()) << "the filter no longer asks for more room than it gets";
    EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << "the chooser at " << dialog->frameGeometry().x() << ","
                                                          << dialog->frameGeometry().y();
    EXPECT_NEAR(dialog->frameGeometry().center().x(), window.frameGeometry().center().x(), 2);

    QLineEdit* field = nameFieldOf(panel);
    ASSERT_NE(field, nullptr);
    // A person types once the name field shows its cursor. Waiting for the dialog to count as
    // active is not that: a sheet counts as active while its window is, and the window's own
    // activation, asked for before the sheet was shown, can arrive after it on a busy machine.
    // Keys sent to a field without the focus then met a dialog that writes its list's
    // selection into an unfocused name field, over the typed path.
    dialog->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog && field->hasFocus(); }))
        << "the sheet never took the keys";
    // As a person types: the folder is listed for completion while the name goes on, and a
    // letter typed again once it is listed brings up the completions.
    QTest::keyClicks(field, folder.path() + QStringLiteral("/Par"));
    QAbstractItemView* completions = field->completer() ? field->completer()->popup() : nullptr;
    ASSERT_NE(completions, nullptr);
    for (int tries = 0; tries < 20 && !QTest::qWaitFor([&] { return completions->isVisible(); }, 250); ++tries) {
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QStringLiteral("r"));
    }
    ASSERT_TRUE(completions->isVisible()) << "no completion list to leave behind";
    QTest::keyClicks(field, QStringLiteral("ty"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(chosen);
    QTest::qWait(300); // the folder's listing arrives late
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(completions->isVisible()) << "the completion list outlived the chooser";
}

TEST(NSSavePanel, AWindowClosedUnderItsSheetTakesTheDialogAlong)
{
    auto* window = new NSWindow(NSMakeRect(200, 200, 600, 400));
    window->makeKeyAndOrderFront(nullptr);
    auto panel = std::make_unique<NSSavePanel>();
    panel->beginSheetModalForWindow(window, [](NSModalResponse) {});
    ASSERT_TRUE(panel->isVisible());
    delete window;
    EXPECT_FALSE(panel->isVisible());
    panel.reset(); // no second delete of the dialog
    SUCCEED();
}

// A handler that lets go of its panel runs while the Return or the click that confirmed it is
// still being delivered to the dialog and its name field (a typed path also has the name
// field's completer watching the keys): the dialog must outlive that event, and go after it.
TEST(NSSavePanel, LetGoOfInItsHandlerWhileTheConfirmingKeyOrClickIsDelivered)
{
    QTemporaryDir folder;
    const QString cube = QDir(folder.path()).filePath("Film.cube");
    {
        QFile file(cube);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    NSWindow window(NSMakeRect(200, 200, 700, 500));
    window.makeKeyAndOrderFront(nullptr);
    const struct {
        const char* what;
        bool open, sheet, click;
        QString typed, chosen;
    } cases[] = {
        {"open panel sheet, Return", true, true, false, "Film.cube", cube},
        {"open panel sheet, click", true, true, true, "Film.cube", cube},
        {"open panel alone, Return", true, false, false, "Film.cube", cube},
        {"save panel sheet, Return", false, true, false, "Warm", QDir(folder.path()).filePath("Warm.lumoraPreset")},
        {"save panel sheet, click", false, true, true, "Warm", QDir(folder.path()).filePath("Warm.lumoraPreset")},
        {"save panel alone, click", false, false, true, "Cool", QDir(folder.path()).filePath("Cool.lumoraPreset")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSSavePanel* panel = nullptr;
        if (c.open) {
            auto* open = NSOpenPanel::openPanel();
            open->setAllowsMultipleSelection(true);
            open->setAllowedFileTypes({QStringLiteral("cube")});
            panel = open;
        } else {
            panel = NSSavePanel::savePanel();
            panel->setAllowedFileTypes({QStringLiteral("lumoraPreset")});
        }
        panel->setDirectoryURL(QUrl::fromLocalFile(folder.path()));
        QList<NSModalResponse> responses;
        QList<QUrl> chosen;
        const auto handler = [&responses, &chosen, panel, open = c.open](NSModalResponse response) {
            responses << response;
            chosen = open ? static_cast<NSOpenPanel*>(panel)->URLs() : QList<QUrl>{panel->URL()};
            delete panel;
        };
        if (c.sheet)
            panel->beginSheetModalForWindow(&window, handler);
        else
            panel->beginWithCompletionHandler(handler);
        QPointer<QFileDialog> dialog = panel->fileDialog();
        QLineEdit* field = nameFieldOf(*panel);
        ASSERT_NE(field, nullptr);
        field->clear();
        QTest::keyClicks(field, c.typed);
        if (c.click) {
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            QPushButton* accept = nullptr;
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    accept = qobject_cast<QPushButton*>(button);
            ASSERT_NE(accept, nullptr);
            QTest::mouseClick(accept, Qt::LeftButton);
        } else {
            QTest::keyClick(field, Qt::Key_Return);
        }
        EXPECT_EQ(responses, QList<NSModalResponse>({NSModalResponseOK}));
        EXPECT_EQ(chosen, QList<QUrl>({QUrl::fromLocalFile(c.chosen)}));
        ASSERT_TRUE(dialog) << "the dialog went while its own event was delivered";
        EXPECT_FALSE(dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog) << "the dialog of a panel let go of stays";
        if (dialog)
            delete dialog.data();
    }
}

TEST(NSSavePanel, APanelAskedForNoFolderOpensWhereTheLastWasConfirmedAndNeverInTheWorkingFolder)
{
    QTemporaryDir home, started, chosen;
    const lumora::test::ScopedEnv homeVariable("HOME", home.path());
    const QString before = QDir::currentPath();
    QDir::setCurrent(started.path());
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("NSNavLastRootDirectory"));
    const auto shownFolder = [](NSSavePanel& panel) { return QDir(panel.directoryURL().toLocalFile()).canonicalPath().toStdString(); };
    const auto canonical = [](const QTemporaryDir& folder) { return QDir(folder.path()).canonicalPath().toStdString(); };

    {
        NSSavePanel first;
        first.beginWithCompletionHandler([](NSModalResponse) {});
        EXPECT_EQ(shownFolder(first), canonical(home)) << "nothing confirmed yet: the home folder";
        // A path typed whole names its own folder, which is the one remembered.
        typeName(first, QDir(chosen.path()).filePath(QStringLiteral("a.jpg")));
        ASSERT_FALSE(first.isVisible());
    }
    {
        NSSavePanel next;
        next.beginWithCompletionHandler([](NSModalResponse) {});
        EXPECT_EQ(shownFolder(next), canonical(chosen));
        QTest::keyClick(nameFieldOf(next), Qt::Key_Escape);
    }
    chosen.remove();
    {
        NSSavePanel gone;
        gone.beginWithCompletionHandler([](NSModalResponse) {});
        EXPECT_EQ(shownFolder(gone), canonical(home)) << "a remembered folder since removed";
        QTest::keyClick(nameFieldOf(gone), Qt::Key_Escape);
    }
    QDir::setCurrent(before);
}
