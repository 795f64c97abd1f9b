/*
 * Specialises the shared curve model under the name "Levels", with a parameter table that adds no
 * entries to the base one, and offers an identity curve with extra markers.
 */
#include "LumoraExtension/model/LevelsAdjustment.h"

#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(LevelsAdjustment, LevelsCurvesAdjustment)

const ParameterTable<LevelsAdjustment> LevelsAdjustment::kParameters{&LevelsCurvesAdjustment::kParameters};

LevelsAdjustment::LevelsAdjustment() : LevelsCurvesAdjustment(QStringLiteral("Levels")) {}

CurvePointArray LevelsAdjustment::defaultCurveWithInteriorPoints()
{
    // The three markers lie on y = x between the doubled end points.
    return {CurvePoint::curvePointWithPoint({0, 0}, true),         CurvePoint::curvePointWithPoint({0, 0}, false),
            CurvePoint::curvePointWithPoint({0.25, 0.25}, false, true), CurvePoint::curvePointWithPoint({0.5, 0.5}, false, true),
            CurvePoint::curvePointWithPoint({0.75, 0.75}, false, true), CurvePoint::curvePointWithPoint({1, 1}, false),
            CurvePoint::curvePointWithPoint({1, 1}, true)};
}
