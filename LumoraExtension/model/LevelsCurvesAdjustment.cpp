/*
 * Holds four tone curves as an archived parameter and samples them into the float table given to
 * the filter. Setting curves or decoding an archive recalculates the table, while copying and
 * replacing carry the finished table across. The table is a cache of m_curvePoints, so code that
 * changes the curves directly must also refresh it. When all the curves are the identity, the
 * filter gets empty data in place of a table.
 */
#include "LumoraExtension/model/LevelsCurvesAdjustment.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/Spline.h"
#include "LumoraExtension/render/filters/LevelsCurves.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSLog.h"

#include <cstring>
#include <limits>

LM_REGISTER_ABSTRACT_CODING_CLASS(LevelsCurvesAdjustment, Adjustment)

// ---- curve sets as parameters --------------------------------------------------------

void ParameterTraits<CurveSet>::encode(NSCoder& coder, const QString& key, const CurveSet& value)
{
    // The archive holds the same nested lists that toVariant builds: an outer list of curves, each
    // a list of points. Decoding expects exactly this nesting.
    coder.encodeObject(toVariant(value), key);
}

bool ParameterTraits<CurveSet>::decode(NSCoder& coder, const QString& key, const ParameterLimits&, CurveSet* out)
{
    // NSArray covers both the outer list and the curves inside it; the point class is the only
    // other one allowed.
    const QVariant value =
        coder.decodeObjectOfClasses({QStringLiteral("NSArray"), CurvePoint::staticClassName()}, key);
    if (coder.error())
        return false;
    if (value.metaType().id() != QMetaType::QVariantList) {
        failParameterDecoding(coder, key, QStringLiteral("not an array of curves"));
        return false;
    }
    const QVariantList curves = value.toList();
    // The filter's table has one channel per curve: a set of another size cannot render.
    if (curves.size() != LevelsCurvesAdjustment::kCurveCount) {
        failParameterDecoding(coder, key, QStringLiteral("%1 curves instead of 4").arg(curves.size()));
        return false;
    }
    // The set is built aside and moved to *out only after the last point has passed, so a failed
    // decode leaves the caller's value untouched.
    CurveSet set;
    for (const QVariant& curveValue : curves) {
        if (curveValue.metaType().id() != QMetaType::QVariantList) {
            failParameterDecoding(coder, key, QStringLiteral("a curve is not an array"));
            return false;
        }
        CurvePointArray curve;
        for (const QVariant& pointValue : curveValue.toList()) {
            CurvePointPtr point = objectFromVariant<CurvePoint>(pointValue);
            // One element that is not a point refuses the whole set; skipping it would silently
            // change the curve's shape.
            if (!point) {
                failParameterDecoding(coder, key, QStringLiteral("a curve holds something other than points"));
                return false;
            }
            curve.append(std::move(point));
        }
        set.append(std::move(curve));
    }
    *out = std::move(set);
    return true;
}

bool ParameterTraits<CurveSet>::equal(const CurveSet& a, const CurveSet& b)
{
    // This check keeps b[i] in range below. Order counts too: the same curves in different
    // channels are unequal.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!curvesEqual(a[i], b[i]))
            return false;
    }
    return true;
}

CurveSet ParameterTraits<CurveSet>::copy(const CurveSet& value)
{
    CurveSet copy;
    for (const CurvePointArray& curve : value)
        copy.append(deepCopyCurve(curve));
    return copy;
}

QString ParameterTraits<CurveSet>::describe(const CurveSet& value)
{
    QStringList parts;
    for (const CurvePointArray& curve : value)
        parts.append(describeCurve(curve));
    return parts.join(QStringLiteral(", "));
}

QVariant ParameterTraits<CurveSet>::toVariant(const CurveSet& value)
{
    QVariantList curves;
    for (const CurvePointArray& curve : value)
        curves.append(QVariant(variantListFromObjects(curve)));
    return curves;
}

bool ParameterTraits<CurveSet>::fromVariant(const QVariant& value, CurveSet* out)
{
    if (value.metaType().id() != QMetaType::QVariantList)
        return false;
    CurveSet set;
    for (const QVariant& curve : value.toList()) {
        if (curve.metaType().id() != QMetaType::QVariantList)
            return false;
        set.append(objectsFromVariantList<CurvePoint>(curve.toList()));
    }
    // A set of three or five curves is rejected here, with *out still unchanged. There is no coder
    // to hold an error, so the return value is the only report.
    if (set.size() != LevelsCurvesAdjustment::kCurveCount)
        return false;
    *out = std::move(set);
    return true;
}

// ---- the adjustment --------------------------------------------------------------------

const ParameterTable<LevelsCurvesAdjustment> LevelsCurvesAdjustment::kParameters{
    {"curvePoints", "Curve Points", &LevelsCurvesAdjustment::m_curvePoints, LevelsCurvesAdjustment::defaultCurves(), {},
     kParameterReplaced | kParameterMissingReadsDefault},
    {"operateOnGray", "Use Gray", &LevelsCurvesAdjustment::m_operateOnGray, true},
    {"gammaCorrected", "Gamma Corrected", &LevelsCurvesAdjustment::m_gammaCorrected, true},
    {"autoAlgorithm", "Auto Algorithm", &LevelsCurvesAdjustment::m_autoAlgorithm, qint64{0},
     {double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())}},
};

LevelsCurvesAdjustment::LevelsCurvesAdjustment(const QString& name) : Adjustment(name)
{
    // The parameter table does not list m_cachedCurveData, so a new object starts with an empty
    // cache and curveData() calculates on demand.
    kParameters.setDefaults(*this);
}

CurvePointArray LevelsCurvesAdjustment::defaultCurve()
{
    return {CurvePoint::curvePointWithPoint({0, 0}, true), CurvePoint::curvePointWithPoint({0, 0}, false),
            CurvePoint::curvePointWithPoint({1, 1}, false), CurvePoint::curvePointWithPoint({1, 1}, true)};
}

CurveSet LevelsCurvesAdjustment::defaultCurves()
{
    CurveSet curves;
    for (int i = 0; i < kCurveCount; ++i)
        curves.append(defaultCurve());
    return curves;
}

void LevelsCurvesAdjustment::setCurvePoints(const CurveSet& curves)
{
    // The curves must be stored first, because calculateCurveData() reads m_curvePoints and would
    // otherwise sample the old ones.
    m_curvePoints = curves;
    m_cachedCurveData = calculateCurveData();
}

void LevelsCurvesAdjustment::replaceCurvePointArray(const CurvePointArray& curve, int channel)
{
    if (channel < 0 || channel >= m_curvePoints.size()) {
        NSLog(QStringLiteral("replaceCurvePointArray: no curve %1").arg(channel));
        return;
    }
    // The change is made on a copy of the list and passed through setCurvePoints(), so the table
    // is rebuilt along with it. That resamples all four channels, even though one curve changed.
    CurveSet curves = m_curvePoints;
    curves[channel] = curve;
    setCurvePoints(curves);
}

QByteArray LevelsCurvesAdjustment::calculateCurveData() const
{
    // Each entry is four neighbouring floats, so the value of channel i in entry j sits at float 4
    // * j + i. The size is 257 * 4 * 4 = 4112 bytes.
    QByteArray data(kTableEntries * 4 * static_cast<qsizetype>(sizeof(float)), '\0');
    auto* table = reinterpret_cast<float*>(data.data());
    Spline spline;
    for (int i = 0; i < 4; ++i) {
        // Table float i holds curve (i + 1) mod 4: red, green, blue, then the master.
        const int curve = (i + 1) % 4;
        // A curve missing from the set is sampled as the identity, so all four channels get filled
        // whatever the set's size.
        spline.calculateSpline(curve < m_curvePoints.size() ? m_curvePoints[curve] : defaultCurve());
        // Entry j samples x = j / 256: entry 0 gives 0, entry 128 gives 0.5 and entry 256 gives
        // exactly 1. The 257th entry is what lets the table reach the right end of the curve.
        for (int j = 0; j < kTableEntries; ++j)
            table[4 * j + i] = spline.yForX(static_cast<float>(j / 256.0));
    }
    return data;
}

QByteArray LevelsCurvesAdjustment::curveData() const
{
    // A table calculated here is returned but not stored, so with an empty cache each call samples
    // the splines again.
    return m_cachedCurveData.isEmpty() ? calculateCurveData() : m_cachedCurveData;
}

bool LevelsCurvesAdjustment::curvesAtDefault() const
{
    // One differing curve is enough to answer false. An empty set answers true, which agrees with
    // the identity that calculateCurveData() uses for missing curves.
    const CurvePointArray identity = defaultCurve();
    for (const CurvePointArray& curve : m_curvePoints) {
        if (!curvesEqual(curve, identity))
            return false;
    }
    return true;
}

QList<CIFilterPtr> LevelsCurvesAdjustment::configuredFilters() const
{
    // Registration comes before the lookup by name so that the filter can be found.
    registerLevelsCurvesFilters();
    // If the name yields no filter, or one of another type, the caller gets an empty list and this
    // step adds nothing to the render.
    const auto filter = std::dynamic_pointer_cast<LevelsCurves>(filterWithName(filterName()));
    if (!filter)
        return {};
    // The image is declared gamma corrected whatever the settings say; m_gammaCorrected controls
    // only whether the filter applies its own correction.
    filter->setImageIsGammaCorrected(true);
    filter->setApplyGammaCorrection(m_gammaCorrected);
    filter->setOperateOnGray(m_operateOnGray);
    // The default test comes first, so identity curves never cause a table to be calculated here.
    filter->setCurveData(curvesAtDefault() ? QByteArray() : curveData());
    return {filter};
}

QList<CIFilterPtr> LevelsCurvesAdjustment::configuredFiltersForImage(const CIImagePtr&, bool isRAW, bool, double) const
{
    // RAW images get no filter by this route; configuredLinearFilters() returns the filter without
    // such a test.
    if (isRAW)
        return {};
    return configuredFilters();
}

QList<CIFilterPtr> LevelsCurvesAdjustment::configuredLinearFilters() const { return configuredFilters(); }

void LevelsCurvesAdjustment::replaceParameters(const Adjustment& other)
{
    Adjustment::replaceParameters(other);
    // Only an object of exactly the same class hands over its table, which also makes the
    // static_cast valid. Taking the finished table avoids sampling the splines again.
    if (typeid(other) == typeid(*this))
        m_cachedCurveData = static_cast<const LevelsCurvesAdjustment&>(other).m_cachedCurveData;
}

void LevelsCurvesAdjustment::copyExtraStateTo(Adjustment& copy) const
{
    // The cast is unchecked, so the copy must be of this class or derived from it. QByteArray
    // shares its data until one side writes, so this assignment is cheap.
    static_cast<LevelsCurvesAdjustment&>(copy).m_cachedCurveData = m_cachedCurveData;
}

bool LevelsCurvesAdjustment::decodeWithCoder(NSCoder& coder)
{
    // The base call has to come first, since it restores the parameters from which the table below
    // is calculated. If it fails, the cache is left as it was.
    if (!Adjustment::decodeWithCoder(coder))
        return false;
    m_cachedCurveData = calculateCurveData();
    return true;
}

QString LevelsCurvesAdjustment::description() const
{
    const QString base = Adjustment::description();
    if (curvesAtDefault())
        return QStringLiteral("%1 Curves = All Defaulted, gammaCorrected = %2, operateOnGray = %3, autoAlgorithm = %4")
            .arg(base, NSStringFromBOOL(m_gammaCorrected), NSStringFromBOOL(m_operateOnGray))
            .arg(m_autoAlgorithm);
    // Labels follow the order of the stored curves, master first. The filter table differs: there
    // the master is the last float of each entry.
    static const char* const labels[] = {"Gray", "Red", "Green", "Blue"};
    const CurvePointArray identity = defaultCurve();
    QString text = QStringLiteral("Curves = ");
    // The second bound keeps the index within the four labels if the set ever holds more curves.
    for (qsizetype k = 0; k < m_curvePoints.size() && k < 4; ++k) {
        const QString label = QString::fromLatin1(labels[k]);
        if (curvesEqual(m_curvePoints[k], identity))
            text += QStringLiteral("    %1 @ Default, \r").arg(label);
        else
            text += QStringLiteral("    %1 = %2, \r").arg(label, describeCurve(m_curvePoints[k]));
    }
    text += QStringLiteral("    gammaCorrected = %1, operateOnGray = %2, autoAlgorithm = %3")
                .arg(NSStringFromBOOL(m_gammaCorrected), NSStringFromBOOL(m_operateOnGray))
                .arg(m_autoAlgorithm);
    return QStringLiteral("%1 %2").arg(base, text);
}
