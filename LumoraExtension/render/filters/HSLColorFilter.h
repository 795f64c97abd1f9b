#pragma once

#include "platform/coreimage/CIFilter.h"

/// Applies the HSL adjustment's baked colour cube in Display P3. Without cube data its
/// output is its input.
class HSLColorFilter : public CIFilter {
    LM_OBJECT(HSLColorFilter)
public:
    static QList<CIFilterInput> inputTable();
    /// Cube data nil, size 0.
    void setDefaults() override;
    CIImagePtr outputImage() override;
};

/// Makes sure "HSLColorFilter" is registered; called before making it by name.
void registerHSLColorFilter();
