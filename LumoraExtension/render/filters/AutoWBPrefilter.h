#pragma once

#include "platform/coreimage/CIFilter.h"

/// Marks the pixels that may be neutral at inputThreshold (others white); the input itself when the threshold is not above 0.
class AutoWBPrefilter : public CIFilter {
    LM_OBJECT(AutoWBPrefilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
