#pragma once

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/VignetteAdjustment.h"
#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"
#include "LumoraExtension/panels/ParameterTextField.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSCell.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <functional>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>
#include <ostream>

/// Readable strings in test failures.
inline void PrintTo(const QString& string, std::ostream* os) { *os << '"' << string.toStdString() << '"'; }

namespace panels_test {

/// A one-row panel over the tone adjustment's exposure (EV, −4…4), as the slider panels are built.
class ExposurePanel : public SingleAdjustmentUIController {
    LM_OBJECT(TestExposurePanel_Mac)
public:
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr&) const override
    {
        return std::make_shared<ToneAdjustment>();
    }
    bool adjustmentIsAtDefaultValues() const override
    {
        auto tone = std::dynamic_pointer_cast<ToneAdjustment>(adjustment());
        return !tone || tone->exposure() == 0.0;
    }
    QString nibName() const override { return QStringLiteral("TestExposurePanel"); }
    double expandedHeightForAdjustmentUI() const override { return 78; }
    QString adjustmentDisplayName() const override { return QStringLiteral("Exposure"); }
    void setupControls(const CIFilterPtr& filter) override
    {
        if (slider && adjustment()) {
            slider->setDoubleValue(adjustment()->valueForKey(QStringLiteral("exposure")).toDouble());
            if (field)
                field->setDoubleValue(slider->doubleValue());
        }
        SingleAdjustmentUIController::setupControls(filter);
    }
    void reset() override
    {
        _changeAllAdjustmentParameters(adjustment(), {QStringLiteral("exposure")}, {QPointer<NSView>(slider)},
                                       {QPointer<NSTextField>(field)}, appliedButton(), QStringLiteral("Reset Exposure"),
                                       {0.0});
    }
    void exposureChanged()
    {
        _changeAdjustmentParameter(adjustment(), QStringLiteral("exposure"), true, slider, field, appliedButton(),
                                   QStringLiteral("Change Exposure"), slider->doubleValue());
    }
    AdjustmentSlider* slider = nullptr;
    NSTextField* field = nullptr;

protected:
    void buildBody(NSView* body) override
    {
        slider = addSliderRow(body, 10, QStringLiteral("Exposure"), -4, 4, 0, &field, [this] { exposureChanged(); });
    }
};

/// A panel with no controls over adjustment class A, for building and ordering.
template <typename A>
class PlainPanel : public SingleAdjustmentUIController {
public:
    explicit PlainPanel(QString name) : m_name(std::move(name)) {}
    QString className() const override { return m_name; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr&) const override { return std::make_shared<A>(); }
    bool adjustmentIsAtDefaultValues() const override
    {
        if (!adjustment())
            return true;
        const AdjustmentPtr fresh = std::make_shared<A>();
        fresh->setApplied(adjustment()->applied());
        fresh->setName(adjustment()->name());
        return fresh->isEqual(adjustment().get());
    }
    double expandedHeightForAdjustmentUI() const override { return 60; }
    QString adjustmentDisplayName() const override { return m_name; }

private:
    QString m_name;
};

/// Columns of test panels leave out the auto-enhance panel every real column starts with, so
/// that their lists hold only the panels under test; tests of that panel keep it.
inline bool& keepAutoEnhancePanel()
{
    static bool keep = false;
    return keep;
}

inline void registerTestPanels()
{
    // The library's own classes go in first: registered later, by the first column a process
    // makes, they would put the real auto-enhance panel back over the one below.
    ensurePanelClassesRegistered();
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("AutoEnhanceUIController_Mac"),
                                                []() -> SingleAdjustmentUIControllerPtr {
                                                    if (!keepAutoEnhancePanel())
                                                        return nullptr;
                                                    return std::make_shared<AutoEnhanceUIController_Mac>();
                                                });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestExposurePanel_Mac"),
                                                [] { return std::make_shared<ExposurePanel>(); });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestSharpen_Mac"), [] {
        return std::make_shared<PlainPanel<SharpenAdjustment>>(QStringLiteral("TestSharpen_Mac"));
    });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestVignette_Mac"), [] {
        return std::make_shared<PlainPanel<VignetteAdjustment>>(QStringLiteral("TestVignette_Mac"));
    });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestBasics_Mac"), [] {
        return std::make_shared<PlainPanel<BasicsAdjustment>>(QStringLiteral("TestBasics_Mac"));
    });
    AdjustmentPanelRegistry::registerPanelClass(QStringLiteral("TestRFT_Mac"), [] {
        return std::make_shared<PlainPanel<RFTAdjustment>>(QStringLiteral("TestRFT_Mac"));
    });
}

/// Factory list: tone in the default set, sharpen and vignette known, RAW tuning known.
inline QVariantMap testAdjustmentInfo(const QVariantMap& order = {})
{
    return {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("ToneAdjustment")}},
            {QStringLiteral("defaultAdjustmentsOrderDict"),
             order.isEmpty() ? QVariantMap{{QStringLiteral("ToneAdjustment"), 0},
                                           {QStringLiteral("SharpenAdjustment"), 1},
                                           {QStringLiteral("VignetteAdjustment"), 2},
                                           {QStringLiteral("RFTAdjustment"), 3}}
                             : order},
            {QStringLiteral("adjustmentToControllerDict"),
             QVariantMap{{QStringLiteral("ToneAdjustment"), QStringLiteral("TestExposurePanel")},
                         {QStringLiteral("SharpenAdjustment"), QStringLiteral("TestSharpen")},
                         {QStringLiteral("VignetteAdjustment"), QStringLiteral("TestVignette")},
                         {QStringLiteral("BasicsAdjustment"), QStringLiteral("TestBasics")},
                         {QStringLiteral("RFTAdjustment"), QStringLiteral("TestRFT")}}}};
}

/// Forgets the panel set and order a column stored (the current keys and the older ones), so
/// that a column starts from the factory list.
inline void forgetStoredPanelSet()
{
    for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey,
                               QStringLiteral("Default Adjustment Class List"), QStringLiteral("Adjustment Order")})
        NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
}

/// Runs queued main-queue work and pending Qt events, so that every gesture is its own
/// undo group.
inline void turnMainQueue()
{
    QApplication::processEvents();
    dispatch_main_queue_drain();
    QApplication::processEvents();
}

/// Lets the main queue and the event loop run until `done` or the time is up; answers `done`.
inline bool pumpUntil(const std::function<bool()>& done, int milliseconds = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        dispatch_main_queue_drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

/// A column in a shown window over a fresh edit model, set up as the editor does it.
struct Column {
    explicit Column(const QVariantMap& info = testAdjustmentInfo(), EditModelPtr existing = nullptr)
        : window(NSMakeRect(100, 100, 300, 560))
    {
        NSApplication::sharedApplication();
        registerTestPanels();
        // The application's column: shown from the start (the extension's waits for its image).
        gRunningInExtension = false;
        AdjustmentUIController::setAdjustmentInfoOverride(info);
        column = std::make_shared<AdjustmentUIController>();
        column->awakeFromNib();
        column->adjustmentView()->setFrame(window.contentView()->bounds());
        window.contentView()->addSubview(column->adjustmentView());
        model = existing ? existing : std::make_shared<EditModel>(QUrl::fromLocalFile(QStringLiteral("/tmp/photo.jpg")));
        column->setEditModel(model);
        column->setImageView(window.contentView());
        column->startEditing();
        column->_setupControls(nullptr);
        window.makeKeyAndOrderFront(nullptr);
        QApplication::setActiveWindow(&window);
        QTest::qWait(30);
        turnMainQueue();
    }
    ~Column()
    {
        AdjustmentUIController::clearAdjustmentInfoOverride();
        gRunningInExtension = m_savedSwitch;
    }

    ExposurePanel* exposurePanel() const
    {
        for (const auto& panel : column->adjustmentUIControllers())
            if (auto* p = dynamic_cast<ExposurePanel*>(panel.get()))
                return p;
        return nullptr;
    }
    std::shared_ptr<ToneAdjustment> tone() const
    {
        ExposurePanel* panel = exposurePanel();
        return panel ? std::dynamic_pointer_cast<ToneAdjustment>(panel->adjustment()) : nullptr;
    }
    NSUndoManager* undo() { return window.undoManager(); }
    QStringList panelClasses() const
    {
        QStringList names;
        for (const auto& panel : column->adjustmentUIControllers())
            names << panel->className();
        return names;
    }

    bool m_savedSwitch = gRunningInExtension;
    NSWindow window;
    EditModelPtr model;
    AdjustmentUIControllerPtr column;
};

/// A point of a widget in its window's coordinates, for QTest on the window handle.
inline QPoint inWindow(NSWindow& window, QWidget* widget, QPoint local)
{
    return widget->mapTo(&window, local);
}

/// Every label under `root` (a text field that cannot be edited) shows its whole text, and a
/// left-aligned one keeps its text at least two points clear of the controls that follow it on
/// its line: a title run into its slider or a message cut short is what a person sees.
inline void expectLabelsWholeAndClear(QWidget* root)
{
    // The platform's view classes carry no meta-object of their own: found as widgets, told
    // apart by their type.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        auto* label = dynamic_cast<NSTextField*>(widget);
        if (!label || !label->cell() || !label->parentWidget())
            continue;
        const QString text = label->stringValue();
        if (label->isEditable() || text.isEmpty() || !label->isVisibleTo(root))
            continue;
        SCOPED_TRACE(text.toStdString());
        const QFontMetricsF metrics(label->cell()->font());
        const double textWidth = metrics.horizontalAdvance(text);
        const NSRect title = label->cell()->titleRectForBounds(label->bounds());
        EXPECT_LE(textWidth, title.size.width + 0.5) << "the text is cut";
        const NSTextAlignment alignment = label->alignment();
        if (alignment != NSTextAlignmentLeft && alignment != NSTextAlignmentNatural)
            continue;
        QWidget* parent = label->parentWidget();
        const QRect box = label->geometry();
        const double textEnd = box.x() + title.origin.x + textWidth;
        for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == label || !sibling->isVisibleTo(root) || sibling->x() < box.x())
                continue;
            const QRect other = sibling->geometry();
            if (other.bottom() < box.top() || other.top() > box.bottom())
                continue;
            EXPECT_LE(textEnd + 2, other.x()) << "runs into " << sibling->metaObject()->className() << " at x "
                                              << other.x();
        }
    }
}

} // namespace panels_test
