/*
 * Registers the curves step for coding and chains its parameter table to that of its base class,
 * adding no parameters of its own.
 */
#include "LumoraExtension/model/CurvesAdjustment.h"

#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(CurvesAdjustment, LevelsCurvesAdjustment)

const ParameterTable<CurvesAdjustment> CurvesAdjustment::kParameters{&LevelsCurvesAdjustment::kParameters};

CurvesAdjustment::CurvesAdjustment() : LevelsCurvesAdjustment(QStringLiteral("Curves")) {}
