// The white balance panel: the as-shot balance as values, defaults and slider bounds (and a
// damaged one left alone), the light-source pull-down with its live preview, the automatic
// balance, and the eyedropper on a drawn grey patch under a colour cast.
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"

#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

class RecordingAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        messages << text;
        return 1000;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        messages << text;
        return 1000;
    }
    QStringList messages;
};

// A warm cast over neutral grey: red up a quarter, blue down a quarter.
constexpr int kCastRed = 160, kCastGreen = 128, kCastBlue = 96;

class WhiteBalancePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the panel needs X11 (run under xvfb-run)";
        useFactoryList(panelInfo({ QStringLiteral("WhiteBalanceAdjustment") }));
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHideAdjustmentHelpKey);
        m_column = std::make_unique<Column>(panelInfo({ QStringLiteral("WhiteBalanceAdjustment") }));
        setSimpleAlertService(m_alerts);
        discloseAll(*m_column->column);
    }
    void TearDown() override
    {
        setSimpleAlertService(nullptr);
        m_column.reset();
        restoreTestFactoryList();
    }
    WhiteBalanceUIController_Mac* panel() const { return panelOf<WhiteBalanceUIController_Mac>(*m_column->column); }
    std::shared_ptr<WhiteBalanceAdjustment> wb() const { return panel()->whiteBalanceAdjustment(); }
    void setUp(const CIFilterPtr& filter)
    {
        m_column->column->_setupControls(filter);
        turnMainQueue();
    }
    NSUndoManager* undo() const { return m_column->undo(); }
    const void* window() const { return static_cast<const void*>(&m_column->window); }
    void postPick(double x, double y)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolCoordinatePickedNotification,
            window(),
            { { QStringLiteral("pixelInfo"),
                QVariantMap { { QStringLiteral("transformedImagePoint"),
                    QVariant::fromValue(CGPointMake(x, y)) } } } });
    }
    void click(NSButton* button)
    {
        // A button tracks the pointer in a loop of its own: click it as the platform does.
        button->performClick(nullptr);
        turnMainQueue();
    }
    /// Opens the light-source pull-down, runs `inside` while it shows, and returns once it closed.
    void withMenuOpen(const std::function<void(QMenu*)>& inside) { panels_test::withMenuOpen(panel()->presetPopup(), inside); }
    QAction* actionWithTag(long tag) const
    {
        NSMenuItem* item = panel()->presetPopup()->menu()->itemWithTag(tag);
        return item ? item->existingQAction() : nullptr;
    }

    std::shared_ptr<RecordingAlerts> m_alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<Column> m_column;
};

} // namespace

// A new adjustment takes the as-shot balance, truncated, as values and defaults, and the
// slider bounds widen around it; a damaged figure changes nothing.
TEST_F(WhiteBalancePanel, AsShotBalanceSetsValuesDefaultsAndBounds)
{
    const struct {
        QVariant temperature;
        QVariant tint;
        double minimum, maximum, value, tintValue;
    } cases[] = {
        { 5203.9, 8.7, 2000, 10000, 5203, 8 },
        { 12345.0, -3.0, 2000, 13000, 12345, -3 },
        { 1800.0, 0.0, 500, 10000, 1800, 0 },
        { 700.0, 0.0, 0, 10000, 700, 0 },
        // Damaged files: the bounds, the defaults and the unset adjustment stay.
        { std::nan(""), 4.0, 2000, 10000, 0, 0 },
        { -5.0, 4.0, 2000, 10000, 0, 0 },
        { 0.0, 4.0, 2000, 10000, 0, 0 },
        { std::numeric_limits<double>::infinity(), 4.0, 2000, 10000, 0, 0 },
        { QVariant(), QVariant(), 2000, 10000, 0, 0 },
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.temperature.toString().toStdString());
        panel()->setAdjustment(std::make_shared<WhiteBalanceAdjustment>());
        panel()->temperatureSlider()->setMinValue(2000);
        panel()->temperatureSlider()->setMaxValue(10000);
        setUp(std::make_shared<FakeNeutralFilter>(t.temperature, t.tint));
        EXPECT_EQ(panel()->temperatureSlider()->minValue(), t.minimum);
        EXPECT_EQ(panel()->temperatureSlider()->maxValue(), t.maximum);
        EXPECT_EQ(wb()->temperature(), t.value);
        EXPECT_EQ(wb()->temperatureDefault(), t.value);
        EXPECT_EQ(wb()->tint(), t.tintValue);
        EXPECT_EQ(wb()->tintDefault(), t.tintValue);
        EXPECT_TRUE(std::isfinite(panel()->temperatureSlider()->doubleValue()));
    }
    // A stored adjustment keeps its values; the slider defaults follow its own.
    wb()->setTemperature(4100);
    wb()->setTint(-7);
    wb()->setTemperatureDefault(5600);
    wb()->setTintDefault(3);
    setUp(std::make_shared<FakeNeutralFilter>(6000.0, 1.0));
    EXPECT_EQ(wb()->temperature(), 4100);
    EXPECT_EQ(panel()->temperatureSlider()->doubleValue(), 4100);
    EXPECT_EQ(panel()->temperatureSlider()->defaultValue(), 5600);
    EXPECT_EQ(panel()->tintSlider()->defaultValue(), 3);
    // The image at hand measures a preset's values.
    auto other = std::make_shared<WhiteBalanceAdjustment>();
    panel()->conformAdjustment(other, std::make_shared<FakeNeutralFilter>(4321.6, -2.2));
    EXPECT_EQ(other->temperatureDefault(), 4321);
    EXPECT_EQ(other->tintDefault(), -2);
    EXPECT_EQ(other->temperature(), 0);
}

// Choosing tag 4 previews on the way and ends as one step to 3800 K / 21, undone to the values
// from before the menu; leaving without a choice withdraws the preview with no step, the auto
// flag off and the adjustment on. A light source equal to the balance registers nothing.
TEST_F(WhiteBalancePanel, LightSourceMenuPreviewsAndChoosesInOneStep)
{
    setUp(std::make_shared<FakeNeutralFilter>(5200.0, 8.0));
    ASSERT_TRUE(panel()->presetPopup()->pullsDown());
    // "Temperature" and "Tint" stand clear of their sliders.
    expectLabelsWholeAndClear(panel()->adjustmentView());
    double previewed = 0;
    withMenuOpen([&](QMenu* menu) {
        menu->setActiveAction(actionWithTag(2));
        previewed = wb()->temperature();
        menu->setActiveAction(actionWithTag(4));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(previewed, 7500) << "the highlighted source shows while the menu is open";
    EXPECT_EQ(wb()->temperature(), 3800);
    EXPECT_EQ(wb()->tint(), 21);
    EXPECT_EQ(panel()->temperatureSlider()->doubleValue(), 3800);
    EXPECT_EQ(panel()->tintSliderValue()->doubleValue(), 21);
    EXPECT_EQ(panel()->presetPopup()->title(), localizedString(QStringLiteral("Fluorescent"))) << "the choice is named";
    EXPECT_TRUE(wb()->applied());
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Temperature and Tint"));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(wb()->temperature(), 5200);
    EXPECT_EQ(wb()->tint(), 8);
    EXPECT_EQ(panel()->presetPopup()->title(), localizedString(QStringLiteral("Light Source")))
        << "a balance of no light source";
    EXPECT_FALSE(undo()->canUndo()) << "one step";

    wb()->setAutoWB(true);
    withMenuOpen([&](QMenu* menu) {
        menu->setActiveAction(actionWithTag(1));
        previewed = wb()->temperature();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    EXPECT_EQ(previewed, 6500);
    EXPECT_EQ(wb()->temperature(), 5200);
    EXPECT_EQ(wb()->tint(), 8);
    EXPECT_FALSE(wb()->autoWB());
    EXPECT_TRUE(wb()->applied());
    EXPECT_FALSE(undo()->canUndo()) << "a dismissed preview leaves no step";

    // The balance already is the light source's: nothing to undo.
    panel()->_changeTemperature(3800, 21, false, false);
    withMenuOpen([&](QMenu* menu) {
        menu->setActiveAction(actionWithTag(4));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    EXPECT_EQ(wb()->temperature(), 3800);
    EXPECT_FALSE(undo()->canUndo());
}

// The auto button: an alert only when pressed and the analysis fails; the silent recompute
// never alerts; with the auto flag on the button resets.
TEST_F(WhiteBalancePanel, AutoButtonAlertsOnlyWhenPressedAndResetsWhenOn)
{
    setUp(nullptr); // no RAW filter: nothing to analyse
    click(panel()->autoButton());
    EXPECT_EQ(
        m_alerts->messages, QStringList { localizedString(QStringLiteral("Unable to Auto White Balance")) });
    panel()->runAutoCalculation();
    EXPECT_EQ(m_alerts->messages.size(), 1);
    EXPECT_FALSE(undo()->canUndo());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cast.png"));
    // A slightly blue grey card on an orange surround: the analysis finds the card.
    QImage image(400, 300, QImage::Format_RGB888);
    image.fill(QColor(230, 120, 20));
    for (int y = 60; y < 240; ++y)
        for (int x = 100; x < 300; ++x)
            image.setPixelColor(x, y, QColor(118, 123, 133));
    ASSERT_TRUE(image.save(path));
    setUp(CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path)));
    const double asShot = wb()->temperature();
    click(panel()->autoButton());
    EXPECT_TRUE(wb()->autoWB());
    EXPECT_NE(wb()->temperature(), asShot);
    EXPECT_EQ(panel()->autoButtonImageName(), QStringLiteral("autoButton_active"));
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Temperature and Tint"));
    EXPECT_EQ(m_alerts->messages.size(), 1);

    click(panel()->autoButton());
    EXPECT_FALSE(wb()->autoWB());
    EXPECT_EQ(wb()->temperature(), wb()->temperatureDefault());
    EXPECT_FALSE(wb()->applied());
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Reset White Balance"));
    EXPECT_EQ(panel()->autoButtonImageName(), QStringLiteral("autoButton"));
}

// Press, drag and release with the eyedropper is one step back to the values at the press; a
// sample beyond 20000 K is held there; a pick at (0, 0) does nothing.
TEST_F(WhiteBalancePanel, EyedropperPickIsOneStep)
{
    auto filter = std::make_shared<FakeNeutralFilter>(5200.0, 8.0);
    setUp(filter);
    click(panel()->eyeDropper());
    ASSERT_TRUE(panel()->pickerToolStarted());
    EXPECT_EQ(panel()->eyeDropper()->state(), NSControlStateValueOn);

    postPick(0, 0);
    EXPECT_TRUE(filter->locations.isEmpty());
    EXPECT_EQ(wb()->temperature(), 5200);
    filter->pickTemperature = 6100;
    postPick(10, 12);
    EXPECT_EQ(wb()->temperature(), 6100);
    filter->pickTemperature = 25000;
    filter->pickTint = 30;
    postPick(20, 22);
    EXPECT_EQ(wb()->temperature(), 20000);
    EXPECT_EQ(wb()->tint(), 30);
    EXPECT_FALSE(undo()->canUndo()) << "picks change the image live, without steps";

    NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolEndedNotification, window());
    EXPECT_FALSE(panel()->pickerToolStarted());
    EXPECT_EQ(panel()->eyeDropper()->state(), NSControlStateValueOff);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Temperature and Tint"));
    undo()->undo();
    EXPECT_EQ(wb()->temperature(), 5200);
    EXPECT_EQ(wb()->tint(), 8);
    EXPECT_FALSE(undo()->canUndo());
}

// The eyedropper on a grey patch under a warm cast: the balance it sets renders the patch
// neutral, within 2 % of its green.
TEST_F(WhiteBalancePanel, PickedPatchRendersNeutral)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("patch.png"));
    QImage image(120, 80, QImage::Format_RGB888);
    image.fill(QColor(40, 160, 60)); // a green surround the pick must not see
    for (int y = 20; y < 60; ++y)
        for (int x = 40; x < 80; ++x)
            image.setPixelColor(x, y, QColor(kCastRed, kCastGreen, kCastBlue));
    ASSERT_TRUE(image.save(path));
    const CIFilterPtr filter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(filter);
    setUp(filter);
    click(panel()->eyeDropper());
    postPick(60, 40);
    NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolEndedNotification, window());
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Temperature and Tint"));
    EXPECT_LT(wb()->temperature(), wb()->temperatureDefault()) << "a warm cast is cooled";

    // Develop afresh with the panel's values, as the renderer hands them to the RAW filter.
    const CIFilterPtr develop = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(path));
    develop->setValue(wb()->temperature(), kCIInputNeutralTemperatureKey);
    develop->setValue(wb()->tint(), kCIInputNeutralTintKey);
    float rgba[4] = { 0, 0, 0, 0 };
    CIContext::contextWithOptions({})->render(
        develop->outputImage(), rgba, 16, CGRectMake(60, 40, 1, 1), kCIFormatRGBAf, nullptr);
    ASSERT_GT(rgba[1], 0.05f);
    EXPECT_NEAR(rgba[0] / rgba[1], 1.0, 0.02);
    EXPECT_NEAR(rgba[2] / rgba[1], 1.0, 0.02);
}

// A new decoder version for the window's photo reaches the RAW filter the panel measures with;
// another window's news does not.
TEST_F(WhiteBalancePanel, ANewDecoderVersionReachesTheSavedRAWFilter)
{
    const auto filter = std::make_shared<FakeNeutralFilter>(5600.0, 2.0);
    setUp(filter);
    ASSERT_EQ(panel()->savedRAWFilter(), filter);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    NSWindow elsewhere(NSMakeRect(0, 0, 100, 100));
    center.postNotificationName(kRAWVersionChangedNotification, &elsewhere, {{QStringLiteral("newVersion"), 7}});
    EXPECT_FALSE(filter->valueForKey(kCIInputDecoderVersionKey).isValid());
    center.postNotificationName(kRAWVersionChangedNotification, window(), {{QStringLiteral("newVersion"), 8}});
    EXPECT_EQ(filter->valueForKey(kCIInputDecoderVersionKey).toInt(), 8);
}
