#pragma once

#include "LumoraExtension/model/LevelsCurvesAdjustment.h"

/// The levels step of an edit ("Levels").
class LevelsAdjustment : public LevelsCurvesAdjustment {
    LM_ADJUSTMENT(LevelsAdjustment)
public:
    LevelsAdjustment();
    QString filterName() const override { return QStringLiteral("Levels"); }
    /// The identity with inactive quarter, mid-grey and three-quarter markers.
    static CurvePointArray defaultCurveWithInteriorPoints();
};
