#include "LumoraExtension/panels/SliderGradient.h"

#include "LumoraExtension/panels/CustomSlider.h"
#include "LumoraExtension/shell/ThemeManager.h"

void setSliderGradientFromTheme(CustomSlider* slider, const QString& prefix)
{
    if (!slider)
        return;
    const ThemeManager& theme = ThemeManager::sharedThemeManager();
    const NSColorPtr left = theme.colorForKey(prefix + QStringLiteral(" Slider Left Gradient Color"));
    const NSColorPtr right = theme.colorForKey(prefix + QStringLiteral(" Slider Right Gradient Color"));
    if (!left || !right)
        return;
    slider->setLeftGradientColor(left);
    slider->setRightGradientColor(right);
    slider->setDrawGradient(true);
}
