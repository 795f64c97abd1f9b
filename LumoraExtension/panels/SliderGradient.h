#pragma once

#include <QString>

class CustomSlider;

/// Paints `slider`'s track with the theme's two colours "<prefix> Slider Left Gradient Color"
/// and "<prefix> Slider Right Gradient Color"; a missing colour leaves the track plain.
void setSliderGradientFromTheme(CustomSlider* slider, const QString& prefix);
