#include "platform/coreimage/CIBuiltInFilters.h"

#include "platform/coreimage/CIBuiltIns.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIVector.h"

#include <mutex>

// ---- routines -------------------------------------------------------------------------

void CIConstantColorRoutine(float* __restrict dst, const float* const* __restrict, const float* __restrict params,
                            int count, int, int)
{
    const float r = params[0], g = params[1], b = params[2], a = params[3];
    for (int i = 0; i < count; ++i) {
        dst[4 * i] = r;
        dst[4 * i + 1] = g;
        dst[4 * i + 2] = b;
        dst[4 * i + 3] = a;
    }
}

void CISourceOverRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int count,
                         int, int)
{
    const float* __restrict s = src[0];
    const float* __restrict d = src[1];
    for (int i = 0; i < count; ++i) {
        const float k = 1.f - s[4 * i + 3];
        for (int c = 0; c < 4; ++c)
            dst[4 * i + c] = s[4 * i + c] + d[4 * i + c] * k;
    }
}

namespace {

// Colour matrix on unpremultiplied colour, premultiplied again after.
void colorMatrixRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int count,
                        int, int)
{
    const float* __restrict s = src[0];
    for (int i = 0; i < count; ++i) {
        const float a = s[4 * i + 3];
        const float inv = a > 0.f ? 1.f / a : 0.f;
        const float c[4] = {s[4 * i] * inv, s[4 * i + 1] * inv, s[4 * i + 2] * inv, a};
        float o[4];
        for (int row = 0; row < 4; ++row) {
            const float* m = p + 4 * row;
            o[row] = m[0] * c[0] + m[1] * c[1] + m[2] * c[2] + m[3] * c[3] + p[16 + row];
        }
        dst[4 * i] = o[0] * o[3];
        dst[4 * i + 1] = o[1] * o[3];
        dst[4 * i + 2] = o[2] * o[3];
        dst[4 * i + 3] = o[3];
    }
}

// The same when alpha passes unchanged: it works on premultiplied colour directly,
// p' = M·p + (R.w·a + bias)·a, with no division.
void colorMatrixPremultipliedRoutine(float* __restrict dst, const float* const* __restrict src,
                                     const float* __restrict p, int count, int, int)
{
    const float* __restrict s = src[0];
    const float m0 = p[0], m1 = p[1], m2 = p[2], w0 = p[3];
    const float m4 = p[4], m5 = p[5], m6 = p[6], w1 = p[7];
    const float m8 = p[8], m9 = p[9], m10 = p[10], w2 = p[11];
    const float b0 = p[12], b1 = p[13], b2 = p[14];
    for (int i = 0; i < count; ++i) {
        const float r = s[4 * i], g = s[4 * i + 1], b = s[4 * i + 2], a = s[4 * i + 3];
        dst[4 * i] = m0 * r + m1 * g + m2 * b + (w0 * a + b0) * a;
        dst[4 * i + 1] = m4 * r + m5 * g + m6 * b + (w1 * a + b1) * a;
        dst[4 * i + 2] = m8 * r + m9 * g + m10 * b + (w2 * a + b2) * a;
        dst[4 * i + 3] = a;
    }
}

void registerBuiltIns()
{
    CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 _lumoraConstantColor(__color color)"),
                                         CIConstantColorRoutine);
    CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 _lumoraSourceOver(__sample s, __sample d)"),
                                         CISourceOverRoutine);
    CIKernelLibrary::registerColorKernel(
        QStringLiteral("kernel vec4 _lumoraColorMatrix(__sample s, vec4 r, vec4 g, vec4 b, vec4 a, vec4 bias)"),
        colorMatrixRoutine);
    CIKernelLibrary::registerColorKernel(
        QStringLiteral("kernel vec4 _lumoraColorMatrixPremultiplied(__sample s, vec4 r, vec4 g, vec4 b, vec4 bias)"),
        colorMatrixPremultipliedRoutine);

    CIFilter::registerFilterClass<CICropFilter>(QStringLiteral("CICrop"), {kCICategoryBuiltIn});
    CIFilter::registerFilterClass<CIAffineTransformFilter>(QStringLiteral("CIAffineTransform"), {kCICategoryBuiltIn});
    CIFilter::registerFilterClass<CIColorMatrixFilter>(QStringLiteral("CIColorMatrix"), {kCICategoryBuiltIn});
    CIFilter::registerFilterClass<CISourceOverCompositingFilter>(QStringLiteral("CISourceOverCompositing"),
                                                                 {kCICategoryBuiltIn});
    CIFilter::registerFilterClass<CIConstantColorGeneratorFilter>(QStringLiteral("CIConstantColorGenerator"),
                                                                  {kCICategoryBuiltIn});
    // The filter families in CIFilters*.cpp, called from here so the linker keeps them.
    CIRegisterFilterFamilies();
}

QVariant vector4(double x, double y, double z, double w)
{
    return variantFromObject(CIVector::vectorWithX(x, y, z, w));
}

} // namespace

void CIEnsureBuiltInsRegistered()
{
    static std::once_flag once;
    std::call_once(once, registerBuiltIns);
}

// ---- filters --------------------------------------------------------------------------

QList<CIFilterInput> CICropFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputRectangleKey, CIInputType::Vector,
             variantFromObject(CIVector::vectorWithCGRect(CGRectInfinite))}};
}

CIImagePtr CICropFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    const auto rect = vectorValue(kCIInputRectangleKey);
    if (!rect)
        return image;
    return image->imageByCroppingToRect(rect->CGRectValue());
}

QList<CIFilterInput> CIAffineTransformFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kCIInputTransformKey, CIInputType::Transform, QVariant::fromValue(CGAffineTransformIdentity)}};
}

CIImagePtr CIAffineTransformFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    return image->imageByApplyingTransform(transformValue(kCIInputTransformKey));
}

QList<CIFilterInput> CIColorMatrixFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputRVector"), CIInputType::Vector, vector4(1, 0, 0, 0)},
            {QStringLiteral("inputGVector"), CIInputType::Vector, vector4(0, 1, 0, 0)},
            {QStringLiteral("inputBVector"), CIInputType::Vector, vector4(0, 0, 1, 0)},
            {QStringLiteral("inputAVector"), CIInputType::Vector, vector4(0, 0, 0, 1)},
            {QStringLiteral("inputBiasVector"), CIInputType::Vector, vector4(0, 0, 0, 0)}};
}

CIImagePtr CIColorMatrixFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    static const char* const keys[5] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"};
    static const double identity[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    double m[5][4];
    bool isIdentity = true;
    for (int row = 0; row < 5; ++row) {
        const auto v = vectorValue(QString::fromLatin1(keys[row]));
        for (int k = 0; k < 4; ++k) {
            m[row][k] = v ? v->valueAtIndex(k) : identity[row][k];
            isIdentity &= m[row][k] == identity[row][k];
        }
    }
    if (isIdentity)
        return image;
    auto vec = [&](int row) { return variantFromObject(CIVector::vectorWithX(m[row][0], m[row][1], m[row][2], m[row][3])); };
    const bool alphaUnchanged = m[3][0] == 0 && m[3][1] == 0 && m[3][2] == 0 && m[3][3] == 1 && m[4][3] == 0;
    static const CIKernelPtr general = CIKernel::kernelWithName(QStringLiteral("_lumoraColorMatrix"));
    static const CIKernelPtr premultiplied = CIKernel::kernelWithName(QStringLiteral("_lumoraColorMatrixPremultiplied"));
    if (alphaUnchanged)
        return premultiplied->applyWithExtent(image->extent(), {}, {variantFromObject(image), vec(0), vec(1), vec(2), vec(4)});
    return general->applyWithExtent(image->extent(), {},
                                    {variantFromObject(image), vec(0), vec(1), vec(2), vec(3), vec(4)});
}

QList<CIFilterInput> CISourceOverCompositingFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {kCIInputBackgroundImageKey, CIInputType::Image}};
}

CIImagePtr CISourceOverCompositingFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    return image->imageByCompositingOverImage(imageValue(kCIInputBackgroundImageKey));
}

QList<CIFilterInput> CIConstantColorGeneratorFilter::inputTable()
{
    return {{kCIInputColorKey, CIInputType::Color, variantFromObject(CIColor::blackColor())}};
}

CIImagePtr CIConstantColorGeneratorFilter::outputImage()
{
    const auto color = colorValue(kCIInputColorKey);
    return color ? CIImage::imageWithColor(color) : nullptr;
}
