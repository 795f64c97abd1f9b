// Edit mode as a person uses it: the Edit toolbar item opens the shown picture in the editor
// inside the window; leaving asks to save only when something changed, and a failed save
// keeps the edit.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/PromptToSaveViewController.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "tests/platform/appkit/ControlClicks.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

/// The libraries' alerts, recorded beside the shell's, as the application delegate shows both.
class AlertsInto : public SimpleAlertService {
public:
    explicit AlertsInto(QStringList* list) : m_list(list) {}
    long simpleAlertWithMessageText(const QString& text) override
    {
        *m_list << text;
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        *m_list << text;
        return NSAlertFirstButtonReturn;
    }

private:
    QStringList* m_list;
};

const QStringList kWatched{QStringLiteral("Will Enter Edit Mode Notification"), QStringLiteral("Will Exit Edit Mode Notification"),
                           QStringLiteral("Edit Mode Completed Notification"), QStringLiteral("Did Exit Edit Mode Notification"),
                           QStringLiteral("Asset Was Viewed"), QStringLiteral("Thumbnail Cache Updated Notification")};

class ViewerEditMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the editor needs X11 (run under xvfb-run)";
        QOpenGLContext probe;
        if (!probe.create())
            GTEST_SKIP() << "no OpenGL context can be made here";
        m_savedSwitch = gRunningInExtension;
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("Save Edits Automatically"));
        m_folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("Edit Photos"));
        QDir().mkpath(m_folder);
        static int counter = 0;
        m_path = QDir(m_folder).filePath(QStringLiteral("photo %1.jpg").arg(++counter));
        ASSERT_TRUE(writeNumberedJPEG(m_path, 85));
        for (const QString& name : kWatched)
            m_observers << NSNotificationCenter::defaultCenter().addObserverForName(
                name, nullptr, nullptr, [this, name](const NSNotification&) { m_posted << name; });
        m_window = std::make_unique<ViewerWindow>();
        ASSERT_TRUE(m_window->exposed);
        grid().assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(m_path));
        m_item = std::make_shared<NSToolbarItem>(QStringLiteral("Edit Toolbar Item"));
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("ToolbarItem Added Notification"), &m_window->controller,
            {{QStringLiteral("ToolbarItem Added Notification ToolbarItem Key"), QVariant::fromValue<NSObjectPtr>(m_item)},
             {QStringLiteral("ToolbarItem Added Notification Identifier Key"), QStringLiteral("Edit Toolbar Item")}});
        grid().select(0);
        ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 85; }));
    }
    void TearDown() override
    {
        m_observers.clear();
        m_window.reset();
        gRunningInExtension = m_savedSwitch;
        NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("Save Edits Automatically"));
    }

    GridDouble& grid() const { return *m_window->grid; }
    ViewerEditViewController& viewer() const { return *m_window->viewer; }
    // The sidecar where edits are kept by default: the Documents folder.
    QString sidecar() const { return EditDocument::fullEditDocumentPathForAsset(grid().assets.first()); }
    bool promptShown() const
    {
        return viewer().promptToSaveViewController() && viewer().promptToSaveViewController()->presentingViewController();
    }
    void pressEdit()
    {
        ASSERT_EQ(m_item->target(), &viewer());
        m_item->performAction();
    }
    // Enters edit mode by the toolbar item and waits for the editor's first picture and the
    // column's fade.
    void enter()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 loadingShownAt = -1;
        pressEdit();
        ASSERT_TRUE(waitFor([&] {
            if (loadingShownAt < 0 && !viewer().loadingView()->isHidden())
                loadingShownAt = clock.elapsed();
            PhotoEditingViewController* editor = viewer().photoEditingVC();
            return viewer().editing() && !viewer().inStartStopEditing() && editor && editor->editController()
                   && editor->editController()->alreadyReceivedRenderNotification() && !editor->adjustmentView()->isHidden();
        }, 60));
        EXPECT_TRUE(loadingShownAt < 0 || loadingShownAt >= 950) << "the loading text came after " << loadingShownAt << " ms";
        if (loadingShownAt >= 0) {
            EXPECT_EQ(viewer().savingTextField()->stringValue(), localizedString(QStringLiteral("Loading Text")));
        }
        EXPECT_EQ(viewer().photoEditingVC()->adjustmentView()->superview(), m_window->column);
        EXPECT_EQ(m_item->label(), localizedString(QStringLiteral("Done")));
        waitFor([] { return false; }, 1.2); // the column's fade
    }
    // One step the way a slider makes it: the model changes and the column registers its undo.
    void brighten()
    {
        brightenEdit(viewer());
        ASSERT_TRUE(viewer().documentIsDirty());
        ASSERT_TRUE(viewer().photoEditingVC()->adjustmentsChanged());
    }
    // Presses the item again; `answer` clicks that prompt button when a prompt comes.
    bool leave(NSButton* (PromptToSaveViewController::*answer)() const = nullptr, bool checkbox = false)
    {
        pressEdit();
        if (answer) {
            if (!waitFor([this] { return promptShown(); }, 10))
                return false;
            PromptToSaveViewController* prompt = viewer().promptToSaveViewController();
            prompt->autoSaveCheckbox()->setState(checkbox ? NSControlStateValueOn : NSControlStateValueOff);
            clickWidget((prompt->*answer)());
        }
        return waitFor([this] { return !viewer().inStartStopEditing() && !promptShown(); }, 30);
    }
    double meanGreyOfDarkBar()
    {
        const QImage shot = grabViewer(viewer());
        // The second bar of 85 (0b1010101) is dark: 1/8 to 2/8 across the fitted picture.
        const QRect area(int(shot.width() * 0.19), shot.height() / 2 - 20, 20, 40);
        double sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                sum += qGray(shot.pixel(x, y));
        return sum / (area.width() * area.height());
    }

    bool m_savedSwitch = true;
    QString m_folder;
    QString m_path;
    std::unique_ptr<ViewerWindow> m_window;
    std::shared_ptr<NSToolbarItem> m_item;
    QList<NSObserverToken> m_observers;
    QStringList m_posted;
};

} // namespace

TEST_F(ViewerEditMode, ACleanEditLeavesWithoutAPromptAndPutsTheThumbnailBack)
{
    const auto thumbnail = NSCGImage::imageWithNSImage(QImage(48, 32, QImage::Format_RGB32));
    const QString key = ThumbnailCache::thumbnailCacheKeyForAsset(grid().assets.first(), 480);
    ThumbnailCache::sharedThumbnailCache().setObject(thumbnail, key);
    enter();
    EXPECT_FALSE(gRunningInExtension);
    EXPECT_EQ(m_window->controller.infoShown, 1);
    // The adjustment info view covered the info panel's rows until the column came.
    EXPECT_EQ(m_window->controller.adjustmentInfo, (QList<bool>{true, false}));
    saveScreenshot(m_window->window.get(), QStringLiteral("viewer-edit-mode.png"));
    // Something else lands in the grid's slot while editing, as live thumbnails do.
    ThumbnailCache::sharedThumbnailCache().setObject(NSCGImage::imageWithNSImage(QImage(8, 8, QImage::Format_RGB32)), key);

    ASSERT_TRUE(leave());
    EXPECT_FALSE(viewer().editing());
    EXPECT_EQ(ThumbnailCache::sharedThumbnailCache().objectForKey(key), thumbnail);
    EXPECT_FALSE(QFileInfo::exists(sidecar()));
    EXPECT_EQ(m_posted, (QStringList{QStringLiteral("Will Enter Edit Mode Notification"),
                                     QStringLiteral("Will Exit Edit Mode Notification"),
                                     QStringLiteral("Thumbnail Cache Updated Notification"),
                                     QStringLiteral("Edit Mode Completed Notification"),
                                     QStringLiteral("Did Exit Edit Mode Notification"), QStringLiteral("Asset Was Viewed")}));
    ASSERT_TRUE(waitFor([this] { return !viewer().photoEditingVC() && shownNumber(viewer()) == 85; }, 10));
    EXPECT_EQ(m_item->label(), localizedString(QStringLiteral("Edit")));
}

TEST_F(ViewerEditMode, CancelStaysDontSaveLeavesTheSidecarAloneSaveWritesItAndShowsTheEdit)
{
    enter();
    const double before = meanGreyOfDarkBar();
    brighten();

    // Cancel: still editing, still dirty, and the checkbox remembered.
    ASSERT_TRUE(leave(&PromptToSaveViewController::cancelButton, true));
    EXPECT_TRUE(viewer().editing());
    EXPECT_TRUE(viewer().documentIsDirty());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Save Edits Automatically")));
    NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("Save Edits Automatically"));
    EXPECT_FALSE(m_posted.contains(QStringLiteral("Will Exit Edit Mode Notification")));

    // Save: the sidecar is written, and the viewer shows the saved edit.
    ASSERT_TRUE(leave(&PromptToSaveViewController::saveButton));
    EXPECT_FALSE(viewer().editing());
    EXPECT_TRUE(QFileInfo::exists(sidecar()));
    ASSERT_TRUE(waitFor([&] { return !viewer().photoEditingVC() && meanGreyOfDarkBar() > before + 15; }, 15))
        << before << " → " << meanGreyOfDarkBar();
    saveScreenshot(m_window->window.get(), QStringLiteral("viewer-after-save.png"));
}

TEST_F(ViewerEditMode, DontSaveLeavesNoSidecar)
{
    enter();
    brighten();
    ASSERT_TRUE(leave(&PromptToSaveViewController::dontSaveButton));
    EXPECT_FALSE(viewer().editing());
    EXPECT_FALSE(QFileInfo::exists(sidecar()));
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Save Edits Automatically")));
}

TEST_F(ViewerEditMode, SavingUnpromptedWhenAutomaticOrInALibraryWindow)
{
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library window" : "Save Edits Automatically");
        QFile::remove(sidecar());
        m_window->controller.photos = library;
        NSUserDefaults::standardUserDefaults().setBool(!library, QStringLiteral("Save Edits Automatically"));
        enter();
        brighten();
        ASSERT_TRUE(leave());
        EXPECT_FALSE(viewer().editing());
        EXPECT_TRUE(QFileInfo::exists(sidecar()));
        waitFor([this] { return !viewer().photoEditingVC(); }, 5);
    }
}

// A slider let go in another editing window says nothing about this window's edit: it stays
// clean; one let go in this window marks it dirty.
TEST_F(ViewerEditMode, OnlyThisWindowsSlidersMarkItsEditDirty)
{
    enter();
    ASSERT_FALSE(viewer().documentIsDirty());
    NSWindow other(NSMakeRect(60, 60, 400, 200));
    auto* elsewhere = new InteractiveSlider(NSMakeRect(20, 80, 300, 24));
    other.contentView()->addSubview(elsewhere);
    other.makeKeyAndOrderFront(nullptr);
    clickWidget(elsewhere);
    waitFor([] { return false; }, 0.5);
    EXPECT_FALSE(viewer().documentIsDirty()) << "another window's slider marked this edit dirty";

    auto* here = new InteractiveSlider(NSMakeRect(20, 20, 300, 24));
    m_window->window->contentView()->addSubview(here);
    here->setHidden(false);
    clickWidget(here);
    EXPECT_TRUE(waitFor([this] { return viewer().documentIsDirty(); }, 5));
    delete here;
}

TEST_F(ViewerEditMode, AFailedSaveKeepsTheEditorAndItsEdit)
{
    enter();
    brighten();
    // Directories where the sidecar goes: no write can replace them.
    ASSERT_TRUE(QDir().mkpath(sidecar()));
    ASSERT_TRUE(QDir().mkpath(EditDocument::sidecarPathBesideImage(m_path)));
    bool completed = false, result = true;
    viewer().startStopEditing(false, false, true, [&](bool ok) {
        completed = true;
        result = ok;
    });
    ASSERT_TRUE(waitFor([this] { return promptShown(); }, 10));
    clickWidget(viewer().promptToSaveViewController()->saveButton());
    ASSERT_TRUE(waitFor([&] { return completed; }, 30));
    EXPECT_FALSE(result);
    EXPECT_TRUE(viewer().editing());
    EXPECT_TRUE(viewer().documentIsDirty());
    EXPECT_TRUE(viewer().photoEditingVC());
    EXPECT_FALSE(m_posted.contains(QStringLiteral("Did Exit Edit Mode Notification")));
    ASSERT_EQ(m_window->shell.alerts.size(), 1);
    EXPECT_TRUE(m_window->shell.alerts.first().startsWith(
        localizedString(QStringLiteral("Saving Error Message Format")).section(QStringLiteral("%@"), 0, 0)));
    // Once the way is clear again the same edit saves.
    QDir(sidecar()).removeRecursively();
    QDir(EditDocument::sidecarPathBesideImage(m_path)).removeRecursively();
    ASSERT_TRUE(leave(&PromptToSaveViewController::saveButton));
    EXPECT_FALSE(viewer().editing());
    EXPECT_TRUE(QFileInfo(sidecar()).isFile());
}

TEST_F(ViewerEditMode, RefusedWhenAnotherWindowEditsTheFileOrItCannotBeOpened)
{
    m_window->shell.editedElsewhere = true;
    bool completed = false, result = true;
    viewer().startStopEditing(true, false, true, [&](bool ok) {
        completed = true;
        result = ok;
    });
    ASSERT_TRUE(waitFor([&] { return completed; }, 5));
    EXPECT_FALSE(result);
    EXPECT_FALSE(viewer().editing());
    EXPECT_EQ(m_window->shell.alreadyEditedAlerts, 1);
    m_window->shell.editedElsewhere = false;

    // A file that is no image: the document refuses it.
    setSimpleAlertService(std::make_shared<AlertsInto>(&m_window->shell.alerts));
    struct Uninstall {
        ~Uninstall() { setSimpleAlertService(nullptr); }
    } uninstall;
    const QString broken = QDir(m_folder).filePath(QStringLiteral("broken.jpg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, '\x33'));
    file.close();
    grid().assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(broken));
    grid().select(1);
    completed = false;
    viewer().startStopEditing(true, false, true, [&](bool ok) {
        completed = true;
        result = ok;
    });
    ASSERT_TRUE(waitFor([&] { return completed; }, 10));
    EXPECT_FALSE(result);
    EXPECT_FALSE(viewer().editing());
    waitFor([this] { return !m_window->shell.alerts.isEmpty(); }, 2);
    waitFor([] { return false; }, 0.3);
    // One alert, naming the file and why it cannot be edited.
    ASSERT_EQ(m_window->shell.alerts.size(), 1) << m_window->shell.alerts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(m_window->shell.alerts.first().contains(broken)) << m_window->shell.alerts.first().toStdString();
    EXPECT_TRUE(m_window->shell.alerts.first().contains(QStringLiteral("not an image")))
        << m_window->shell.alerts.first().toStdString();
}

TEST_F(ViewerEditMode, AnUnreadableSidecarIsKeptAsideAndTheOriginalOpens)
{
    QDir().mkpath(QFileInfo(sidecar()).path());
    QFile file(sidecar());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><plist><dict><key>broken");
    file.close();
    bool completed = false, result = false;
    viewer().startStopEditing(true, false, true, [&](bool ok) {
        completed = true;
        result = ok;
    });
    ASSERT_TRUE(waitFor([&] { return completed; }, 30));
    // Opened from the original: the damaged sidecar is kept aside, never silently lost.
    EXPECT_TRUE(result);
    QDir folder(QFileInfo(sidecar()).path());
    EXPECT_FALSE(folder.entryList({QFileInfo(sidecar()).fileName() + QStringLiteral(".corrupt-*")}).isEmpty());
    ASSERT_TRUE(waitFor([this] { return !viewer().inStartStopEditing(); }, 30));
    ASSERT_TRUE(leave());
}

TEST_F(ViewerEditMode, TheColumnsCancelLeavesWithoutAskingAndAForcedRevertWritesTheOriginal)
{
    enter();
    brighten();
    NSNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("Cancel Edits Notification"), viewer().photoEditingVC()->adjustmentUIController());
    ASSERT_TRUE(waitFor([this] { return !viewer().editing() && !viewer().inStartStopEditing(); }, 20));
    EXPECT_FALSE(promptShown());
    EXPECT_FALSE(QFileInfo::exists(sidecar()));
    ASSERT_TRUE(waitFor([this] { return !viewer().photoEditingVC(); }, 10));

    enter();
    brighten();
    AdjustmentUIController* column = viewer().photoEditingVC()->adjustmentUIController();
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Force Revert of Current Asset"),
                                                               static_cast<ImageViewPanelColumn*>(column));
    ASSERT_TRUE(waitFor([this] { return promptShown(); }, 10));
    clickWidget(viewer().promptToSaveViewController()->dontSaveButton());
    ASSERT_TRUE(waitFor([this] { return !viewer().editing() && !viewer().inStartStopEditing(); }, 20));
    EXPECT_TRUE(QFileInfo::exists(sidecar())) << "the revert is written whatever the answer";
}

TEST_F(ViewerEditMode, MenuTitlesAndEnablingFollowTheMode)
{
    NSMenuItem edit(QStringLiteral("x"), SEL("editToolbarItemPressed:"), QString());
    NSMenuItem raw(QStringLiteral("x"), SEL("switchRAWPlusJPEGSourceImage:"), QString());
    NSMenuItem reorder(QStringLiteral("x"), SEL("reorderAdjustments:"), QString());
    NSMenuItem save(QStringLiteral("x"), SEL("saveChangesAndClose:"), QString());
    NSMenuItem other(QStringLiteral("x"), SEL("someoneElsesAction:"), QString());
    EXPECT_TRUE(viewer().validateMenuItem(&edit));
    EXPECT_EQ(edit.title(), localizedString(QStringLiteral("Edit Image")));
    EXPECT_FALSE(viewer().validateMenuItem(&reorder));
    EXPECT_FALSE(viewer().validateMenuItem(&save));
    EXPECT_FALSE(viewer().validateMenuItem(&other));
    NSMenuItem originalBefore(QStringLiteral("x"), SEL("showOriginal:"), QString());
    EXPECT_FALSE(viewer().validateMenuItem(&originalBefore)) << "nothing to compare outside the editor";
    enter();
    EXPECT_TRUE(viewer().validateMenuItem(&edit));
    EXPECT_EQ(edit.title(), localizedString(QStringLiteral("Done Editing")));
    EXPECT_TRUE(viewer().validateMenuItem(&reorder));
    EXPECT_FALSE(viewer().validateMenuItem(&raw)) << "a plain JPEG is no RAW+JPEG pair";
    // Zoom follows the editor's image view now.
    NSMenuItem fit(QStringLiteral("x"), SEL("zoomToFit:"), QString());
    EXPECT_EQ(viewer().validateMenuItem(&fit), !viewer().photoEditingVC()->editController()->atZoomToFit());
    // Show Original, which holding M does too, is in the View menu: chosen it shows the
    // original and is checked, chosen again the edit comes back.
    NSMenuItem original(QStringLiteral("x"), SEL("showOriginal:"), QString());
    EditController* controller = viewer().photoEditingVC()->editController();
    EXPECT_TRUE(viewer().validateMenuItem(&original));
    EXPECT_EQ(original.state(), NSControlStateValueOff);
    viewer().tryToPerform(SEL("showOriginal:"), &original);
    EXPECT_TRUE(controller->showOriginal());
    EXPECT_TRUE(viewer().validateMenuItem(&original));
    EXPECT_EQ(original.state(), NSControlStateValueOn);
    viewer().tryToPerform(SEL("showOriginal:"), &original);
    EXPECT_FALSE(controller->showOriginal());
    m_window->controller.singleFile = true;
    EXPECT_FALSE(viewer().validateMenuItem(&edit));
    EXPECT_TRUE(viewer().validateMenuItem(&save));
    m_window->controller.singleFile = false;
    ASSERT_TRUE(leave());
}
