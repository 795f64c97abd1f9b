// Presets in the editor, end to end: a preset saved from the camera JPEG for its camera, then
// chosen from the popup on a RAW photo as one step; the camera preset on a fresh photo.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/SavePresetController.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSText.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

class EditorPresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* fixture : {"jpeg/sony-a6000.jpg", "raw/kodak-c330.kdc.raw"})
            if (const QString why = editorSkipReason(QString::fromLatin1(fixture)); !why.isEmpty())
                GTEST_SKIP() << why.toStdString();
        m_savedSwitch = gRunningInExtension;
        registerTestPanels();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        forgetStoredPanelSet(); // earlier suites leave their own set behind
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        PresetManager::sharedPresetManager().setPresets({});
        PresetManager::sharedPresetManager().setCameraPresetsDictionary({});
        PresetManager::sharedPresetManager().saveAllPresets();
        PresetManager::sharedPresetManager().savePresetOrder();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_window.reset();
        // Later suites open the same camera's photo: no preset may wait for it.
        PresetManager::sharedPresetManager().setPresets({});
        PresetManager::sharedPresetManager().setCameraPresetsDictionary({});
        PresetManager::sharedPresetManager().saveAllPresets();
        PresetManager::sharedPresetManager().savePresetOrder();
        gRunningInExtension = m_savedSwitch;
        AdjustmentUIController::clearAdjustmentInfoOverride();
        restoreTestFactoryList();
    }
    bool open(const QString& fixture)
    {
        m_controller.reset();
        m_window.reset();
        if (!openInEditor(fixture, QStringLiteral("preset-photos"), NSMakeRect(40, 40, 1400, 1000), m_window, m_controller))
            return false;
        return pumpUntil([this] { return m_controller->imageView()->image() && panelOf<ToneUIController_Mac>(column()); });
    }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }
    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
};

std::shared_ptr<WhiteBalanceAdjustment> whiteBalanceOf(const AdjustmentUIController& c)
{
    auto* panel = panelOf<WhiteBalanceUIController_Mac>(c);
    return panel ? std::dynamic_pointer_cast<WhiteBalanceAdjustment>(panel->adjustment()) : nullptr;
}

} // namespace

TEST_F(EditorPresets, SavedForTheCameraThenChosenFromThePopupOnARawPhoto)
{
    ASSERT_TRUE(open(QStringLiteral("jpeg/sony-a6000.jpg")));
    settleRenders(*m_controller->imageView());
    ASSERT_TRUE(panelOf<ToneUIController_Mac>(column()));
    panelOf<ToneUIController_Mac>(column())->slider(QStringLiteral("exposure"))->forceValue(0.6);
    turnMainQueue();
    auto* wbPanel = panelOf<WhiteBalanceUIController_Mac>(column());
    ASSERT_TRUE(wbPanel);
    wbPanel->temperatureSlider()->forceValue(7200);
    turnMainQueue();
    ASSERT_DOUBLE_EQ(whiteBalanceOf(column())->temperature(), 7200);
    const double sonyTemperatureDefault = whiteBalanceOf(column())->temperatureDefault();

    QStringList posted;
    QList<NSObserverToken> tokens;
    for (const QString& name : {kEnteringModalStateNotification, kExitingModalStateNotification,
                                PresetManager::PresetsDidChangeNotification})
        tokens << NSNotificationCenter::defaultCenter().addObserverForName(
            name, nullptr, nullptr, [&](const NSNotification& n) { posted << n.name; });
    column().showSaveNewPresetWindow();
    SavePresetController& sheet = *column().savePresetController();
    ASSERT_TRUE(sheet.autoApplyPresetCheckbox()->isEnabled()) << "the photo names its camera";
    QApplication::setActiveWindow(m_window.get());
    sheet.presetNameTextField()->selectText(nullptr);
    QTest::qWait(30);
    // The keys go to the name field's editor itself: where the keyboard focus lands after the
    // windows of earlier tests closed is up to the display, not to the sheet.
    NSText* fieldEditor = sheet.presetNameTextField()->currentEditor();
    ASSERT_TRUE(fieldEditor && fieldEditor->textEdit());
    ASSERT_TRUE(sheet.sheetWindow()->isAncestorOf(fieldEditor));
    QTest::keyClicks(fieldEditor->textEdit(), QStringLiteral("Evening"));
    if (sheet.autoApplyPresetCheckbox()->state() != NSControlStateValueOn)
        sheet.autoApplyPresetCheckbox()->performClick(nullptr);
    m_window->grab().save(QStringLiteral("/tmp/save-preset-sheet.png"));
    sheet.savePresetOKButton()->performClick(nullptr);
    turnMainQueue();

    PresetManager& store = PresetManager::sharedPresetManager();
    ASSERT_EQ(store.presets().size(), 1);
    const PresetPtr saved = store.presets().first();
    EXPECT_EQ(saved->name(), QStringLiteral("Evening"));
    EXPECT_EQ(store.cameraPresetsDictionary().value(QStringLiteral("ILCE-6000")), QStringLiteral("Evening"));
    const PresetPtr onDisk = PresetManager().presets().value(0);
    ASSERT_TRUE(onDisk) << "the store's files hold it";
    EXPECT_TRUE(onDisk->isEqual(saved.get()));
    EXPECT_EQ(posted, (QStringList{kEnteringModalStateNotification, kEnteringModalStateNotification,
                                   kExitingModalStateNotification, PresetManager::PresetsDidChangeNotification})
                          .mid(1))
        << posted.join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(column().presetNSPopupMenu()->indexOfItemWithTitle(QStringLiteral("Evening")), 0);

    // The RAW photo: the popup opened, the preset chosen with the pointer.
    ASSERT_TRUE(open(QStringLiteral("raw/kodak-c330.kdc.raw")));
    settleRenders(*m_controller->imageView());
    NSUndoManager* undo = m_window->undoManager();
    undo->removeAllActions();
    ASSERT_TRUE(whiteBalanceOf(column())) << "the factory panel set holds white balance";
    const double asShot = whiteBalanceOf(column())->temperature();
    const double asShotDefault = whiteBalanceOf(column())->temperatureDefault();
    const double asShotTintDefault = whiteBalanceOf(column())->tintDefault();
    ASSERT_GT(asShotDefault, 0) << "the RAW file's own white balance";
    int leave = 0;
    tokens << NSNotificationCenter::defaultCenter().addObserverForName(
        kLeaveToolStateDirectiveNotification, nullptr, nullptr, [&](const NSNotification&) { ++leave; });
    NSPopUpButton* popup = column().presetNSPopupMenu();
    QMenu* menu = popup->menu()->qMenu();
    QAction* evening = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Evening"))
            evening = action;
    ASSERT_TRUE(evening);
    bool previewed = false;
    QTimer::singleShot(300, menu, [&] {
        QTest::mouseMove(menu, menu->actionGeometry(evening).center());
        QTimer::singleShot(300, menu, [&] {
            previewed = std::abs(whiteBalanceOf(column())->temperature() - 7200) < 1e-6;
            m_window->grab().save(QStringLiteral("/tmp/preset-popup-preview.png"));
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(evening).center());
        });
    });
    QTimer::singleShot(5000, menu, [menu] { menu->close(); });
    menu->exec(popup->mapToGlobal(QPoint(0, popup->height())));
    turnMainQueue();
    EXPECT_GE(leave, 1) << "opening sends the tools out of their state";
    EXPECT_TRUE(previewed) << "hovering previews the preset";
    const auto wb = whiteBalanceOf(column());
    ASSERT_TRUE(wb && panelOf<ToneUIController_Mac>(column()));
    EXPECT_DOUBLE_EQ(wb->temperature(), 7200) << "the preset's temperature";
    EXPECT_NE(asShot, 7200);
    EXPECT_DOUBLE_EQ(wb->temperatureDefault(), asShotDefault) << "the defaults stay this photo's as-shot values";
    EXPECT_DOUBLE_EQ(wb->tintDefault(), asShotTintDefault);
    EXPECT_NE(wb->temperatureDefault(), sonyTemperatureDefault) << "not the camera JPEG's";
    EXPECT_NEAR(panelOf<ToneUIController_Mac>(column())->slider(QStringLiteral("exposure"))->doubleValue(), 0.6, 1e-6);
    for (const AdjustmentPtr& a : saved->adjustments()) {
        const auto panel = column().firstControllerForAdjustmentName(a->name());
        ASSERT_TRUE(panel) << a->className().toStdString();
        EXPECT_TRUE(panel->adjustment()->applied());
    }
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Apply Preset"));
    undo->undo();
    turnMainQueue();
    ASSERT_TRUE(whiteBalanceOf(column()));
    EXPECT_DOUBLE_EQ(whiteBalanceOf(column())->temperature(), asShot) << "undone to the snapshot";
    EXPECT_FALSE(undo->canUndo()) << "one step";
}

TEST_F(EditorPresets, TheCameraPresetAppliesOnceToAFreshPhotoWithoutAStep)
{
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setExposure(-0.4);
    tone->setApplied(true);
    PresetManager& store = PresetManager::sharedPresetManager();
    store.savePreset(std::make_shared<Preset>(QStringLiteral("Sony Look"), QList<AdjustmentPtr>{tone}));
    store.assignPresetName(QStringLiteral("Sony Look"), QStringLiteral("ILCE-6000"));
    ASSERT_TRUE(open(QStringLiteral("jpeg/sony-a6000.jpg")));
    settleRenders(*m_controller->imageView());
    EXPECT_NEAR(panelOf<ToneUIController_Mac>(column())->slider(QStringLiteral("exposure"))->doubleValue(), -0.4, 1e-6);
    EXPECT_FALSE(column().applyCameraPresetIfAny()) << "once per opened photo";
    EXPECT_FALSE(m_window->undoManager()->canUndo());
}
