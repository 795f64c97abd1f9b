#include "LumoraExtension/model/FakeAdjustment.h"

// Not registered for coding: adjustment data never holds a placeholder.
const ParameterTable<FakeAdjustment> FakeAdjustment::kParameters{};

FakeAdjustment::FakeAdjustment() : Adjustment(QStringLiteral("Fake")) {}
