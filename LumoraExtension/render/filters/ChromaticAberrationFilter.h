#pragma once

#include "platform/coreimage/CIFilter.h"

/// Corrects red/cyan and blue/yellow colour fringes about the image centre, reading at most one pixel beyond the output; the input itself when all three amounts are 0.
class ChromaticAberrationFilter : public CIFilter {
    LM_OBJECT(ChromaticAberrationFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
