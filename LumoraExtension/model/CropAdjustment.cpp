/*
 * Fits a crop rectangle to an image and turns the stored rectangle and angle into a rotation
 * followed by a crop. Clamping works on a rectangle passed in and returns the result without
 * storing it. Building the filters reads the stored values, scales the rectangle to the image
 * being rendered, and at scale 1 writes an adjusted rectangle back. A zero width or height stands
 * for no rectangle throughout.
 */
#include "LumoraExtension/model/CropAdjustment.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <cmath>
#include <numbers>

// A ratio of 0 × 0 means none was chosen, and clampCropRect then falls back to the master ratio.
const ParameterTable<CropAdjustment> CropAdjustment::kParameters{
    {"cropRect", "Crop Rect", &CropAdjustment::m_cropRect, CGRect{{0, 0}, {0, 0}}},
    // An angle that is not a number reads as none rather than losing the whole edit.
    {"straightenAngle", "Angle", &CropAdjustment::m_straightenAngle, 0.0, {},
     kParameterReplaced | kParameterNonFiniteReadsDefault},
    {"aspectRatio", "Aspect Ratio", &CropAdjustment::m_aspectRatio, CGSize{0, 0}},
    {"constrainCrop", "Constrain", &CropAdjustment::m_constrainCrop, true}};

LM_REGISTER_CODING_CLASS(CropAdjustment, Adjustment)

CropAdjustment::CropAdjustment() : Adjustment(QStringLiteral("Crop")) { kParameters.setDefaults(*this); }

bool CropAdjustment::isDefaultCrop() const
{
    const CropAdjustment fresh;
    return isEqualTo(&fresh);
}

bool CropAdjustment::hasOnlyStraighten() const
{
    return m_cropRect.size.width == 0 && m_cropRect.size.height == 0 && m_straightenAngle != 0 && applied();
}

bool CropAdjustment::validCropRect() const { return m_cropRect.size.width != 0 && m_cropRect.size.height != 0; }

CGRect CropAdjustment::clampCropRect(CGRect r, CGRect e, CGSize masterAspectRatio, int preservation) const
{
    // Remembered because an empty rectangle is replaced by the full extent below; the result is
    // still CGRectZero, so no crop does not become a full-frame crop.
    const bool wasEmpty = CGRectIsEmpty(r);
    double f = m_aspectRatio.width;
    double g = m_aspectRatio.height;
    if (f == 0 && g == 0) {
        f = masterAspectRatio.width;
        g = masterAspectRatio.height;
    }
    if (r.size.width == 0 || r.size.height == 0)
        r = e;
    r.size.width = std::min(r.size.width, e.size.width);
    r.size.height = std::min(r.size.height, e.size.height);

    // Differences up to 0.01 are left alone, so a rectangle already close to the ratio does not
    // shift.
    if (m_constrainCrop && f >= 1 && g >= 1 && r.size.width >= 1 && r.size.height >= 1
        && std::abs(r.size.width / r.size.height - f / g) > 0.01) {
        const CGRect before = r;
        // Preservation 1 keeps the width, 2 the height; other values shorten the side that is too
        // long. At 3:2, a 300 × 100 rectangle becomes 150 × 100, but with 1 it becomes 300 × 200,
        // which the extent checks below may reduce again.
        const bool keepHeight = preservation == 2
                                || (preservation != 1 && r.size.width / r.size.height > f / g);
        if (keepHeight)
            r.size.width = std::trunc(r.size.height * f / g);
        else
            r.size.height = std::trunc(r.size.width * g / f);
        r = centerRect1OnTopOfRect2WithoutChangingSize(r, before);
    }

    r.size.width = std::max(r.size.width, 0.0);
    r.size.height = std::max(r.size.height, 0.0);
    r.origin.x = std::max(r.origin.x, 0.0);
    r.origin.y = std::max(r.origin.y, 0.0);

    if (r.size.width > e.size.width) {
        r.size.width = e.size.width;
        if (!(g / f > 1))
            r.size.height = std::trunc(g * e.size.width / f);
    }
    if (r.size.height > e.size.height) {
        r.size.height = e.size.height;
        if (g / f > 1)
            r.size.width = std::trunc(f * e.size.height / g);
    }
    // An overhanging rectangle slides back at full size, unless preservation 3 (right edge) or 4
    // (top edge) asks for a trim. In an extent 1000 wide starting at 0, x 900 and width 200 become
    // x 800, or width 100 with preservation 3.
    const double right = e.origin.x + e.size.width;
    if (r.origin.x + r.size.width > right) {
        if (preservation == 3)
            r.size.width = right - r.origin.x;
        else
            r.origin.x = right - r.size.width;
    }
    const double top = e.origin.y + e.size.height;
    if (r.origin.y + r.size.height > top) {
        if (preservation == 4)
            r.size.height = top - r.origin.y;
        else
            r.origin.y = top - r.size.height;
    }

    if (m_straightenAngle != 0) {
        if (!m_constrainCrop) {
            f = r.size.width;
            g = r.size.height;
        }
        // Without a usable ratio (none chosen and no master ratio) the turned frame would
        // come out not-a-number; the rectangle's own shape stands in.
        if (!(f > 0 && g > 0)) {
            f = r.size.width;
            g = r.size.height;
        }
        // The frame l has the ratio f : g at the extent's full height, and k shrinks it for the
        // angle. With 3:2, height 1000 and k 0.8 the limit is 1200 × 800, so 1350 × 900 comes down
        // to that.
        if (f > 0 && g > 0) {
            CGRect l = e;
            l.size.width = std::trunc(e.size.height * f / g);
            const double k = scaleFactorWhenRectRotatedByDegrees(m_straightenAngle, l.size);
            const double w = l.size.width * k;
            const double h = l.size.height * k;
            if (r.size.width > w) {
                r.size.width = w;
                r.size.height = w * g / f;
            }
            if (r.size.height > h) {
                r.size.height = h;
                r.size.width = f * h / g;
            }
        }
    }
    r = truncateRect(r);
    return wasEmpty ? CGRectZero : r;
}

QList<CIFilterPtr> CropAdjustment::configuredFiltersForImage(const CIImagePtr& image, bool, bool,
                                                             double scaleFactor) const
{
    if (!image || isDefaultCrop() || (!validCropRect() && m_straightenAngle == 0))
        return {};
    const CGRect e = image->extent();
    const double a = m_straightenAngle;
    QList<CIFilterPtr> filters;

    if (a != 0) {
        CIFilterPtr rotate = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
        const CGPoint c = centerOfRect(e);
        // The last transform added acts first: the centre moves to the origin, the image turns,
        // and the centre moves back. Without the two shifts it would turn about the origin.
        CGAffineTransform t = CGAffineTransformMakeTranslation(c.x, c.y);
        t = CGAffineTransformRotate(t, a * std::numbers::pi / 180.0);
        t = CGAffineTransformTranslate(t, -c.x, -c.y);
        if (!rotate || !rotate->setValue(QVariant::fromValue(t), kCIInputTransformKey)) {
            NSLog(QStringLiteral("crop: no rotation filter"));
            return {};
        }
        filters.append(rotate);
    }

    CGRect crop = CGRectZero;
    if (validCropRect() && a != 0) {
        double f = m_constrainCrop ? m_aspectRatio.width : m_cropRect.size.width;
        double g = m_constrainCrop ? m_aspectRatio.height : m_cropRect.size.height;
        CGRect b = e;
        // Without a ratio b stays the whole extent, which also avoids dividing by zero.
        if (f != 0 && g != 0)
            b.size.width = std::trunc(f * e.size.height / g);
        crop = constrainRectToRectWithAngle(a, scaleRect(m_cropRect, scaleFactor), e, b);
        // The render's rectangle is in the turned image; the stored one keeps its centre in
        // the unturned image, so the write-back moves that instead of storing turned numbers.
        if (scaleFactor == 1.0) {
            // Measures the crop's centre from the middle of the turned image's bounding box, turns
            // it back by the negative angle and adds the extent's centre. For 400 × 200 at 90
            // degrees the box is 200 × 400, so a crop centred at (100, 200) maps to (200, 100).
            // The size is kept.
            const double t = -a * std::numbers::pi / 180.0;
            const double bw = e.size.width * std::abs(std::cos(t)) + e.size.height * std::abs(std::sin(t));
            const double bh = e.size.width * std::abs(std::sin(t)) + e.size.height * std::abs(std::cos(t));
            const CGPoint m{crop.origin.x + crop.size.width / 2 - bw / 2, crop.origin.y + crop.size.height / 2 - bh / 2};
            const CGPoint p{std::cos(t) * m.x - std::sin(t) * m.y + e.origin.x + e.size.width / 2,
                            std::sin(t) * m.x + std::cos(t) * m.y + e.origin.y + e.size.height / 2};
            const CGRect back{{p.x - crop.size.width / 2, p.y - crop.size.height / 2}, crop.size};
            // Changes the stored edit from a const method; renders at other scales leave it alone.
            m_cropRect = keepRectInsideTurnedImage(a, back, e, 0);
        }
    } else if (a != 0) {
        // With an angle and no rectangle, the crop is the image's own shape reduced by k and
        // centred.
        const double k = scaleFactorWhenRectRotatedByDegrees(a, e.size);
        crop = centerRect1InsideRect2PreservingRect1AspectRatio(scaleRect(e, k), e);
    } else {
        crop = scaleRect(m_cropRect, scaleFactor);
    }

    // The crop follows the rotation because its rectangle is in turned coordinates. If it fails,
    // the rotation is dropped as well.
    if (crop.size.width != 0) {
        CIFilterPtr cropFilter = CIFilter::filterWithName(QStringLiteral("CICrop"));
        if (!cropFilter
            || !cropFilter->setValue(variantFromObject(CIVector::vectorWithCGRect(crop)), kCIInputRectangleKey)) {
            NSLog(QStringLiteral("crop: no crop filter"));
            return {};
        }
        filters.append(cropFilter);
    }
    return filters;
}

// The crop does not run in the linear stage, so configuredFiltersForImage ignores its RAW flag.
QList<CIFilterPtr> CropAdjustment::configuredLinearFilters() const { return {}; }
