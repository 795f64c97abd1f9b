#pragma once

#include "SliderPanelTestSupport.h"

#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/panels/CurvesBlackWhitePointView_Mac.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/panels/CurvesView_Mac.h"
#include "LumoraExtension/panels/LevelsLineView.h"
#include "LumoraExtension/panels/LevelsUIController_Mac.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <array>
#include <cstring>
#include <sstream>
#include <vector>
#include <gtest/gtest.h>

namespace panels_test {

/// The factory list of a column with one panel: "CurvesAdjustment" or "LevelsAdjustment".
inline QVariantMap curvesInfo(const QString& adjustmentClass)
{
    const QString panel = adjustmentClass == QLatin1String("LevelsAdjustment") ? QStringLiteral("LevelsUIController")
                                                                                : QStringLiteral("CurvesUIController");
    return {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{adjustmentClass}},
            {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{adjustmentClass, 0}}},
            {QStringLiteral("adjustmentToControllerDict"), QVariantMap{{adjustmentClass, panel}}}};
}

/// A knot as the tests write them.
inline CurvePointPtr knot(double x, double y, bool invisible = false, bool inactive = false)
{
    return CurvePoint::curvePointWithPoint({x, y}, invisible, inactive);
}

/// What cuts the strip's triangle for `knot` on its way up to the window: the first view
/// whose bounds do not hold it whole (its name and how far the triangle sticks out), or
/// nothing when it shows whole.
inline std::string triangleCutBy(CurvesBlackWhitePointView_Mac* strip, const CurvePointPtr& knot)
{
    // The triangle itself: the grab rectangle less its margin, from the strip's y-up points.
    const CGRect grab = CGRectInset(strip->grabRectForKnot(knot), CurvesBlackWhitePointView_Mac::kGrabMargin,
                                    CurvesBlackWhitePointView_Mac::kGrabMargin);
    QRectF triangle(grab.origin.x, strip->height() - grab.origin.y - grab.size.height, grab.size.width,
                    grab.size.height);
    for (QWidget* view = strip; view && !view->isWindow(); view = view->parentWidget()) {
        const QRectF bounds(QPointF(0, 0), QSizeF(view->size()));
        if (!bounds.contains(triangle)) {
            std::ostringstream out;
            out << view->metaObject()->className() << " " << view->width() << " wide cuts [" << triangle.left() << ", "
                << triangle.right() << "]";
            return out.str();
        }
        triangle.translate(view->pos());
    }
    return {};
}

/// invisible (0,0), the visible points, invisible (1,1).
inline CurvePointArray curveThrough(const QList<NSPoint>& points)
{
    CurvePointArray list{knot(0, 0, true)};
    for (const NSPoint& p : points)
        list << knot(p.x, p.y);
    list << knot(1, 1, true);
    return list;
}

inline QList<NSPoint> visiblePoints(const CurvePointArray& list)
{
    QList<NSPoint> points;
    for (const CurvePointPtr& k : list)
        if (k && !k->invisible())
            points << k->point();
    return points;
}

/// What one undo step restores: the knots with the applied flag, the auto algorithm and the modes.
struct CurvesState {
    CurveSet curves;
    bool applied = false;
    qint32 autoAlgorithm = 0;
    bool gray = true, gamma = true;
    static CurvesState of(const LevelsCurvesAdjustment& a)
    {
        return {ParameterTraits<CurveSet>::copy(a.curvePoints()), a.applied(), a.autoAlgorithm(), a.operateOnGray(),
                a.gammaCorrected()};
    }
    bool operator==(const CurvesState& o) const
    {
        return ParameterTraits<CurveSet>::equal(curves, o.curves) && applied == o.applied
               && autoAlgorithm == o.autoAlgorithm && gray == o.gray && gamma == o.gamma;
    }
};

/// A measured histogram with every level from `low` to `high` (0..255) equally often, so
/// auto curves have known clip points to set.
inline void storeFlatHistogram(HistogramView* view, int low = 0, int high = 255)
{
    std::vector<quint64> counts(256, 0);
    for (int i = low; i <= high; ++i)
        counts[std::size_t(i)] = 10;
    const QByteArray data(reinterpret_cast<const char*>(counts.data()), qsizetype(counts.size() * sizeof(quint64)));
    view->storeHistogram(data, data, data, data, qint64(10 * (high - low + 1)));
}

/// A shown column with one curves or levels panel, open and applied, the help row hidden.
class CurvesColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the panel needs X11 (run under xvfb-run)";
        NSUserDefaults::standardUserDefaults().setBool(true, kHideAdjustmentHelpKey);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Hide RGB Overlays"));
        useFactoryList(curvesInfo(adjustmentClass()));
        m_column = std::make_unique<Column>(curvesInfo(adjustmentClass()));
        discloseAll(*m_column->column);
        if (auto* p = panel(); p && !p->adjustment()->applied())
            m_column->column->_applyAdjustment(p->adjustment(), true, p->appliedButton());
        p0 = panel();
        if (p0)
            p0->setupControls(nullptr);
        turnMainQueue();
        // Each test starts with an empty undo list.
        undo()->removeAllActions();
    }
    void TearDown() override
    {
        NSEvent::setModifierFlagsQuery({});
        m_column.reset();
        restoreTestFactoryList();
    }
    virtual QString adjustmentClass() const { return QStringLiteral("CurvesAdjustment"); }
    CurvesUIController_Mac* panel() const { return m_column ? panelOf<CurvesUIController_Mac>(*m_column->column) : nullptr; }
    std::shared_ptr<LevelsCurvesAdjustment> adj() const { return panel()->levelsCurvesAdjustment(); }
    NSUndoManager* undo() const { return m_column->undo(); }
    NSWindow& window() const { return m_column->window; }
    CurvePointArray list(int channel) const { return adj()->curvePoints()[channel]; }
    void setList(int channel, const CurvePointArray& knots)
    {
        adj()->replaceCurvePointArray(knots, channel);
        panel()->updateUI();
        if (panel()->curvesView())
            panel()->curvesView()->setNeedsDisplay(true);
        turnMainQueue();
    }
    /// The one step the last gesture left: its name, and undo then redo.
    QString lastStepName() const { return undo()->undoActionName(); }

    std::unique_ptr<Column> m_column;
    CurvesUIController_Mac* p0 = nullptr;
};

/// The window point of a curve point of the editor.
inline QPoint editorPoint(NSWindow& window, CurvesView_Mac* view, double x, double y)
{
    const NSPoint inset = view->inset();
    const double vx = inset.x + 256 * x;
    const double vy = inset.y + 256 * y;
    return view->mapTo(&window, QPoint(int(std::lround(vx)), int(std::lround(view->height() - vy))));
}

inline void press(NSWindow& window, QPoint at)
{
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
    turnMainQueue();
}

inline void release(NSWindow& window, QPoint at)
{
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at, 10);
    turnMainQueue();
}

/// Press, a few moves to `to`, release there.
inline void drag(NSWindow& window, QPoint from, QPoint to, int steps = 4)
{
    QWindow* handle = window.windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(handle, from + (to - from) * i / steps, 10);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to, 10);
    turnMainQueue();
}

/// The widget as shown, in device pixels (y down).
inline QImage grabbed(QWidget* widget)
{
    QApplication::processEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGBA8888);
}

/// Saves a screenshot of `widget` to the test home for looking at.
inline void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString dir = QStringLiteral("/tmp/lumora-screens");
    QDir().mkpath(dir);
    grabbed(widget).save(QDir(dir).filePath(name));
}

/// A grey ramp from 0 to 1, `width` pixels wide, through `filter`: its RGBA floats.
inline std::vector<std::array<float, 4>> renderRamp(const CIFilterPtr& filter, int width)
{
    std::vector<std::array<float, 4>> pixels(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const float v = float(i) / float(width - 1);
        pixels[std::size_t(i)] = {v, v, v, 1};
    }
    QByteArray data(qsizetype(pixels.size() * 16), '\0');
    std::memcpy(data.data(), pixels.data(), std::size_t(data.size()));
    const CIImagePtr ramp = CIImage::imageWithBitmapData(data, std::size_t(data.size()), CGSizeMake(width, 1),
                                                         kCIFormatRGBAf, CGColorSpaceRef());
    filter->setValue(variantFromObject(ramp), kCIInputImageKey);
    const CIImagePtr out = filter->outputImage();
    EXPECT_TRUE(out);
    std::vector<std::array<float, 4>> result(static_cast<std::size_t>(width));
    static const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    EXPECT_TRUE(context->render(out, result.data(), std::ptrdiff_t(width) * 16, CGRectMake(0, 0, width, 1),
                                kCIFormatRGBAf, CGColorSpaceRef()));
    return result;
}

} // namespace panels_test
