#include "LumoraExtension/model/WhiteBalanceAdjustment.h"

#include "platform/foundation/NSCodingRegistry.h"

// The photo's own values are not pasted: they belong to the photo the adjustment sits on.
const ParameterTable<WhiteBalanceAdjustment> WhiteBalanceAdjustment::kParameters{
    {"temperature", "Temperature", &WhiteBalanceAdjustment::m_temperature, 0.0},
    {"tint", "Tint", &WhiteBalanceAdjustment::m_tint, 0.0},
    {"temperatureDefault", "Temperature Default", &WhiteBalanceAdjustment::m_temperatureDefault, 0.0, {}, 0},
    {"tintDefault", "Tint Default", &WhiteBalanceAdjustment::m_tintDefault, 0.0, {}, 0},
    {"autoWB", "Auto WB", &WhiteBalanceAdjustment::m_autoWB, false}};

LM_REGISTER_CODING_CLASS(WhiteBalanceAdjustment, Adjustment)

WhiteBalanceAdjustment::WhiteBalanceAdjustment() : Adjustment(QStringLiteral("WhiteBalance"))
{
    kParameters.setDefaults(*this);
}
