#pragma once

#include "LumoraExtension/model/Adjustment.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QStringList>
#include <optional>

class AutoEnhance;
class AutoEnhanceAdjustment;
class CurvePoint;
class EditModel;
class WhiteBalanceAdjustment;

/// The automatic tone curve: (input, output) points in 0…1; nil when the analysis gave none.
using AutoEnhanceCurve = std::optional<QList<CGPoint>>;

/// A stored Core Image filter: copied on the way in and on every copy of the adjustment,
/// never compared.
struct AutoEnhanceStoredFilter {
    CIFilterPtr filter;
};

/// "Auto Enhance": the result of one automatic analysis kept in the edit. Apart from the
/// face-balance filter it renders nothing itself; its panel expands it into ordinary
/// adjustments (white balance, basics, levels or curves, RAW fine tuning, enhance, tone)
/// and later asks whether the edit still shows those values. Never in presets or on the
/// clipboard.
class AutoEnhanceAdjustment : public Adjustment {
    LM_ADJUSTMENT(AutoEnhanceAdjustment)
public:
    AutoEnhanceAdjustment();

    /// Runs the full analysis of `analyser` and builds an applied adjustment from it; an
    /// adjustment is always answered, also when the white balance failed.
    static std::shared_ptr<AutoEnhanceAdjustment> performAutoEnhance(AutoEnhance& analyser, bool isRAW);
    /// Builds the adjustment from an analysis' results (what performAutoEnhance hands on).
    static std::shared_ptr<AutoEnhanceAdjustment> adjustmentFromAnalysis(bool success, const QList<CIFilterPtr>& filters,
                                                                         double temperature, double tint,
                                                                         double overexposure, bool isRAW);
    /// The panel's default state: not run, "Use Levels for Auto Enhance", all else off.
    static std::shared_ptr<AutoEnhanceAdjustment> adjustmentWithDefaultValues(const NSObjectPtr& ignored = nullptr);

    /// New adjustments in the order white balance, basics, levels or curves, RAW fine
    /// tuning, enhance, tone (each only when present). `whiteBalance` is the edit's first
    /// white balance adjustment or nil. Stores the vibrancy and recovery it hands on.
    QList<AdjustmentPtr> adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(
        const std::shared_ptr<WhiteBalanceAdjustment>& whiteBalance);
    /// The archived class names of the kinds the expansion touches, for a revert.
    QStringList adjustmentClassesAffectedWithWhiteBalanceAdjustment(
        const std::shared_ptr<WhiteBalanceAdjustment>& whiteBalance) const;

    bool autoEnhanceIsActiveInEditModel(const EditModel& model, bool isRAW) const;
    bool hasCurvesOrLevelsDataAndUserHasNotOverriddenIt(const EditModel& model) const;
    bool hasLevelsDataAndUserHasNotOverriddenIt(const EditModel& model) const;
    bool hasCurvesDataAndUserHasNotOverriddenIt(const EditModel& model) const;
    bool hasRecoveryBoostAndUserHasNotOverriddenIt(const EditModel& model, bool isRAW) const;
    bool hasHighlightsShadowsAndUserHasNotOverriddenIt(const EditModel& model) const;
    bool hasVibrancyAndUserHasNotOverriddenIt(const EditModel& model) const;
    bool hasTempTintAndUserHasNotOverriddenIt(const EditModel& model) const;

    /// Among indices 1 … n − 3 the point nearest x = 0.5 (the first of equals); -1 for
    /// fewer than four points.
    qsizetype midPointForLevels() const;
    /// Both coordinates within 0.0001.
    static bool curvePointEqualsVector(const CurvePoint& point, CGPoint vector);
    static bool compareObjectPointer(const NSObjectPtr& a, const NSObjectPtr& b);

    static bool filterIsClassName(const CIFilterPtr& filter, const QString& className);
    static bool filterIsRedEye(const CIFilterPtr& filter);
    static bool filterIsFaceBalance(const CIFilterPtr& filter);
    static bool filterIsVibrance(const CIFilterPtr& filter);
    static bool filterIsCurves(const CIFilterPtr& filter);
    static bool filterIsHighlightsAndShadows(const CIFilterPtr& filter);

    bool autoEnhanceRun() const { return m_autoEnhanceRun; }
    void setAutoEnhanceRun(bool flag) { m_autoEnhanceRun = flag; }
    bool useLevels() const { return m_useLevels; }
    void setUseLevels(bool flag) { m_useLevels = flag; }
    bool hasRecoveryBoost() const { return m_hasRecoveryBoost; }
    void setHasRecoveryBoost(bool flag) { m_hasRecoveryBoost = flag; }
    double recovery() const { return m_recovery; }
    void setRecovery(double value) { m_recovery = value; }
    double boost() const { return m_boost; }
    void setBoost(double value) { m_boost = value; }
    bool hasHighlightsShadows() const { return m_hasHighlightsShadows; }
    void setHasHighlightsShadows(bool flag) { m_hasHighlightsShadows = flag; }
    double highlights() const { return m_highlights; }
    void setHighlights(double value) { m_highlights = value; }
    double shadows() const { return m_shadows; }
    void setShadows(double value) { m_shadows = value; }
    bool hasVibrancy() const { return m_hasVibrancy; }
    void setHasVibrancy(bool flag) { m_hasVibrancy = flag; }
    double vibrancy() const { return m_vibrancy; }
    void setVibrancy(double value) { m_vibrancy = value; }
    bool hasTempTint() const { return m_hasTempTint; }
    void setHasTempTint(bool flag) { m_hasTempTint = flag; }
    double temperature() const { return m_temperature; }
    void setTemperature(double kelvin) { m_temperature = kelvin; }
    double tint() const { return m_tint; }
    void setTint(double value) { m_tint = value; }
    const AutoEnhanceCurve& curvePoints() const { return m_curvePoints; }
    void setCurvePoints(const AutoEnhanceCurve& points) { m_curvePoints = points; }
    bool applyRedEye() const { return m_applyRedEye; }
    void setApplyRedEye(bool flag) { m_applyRedEye = flag; }
    CIFilterPtr redEyeFilter() const { return m_redEyeFilter.filter; }
    void setRedEyeFilter(const CIFilterPtr& filter) { m_redEyeFilter.filter = filter ? filter->copy() : nullptr; }
    bool applyFaceBalance() const { return m_applyFaceBalance; }
    void setApplyFaceBalance(bool flag) { m_applyFaceBalance = flag; }
    CIFilterPtr faceBalanceFilter() const { return m_faceBalanceFilter.filter; }
    void setFaceBalanceFilter(const CIFilterPtr& filter)
    {
        m_faceBalanceFilter.filter = filter ? filter->copy() : nullptr;
    }

    bool disclosed() const override { return true; }
    bool canBeAddedToPresetOrClipboard() const override { return false; }
    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;
    QString description() const override;

protected:
    /// Decoded highlights are at least 0.5 and shadows at most 0.5.
    bool decodeWithCoder(NSCoder& coder) override;

private:
    QList<CIFilterPtr> configuredFilters() const;
    /// The curve goes into a levels adjustment: levels are asked for and the curve has a
    /// first, middle and last point. Else it goes into curves.
    bool expandsToLevels() const;
    /// Indices of the three levels points (first, middle, last), or empty.
    QList<qsizetype> levelsPointIndices() const;

    bool m_autoEnhanceRun = false;
    bool m_useLevels = false;
    bool m_hasRecoveryBoost = false;
    double m_recovery = 0.0;
    double m_boost = 0.0;
    bool m_hasHighlightsShadows = false;
    double m_highlights = 0.0;
    double m_shadows = 0.0;
    bool m_hasVibrancy = false;
    double m_vibrancy = 0.0;
    bool m_hasTempTint = false;
    double m_temperature = 0.0;
    double m_tint = 0.0;
    AutoEnhanceCurve m_curvePoints;
    bool m_applyRedEye = false;
    AutoEnhanceStoredFilter m_redEyeFilter;
    bool m_applyFaceBalance = false;
    AutoEnhanceStoredFilter m_faceBalanceFilter;
};
