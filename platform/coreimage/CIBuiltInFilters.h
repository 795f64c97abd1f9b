#pragma once

// The few built-in filters the engine needs itself: crop, affine transform, colour
// matrix, source-over compositing and constant colour. Later built-ins live in their own
// files and register the same way.

#include "platform/coreimage/CIFilter.h"

/// "CICrop": inputImage, inputRectangle (CIVector x, y, width, height; default infinite).
class CICropFilter : public CIFilter {
    LM_OBJECT(CICrop)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};

/// "CIAffineTransform": inputImage, inputTransform (default identity).
class CIAffineTransformFilter : public CIFilter {
    LM_OBJECT(CIAffineTransform)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};

/// "CIColorMatrix": inputImage, inputRVector, inputGVector, inputBVector, inputAVector,
/// inputBiasVector, applied to unpremultiplied colour: r' = dot(pixel, R) + bias.r, …
class CIColorMatrixFilter : public CIFilter {
    LM_OBJECT(CIColorMatrix)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};

/// "CISourceOverCompositing": inputImage over inputBackgroundImage.
class CISourceOverCompositingFilter : public CIFilter {
    LM_OBJECT(CISourceOverCompositing)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};

/// "CIConstantColorGenerator": inputColor (default opaque black), infinite extent.
class CIConstantColorGeneratorFilter : public CIFilter {
    LM_OBJECT(CIConstantColorGenerator)
public:
    static QList<CIFilterInput> inputTable();
    CIImagePtr outputImage() override;
};
