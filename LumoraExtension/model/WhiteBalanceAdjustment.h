#pragma once

#include "LumoraExtension/model/Adjustment.h"

/// White balance: the neutral temperature and tint the renderer gives the RAW filter. It
/// contributes no filter of its own. A temperature of 0 or less means none was chosen, and
/// the RAW fine-tuning values stand. The two defaults are the photo's own (as-shot) values.
class WhiteBalanceAdjustment : public Adjustment {
    LM_ADJUSTMENT(WhiteBalanceAdjustment)
public:
    WhiteBalanceAdjustment();

    bool autoWB() const { return m_autoWB; }
    void setAutoWB(bool flag) { m_autoWB = flag; }
    double temperature() const { return m_temperature; }
    void setTemperature(double kelvin) { m_temperature = kelvin; }
    double temperatureDefault() const { return m_temperatureDefault; }
    void setTemperatureDefault(double kelvin) { m_temperatureDefault = kelvin; }
    double tint() const { return m_tint; }
    void setTint(double tint) { m_tint = tint; }
    double tintDefault() const { return m_tintDefault; }
    void setTintDefault(double tint) { m_tintDefault = tint; }

    bool needsAutoCalculation() const override { return m_autoWB; }
    bool isAdvancedAdjustment() const override { return true; }

private:
    bool m_autoWB = false;
    double m_temperature = 0.0;
    double m_temperatureDefault = 0.0;
    double m_tint = 0.0;
    double m_tintDefault = 0.0;
};
