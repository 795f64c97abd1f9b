#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// A placeholder without parameters; the edit model drops one from any stack it is given.
class FakeAdjustment : public Adjustment {
    LM_ADJUSTMENT(FakeAdjustment)
public:
    FakeAdjustment();
    bool disclosed() const override { return true; }
};
