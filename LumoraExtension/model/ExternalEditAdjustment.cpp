#include "LumoraExtension/model/ExternalEditAdjustment.h"

#include "platform/foundation/NSCodingRegistry.h"

const ParameterTable<ExternalEditAdjustment> ExternalEditAdjustment::kParameters{};

LM_REGISTER_CODING_CLASS(ExternalEditAdjustment, Adjustment)

ExternalEditAdjustment::ExternalEditAdjustment() : Adjustment(QStringLiteral("Externally Edited")) {}
