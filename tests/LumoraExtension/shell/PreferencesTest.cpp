#include "SharedUITestSupport.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/panels/CustomSlider.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "LumoraExtension/shell/SmartTabViewItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace shell_test;

namespace {

NSUserDefaults& suite()
{
    return NSUserDefaults::sharedSuite(SharedUIController::kSharedDefaultsSuite);
}

struct Preferences : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        gRunningInExtension = false;
        for (const QString& key : suite().dictionaryRepresentation().keys())
            suite().removeObjectForKey(key);
        for (const QString& key : NSUserDefaults::standardUserDefaults().dictionaryRepresentation().keys())
            NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
        host = new NSWindow(NSMakeRect(100, 100, 700, 500));
        controller = SharedUIController::loadSharedUI(host);
        ASSERT_TRUE(controller->appPreferencesPanel);
    }
    void TearDown() override
    {
        controller.reset();
        delete host;
        gRunningInExtension = false;
    }
    NSWindow* prefs() const { return controller->appPreferencesPanel; }
    void open()
    {
        controller->showPreferences();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prefs()));
    }
    /// A click on the toolbar item of a tab, as the user makes it.
    void clickToolbarItem(const QString& identifier)
    {
        NSToolbarItem* item = controller->preferencesToolbar->itemWithIdentifier(identifier);
        ASSERT_TRUE(item && item->shownView());
        pressAndRelease(*prefs(), item->shownView());
    }
    void typeInto(NSTextField* field, const QString& text)
    {
        pressAndRelease(*field->window(), field);
        ASSERT_TRUE(field->currentEditor());
        QPlainTextEdit* edit = field->currentEditor()->textEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    NSWindow* host = nullptr;
    std::shared_ptr<SharedUIController> controller;
};

} // namespace

TEST_F(Preferences, EachRowStoresItsKeyInItsDomainWithItsType)
{
    open();
    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    struct PopupRow {
        const char* tab;
        NSPopUpButton* popup;
        const char* item;
        NSUserDefaults* domain;
        const char* key;
        QVariant value;
    };
    const PopupRow rows[] = {
        { "General", controller->sidecarLocationNSPopup, "Beside the Original", &standard, "Sidecar Location Defaults Key", qint64(2) },
        { "General", controller->browserWindowPopup, "The Photos Library", &standard, "defaultNewWindow", qint64(1) },
        { "Rendering", controller->histogramSizeNSPopup, "Fixed Size", &suite(), "fixedSizeHistogramImage", true },
        { "Rendering", controller->cpuGPUExportNSPopup, "Main Processor", &suite(), "Use CPU for Export Defaults Key", qint64(1) },
        { "Export", controller->compressionQualityNSPopup, "90 %", &suite(), "Compression Quality Percentage", qint64(90) },
        { "Export", controller->dpiNSPopup, "300 dpi", &suite(), "DPI", qint64(300) },
    };
    for (const PopupRow& row : rows) {
        SCOPED_TRACE(row.key);
        clickToolbarItem(row.tab);
        ASSERT_TRUE(row.popup->isVisible());
        ASSERT_TRUE(chooseFromPopup(row.popup, row.item));
        const QVariant stored = row.domain->objectForKey(row.key);
        EXPECT_EQ(stored, row.value);
        EXPECT_EQ(stored.typeId(), row.value.typeId());
    }
    // Choosing the other value of a switch stores it as NO, still a BOOL.
    clickToolbarItem("Rendering");
    ASSERT_TRUE(chooseFromPopup(controller->histogramSizeNSPopup, "Adaptive"));
    EXPECT_EQ(suite().objectForKey("fixedSizeHistogramImage"), QVariant(false));

    // Check boxes and the words beside them.
    clickToolbarItem("General");
    ASSERT_EQ(controller->showGuidedTourCheckbox->state(), NSControlStateValueOn);
    pressAndRelease(*prefs(), controller->showGuidedTourCheckbox);
    EXPECT_EQ(suite().objectForKey("hideGuidedTour"), QVariant(true));
    EXPECT_FALSE(standard.hasObjectForKey("hideGuidedTour")); // the tour's own key is another one
    NSButton* tourWords = buttonTitled(prefs(), "Show the guided tour at start-up");
    NSButton* saveEditsWords = buttonTitled(prefs(), "Save edits without asking");
    NSButton* folderWords = buttonTitled(prefs(), "Export into the folder of the first file");
    ASSERT_TRUE(tourWords && saveEditsWords && folderWords);
    pressAndRelease(*prefs(), tourWords);
    EXPECT_EQ(controller->showGuidedTourCheckbox->state(), NSControlStateValueOn);
    EXPECT_EQ(suite().objectForKey("hideGuidedTour"), QVariant(false));
    pressAndRelease(*prefs(), saveEditsWords);
    EXPECT_EQ(standard.objectForKey("Save Edits Automatically"), QVariant(true));
    EXPECT_EQ(controller->saveEditsAutomaticallyCheckbox->state(), NSControlStateValueOn);
    pressAndRelease(*prefs(), controller->saveToCurrentDirectoryCheckbox);
    EXPECT_EQ(standard.objectForKey("Use Current Directory for Export"), QVariant(true));
    pressAndRelease(*prefs(), folderWords);
    EXPECT_EQ(standard.objectForKey("Use Current Directory for Export"), QVariant(false));
    EXPECT_EQ(controller->saveToCurrentDirectoryCheckbox->state(), NSControlStateValueOff);
    // The save-edits box follows its key when someone else changes it.
    standard.setBool(false, "Save Edits Automatically");
    EXPECT_EQ(controller->saveEditsAutomaticallyCheckbox->state(), NSControlStateValueOff);

    // A drag along the brightness slider stores where it ends, as a float.
    CustomSlider* slider = controller->interfaceBrightnessSlider;
    QWindow* handle = prefs()->windowHandle();
    const QPoint from = slider->mapTo(prefs(), QPoint(4, slider->height() / 2));
    const QPoint to = slider->mapTo(prefs(), QPoint(slider->width() * 3 / 4, slider->height() / 2));
    QTimer::singleShot(30, [&] { QTest::mouseMove(handle, (from + to) / 2); });
    QTimer::singleShot(60, [&] { QTest::mouseRelease(handle, Qt::LeftButton, {}, to); });
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::qWait(30);
    const QVariant brightness = suite().objectForKey("interfaceBrightness");
    EXPECT_TRUE(brightness.typeId() == QMetaType::Double || brightness.typeId() == QMetaType::Float);
    EXPECT_NEAR(brightness.toDouble(), slider->doubleValue(), 1e-6);
    EXPECT_GT(brightness.toDouble(), 0.5);
    EXPECT_LT(brightness.toDouble(), 0.95);
    saveScreenshot(prefs(), "preferences-general.png");
}

TEST_F(Preferences, ClippingFieldsAreStoredClampedWhenTheWindowCloses)
{
    struct Case {
        const char* typed;
        float stored;
    };
    const Case cases[] = { { "12", 10 }, { "abc", 0 }, { "0.5", 0.5f }, { "-3", 0 } };
    enum Ending { Close, Deactivate };
    for (const Ending ending : { Close, Deactivate }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 ending %2").arg(c.typed).arg(int(ending)).toStdString());
            open();
            clickToolbarItem("Rendering");
            typeInto(controller->autoBlackClippingTextField, c.typed);
            typeInto(controller->autoWhiteClippingTextField, c.typed);
            if (ending == Close) {
                prefs()->performClose(nullptr);
            } else {
                host->makeKeyAndOrderFront(nullptr);
                QTest::qWait(20);
            }
            EXPECT_FLOAT_EQ(suite().floatForKey("Auto Clip Black"), c.stored);
            EXPECT_FLOAT_EQ(suite().floatForKey("Auto Clip White"), c.stored);
            // The field keeps what was typed until the window is filled again.
            EXPECT_EQ(controller->autoWhiteClippingTextField->stringValue(), c.typed);
            prefs()->orderOut(nullptr);
        }
    }
}

TEST_F(Preferences, TheWindowTakesTheSizeOfItsTabKeepingItsTopAndTheLastTabComesBack)
{
    open();
    for (const QString identifier : { "Watermark", "Export", "Rendering" }) {
        SCOPED_TRACE(identifier.toStdString());
        const NSRect before = prefs()->frame();
        clickToolbarItem(identifier);
        auto* item = dynamic_cast<SmartTabViewItem*>(controller->preferencesTabView->selectedTabViewItem().get());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->identifier().toString(), identifier);
        const NSRect tab = item->initialFrame();
        ASSERT_GT(tab.size.width, 0);
        const NSRect expected = NSMakeRect(before.origin.x, before.origin.y + before.size.height - (tab.size.height + 98),
            tab.origin.x + tab.size.width + 16, tab.size.height + 98);
        QTRY_VERIFY_WITH_TIMEOUT(prefs()->frame() == expected, 2000);
        EXPECT_DOUBLE_EQ(prefs()->frame().origin.y + prefs()->frame().size.height, before.origin.y + before.size.height);
        if (identifier == "Watermark")
            saveScreenshot(prefs(), "preferences-watermark.png");
    }
    prefs()->performClose(nullptr);
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey("Default Preferences Tab Identifier"), "Rendering");

    // Another loading of the interface opens on that tab, sized to it.
    controller.reset();
    controller = SharedUIController::loadSharedUI(host);
    open();
    EXPECT_EQ(controller->preferencesTabView->selectedTabViewItem()->identifier().toString(), "Rendering");
    EXPECT_EQ(controller->preferencesToolbar->selectedItemIdentifier(), "Rendering");
    auto* item = dynamic_cast<SmartTabViewItem*>(controller->preferencesTabView->selectedTabViewItem().get());
    QTRY_COMPARE_WITH_TIMEOUT(prefs()->frame().size.height, item->initialFrame().size.height + 98, 2000);
}

TEST_F(Preferences, FirstOpeningShowsTheInterfaceFilesTabSizedToIt)
{
    open();
    auto* item = dynamic_cast<SmartTabViewItem*>(controller->preferencesTabView->selectedTabViewItem().get());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->identifier().toString(), "General");
    QTRY_COMPARE_WITH_TIMEOUT(prefs()->frame().size.width, item->initialFrame().origin.x + item->initialFrame().size.width + 16, 2000);
    EXPECT_EQ(prefs()->frame().size.height, item->initialFrame().size.height + 98);
}

TEST_F(Preferences, TheCompatibilityChoiceAsksToQuitEveryTime)
{
    open();
    clickToolbarItem("Rendering");
    ModalAnswerer answerer("OK");
    ASSERT_TRUE(chooseFromPopup(controller->gpuCompatibilityNSPopup, "OpenGL"));
    EXPECT_EQ(suite().objectForKey("GPUCompatibilityKey"), QVariant(qint64(2)));
    ASSERT_TRUE(chooseFromPopup(controller->gpuCompatibilityNSPopup, "OpenGL"));
    EXPECT_EQ(answerer.answered, 2);
    ASSERT_EQ(answerer.texts.size(), 2);
    EXPECT_TRUE(answerer.texts.at(1).join(' ').contains("quit and reopen Lumora"));
}

TEST_F(Preferences, ChoosingICloudDrivePreparesItsDocumentsFolder)
{
    QTemporaryDir drive;
    qputenv("LUMORA_ICLOUD_DRIVE", drive.path().toUtf8());
    open();
    const QString documents = iCloudDriveDocumentsURL().toLocalFile();
    ASSERT_FALSE(documents.isEmpty());
    ASSERT_FALSE(QDir(documents).exists());
    ASSERT_TRUE(chooseFromPopup(controller->sidecarLocationNSPopup, "Beside the Original"));
    EXPECT_FALSE(QDir(documents).exists());
    ASSERT_TRUE(chooseFromPopup(controller->sidecarLocationNSPopup, "In iCloud Drive"));
    EXPECT_TRUE(QDir(documents).exists());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey("Sidecar Location Defaults Key"), 1);
    qunsetenv("LUMORA_ICLOUD_DRIVE");
}

TEST_F(Preferences, TheExtensionShowsItsSheetAndNeverTheApplicationWindow)
{
    gRunningInExtension = true;
    host->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    suite().setInteger(1, "Last Extension Export Profile Tag");
    controller->showPreferences();
    NSPanel* sheet = controller->preferencesPanel;
    QTRY_VERIFY_WITH_TIMEOUT(sheet->isVisible(), 2000);
    EXPECT_EQ(host->attachedSheet(), sheet);
    EXPECT_FALSE(prefs()->isVisible());
    EXPECT_FALSE(controller->extensionExportProfileView->isHidden());
    EXPECT_EQ(controller->extensionExportProfilePopup->selectedTag(), 1);
    EXPECT_EQ(controller->preferencesDoneButton->title(), "Done");

    ASSERT_TRUE(chooseFromPopup(controller->histogramSizeNSPopup_ext, "Fixed Size"));
    EXPECT_EQ(suite().objectForKey("fixedSizeHistogramImage"), QVariant(true));
    ASSERT_TRUE(chooseFromPopup(controller->extensionExportProfilePopup, "Display P3"));
    EXPECT_EQ(suite().integerForKey("Last Extension Export Profile Tag"), 3);
    typeInto(controller->autoBlackClippingTextField_ext, "12");
    typeInto(controller->autoWhiteClippingTextField_ext, "0.25");
    saveScreenshot(sheet, "preferences-extension-sheet.png");
    pressAndRelease(*sheet, controller->preferencesDoneButton);
    EXPECT_FLOAT_EQ(suite().floatForKey("Auto Clip Black"), 10);
    EXPECT_FLOAT_EQ(suite().floatForKey("Auto Clip White"), 0.25f);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isVisible(), 2000);
    EXPECT_EQ(host->attachedSheet(), nullptr);
    EXPECT_FALSE(prefs()->isVisible());
}

TEST_F(Preferences, TheNewWindowChoiceNeedsCatalinaButShowsTheStoredValue)
{
    NSUserDefaults::standardUserDefaults().setInteger(1, "defaultNewWindow");
    NSProcessInfo::setOperatingSystemVersion({ 10, 14, 6 });
    auto older = SharedUIController::loadSharedUI(host);
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    EXPECT_FALSE(older->browserWindowPopup->isEnabled());
    EXPECT_FALSE(older->browserWindowLabel->isEnabled());
    EXPECT_EQ(older->browserWindowPopup->selectedTag(), 1);
    EXPECT_TRUE(controller->browserWindowPopup->isEnabled());
}
