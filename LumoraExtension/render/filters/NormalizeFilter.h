/*
 * Declares a filter whose output is computed on request from its current inputs.
 */
#pragma once

#include "platform/coreimage/CIFilter.h"

/// Stretches inputMinValue…inputMaxValue to 0…1.
class NormalizeFilter : public CIFilter {
    LM_OBJECT(NormalizeFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
