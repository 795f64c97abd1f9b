#pragma once

#include "platform/coreimage/CIFilter.h"

/// Base of the enhance effects: inputStrength above 0 runs the subclass's kernel; the base
/// itself has none and answers its input.
class EnhanceFilter : public CIFilter {
    LM_OBJECT(EnhanceFilter)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
    virtual std::shared_ptr<class CIKernel> kernel() const { return nullptr; }
};

class DeepenFilter : public EnhanceFilter {
    LM_OBJECT(DeepenFilter)
public:
    std::shared_ptr<CIKernel> kernel() const override;
};

class LightenFilter : public EnhanceFilter {
    LM_OBJECT(LightenFilter)
public:
    std::shared_ptr<CIKernel> kernel() const override;
};

class OverlayFilter : public EnhanceFilter {
    LM_OBJECT(OverlayFilter)
public:
    std::shared_ptr<CIKernel> kernel() const override;
};
