#pragma once

#include "platform/coreimage/CIFilter.h"

/// A grey image from the three channel weights (Rec. 601 luma by default); the input itself when no weight is above 0.
class BlackAndWhiteFilter : public CIFilter {
    LM_OBJECT(BlackAndWhiteFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
