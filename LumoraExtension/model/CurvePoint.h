#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <memory>

class CurvePoint;
using CurvePointPtr = std::shared_ptr<CurvePoint>;
/// One tone curve: points in ascending x.
using CurvePointArray = QList<CurvePointPtr>;

/// A point of a tone curve in the unit square. Invisible points are stored but neither
/// shown nor knots; inactive points are shown (markers) but are no knots.
class CurvePoint : public NSObject, public NSSecureCoding {
    LM_OBJECT(CurvePoint)
public:
    CurvePoint() = default;
    CurvePoint(const NSPoint& point, bool invisible, bool inactive)
        : m_point(point), m_invisible(invisible), m_inactive(inactive)
    {
    }

    static CurvePointPtr curvePointWithPoint(const NSPoint& point, bool invisible, bool inactive = false);

    const NSPoint& point() const { return m_point; }
    void setPoint(const NSPoint& point) { m_point = point; }
    bool invisible() const { return m_invisible; }
    void setInvisible(bool flag) { m_invisible = flag; }
    bool inactive() const { return m_inactive; }
    void setInactive(bool flag) { m_inactive = flag; }
    /// A spline knot: neither invisible nor inactive.
    bool isKnot() const { return !m_invisible && !m_inactive; }

    /// Exact coordinates and both flags.
    bool isEqual(const NSObject* other) const override;
    bool isEqualTo(const NSObject* other) const { return isEqual(other); }
    /// One constant for every point, so that equal points always hash alike.
    std::size_t hash() const override { return ~std::size_t{0}; }
    QString description() const override;
    NSObjectPtr copyObject() const override;
    CurvePointPtr copy() const { return std::static_pointer_cast<CurvePoint>(copyObject()); }

    void encodeWithCoder(NSCoder& coder) const override;
    /// nullptr (and the coder's error) for a coordinate that is not a finite number.
    static CurvePointPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    NSPoint m_point;
    bool m_invisible = false;
    bool m_inactive = false;
};

/// Element-wise CurvePoint equality.
bool curvesEqual(const CurvePointArray& a, const CurvePointArray& b);
/// New points with the same values: copies never share mutable points.
CurvePointArray deepCopyCurve(const CurvePointArray& curve);
QString describeCurve(const CurvePointArray& curve);
