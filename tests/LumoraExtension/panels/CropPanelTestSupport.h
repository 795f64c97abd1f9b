#pragma once

// The crop panel in the editor over a synthetic photo of four coloured quadrants.
#include "EditorTestSupport.h"
#include "EffectPanelsTestSupport.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/panels/CropUIController_Mac.h"
#include "LumoraExtension/panels/InteractiveSlider.h"
#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "LumoraExtension/workspace/ViewerOverlay.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/photos/PHAdjustmentData.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

namespace crop_test {

using namespace panels_test;

/// Upright quadrant colours (y up: "top" is the larger y).
inline const QColor kTopLeft{220, 40, 40}, kTopRight{40, 200, 60}, kBottomLeft{40, 60, 220}, kBottomRight{230, 210, 40};

/// The quadrant photo, made once per size and orientation tag in the test home. Empty when
/// the orientation cannot be written (no exiftool).
inline QString quadrantPhoto(int width, int height, int orientation = 1)
{
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("crop-photos"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quadrants-%1x%2-o%3.jpg").arg(width).arg(height).arg(orientation));
    if (QFileInfo::exists(path))
        return path;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, kTopLeft);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, kTopRight);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, kBottomLeft);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, kBottomRight);
    painter.end();
    if (!image.save(path, "JPEG", 95))
        return {};
    if (orientation != 1) {
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (exiftool.isEmpty())
            return {};
        QProcess::execute(exiftool, {QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(orientation),
                                     QStringLiteral("-overwrite_original"), path});
    }
    return path;
}

/// A copy of `source` to open (the editor writes beside its photo).
inline QString workingCopy(const QString& source, const QString& name)
{
    const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("crop-open"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".lumora"));
    if (!QFile::copy(source, path))
        return {};
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

/// Whether each corner of the stored (upright) crop, turned with the image about the centre of
/// `extent`, lies inside the turned image: turned back, inside the extent.
inline bool insideTurnedImage(CGRect crop, CGRect extent, double degrees, double tolerance = 0.5)
{
    const double t = degrees * M_PI / 180;
    const CGPoint c{extent.origin.x + extent.size.width / 2, extent.origin.y + extent.size.height / 2};
    const CGPoint m{crop.origin.x + crop.size.width / 2, crop.origin.y + crop.size.height / 2};
    const CGPoint q{c.x + (m.x - c.x) * std::cos(t) - (m.y - c.y) * std::sin(t),
                    c.y + (m.x - c.x) * std::sin(t) + (m.y - c.y) * std::cos(t)};
    for (const double sx : {-0.5, 0.5})
        for (const double sy : {-0.5, 0.5}) {
            const double px = q.x + sx * crop.size.width - c.x, py = q.y + sy * crop.size.height - c.y;
            const double x = c.x + px * std::cos(-t) - py * std::sin(-t);
            const double y = c.y + px * std::sin(-t) + py * std::cos(-t);
            if (x < extent.origin.x - tolerance || y < extent.origin.y - tolerance
                || x > extent.origin.x + extent.size.width + tolerance
                || y > extent.origin.y + extent.size.height + tolerance)
                return false;
        }
    return true;
}

inline bool insideExtent(CGRect r, CGRect e)
{
    return r.origin.x >= e.origin.x && r.origin.y >= e.origin.y && r.origin.x + r.size.width <= e.origin.x + e.size.width
           && r.origin.y + r.size.height <= e.origin.y + e.size.height;
}

/// The crop with everything its ratio controls show, for comparing states before and after
/// a gesture, its undo and its cancel.
inline std::string aspectState(const CropUIController_Mac& p)
{
    const auto crop = p.cropAdjustment();
    QStringList titles;
    for (const NSMenuItemPtr& item : p.aspectRatioNSPopup()->itemArray())
        titles << item->title();
    const CGRect r = crop->cropRect();
    return QStringLiteral("crop %1 %2 %3 %4, ratio %5:%6%7%8, swap %9, custom %10, popup %11 [%12], fields %13:%14%15")
        .arg(r.origin.x).arg(r.origin.y).arg(r.size.width).arg(r.size.height)
        .arg(crop->aspectRatio().width).arg(crop->aspectRatio().height)
        .arg(crop->constrainCrop() ? QString() : QStringLiteral(" free"))
        .arg(crop->applied() ? QString() : QStringLiteral(" off"))
        .arg(int(p.swapAspectRatioDirection())).arg(int(p.customCrop()))
        .arg(p.aspectRatioNSPopup()->selectedItem() ? p.aspectRatioNSPopup()->selectedTag() : -99)
        .arg(titles.join(QLatin1Char(',')))
        .arg(p.aspectRatioWidth()->stringValue(), p.aspectRatioHeight()->stringValue())
        .arg(p.aspectRatioWidth()->isEnabled() ? QStringLiteral(" typing") : QString())
        .toStdString();
}

/// The factory list of the crop tests: the crop panel alone, in the default set.
inline QVariantMap cropOnlyInfo()
{
    return {{QStringLiteral("defaultAdjustmentsArray"), QVariantList{QStringLiteral("CropAdjustment")}},
            {QStringLiteral("defaultAdjustmentsOrderDict"), QVariantMap{{QStringLiteral("CropAdjustment"), 0}}},
            {QStringLiteral("adjustmentToControllerDict"),
             QVariantMap{{QStringLiteral("CropAdjustment"), QStringLiteral("CropUIController")}}}};
}

class CropEditor : public EditorFixture {
protected:
    QVariantMap adjustmentInfo() const override { return cropOnlyInfo(); }
    void SetUp() override
    {
        EditorFixture::SetUp();
        if (IsSkipped())
            return;
        // Whatever set an earlier suite registered, the column starts from the crop panel.
        useFactoryList(cropOnlyInfo());
        NSUserDefaults::standardUserDefaults().setBool(true, kAddAdjustmentsToDefaultsHasBeenAskedKey);
    }
    void TearDown() override
    {
        EditorFixture::TearDown();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kAddAdjustmentsToDefaultsHasBeenAskedKey);
        restoreTestFactoryList();
    }
    /// Opens a copy of `photo` (with a stored edit when given) and waits for the first image.
    bool openPhoto(const QString& photo, const QString& name = QStringLiteral("photo.jpg"),
                   const QByteArray& storedEdit = {})
    {
        const QString path = workingCopy(photo, name);
        if (path.isEmpty())
            return false;
        if (!openFile(path, storedEdit))
            return false;
        if (!pumpUntil([this] { return view().renderer() && view().image() != nullptr; }))
            return false;
        settle();
        return panel() != nullptr;
    }
    std::shared_ptr<CropUIController_Mac> panel() const
    {
        for (const auto& p : column().adjustmentUIControllers())
            if (auto crop = std::dynamic_pointer_cast<CropUIController_Mac>(p))
                return crop;
        return nullptr;
    }
    std::shared_ptr<CropAdjustment> crop() const { return panel() ? panel()->cropAdjustment() : nullptr; }
    ToolOverlayView* overlay() const { return panel() ? panel()->toolOverlayView() : nullptr; }
    NSUndoManager* undo() const { return column().undoManager(); }

    QStringList fields() const
    {
        QStringList values;
        for (NSTextField* f : {panel()->cropOriginX(), panel()->cropOriginY(), panel()->cropWidth(), panel()->cropHeight()})
            values << f->stringValue();
        return values;
    }
    /// The fields showing crop `r` (y up): Y counts from the photo's top edge.
    QStringList fieldsOf(CGRect r) const
    {
        return {QString::number(long(r.origin.x)), QString::number(long(fieldY(r))), QString::number(long(r.size.width)),
                QString::number(long(r.size.height))};
    }
    /// What the Y field shows for crop `r`.
    double fieldY(CGRect r) const
    {
        const CGRect e = panel()->_rotateImageExtent();
        return r.size.height > 0 ? e.origin.y + e.size.height - (r.origin.y + r.size.height) : r.origin.y;
    }
    /// Chooses the popup entry with `tag`, as the opened menu reports the choice.
    void choose(long tag)
    {
        NSPopUpButton* popup = panel()->aspectRatioNSPopup();
        const long index = popup->indexOfItemWithTag(tag);
        ASSERT_GE(index, 0) << "no entry with tag " << tag;
        popup->popUpItemChosen(popup->itemAtIndex(index));
        turnMainQueue();
    }
    /// The crop `r` at 3:2 through "Original", with no swap, no "Custom" and no angle.
    void startFrom(CGRect r)
    {
        panel()->_resetCrop(r, {3, 2}, 0, true, true, false);
        turnMainQueue();
        choose(0);
    }
    /// An overlay point (y up) as a point of the window, for QTest on the window handle.
    QPoint windowPoint(CGPoint p) const
    {
        ToolOverlayView* o = overlay();
        return o->mapTo(m_window.get(), QPoint(int(std::lround(p.x)), int(std::lround(o->height() - p.y))));
    }
    /// Presses at `from`, drags through a midpoint to `to` and releases (overlay points, y up).
    void drag(CGPoint from, CGPoint to, Qt::KeyboardModifiers modifiers = {})
    {
        QWindow* handle = m_window->windowHandle();
        hover(from);
        QTest::mousePress(handle, Qt::LeftButton, modifiers, windowPoint(from));
        QTest::mouseMove(handle, windowPoint({(from.x + to.x) / 2, (from.y + to.y) / 2}), 5);
        QTest::mouseMove(handle, windowPoint(to), 5);
        QTest::mouseRelease(handle, Qt::LeftButton, modifiers, windowPoint(to), 5);
        turnMainQueue();
    }
    /// The pointer over `p` first, as a hand brings it there: the first press into a fresh
    /// window may otherwise be taken by its activation.
    void hover(CGPoint p)
    {
        QTest::mouseMove(m_window->windowHandle(), windowPoint(p), 5);
        turnMainQueue();
    }
    void key(Qt::Key k)
    {
        QWindow* handle = m_window->windowHandle();
        m_window->makeFirstResponder(overlay());
        QTest::keyClick(handle, k);
        turnMainQueue();
    }
    /// The crop frame as drawn (overlay points): where the panel says, once it has drawn.
    CGRect frameOnScreen() const
    {
        return panel()->displayCropRect(panel()->overlayDrawBounds(), panel()->cropToolScale(), CGRectZero);
    }
    /// Redraws the image and waits for the tool's drawing call, which hands the panel the
    /// frame's place and scale.
    void redraw()
    {
        view().doSetNeedsDisplay();
        QTest::qWait(60);
        turnMainQueue();
        pumpUntil([this] { return panel()->cropToolScale() > 0 && !CGRectIsEmpty(panel()->overlayDrawBounds()); }, 5000);
    }
    void save(const QString& name) const
    {
        m_window->grab().save(QDir(lumora::test::testHome()).filePath(name));
        m_window->grab().save(QStringLiteral("/tmp/crop42-") + name);
    }
};

} // namespace crop_test
