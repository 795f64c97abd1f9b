#pragma once

#include <QString>
#include <memory>

/// A timing curve: the cubic Bézier from (0, 0) to (1, 1) through two control points, which
/// maps an animation's elapsed fraction to its progress.
class CAMediaTimingFunction {
public:
    /// kCAMediaTimingFunctionLinear, …EaseIn, …EaseOut, …EaseInEaseOut or …Default; an unknown
    /// name gives the linear curve.
    static std::shared_ptr<const CAMediaTimingFunction> functionWithName(const QString& name);
    static std::shared_ptr<const CAMediaTimingFunction> functionWithControlPoints(double c1x, double c1y,
                                                                                  double c2x, double c2y);

    CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y);

    /// Progress at elapsed fraction `t` (clamped to 0…1): y of the curve where x equals t.
    double valueAtTime(double t) const;
    /// Control point 1 or 2 (index 1, 2); 0 and 3 are the fixed end points.
    void getControlPointAtIndex(int index, double point[2]) const;

private:
    double m_c1x, m_c1y, m_c2x, m_c2y;
};
using CAMediaTimingFunctionPtr = std::shared_ptr<const CAMediaTimingFunction>;

inline const QString kCAMediaTimingFunctionLinear = QStringLiteral("linear");
inline const QString kCAMediaTimingFunctionEaseIn = QStringLiteral("easeIn");
inline const QString kCAMediaTimingFunctionEaseOut = QStringLiteral("easeOut");
inline const QString kCAMediaTimingFunctionEaseInEaseOut = QStringLiteral("easeInEaseOut");
inline const QString kCAMediaTimingFunctionDefault = QStringLiteral("default");
