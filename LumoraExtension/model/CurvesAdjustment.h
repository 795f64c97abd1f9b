#pragma once

#include "LumoraExtension/model/LevelsCurvesAdjustment.h"

/// The curves step of an edit ("Curves").
class CurvesAdjustment : public LevelsCurvesAdjustment {
    LM_ADJUSTMENT(CurvesAdjustment)
public:
    CurvesAdjustment();
    QString filterName() const override { return QStringLiteral("Curves"); }
};
