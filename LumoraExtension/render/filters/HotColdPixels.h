#pragma once

#include "platform/coreimage/CIFilter.h"

/// Shows clipped pixels; inputHotPixelsOptions 1 shows highlights, 2 shadows, others single channels or luminance.
class HotColdPixels : public CIFilter {
    LM_OBJECT(HotColdPixels)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
