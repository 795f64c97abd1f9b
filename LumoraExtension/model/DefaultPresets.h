#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <memory>

class Preset;
using PresetPtr = std::shared_ptr<Preset>;

/// The built-in presets. Names are English keys of the localized texts. Every call builds
/// new presets with new adjustments: callers may change what they get.
class DefaultPresets : public NSObject {
    LM_OBJECT(DefaultPresets)
public:
    /// The 19 presets every user starts with.
    static QList<PresetPtr> defaultPresets();
    /// Added to existing lists once, in a later version: RAW Lighten, RAW: Underexpose and
    /// the four black-and-white grades.
    static QList<PresetPtr> defaultPresets_2();
    /// Added later still: the three automatic presets.
    static QList<PresetPtr> defaultPresets_3();

    static PresetPtr autoWhiteBalance();
    static PresetPtr autoLevelsRGB();
    static PresetPtr autoCurvesRGB();
    static PresetPtr overexposedPreset1();
    static PresetPtr tonePreset1();
    static PresetPtr tonePreset2();
    static PresetPtr rawLighten();
    static PresetPtr rawUnderexposed();
    static PresetPtr wbPreset1();
    static PresetPtr wbPreset2();
    static PresetPtr wbPreset3();
    static PresetPtr wbPreset4();
    static PresetPtr wbPreset5();
    static PresetPtr wbPreset6();
    static PresetPtr lowContrastGradeZero();
    static PresetPtr higherContrastGradeTwo();
    static PresetPtr highContrastGradeFive();
    static PresetPtr infrared();
    static PresetPtr invertImage();
};
