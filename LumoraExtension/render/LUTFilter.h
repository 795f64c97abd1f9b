#pragma once

#include "platform/coreimage/CIFilter.h"

/// A colour-cube lookup in sRGB mixed with the unfiltered image: input × (1 − amount) +
/// LUT × amount. An amount that is not above 0, or a cube that does not fit its size,
/// answers the input image object itself.
class LUTFilter : public CIFilter {
    LM_OBJECT(LUTFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
    QVariantMap customAttributes() const override { return {}; }
};
