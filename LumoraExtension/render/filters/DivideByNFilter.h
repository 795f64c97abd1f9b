#pragma once

#include "platform/coreimage/CIFilter.h"

/// Halves the colour of every pixel, opacity kept.
class DivideByNFilter : public CIFilter {
    LM_OBJECT(DivideByNFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
