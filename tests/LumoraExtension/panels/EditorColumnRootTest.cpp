// The editor's column as it opens on a camera JPEG: the histogram panel on top, the pull-downs
// that add panels and apply presets under it, the table below, the dimming overlay over all of
// it, each used through the pointer the way a person would.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/shell/BoxView.h"
#include "LumoraExtension/workspace/ClipIndicatorView.h"
#include "LumoraExtension/workspace/DimOverlayView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"

#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

class EditorColumnRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = editorSkipReason(QStringLiteral("jpeg/sony-a6000.jpg")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        m_savedSwitch = gRunningInExtension;
        registerTestPanels();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        forgetStoredPanelSet();
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("TopmostChannel"));
        ASSERT_TRUE(openInEditor(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("column-root"),
                                 NSMakeRect(40, 40, 1400, 1000), m_window, m_controller));
        ASSERT_TRUE(pumpUntil([this] { return m_controller->imageView()->image() && panelOf<ToneUIController_Mac>(column()); }));
        settleRenders(*m_controller->imageView());
        m_window->undoManager()->removeAllActions();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_window.reset();
        gRunningInExtension = m_savedSwitch;
        forgetStoredPanelSet();
    }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }
    HistogramUIController& histogram() const { return *column().histogramUIController(); }
    /// A widget's rectangle in the window, in Qt's y-down pixels.
    QRect inWindow(QWidget* widget) const { return QRect(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size()); }

    /// Clicks `popup`, then hands the menu that opens to `drive`, which must close it.
    void withMenuOf(NSPopUpButton* popup, std::function<void(QMenu*)> drive)
    {
        bool driven = false;
        QTimer::singleShot(200, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            driven = true;
            drive(menu);
        });
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(20, popup->height() / 2));
        turnMainQueue();
        turnMainQueue();
        EXPECT_TRUE(driven) << "a click on the pull-down opens its menu";
    }

    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
};

/// The entry of that title; Qt shows a key equivalent after a tab.
QAction* actionTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == title)
            return action;
    return nullptr;
}

} // namespace

// Top to bottom: histogram, tools, table; the overlay last of the root's children and over
// the whole column; the histogram shows the photo's counts.
TEST_F(EditorColumnRoot, StacksHistogramToolsAndTableUnderTheDimmingOverlay)
{
    NSView* root = column().adjustmentView();
    ASSERT_TRUE(column().toolsBox() && column().histogramView() && column().overlayView());
    const QList<NSView*> children = root->subviews();
    ASSERT_GE(children.size(), 4);
    EXPECT_EQ(children.mid(children.size() - 3),
              (QList<NSView*>{column().toolsBox(), column().histogramView(), column().overlayView()}));

    const QRect whole = inWindow(root);
    const QRect histogramBox = inWindow(column().histogramView());
    const QRect tools = inWindow(column().toolsBox());
    const QRect table = inWindow(column().adjustmentTableViewScrollView());
    EXPECT_EQ(histogramBox.top(), whole.top());
    EXPECT_EQ(tools.top(), histogramBox.bottom() + 1);
    EXPECT_EQ(table.top(), tools.bottom() + 1);
    EXPECT_EQ(table.bottom(), whole.bottom());
    EXPECT_EQ(inWindow(column().overlayView()), whole);
    EXPECT_TRUE(column().toolsBox()->isAncestorOf(column().adjustmentMenu()));
    EXPECT_TRUE(column().toolsBox()->isAncestorOf(column().presetNSPopupMenu()));
    EXPECT_TRUE(column().adjustmentMenu()->isVisible());
    EXPECT_TRUE(column().presetNSPopupMenu()->isVisible());

    HistogramView* view = histogram().histogramView;
    ASSERT_TRUE(view && column().histogramView()->isAncestorOf(view));
    EXPECT_TRUE(pumpUntil([view] { return view->hasHistogramData(); }, 10000)) << "the photo's counts reach the panel";
    EXPECT_EQ(view->editModel(), m_controller->editController()->editModel());
    EXPECT_EQ(histogram().redClipIndicator->channel(), 1) << "set up with the column's panels";
    EXPECT_EQ(histogram().blueClipIndicator->hotPixelsOptions(), 5);
    QTest::qWait(200);
    m_window->grab().save(QStringLiteral("/tmp/editor-column-root.png"));
}

// The overlay only dims: a click on a clip indicator under it reaches the indicator, through
// Qt's delivery and the window's hit test alike.
TEST_F(EditorColumnRoot, ClicksPassThroughTheOverlay)
{
    ClipIndicatorView* red = histogram().redClipIndicator;
    ASSERT_TRUE(red);
    const QPoint centre = red->mapToGlobal(red->rect().center());
    EXPECT_EQ(QApplication::widgetAt(centre), red);
    const QPoint inContent = red->mapTo(m_window->contentView(), red->rect().center());
    const NSPoint location = NSMakePoint(inContent.x() + 0.5, m_window->contentView()->height() - inContent.y() - 0.5);
    NSView* hit = m_window->contentView()->hitTest(location);
    EXPECT_EQ(hit, red) << (hit ? hit->metaObject()->className() : "nothing");
    EXPECT_TRUE(red->indicatorVisible());
    QTest::mouseClick(red, Qt::LeftButton, {}, red->rect().center());
    turnMainQueue();
    EditController* ec = m_controller->editController();
    EXPECT_TRUE(histogram().hotPixelsEnabledForChannel(1));
    EXPECT_EQ(ec->hotPixelsMultichannelMode(), 3);
    EXPECT_TRUE(ec->hotPixelsEnabled());
    QTest::mouseClick(red, Qt::LeftButton, {}, red->rect().center());
    turnMainQueue();
    EXPECT_FALSE(ec->hotPixelsEnabled()) << "a second click turns it off";
}

// Folding the histogram gives its height to the table; unfolding takes it back. The triangle is
// pressed as a click sends it: the button's own tracking waits for a release a synthetic press
// never delivers.
TEST_F(EditorColumnRoot, FoldingTheHistogramGrowsTheTable)
{
    NSButton* disclosure = histogram().histogramDisclosureButton;
    ASSERT_TRUE(disclosure);
    const double full = column().histogramView()->frame().size.height;
    const int tableHeight = column().adjustmentTableViewScrollView()->height();
    const auto settled = [this](double height) {
        return pumpUntil([&] { return std::abs(column().histogramView()->frame().size.height - height) < 0.01; }, 3000);
    };
    disclosure->performClick(nullptr);
    ASSERT_TRUE(settled(29)) << column().histogramView()->frame().size.height;
    EXPECT_FALSE(histogram().histogramDisclosed());
    EXPECT_EQ(column().adjustmentTableViewScrollView()->height(), tableHeight + int(full - 29));
    EXPECT_EQ(inWindow(column().histogramView()).top(), inWindow(column().adjustmentView()).top()) << "folds upwards";
    EXPECT_EQ(inWindow(column().toolsBox()).top(), inWindow(column().histogramView()).bottom() + 1);
    disclosure->performClick(nullptr);
    ASSERT_TRUE(settled(full));
    EXPECT_EQ(column().adjustmentTableViewScrollView()->height(), tableHeight);
}

// The placed adjustment menu adds the chosen panel as one step; the placed preset popup lists
// its fixed entries and, dismissed, changes nothing.
TEST_F(EditorColumnRoot, ThePlacedPullDownsAddAPanelAndListPresets)
{
    PresetManager::sharedPresetManager().setPresets({});
    column().updatePresetPopupMenu();
    QString added;
    withMenuOf(column().adjustmentMenu(), [&](QMenu* menu) {
        // The first entry whose adjustment has no panel yet.
        for (const NSMenuItemPtr& item : column().adjustmentMenu()->menu()->itemArray())
            if (item->tag() >= 0 && !column().firstControllerForAdjustmentName(
                                        column().adjustmentLocalizedNameToAdjustment().value(item->title())
                                            ? column().adjustmentLocalizedNameToAdjustment().value(item->title())->name()
                                            : QString())) {
                added = item->title();
                break;
            }
        QAction* action = actionTitled(menu, added);
        if (!action) {
            menu->close();
            return;
        }
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    ASSERT_FALSE(added.isEmpty());
    const AdjustmentPtr chosen = column().adjustmentLocalizedNameToAdjustment().value(added);
    EXPECT_TRUE(column().firstControllerForAdjustmentName(chosen->name())) << added.toStdString();
    EXPECT_TRUE(m_window->undoManager()->canUndo());

    m_window->undoManager()->removeAllActions();
    QStringList titles;
    bool noPresetsEnabled = true;
    withMenuOf(column().presetNSPopupMenu(), [&](QMenu* menu) {
        for (QAction* action : menu->actions())
            titles << action->text();
        if (QAction* none = actionTitled(menu, localizedString(QStringLiteral("No Presets"))))
            noPresetsEnabled = none->isEnabled();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    EXPECT_TRUE(titles.contains(localizedString(QStringLiteral("Save as New Preset…")))) << titles.join(u'|').toStdString();
    EXPECT_TRUE(titles.contains(localizedString(QStringLiteral("Edit Presets…"))));
    EXPECT_FALSE(noPresetsEnabled) << "\"No Presets\" is listed, disabled";
    pumpUntil([] { return false; }, 100); // the dismissed menu's restore runs a turn later
    EXPECT_FALSE(m_window->undoManager()->canUndo()) << "a dismissed popup leaves no step";
}
