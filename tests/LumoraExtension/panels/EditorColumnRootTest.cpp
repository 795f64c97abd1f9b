// The editor's column as it opens on a camera JPEG: the histogram panel on top, the pull-downs
// that add panels and apply presets under it, the table below, the dimming overlay over all of
// it, each used through the pointer the way a person would; and the table's rows as panels come
// and go, each as tall as its panel, its header in sight.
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
#include "platform/appkit/NSTableView.h"
#include "platform/foundation/NSUndoManager.h"

#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>
#include <sstream>

using namespace panels_test;

namespace {

constexpr double kHelpRowHeight = 70;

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

    /// What is wrong with the column's rows, or nothing.
    std::string layoutFault() const
    {
        NSTableView* table = column().adjustmentTableView();
        const AdjustmentUIController::PanelList& panels = column().adjustmentUIControllers();
        const long helpRows = column().shouldShowAdjustmentHelp() ? 1 : 0;
        std::ostringstream fault;
        if (table->numberOfRows() != long(panels.size()) + helpRows) {
            fault << "the table has " << table->numberOfRows() << " rows for " << panels.size() << " panels";
            return fault.str();
        }
        double bottom = 0;
        for (long row = 0; row < table->numberOfRows(); ++row) {
            const NSRect rect = table->rectOfRow(row);
            const bool help = row == long(panels.size());
            const std::string name = help ? std::string("the help row") : panels[row]->className().toStdString();
            if (table->hiddenRowIndexes().containsIndex(row)) {
                if (rect.size.height != 0)
                    fault << name << " is hidden but " << rect.size.height << " high; ";
                continue;
            }
            const double asked = help ? kHelpRowHeight : panels[row]->heightForAdjustmentUI();
            if (rect.origin.y != bottom)
                fault << name << " starts at " << rect.origin.y << ", the row above ends at " << bottom << "; ";
            if (rect.size.height != asked)
                fault << name << "'s row is " << rect.size.height << " high, its panel " << asked << "; ";
            bottom = rect.origin.y + rect.size.height;
            if (help || !table->rowViewAtRow(row, false))
                continue;
            NSView* view = panels[row]->adjustmentView();
            NSView* header = panels[row]->headerView();
            const QRect shown(view->mapTo(table, QPoint(0, 0)), view->size());
            const QRect rowRect(int(rect.origin.x), int(rect.origin.y), int(rect.size.width), int(rect.size.height));
            if (shown != rowRect)
                fault << name << " shows at y " << shown.y() << ", " << shown.height() << " high, in a row at y "
                      << rowRect.y() << ", " << rowRect.height() << " high; ";
            // The title's place: whatever the table shows there must be the header's own.
            const QPoint title = header->mapTo(table, QPoint(60, header->height() / 2));
            QWidget* there = table->childAt(title);
            if (!rowRect.contains(title) || !there || (there != header && !header->isAncestorOf(there)))
                fault << name << "'s header (at y " << title.y() << ") is covered or outside its row; ";
        }
        if (table->frame().size.height != bottom)
            fault << "the column is " << table->frame().size.height << " high, its rows " << bottom;
        return fault.str();
    }
    /// Waits for the rows to settle (the insertion slides, the added row scrolls in), then
    /// gives what is still wrong.
    std::string settledFault() const
    {
        std::string fault;
        pumpUntil([&] { return (fault = layoutFault()).empty(); }, 1500);
        return fault;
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

// Every adjustment the menu offers added in its order, each one above, below or between the
// panels already there (HSL Color and then LUT, right above it, among them), one deleted and
// put back, then every step undone: after each change each panel's row is its panel's height
// and its header is seen. A panel set up before its row went in gave its height to the row
// below, whose panel then stood over or under its neighbour.
TEST_F(EditorColumnRoot, AddingAndUndoingEachPanelKeepsEveryHeaderInItsOwnRow)
{
    // Added panels stay out of the default set, so that one can be deleted.
    NSUserDefaults::standardUserDefaults().setBool(false, kAddAdjustmentsToDefaultsAutomaticallyKey);
    ASSERT_EQ(settledFault(), "") << "as the editor opens";
    const long panelsAtStart = long(column().adjustmentUIControllers().size());
    QList<NSMenuItemPtr> entries;
    for (const NSMenuItemPtr& item : column().adjustmentMenu()->menu()->itemArray())
        if (item->tag() >= 0 && objectFromVariant<Adjustment>(item->representedObject()))
            entries << item;
    ASSERT_GE(entries.size(), 15) << "the menu offers every adjustment a JPEG can take";
    int added = 0;
    for (const NSMenuItemPtr& item : entries) {
        const long before = long(column().adjustmentUIControllers().size());
        column().addAdjustmentFromMenuItem(item.get());
        turnMainQueue();
        added += long(column().adjustmentUIControllers().size()) > before;
        EXPECT_EQ(settledFault(), "") << "after adding " << item->title().toStdString();
    }
    EXPECT_GE(added, 10) << "the entries for panels not yet there add them";
    // A panel deleted from its header's menu and put back by undo.
    for (const auto& panel : column().adjustmentUIControllers())
        if (panel->className() == QStringLiteral("HSLColorUIController_Mac")) {
            panel->deleteAdjustment();
            turnMainQueue();
            EXPECT_EQ(settledFault(), "") << "after deleting HSL Color";
            m_window->undoManager()->undo();
            turnMainQueue();
            EXPECT_EQ(settledFault(), "") << "after undoing the deletion";
            break;
        }
    // One step per entry: an addition, or switching on a panel that was there.
    for (int step = 0; step < entries.size(); ++step) {
        ASSERT_TRUE(m_window->undoManager()->canUndo()) << "step " << step + 1;
        const QString name = m_window->undoManager()->undoActionName();
        m_window->undoManager()->undo();
        turnMainQueue();
        EXPECT_EQ(settledFault(), "") << "after undoing step " << step + 1 << " (" << name.toStdString() << ")";
    }
    EXPECT_EQ(long(column().adjustmentUIControllers().size()), panelsAtStart) << "every addition undone";
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kAddAdjustmentsToDefaultsAutomaticallyKey);
}
