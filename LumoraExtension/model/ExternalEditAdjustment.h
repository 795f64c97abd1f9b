#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// Marks a photo that was edited in another program; sorts first and contributes no filter.
class ExternalEditAdjustment : public Adjustment {
    LM_ADJUSTMENT(ExternalEditAdjustment)
public:
    ExternalEditAdjustment();
    bool disclosed() const override { return true; }
    bool dontArchive() const override { return true; }
};
