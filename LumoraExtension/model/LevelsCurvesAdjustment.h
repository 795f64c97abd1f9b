#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/CurvePoint.h"

#include <QByteArray>

/// The four tone curves of a levels or curves adjustment: master, red, green, blue.
using CurveSet = QList<CurvePointArray>;

/// Curve sets are copied point by point, so copies never share mutable points. A decoded
/// set must be an array of exactly four arrays of curve points; anything else refuses the
/// archive.
template <>
struct ParameterTraits<CurveSet> {
    static void encode(NSCoder& coder, const QString& key, const CurveSet& value);
    static bool decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, CurveSet* out);
    static bool equal(const CurveSet& a, const CurveSet& b);
    static CurveSet copy(const CurveSet& value);
    static QString describe(const CurveSet& value);
    static QVariant toVariant(const CurveSet& value);
    static bool fromVariant(const QVariant& value, CurveSet* out);
};

/// The shared model of the levels and curves adjustments: four curves sampled through a
/// spline into a 257-entry table (red, green, blue, master floats per entry) that its
/// filter applies. Never used alone: filterName is empty here.
class LevelsCurvesAdjustment : public Adjustment {
    LM_ADJUSTMENT(LevelsCurvesAdjustment)
public:
    static constexpr int kCurveCount = 4;
    static constexpr int kTableEntries = 257;

    const CurveSet& curvePoints() const { return m_curvePoints; }
    /// Stores the curves and recomputes the table.
    void setCurvePoints(const CurveSet& curves);
    /// Replaces one curve (channel 0..3; others are ignored with a log line).
    void replaceCurvePointArray(const CurvePointArray& curve, int channel);

    bool operateOnGray() const { return m_operateOnGray; }
    void setOperateOnGray(bool flag) { m_operateOnGray = flag; }
    bool gammaCorrected() const { return m_gammaCorrected; }
    void setGammaCorrected(bool flag) { m_gammaCorrected = flag; }
    qint32 autoAlgorithm() const { return static_cast<qint32>(m_autoAlgorithm); }
    void setAutoAlgorithm(qint32 tag) { m_autoAlgorithm = tag; }
    static bool defaultOperateOnGray() { return true; }
    static bool defaultGammaCorrection() { return true; }

    /// (0,0) invisible, (0,0), (1,1), (1,1) invisible: the identity.
    static CurvePointArray defaultCurve();
    static CurvePointArray defaultCurveWithoutInteriorPoints() { return defaultCurve(); }
    static CurveSet defaultCurves();
    virtual QString filterName() const { return {}; }

    /// The table (4112 bytes), computed when missing.
    QByteArray curveData() const;
    const QByteArray& cachedCurveData() const { return m_cachedCurveData; }
    QByteArray calculateCurveData() const;
    bool curvesAtDefault() const;

    bool needsAutoCalculation() const override { return m_autoAlgorithm != 0; }
    bool isAdvancedAdjustment() const override { return true; }
    bool isClampingFilter() const override { return true; }
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;

    /// Takes the other's curves (copied) and its table as it is.
    void replaceParameters(const Adjustment& other) override;
    using Adjustment::replaceParameters;
    QString description() const override;

    LevelsCurvesAdjustment() : LevelsCurvesAdjustment(QString()) {}

protected:
    explicit LevelsCurvesAdjustment(const QString& name);
    bool decodeWithCoder(NSCoder& coder) override;
    void copyExtraStateTo(Adjustment& copy) const override;

private:
    QList<CIFilterPtr> configuredFilters() const;

    CurveSet m_curvePoints;
    bool m_operateOnGray = true;
    bool m_gammaCorrected = true;
    qint64 m_autoAlgorithm = 0;
    // Derived from the curves, never archived.
    QByteArray m_cachedCurveData;
};
