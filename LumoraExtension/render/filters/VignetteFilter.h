#pragma once

#include "platform/coreimage/CIFilter.h"

/// Darkens toward the edges; the input itself unless amount and radius are above 0.
class VignetteFilter : public CIFilter {
    LM_OBJECT(VignetteFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
