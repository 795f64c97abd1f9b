// The column in the editor as a person uses it: a camera JPEG opened through its file edit
// document, the exposure slider dragged, the rendered pixels checked against the original
// × 2^EV in linear light, one undo step, undo and redo.
#include "EditorTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/Fixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>
#include <cmath>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

double linearFromSRGB(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

/// Linear light of a 3×3 block at each sample point of the rendered image, decoded from sRGB.
QList<double> samples(const CIImagePtr& image)
{
    QList<double> values;
    if (!image)
        return values;
    const CGRect extent = image->extent();
    const CIContextPtr context = CIContext::contextWithOptions();
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            const CGRect rect = CGRectMake(std::floor(extent.origin.x + extent.size.width * i / 5),
                                           std::floor(extent.origin.y + extent.size.height * j / 5), 3, 3);
            std::vector<std::uint8_t> pixels(3 * 3 * 4);
            if (!context->render(image, pixels.data(), 3 * 4, rect, kCIFormatRGBA8, sRGBColorSpace())) {
                values << -1;
                continue;
            }
            double sum = 0;
            for (int p = 0; p < 9; ++p)
                sum += linearFromSRGB(pixels[size_t(p * 4 + 1)] / 255.0); // green carries most light
            values << sum / 9;
        }
    return values;
}

class EditorColumn : public EditorFixture {
protected:
    ExposurePanel* panel() const
    {
        for (const auto& p : column().adjustmentUIControllers())
            if (auto* e = dynamic_cast<ExposurePanel*>(p.get()))
                return e;
        return nullptr;
    }
    QPoint at(double value) const
    {
        AdjustmentSlider* s = panel()->slider;
        const double knob = s->sliderCell()->knobThickness();
        const double fraction = (value - s->minValue()) / (s->maxValue() - s->minValue());
        return s->mapTo(m_window.get(), QPoint(int(knob / 2 + fraction * (s->width() - knob)), s->height() / 2));
    }
};

} // namespace

TEST_F(EditorColumn, ExposureDragRendersTwoToTheEVAndUndoesInOneStep)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(pumpUntil([this] { return view().image() != nullptr && panel() != nullptr; }));
    settle();
    ExposurePanel* exposure = panel();
    ASSERT_TRUE(exposure);
    ASSERT_TRUE(exposure->adjustmentView()->isVisible()) << "the column shows the panel";
    const QList<double> before = samples(view().image());
    m_window->grab().save(QDir(lumora::test::testHome()).filePath(QStringLiteral("column-before.png")));

    // Drag the exposure knob from 0 to about +1 EV. A menu or grab an earlier test left open
    // would take the pointer first.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    m_seen.clear();
    QWindow* handle = m_window->windowHandle();
    // Test events keep their own clock: a press soon after another test's at the same place
    // would be read as a double click (which resets the knob), so this one comes later.
    QTest::mousePress(handle, Qt::LeftButton, {}, at(0), QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    for (double v : {0.25, 0.5, 0.75, 1.0})
        QTest::mouseMove(handle, at(v), 15);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at(1.0), 15);
    settle();
    const auto tone = std::dynamic_pointer_cast<ToneAdjustment>(exposure->adjustment());
    ASSERT_TRUE(tone);
    const double ev = tone->exposure();
    EXPECT_NEAR(ev, 1.0, 0.06);
    EXPECT_TRUE(tone->applied());
    EXPECT_EQ(exposure->slider->doubleValue(), ev);
    EXPECT_EQ(exposure->field->doubleValue(), ev);
    ASSERT_GE(m_seen.size(), 4);
    EXPECT_EQ(m_seen.first(), kEnteringInteractiveModeNotification);
    EXPECT_TRUE(m_seen.contains(kExitingInteractiveModeNotification));
    EXPECT_EQ(m_seen.last(), kNewRenderedImageForViewerNotification);
    EXPECT_EQ(m_window->undoManager()->undoActionName(), QStringLiteral("Change Exposure"));

    const QList<double> after = samples(view().image());
    ASSERT_EQ(after.size(), before.size());
    int compared = 0;
    for (int i = 0; i < before.size(); ++i) {
        if (before[i] < 0.01 || after[i] > 0.9 || before[i] * std::exp2(ev) > 0.9)
            continue; // too dark to measure, or clipped
        ++compared;
        EXPECT_NEAR(after[i] / before[i], std::exp2(ev), std::exp2(ev) * 0.08) << "sample " << i;
    }
    EXPECT_GE(compared, 4);
    m_window->grab().save(QDir(lumora::test::testHome()).filePath(QStringLiteral("column-after.png")));
    m_window->grab().save(QStringLiteral("/tmp/panels-editor-column.png"));

    // One undo restores knob, field, applied flag, model and pixels; redo brings them back.
    ASSERT_TRUE(m_window->tryToPerform(SEL("undo:"), nullptr));
    settle();
    EXPECT_EQ(tone->exposure(), 0.0);
    EXPECT_FALSE(tone->applied());
    EXPECT_EQ(exposure->slider->doubleValue(), 0.0);
    EXPECT_EQ(exposure->field->doubleValue(), 0.0);
    EXPECT_EQ(exposure->appliedButton()->state(), NSControlStateValueOff);
    const QList<double> undone = samples(view().image());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_NEAR(undone[i], before[i], 0.004) << "sample " << i;
    EXPECT_FALSE(m_window->undoManager()->canUndo()) << "the drag was one step";
    ASSERT_TRUE(m_window->tryToPerform(SEL("redo:"), nullptr));
    settle();
    EXPECT_DOUBLE_EQ(tone->exposure(), double(float(ev)));
    EXPECT_TRUE(tone->applied());
    const QList<double> redone = samples(view().image());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_NEAR(redone[i], after[i], 0.004) << "sample " << i;
}
