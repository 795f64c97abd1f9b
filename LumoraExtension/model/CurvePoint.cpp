/*
 * Gives curve points their value behaviour (comparison, copying, text and keyed archiving) and
 * applies the same operations to whole curves. A curve is a list of shared pointers to mutable
 * points, so copying the list alone would leave two curves editing the same points; deepCopyCurve
 * clones each element instead. Decoding is the one path that validates, and it rejects a bad point
 * rather than repairing it.
 */
#include "LumoraExtension/model/CurvePoint.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <cmath>

LM_REGISTER_CODING_CLASS(CurvePoint, NSObject)

namespace {
// These names belong to the archived form: encodeWithCoder and initWithCoder must agree on them,
// and renaming one cuts off values archived under the former name.
const QString kPointKey = QStringLiteral("Point");
const QString kInvisibleKey = QStringLiteral("Invisible");
const QString kInactiveKey = QStringLiteral("Inactive");
} // namespace

CurvePointPtr CurvePoint::curvePointWithPoint(const NSPoint& point, bool invisible, bool inactive)
{
    return std::make_shared<CurvePoint>(point, invisible, inactive);
}

bool CurvePoint::isEqual(const NSObject* other) const
{
    // The cast gives null for a null argument or another class, so both simply compare unequal.
    const auto* point = dynamic_cast<const CurvePoint*>(other);
    return point && point->m_point.x == m_point.x && point->m_point.y == m_point.y &&
           point->m_invisible == m_invisible && point->m_inactive == m_inactive;
}

QString CurvePoint::description() const
{
    return QStringLiteral("%1 point = %2, invisible = %3, inactive = %4")
        .arg(NSObject::description(), NSStringFromPoint(m_point), NSStringFromBOOL(m_invisible),
             NSStringFromBOOL(m_inactive));
}

NSObjectPtr CurvePoint::copyObject() const { return std::make_shared<CurvePoint>(m_point, m_invisible, m_inactive); }

void CurvePoint::encodeWithCoder(NSCoder& coder) const
{
    coder.encodePoint(m_point, kPointKey);
    coder.encodeBool(m_invisible, kInvisibleKey);
    coder.encodeBool(m_inactive, kInactiveKey);
}

CurvePointPtr CurvePoint::initWithCoder(NSCoder& coder)
{
    auto point = std::make_shared<CurvePoint>();
    point->m_point = coder.decodePointForKey(kPointKey);
    point->m_invisible = coder.decodeBoolForKey(kInvisibleKey);
    point->m_inactive = coder.decodeBoolForKey(kInactiveKey);
    // The three reads are checked together here, so no half-decoded point leaves the method.
    if (coder.error())
        return nullptr;
    // A NaN would poison every spline value sampled from the curve.
    if (!std::isfinite(point->m_point.x) || !std::isfinite(point->m_point.y)) {
        coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                                     QStringLiteral("CurvePoint: coordinate is not a finite number")));
        return nullptr;
    }
    return point;
}

bool curvesEqual(const CurvePointArray& a, const CurvePointArray& b)
{
    // Points are compared by index, so the same points in another order make a different curve.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!NSObject::isEqual(a[i].get(), b[i].get()))
            return false;
    }
    return true;
}

CurvePointArray deepCopyCurve(const CurvePointArray& curve)
{
    CurvePointArray copy;
    copy.reserve(curve.size());
    // A null entry stays null, which keeps the indices of both curves aligned.
    for (const CurvePointPtr& point : curve)
        copy.append(point ? point->copy() : nullptr);
    return copy;
}

QString describeCurve(const CurvePointArray& curve)
{
    QStringList parts;
    for (const CurvePointPtr& point : curve)
        parts.append(point ? point->description() : QStringLiteral("(null)"));
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}
