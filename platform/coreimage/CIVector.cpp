/*
 * Stores a list of doubles and converts it to and from the platform's geometry types, text and
 * coded archives. The factories put components in a fixed order, and the value readers take them
 * back by position through valueAtIndex. Equality and hash use the whole list, so the two agree.
 * Encoding and decoding share one key and keep order and count.
 */
#include "platform/coreimage/CIVector.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <QStringList>

LM_REGISTER_CODING_CLASS(CIVector, NSObject)

CIVector::CIVector(QList<double> values) : m_values(std::move(values)) {}

CIVectorPtr CIVector::vectorWithX(double x) { return std::make_shared<CIVector>(QList<double>{x}); }
CIVectorPtr CIVector::vectorWithX(double x, double y) { return std::make_shared<CIVector>(QList<double>{x, y}); }
CIVectorPtr CIVector::vectorWithX(double x, double y, double z)
{
    return std::make_shared<CIVector>(QList<double>{x, y, z});
}
CIVectorPtr CIVector::vectorWithX(double x, double y, double z, double w)
{
    return std::make_shared<CIVector>(QList<double>{x, y, z, w});
}
CIVectorPtr CIVector::vectorWithValues(const QList<double>& values) { return std::make_shared<CIVector>(values); }
CIVectorPtr CIVector::vectorWithCGPoint(CGPoint point) { return vectorWithX(point.x, point.y); }
CIVectorPtr CIVector::vectorWithCGRect(CGRect rect)
{
    return vectorWithX(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}
CIVectorPtr CIVector::vectorWithCGAffineTransform(const CGAffineTransform& t)
{
    return std::make_shared<CIVector>(QList<double>{t.a, t.b, t.c, t.d, t.tx, t.ty});
}

double CIVector::valueAtIndex(int index) const
{
    // An index outside the list, negative ones included, reads as 0: index 2 of a two-component
    // vector gives 0.0 and at() is not reached.
    return index >= 0 && index < m_values.size() ? m_values.at(index) : 0.0;
}

CGAffineTransform CIVector::CGAffineTransformValue() const
{
    // A short vector leaves its last entries 0, so an empty one gives the all-zero matrix, not the
    // identity.
    return {valueAtIndex(0), valueAtIndex(1), valueAtIndex(2), valueAtIndex(3), valueAtIndex(4), valueAtIndex(5)};
}

QString CIVector::stringRepresentation() const
{
    QStringList parts;
    // Seventeen significant digits are enough to read back the same double; 0.1 is written as
    // 0.10000000000000001.
    for (double v : m_values)
        parts.append(QString::number(v, 'g', 17));
    return QStringLiteral("[%1]").arg(parts.join(u' '));
}

bool CIVector::isEqual(const NSObject* other) const
{
    const auto* o = dynamic_cast<const CIVector*>(other);
    // The cast gives null for a null pointer or another class, so both compare unequal. Lengths
    // count too: {1} differs from {1, 0} although both read 0 at index 1.
    return o && o->m_values == m_values;
}

std::size_t CIVector::hash() const
{
    // The count seeds the hash and the factor 31 makes it depend on order.
    std::size_t h = static_cast<std::size_t>(m_values.size());
    for (double v : m_values)
        h = h * 31 + std::hash<double>()(v);
    return h;
}

void CIVector::encodeWithCoder(NSCoder& coder) const
{
    QVariantList list;
    for (double v : m_values)
        list.append(v);
    // initWithCoder looks up this same key, so the two must change together.
    coder.encodeObject(QVariant(list), QStringLiteral("CIVectorValues"));
}

std::shared_ptr<CIVector> CIVector::initWithCoder(NSCoder& coder)
{
    const QVariantList list = coder.decodeArrayForKey(QStringLiteral("CIVectorValues"));
    QList<double> values;
    for (const QVariant& v : list) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        // One element that is not a number fails the whole decode; skipping it would move later
        // components to wrong positions.
        if (!ok)
            return nullptr;
        values.append(d);
    }
    return std::make_shared<CIVector>(values);
}
