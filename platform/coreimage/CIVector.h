/*
 * Gives positional names and geometry conversions to a single list of doubles. X to W and the CG
 * conversions read through valueAtIndex, so a vector of the wrong length still converts. The
 * vector does not record what it was made from: a packed rectangle and four plain numbers are the
 * same object to isEqual.
 */
#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <memory>

class CIVector;
using CIVectorPtr = std::shared_ptr<CIVector>;

/// An immutable list of numbers: a filter's points, rectangles and colour-matrix rows.
/// Components beyond count read as 0.
class CIVector : public NSObject, public NSSecureCoding {
    LM_OBJECT(CIVector)
public:
    // Explicit, so a list does not turn into a vector unasked; with no argument the vector is
    // empty.
    explicit CIVector(QList<double> values = {});

    static CIVectorPtr vectorWithX(double x);
    static CIVectorPtr vectorWithX(double x, double y);
    static CIVectorPtr vectorWithX(double x, double y, double z);
    static CIVectorPtr vectorWithX(double x, double y, double z, double w);
    static CIVectorPtr vectorWithValues(const QList<double>& values);
    static CIVectorPtr vectorWithCGPoint(CGPoint point);
    /// (x, y, width, height).
    static CIVectorPtr vectorWithCGRect(CGRect rect);
    /// (a, b, c, d, tx, ty).
    static CIVectorPtr vectorWithCGAffineTransform(const CGAffineTransform& t);

    int count() const { return static_cast<int>(m_values.size()); }
    double valueAtIndex(int index) const;
    double X() const { return valueAtIndex(0); }
    double Y() const { return valueAtIndex(1); }
    double Z() const { return valueAtIndex(2); }
    double W() const { return valueAtIndex(3); }
    CGPoint CGPointValue() const { return {X(), Y()}; }
    CGRect CGRectValue() const { return CGRectMake(X(), Y(), Z(), W()); }
    CGAffineTransform CGAffineTransformValue() const;
    // The reference is valid only while this vector lives.
    const QList<double>& values() const { return m_values; }
    /// "[x y z]", as the platform writes it.
    QString stringRepresentation() const;

    QString description() const override { return stringRepresentation(); }
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    // Makes a distinct object with equal components; QList shares its storage implicitly, so the
    // numbers are not duplicated here.
    NSObjectPtr copyObject() const override { return std::make_shared<CIVector>(m_values); }
    void encodeWithCoder(NSCoder& coder) const override;
    // Returns null when an element cannot be read as a number.
    static std::shared_ptr<CIVector> initWithCoder(NSCoder& coder);

private:
    // Set by the constructor and changed by no method, which keeps the hash stable.
    QList<double> m_values;
};
