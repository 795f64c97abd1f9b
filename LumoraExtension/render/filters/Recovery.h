#pragma once

#include "platform/coreimage/CIFilter.h"

/// Highlight recovery toward inputMidpoint by inputAmount; the input itself when the amount is not above 0.
class Recovery : public CIFilter {
    LM_OBJECT(Recovery)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
