/*
 * Turns a vertical and a horizontal tilt into perspective-correction filters, at most one for
 * each. For a tilt, the image's corners are centred on the origin, rotated in front of a pin-hole
 * camera and projected, then enlarged if the result would leave part of the frame uncovered. The
 * enlargement of each corner is finally inverted to find the source quadrilateral that the filter
 * stretches. The helpers share one corner order and the rule that a positive tilt narrows the
 * bottom or the left side, so a change to either must be made in all of them.
 */
#include "LumoraExtension/model/PerspectiveAdjustment.h"

#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const ParameterTable<PerspectiveAdjustment> PerspectiveAdjustment::kParameters{
    {"verticalDegrees", "Vertical Degrees", &PerspectiveAdjustment::m_verticalDegrees, 0.0},
    {"horizontalDegrees", "Horizontal Degrees", &PerspectiveAdjustment::m_horizontalDegrees, 0.0},
    {"scaleFactor", "Scale Factor", &PerspectiveAdjustment::m_scaleFactor, 1.0}};

LM_REGISTER_CODING_CLASS(PerspectiveAdjustment, Adjustment)

PerspectiveAdjustment::PerspectiveAdjustment() : Adjustment(QStringLiteral("Perspective"))
{
    kParameters.setDefaults(*this);
}

bool PerspectiveAdjustment::decodeWithCoder(NSCoder& coder)
{
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    // A factor of 0 would collapse all four corners onto the centre of the image in
    // calcPerspective().
    if (m_scaleFactor == 0.0)
        m_scaleFactor = 1.0;
    return true;
}

bool PerspectiveAdjustment::needsScaleAndCropToInput() const
{
    // The scale factor alone does not count, because without a tilt no filter is built to apply
    // it.
    return m_verticalDegrees != 0.0 || m_horizontalDegrees != 0.0;
}

QList<CIFilterPtr> PerspectiveAdjustment::configuredFiltersForImage(const CIImagePtr& image, bool, bool, double) const
{
    QList<CIFilterPtr> filters;
    if (!image)
        return filters;
    // Both filters are computed from the same input extent, and with both tilts set the scale
    // factor enters each of them.
    if (m_verticalDegrees != 0.0)
        if (CIFilterPtr filter = configuredFilterForImage(image, m_verticalDegrees, true, m_scaleFactor))
            filters.append(filter);
    if (m_horizontalDegrees != 0.0)
        if (CIFilterPtr filter = configuredFilterForImage(image, m_horizontalDegrees, false, m_scaleFactor))
            filters.append(filter);
    return filters;
}

QList<CIFilterPtr> PerspectiveAdjustment::configuredLinearFilters() const { return {}; }

CIFilterPtr PerspectiveAdjustment::configuredFilterForImage(const CIImagePtr& image, double degrees, bool isVertical,
                                                            double additionalScaleFactor) const
{
    const Quad corners = calcPerspective(image->extent().size, degrees, isVertical, additionalScaleFactor);
    // Tested before the filter is built, since a division by zero in the projection shows up here
    // as an infinite or NaN coordinate.
    for (const CGPoint& p : corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            // An empty image or a tilt near 90° has no correction.
            NSLog(QStringLiteral("perspective: no correction for %1 degrees").arg(degrees));
            return nullptr;
        }
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIPerspectiveCorrection"));
    if (!filter) {
        NSLog(QStringLiteral("no filter named CIPerspectiveCorrection"));
        return nullptr;
    }
    // Listed in the corner order of Quad, so index i means the same corner in both arrays. If one
    // key cannot be set, the whole filter is dropped.
    const QString keys[4] = {QStringLiteral("inputBottomLeft"), QStringLiteral("inputBottomRight"),
                             QStringLiteral("inputTopRight"), QStringLiteral("inputTopLeft")};
    for (int i = 0; i < 4; ++i)
        if (!filter->setValue(variantFromObject(CIVector::vectorWithX(corners[i].x, corners[i].y)), keys[i]))
            return nullptr;
    return filter;
}

PerspectiveAdjustment::Quad PerspectiveAdjustment::calcPerspective(CGSize size, double degrees, bool isVertical,
                                                                   double additionalScaleFactor)
{
    const double w = size.width;
    const double h = size.height;
    // Half the longer side as eye distance gives a field of view of 90 degrees across that side.
    const double eye = std::max(w, h) / 2.0;
    const double r = degrees * std::numbers::pi / 180.0;
    // Centred on the origin, so that scaling a corner moves it along its diagonal and the ratios q
    // / s below are plain enlargements.
    const Quad source{CGPoint{-w / 2, -h / 2}, CGPoint{w / 2, -h / 2}, CGPoint{w / 2, h / 2}, CGPoint{-w / 2, h / 2}};
    const CGRect whole{{-w / 2, -h / 2}, {w, h}};

    const Quad projected = rotateAndProjectPoints(source, eye, r, isVertical);
    Quad enlarged = projected;
    // With no tilt the projection equals the source and the rectangle just fits, so this branch is
    // skipped and its slope never divides by zero.
    if (!CGRectContainsRect(inscribedRect(projected, isVertical, degrees), whole)) {
        int start = 0;
        int end = 0;
        targetIndicesForTrapezoidLineWhenRotationIsVertical(isVertical, &start, &end);
        const CGPoint p0 = projected[static_cast<std::size_t>(start)];
        const CGPoint pj = projected[static_cast<std::size_t>(end)];
        const double m = (p0.y - pj.y) / (p0.x - pj.x);
        const CGPoint base = pointForSlopeCalculationForAngleInDegrees(degrees, isVertical, whole);
        const double c = base.y - m * base.x;
        // Where the diagonal through the first corner meets the edge line through the base
        // point: the enlargement that brings the corner there, with 5 per cent to spare.
        const double x = -c / (m - p0.y / p0.x);
        const double y = m * x + c;
        // Both ratios are equal apart from rounding, as the point lies on the corner's own
        // diagonal. For a 200 by 200 image tilted vertically by 10 degrees, the first corner is
        // (-86.3, -106.4), the meeting point is (-96.7, -119.2) and k is about 1.176.
        const double k = 1.05 * std::max(x / p0.x, y / p0.y);
        for (CGPoint& p : enlarged)
            p = {k * p.x, k * p.y};
    }

    Quad out;
    for (std::size_t i = 0; i < 4; ++i) {
        const CGPoint s = source[i];
        const CGPoint q = enlarged[i];
        // Inverts the enlargement on each axis, then moves the origin back to the image's corner.
        // In the same example with a factor of 1, bottom-left becomes about (1.5, 20.1) and
        // top-left (31.0, 179.9), so the narrower top is stretched most.
        out[i] = {additionalScaleFactor * s.x / (q.x / s.x) + w / 2, additionalScaleFactor * s.y / (q.y / s.y) + h / 2};
    }
    return out;
}

PerspectiveAdjustment::Quad PerspectiveAdjustment::rotateAndProjectPoints(const Quad& points, double eye,
                                                                          double radians, bool isVertical)
{
    const double s = std::sin(radians);
    const double c = std::cos(radians);
    Quad out;
    for (std::size_t i = 0; i < 4; ++i) {
        const double x = points[i].x;
        const double y = points[i].y;
        double px, py, pz;
        if (isVertical) {
            px = x;
            py = c * y + s * eye;
            // Depth after the rotation. A positive tilt brings the top nearer and so enlarges it;
            // in a square image the near edge reaches depth 0 at 45 degrees.
            pz = c * eye - s * y;
        } else {
            px = c * x + s * eye;
            py = y;
            pz = c * eye - s * x;
        }
        out[i] = {px * eye / pz, py * eye / pz};
    }
    if (isVertical) {
        // Corners 0 and 2 are opposite, so their mean is the middle of the shifted shape. Centring
        // it again is needed because the enlargement works along diagonals through the origin.
        const double mean = (out[0].y + out[2].y) / 2;
        for (CGPoint& p : out)
            p.y -= mean;
    } else {
        const double mean = (out[0].x + out[2].x) / 2;
        for (CGPoint& p : out)
            p.x -= mean;
    }
    return out;
}

CGRect PerspectiveAdjustment::inscribedRect(const Quad& p, bool isVertical, double degrees)
{
    // The shorter of the two parallel sides limits the rectangle: the top for a negative vertical
    // tilt, otherwise the bottom; for a horizontal tilt, the right side when negative, otherwise
    // the left.
    if (isVertical) {
        if (degrees < 0)
            return {{p[3].x, p[0].y}, {p[2].x - p[3].x, p[2].y - p[1].y}};
        return {{p[0].x, p[0].y}, {p[1].x - p[0].x, p[2].y - p[1].y}};
    }
    if (degrees < 0)
        return {{p[3].x, p[1].y}, {p[2].x - p[3].x, p[2].y - p[1].y}};
    return {{p[3].x, p[0].y}, {p[2].x - p[3].x, p[3].y - p[0].y}};
}

CGPoint PerspectiveAdjustment::pointForSlopeCalculationForAngleInDegrees(double degrees, bool isVertical,
                                                                         CGRect r)
{
    // Picks the frame corner at the narrow end of the edge being fitted: bottom-left for positive
    // tilts, top-left for a negative vertical one and bottom-right for a negative horizontal one.
    if (degrees > 0)
        return r.origin;
    if (isVertical)
        return {r.origin.x, r.origin.y + r.size.height};
    return {r.origin.x + r.size.width, r.origin.y};
}

void PerspectiveAdjustment::targetIndicesForTrapezoidLineWhenRotationIsVertical(bool isVertical, int* startPointIndex,
                                                                                int* endPointIndex)
{
    if (startPointIndex)
        *startPointIndex = 0;
    // Selects the left edge for a vertical tilt and the bottom edge for a horizontal one. The
    // projected shape is symmetric, so fitting one slanted edge also fits the opposite one.
    if (endPointIndex)
        *endPointIndex = isVertical ? 3 : 1;
}
