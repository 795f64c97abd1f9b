// The column's adjustment menu and preset entries, the shooting-information popover, the help
// popover's placement and the conversion of user LUT files, on the panels registered here.
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/foundation/NSBundle.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

// Real panels for the addable adjustments, plain ones for those the menu must leave out.
QVariantMap menuInfo()
{
    QVariantMap info = panelInfo({ QStringLiteral("ToneAdjustment"), QStringLiteral("BasicsAdjustment") });
    QVariantMap controllers = info.value(QStringLiteral("adjustmentToControllerDict")).toMap();
    controllers.insert(QStringLiteral("WhiteBalanceAdjustment"), QStringLiteral("WhiteBalanceUIController"));
    controllers.insert(QStringLiteral("EnhanceAdjustment"), QStringLiteral("EnhanceUIController"));
    controllers.insert(QStringLiteral("SharpenAdjustment"), QStringLiteral("SharpenUIController"));
    controllers.insert(QStringLiteral("VignetteAdjustment"), QStringLiteral("TestVignette"));
    controllers.insert(QStringLiteral("RFTAdjustment"), QStringLiteral("TestRFT"));
    controllers.insert(QStringLiteral("DepthAdjustment"), QStringLiteral("TestMenuDepth"));
    controllers.insert(QStringLiteral("AutoEnhanceAdjustment"), QStringLiteral("TestMenuAutoEnhance"));
    info.insert(QStringLiteral("adjustmentToControllerDict"), controllers);
    return info;
}

class AdjustmentMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the column needs X11 (run under xvfb-run)";
        AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestMenuDepth_Mac"), [] {
            return std::make_shared<PlainPanel<DepthAdjustment>>(QStringLiteral("TestMenuDepth_Mac"));
        });
        AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestMenuAutoEnhance_Mac"), [] {
            return std::make_shared<PlainPanel<AutoEnhanceAdjustment>>(
                QStringLiteral("TestMenuAutoEnhance_Mac"));
        });
        useFactoryList(menuInfo());
        // Adding a panel by hand would otherwise ask, modally, about the default set.
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        m_column = std::make_unique<Column>(menuInfo());
    }
    void TearDown() override
    {
        m_column.reset();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey);
        restoreTestFactoryList();
    }
    AdjustmentUIController& column() const { return *m_column->column; }
    QStringList entryTitles() const
    {
        QStringList titles;
        for (const NSMenuItemPtr& item : column().adjustmentMenu()->itemArray())
            if (item->tag() >= 0)
                titles << item->title();
        return titles;
    }
    NSMenuItem* entry(const QString& title) const
    {
        NSMenuItem* item = column().adjustmentMenu()->itemWithTitle(title);
        EXPECT_TRUE(item) << title.toStdString();
        static NSMenuItem none;
        return item ? item : &none;
    }

    std::unique_ptr<Column> m_column;
};

} // namespace

// Names ascending from position 1, the last one tagged 0, Control (Meta) keys, no depth without
// depth data, never the RAW tuning or the automatic enhancement; check marks follow the applied
// panels; a rebuild tags from 0 again.
TEST_F(AdjustmentMenu, EntriesKeysAndCheckMarks)
{
    AdjustmentUIController& c = column();
    c.setCanApplyDepth(false);
    c.loadAdjustmentMenu();
    const QStringList expected { "Basics", "Enhance", "Sharpen", "Tone", "Vignette",
        "White Balance" }; // as localized
    EXPECT_EQ(entryTitles(), expected);
    NSPopUpButton* menu = c.adjustmentMenu();
    for (int i = 0; i < expected.size(); ++i) {
        NSMenuItem* item = menu->itemAtIndex(1 + i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title(), expected[i]);
        EXPECT_EQ(item->tag(), long(expected.size() - 1 - i));
    }
    const struct {
        const char* title;
        const char* key;
    } keys[] = { { "Basics", "b" }, { "Enhance", "e" }, { "Sharpen", "s" }, { "Tone", "" },
        { "Vignette", "v" }, { "White Balance", "w" } };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.title);
        EXPECT_EQ(entry(QString::fromLatin1(k.title))->keyEquivalent(), QString::fromLatin1(k.key));
        EXPECT_EQ(
            entry(QString::fromLatin1(k.title))->keyEquivalentModifierMask(), NSEventModifierFlagControl);
    }
    EXPECT_TRUE(entry(QStringLiteral("White Balance"))->shortcutText().contains(QStringLiteral("Meta")));

    c.setCanApplyDepth(true);
    c.loadAdjustmentMenu();
    EXPECT_EQ(entryTitles().size(), expected.size() + 1) << "depth joins when the image has depth data";
    EXPECT_EQ(menu->itemAtIndex(1)->tag(), long(expected.size()));
    c.setCanApplyDepth(false);
    c.loadAdjustmentMenu();
    EXPECT_EQ(entryTitles(), expected);

    // Meta+w adds the white balance panel; check marks follow what is applied.
    for (const NSMenuItemPtr& item : menu->itemArray())
        EXPECT_EQ(item->state(), NSControlStateValueOff) << item->title().toStdString();
    NSEvent key = NSEvent::keyEvent(NSEventTypeKeyDown, {}, NSEventModifierFlagControl, 0, &m_column->window,
        QStringLiteral("w"), QStringLiteral("w"), false, 13);
    EXPECT_TRUE(menu->menu()->performKeyEquivalent(&key));
    auto* wb = panelOf<WhiteBalanceUIController_Mac>(c);
    ASSERT_TRUE(wb);
    wb->_changeTemperature(4500, 5, true, false);
    EXPECT_EQ(entry(QStringLiteral("White Balance"))->state(), NSControlStateValueOn);
    EXPECT_EQ(entry(QStringLiteral("Tone"))->state(), NSControlStateValueOff);
    panelOf<ToneUIController_Mac>(c)->slider(QStringLiteral("exposure"))->forceValue(1);
    EXPECT_EQ(entry(QStringLiteral("Tone"))->state(), NSControlStateValueOn);
    wb->reset();
    EXPECT_EQ(entry(QStringLiteral("White Balance"))->state(), NSControlStateValueOff);
}

// Three presets after a last edit: separator, the last edit, separator, then tags 4, 5, 6 and
// the trailing item; with none, "No Presets" disabled at 5.
TEST_F(AdjustmentMenu, PresetEntries)
{
    AdjustmentUIController& c = column();
    NSPopUpButton* popup = c.presetNSPopupMenu();
    const long fixed = 6; // positions 0 to 4 and the trailing item
    const QString trailing = popup->lastItem()->title();
    c.setLastEditPreset(std::make_shared<Preset>(QStringLiteral("Last Edit"), QList<AdjustmentPtr> {}));
    c.setPresetsForPopup(QList<std::shared_ptr<Preset>> {
        std::make_shared<Preset>(QStringLiteral("Warm"), QList<AdjustmentPtr> {}),
        std::make_shared<Preset>(QStringLiteral("Cool"), QList<AdjustmentPtr> {}),
        std::make_shared<Preset>(QStringLiteral("Mono"), QList<AdjustmentPtr> {}) });
    c.updatePresetPopupMenu();
    ASSERT_EQ(popup->numberOfItems(), fixed + 6);
    EXPECT_TRUE(popup->itemAtIndex(5)->isSeparatorItem());
    EXPECT_EQ(popup->itemAtIndex(6)->title(), QStringLiteral("Last Edit"));
    EXPECT_EQ(popup->itemAtIndex(6)->tag(), -1000);
    EXPECT_TRUE(popup->itemAtIndex(7)->isSeparatorItem());
    const QStringList names { "Warm", "Cool", "Mono" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(popup->itemAtIndex(8 + i)->title(), names[i]);
        EXPECT_EQ(popup->itemAtIndex(8 + i)->tag(), 4 + i);
    }
    EXPECT_EQ(popup->lastItem()->title(), trailing);
    EXPECT_EQ(popup->title(), localizedString(QStringLiteral("Presets")));

    c.setLastEditPreset(nullptr);
    c.setPresetsForPopup(QList<std::shared_ptr<Preset>> {});
    c.updatePresetPopupMenu();
    EXPECT_EQ(popup->numberOfItems(), fixed + 1);
    EXPECT_EQ(popup->itemAtIndex(5)->title(), localizedString(QStringLiteral("No Presets")));
    EXPECT_EQ(popup->itemAtIndex(5)->tag(), 0);
    EXPECT_FALSE(popup->itemAtIndex(5)->isEnabled());
    EXPECT_EQ(popup->lastItem()->title(), trailing);
    c.setPresetsForPopup(std::nullopt);
}

// Without EXIF the fields say so; the popover opens under the button, fills its six fields and
// closes on removeOverlay; the non-RAW alert only in the extension.
TEST_F(AdjustmentMenu, MetadataPopoverAndNonRAWButton)
{
    AdjustmentUIController& c = column();
    c.setEditController(std::make_shared<EditController>()); // nothing loaded: no EXIF
    m_column->window.contentView()->addSubview(c.nonRAWAlertButton());
    c.nonRAWAlertButton()->setFrameOrigin(NSMakePoint(200, 500));
    c.metadataButtonPressed();
    SimpleBackgroundWashView* popover = c.metadataView();
    ASSERT_TRUE(popover);
    EXPECT_FALSE(popover->isHidden());
    EXPECT_EQ(popover->superview(), m_column->window.contentView());
    EXPECT_EQ(c.metadataField(1)->stringValue(), localizedString(QStringLiteral("no model")));
    EXPECT_TRUE(c.metadataField(4)->stringValue().contains(localizedString(QStringLiteral("N/A"))));
    for (int i = 1; i <= 6; ++i)
        EXPECT_FALSE(c.metadataField(i)->stringValue().isEmpty()) << i;
    EXPECT_EQ(popover->frame().origin.x, 200 - popover->frame().size.width + 53);
    c.removeOverlay();
    turnMainQueue();
    EXPECT_TRUE(popover->isHidden());
    c.removeOverlay(); // hidden: nothing to close, nothing opens
    EXPECT_TRUE(popover->isHidden());
}

// The non-RAW button follows each photo's RAW-properties event: shown for a JPEG in the
// extension only; a RAW hides it, and so does the application, in either order.
TEST_F(AdjustmentMenu, NonRAWButtonOnlyForAJPEGInTheExtension)
{
    const QString jpeg = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));
    const QString raw = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    if (jpeg.isEmpty() || raw.isEmpty())
        GTEST_SKIP() << "fixtures jpeg/sony-a6000.jpg and raw/kodak-c330.kdc.raw not present";
    AdjustmentUIController& c = column();
    NSButton* button = c.nonRAWAlertButton();
    m_column->window.contentView()->addSubview(button); // where the toolbar puts it
    c.viewWillAppear();
    const CIFilterPtr jpegFilter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(jpeg));
    const CIFilterPtr rawFilter = CIRAWFilter::filterWithImageURL(QUrl::fromLocalFile(raw));
    ASSERT_TRUE(jpegFilter && rawFilter);
    const bool savedSwitch = gRunningInExtension;
    const struct {
        const char* label;
        bool extension;
        CIFilterPtr filter;
        bool shown;
    } cases[] = { { "JPEG in the extension", true, jpegFilter, true }, { "RAW in the extension", true, rawFilter, false },
        { "JPEG again", true, jpegFilter, true }, { "JPEG in the application", false, jpegFilter, false },
        { "RAW in the application", false, rawFilter, false } };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.label);
        gRunningInExtension = t.extension;
        NSNotificationCenter::defaultCenter().postNotificationName(kRAWPropertiesLoadedNotification,
            static_cast<const void*>(&m_column->window), { { QStringLiteral("rawFilter"), variantFromObject(t.filter) } });
        turnMainQueue();
        EXPECT_EQ(c.isRAW(), t.filter == rawFilter);
        EXPECT_EQ(button->isHidden(), !t.shown);
    }
    gRunningInExtension = savedSwitch;
    c.viewWillDisappear();
}

// The help popover opens beside its button; its y: French 9 below English, the extension 12
// below the application, German 10 below, Chinese 16 above.
TEST_F(AdjustmentMenu, HelpPopoverPlacement)
{
    const double english = AdjustmentUIController::helpPopoverYOffset(0, false);
    const struct {
        int language;
        bool extension;
        double offset;
    } cases[] = { { 1, false, -9 }, { 0, true, -12 }, { 1, true, -21 }, { 2, false, -10 }, { 3, false, 16 },
        { 4, true, 4 } };
    for (const auto& t : cases)
        EXPECT_EQ(AdjustmentUIController::helpPopoverYOffset(t.language, t.extension), english + t.offset)
            << t.language << (t.extension ? " extension" : "");

    AdjustmentUIController& c = column();
    auto* button = new NSView(NSMakeRect(450, 300, 20, 20));
    m_column->window.contentView()->addSubview(button);
    const bool savedSwitch = gRunningInExtension;
    const auto yFor = [&](bool extension) {
        gRunningInExtension = extension;
        c.adjustmentHelpPressed(button, QStringLiteral("White Balance Help"));
        EXPECT_FALSE(c.helpView()->isHidden());
        EXPECT_EQ(c.helpView()->frame().origin.x, 450 - 336);
        const double y = c.helpView()->frame().origin.y;
        c.adjustmentHelpPressed(button, QStringLiteral("White Balance Help")); // closes it
        EXPECT_TRUE(c.helpView()->isHidden());
        return y;
    };
    const double application = yFor(false);
    EXPECT_EQ(
        application, 300 + 10 + AdjustmentUIController::helpPopoverYOffset(currentLanguageCode(), false));
    EXPECT_EQ(yFor(true), application - 12);
    gRunningInExtension = savedSwitch;
    EXPECT_EQ(c.helpViewTextField()->stringValue(), localizedString(QStringLiteral("White Balance Help")));
}

// A truncated .cube beside a good one in the user folder: the sheet ends, an alert names the
// file, and the completion still runs once the alert is dismissed.
TEST_F(AdjustmentMenu, TruncatedUserLUTAlertsAndCompletes)
{
    const QString good = lumora::test::fixturePath(QStringLiteral("lut/TEAL_ORANGE.cube"));
    if (good.isEmpty())
        GTEST_SKIP() << "fixture lut/TEAL_ORANGE.cube not present";
    const QString folder = LUTSupport::shared().userLUTDirectory();
    if (folder.isEmpty())
        GTEST_SKIP() << "no user LUT folder here";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(good, QDir(folder).filePath(QStringLiteral("TEAL_ORANGE.cube"))));
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile broken(QDir(folder).filePath(QStringLiteral("Zz Broken.cube")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(source.readAll().left(900)); // cut off in the table
    broken.close();

    int completions = 0;
    column().processUserLUTsWithMainQueueCompletionBlock([&] { ++completions; });
    NSTextField* message = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* field = dynamic_cast<NSTextField*>(widget); field && field->isVisible()
                    && field->stringValue().contains(QStringLiteral("Zz Broken.cube")))
                    message = field;
            return message != nullptr;
        },
        20000));
    EXPECT_EQ(completions, 0) << "the completion waits for the alert";
    EXPECT_FALSE(column().lutConversionWindow()->isVisible()) << "the sheet ended";
    NSButton* ok = nullptr;
    for (QWidget* w = static_cast<QWidget*>(message)->window(); w && !ok;) {
        for (QWidget* child : w->findChildren<QWidget*>()) // NSButton has no meta-object of its own
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->isVisible())
                ok = button;
        break;
    }
    ASSERT_TRUE(ok);
    ok->performClick(nullptr);
    EXPECT_TRUE(pumpUntil([&] { return completions == 1; }, 5000));
    QDir(folder).removeRecursively();
}

// One adjustment, one name: a panel's title reads as its adjustment's entry in the adjustment
// menu and the reorder sheet, and as a person would write it ("ChannelMixer", "AutoEnhance"
// and "RAW Fine Tuning" were in the menu beside "Channel Mixer", "Auto Enhance" and "RAW
// Processing" in the titles; the depth panel was "Depth" beside "Depth Effect").
TEST(AdjustmentNames, APanelsTitleIsItsAdjustmentsNameEverywhere)
{
    ensurePanelClassesRegistered();
    int checked = 0;
    for (const QString& panelClass : AdjustmentPanelRegistry::panelClassNames()) {
        // Test doubles, and the external-edit notice, which no menu lists.
        if (panelClass.startsWith(QLatin1String("Test")) || panelClass.startsWith(QLatin1String("ExternalEdit")))
            continue;
        const auto panel = AdjustmentPanelRegistry::makePanel(panelClass);
        const AdjustmentPtr adjustment = panel ? panel->newAdjustment() : nullptr;
        if (!adjustment || panel->adjustmentDisplayName().isEmpty())
            continue;
        SCOPED_TRACE(panelClass.toStdString());
        const QString title = localizedString(panel->adjustmentDisplayName());
        EXPECT_EQ(title, adjustment->localizedName());
        // No word run into the next: a lower-case letter straight before a capital.
        for (qsizetype i = 1; i < title.size(); ++i)
            EXPECT_FALSE(title[i - 1].isLower() && title[i].isUpper()) << title.toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 17);
}
