#pragma once

#include "EffectPanelsTestSupport.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/workspace/EditController.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSProcessInfo.h"

#include <QImage>
#include <QMenu>
#include <QTimer>
#include "platform/appkit/NSPopUpButton.h"
#include <gtest/gtest.h>

namespace color_test {

using namespace panels_test;

/// The factory list of the RAW processing, LUT and HSL colour panels, nothing in the default set.
inline QVariantMap colorPanelsInfo()
{
    return effects_test::namedPanelsInfo({QStringLiteral("RFT"), QStringLiteral("LUT"), QStringLiteral("HSLColor")});
}

using effects_test::clearColumnDefaults;

/// A shown column holding one panel of class P over a new adjustment A, opened, with an
/// empty undo stack: a panel a person has just added.
template <typename P, typename A>
struct OnePanel {
    explicit OnePanel(const CIFilterPtr& rawFilter = nullptr, bool isRAW = false)
        : c((clearColumnDefaults(), useFactoryList(colorPanelsInfo()), colorPanelsInfo()))
    {
        c.column->setEditController(editController);
        c.column->setIsRAW(isRAW);
        c.column->addAdjustmentIfNotPresent(std::make_shared<A>());
        turnMainQueue();
        QTest::qWait(450); // the inserted row's slide
        c.column->_setupControls(rawFilter);
        c.column->reloadData();
        for (const auto& each : c.column->adjustmentUIControllers())
            if (auto p = std::dynamic_pointer_cast<P>(each))
                panel = p;
        if (panel && !panel->adjustment()->disclosed())
            panel->toggleDisclosure();
        if (panel) {
            panel->adjustment()->setApplied(false);
            if (NSButton* button = panel->appliedButton())
                button->setState(NSControlStateValueOff);
        }
        turnMainQueue();
        QTest::qWait(350);
        c.undo()->removeAllActions();
        turnMainQueue();
    }
    ~OnePanel() { restoreTestFactoryList(); }
    std::shared_ptr<A> adjustment() const { return panel ? std::dynamic_pointer_cast<A>(panel->adjustment()) : nullptr; }
    /// The column's window as a person sees it.
    void screenshot(const QString& name)
    {
        QTest::qWait(50);
        c.window.grab().save(QStringLiteral("/tmp/c43/%1.png").arg(name));
    }

    std::shared_ptr<EditController> editController = std::make_shared<EditController>();
    Column c;
    std::shared_ptr<P> panel;
};

inline QString xcbSkipReason()
{
    return QGuiApplication::platformName() != QLatin1String("xcb") ? QStringLiteral("the panels need X11 (run under xvfb-run)")
                                                                   : QString();
}

/// Sets the emulated system version for a scope.
struct SystemVersion {
    explicit SystemVersion(NSOperatingSystemVersion version)
        : saved(NSProcessInfo::processInfo().operatingSystemVersion())
    {
        NSProcessInfo::setOperatingSystemVersion(version);
    }
    ~SystemVersion() { NSProcessInfo::setOperatingSystemVersion(saved); }
    NSOperatingSystemVersion saved;
};

} // namespace color_test
