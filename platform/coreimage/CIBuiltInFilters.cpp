/*
 * Implements the row loops for constant colour, source-over and colour matrix, and the filter
 * classes that expose them together with crop and affine transform. Each loop is a template over
 * one row of RGBA floats; wide and narrow functions instantiate it, and a routine with the
 * engine's common signature picks between them on each call. registerBuiltIns binds four of these
 * routines to kernel declarations and the filter classes to names, which must happen before a
 * filter looks a kernel up. The filters read their inputs by key and return null without the image
 * or colour they need; the colour matrix applies a kernel itself, the others delegate to CIImage.
 */
#include "platform/coreimage/CIBuiltInFilters.h"

#include "platform/coreimage/CIBuiltIns.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilters.h"
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIPixelPairs.h"
#include "platform/coreimage/CIVector.h"

#include <cstring>
#include <mutex>

// ---- routines -------------------------------------------------------------------------
// Each in two forms over the register type: four pixels a register on AVX-512 machines,
// two on the others (an AVX2 clone and the baseline), chosen at run time.

namespace {

using CIEngine::Float16;
using CIEngine::Float8;

// Fills whole registers first and the remaining pixels one at a time, so nothing is written past
// count pixels. With four pixels a register and count 7, one store covers pixels 0 to 3, then 4 +
// 4 > 7 ends the loop and memcpy writes pixels 4, 5 and 6. The forced inlining matters here and in
// the templates below: the body takes on the instruction set of the wide or narrow function that
// calls it.
template <class V>
[[gnu::always_inline]] inline void constantColorRow(float* __restrict dst, const float* __restrict colour, int count)
{
    V pattern;
    for (int lane = 0; lane < CIEngine::Lanes<V>::kPixels * 4; ++lane)
        pattern[lane] = colour[lane % 4];
    int i = 0;
    for (; i + CIEngine::Lanes<V>::kPixels <= count; i += CIEngine::Lanes<V>::kPixels)
        CIEngine::store(dst + 4 * i, pattern);
    for (; i < count; ++i)
        std::memcpy(dst + 4 * i, colour, 4 * sizeof(float));
}

// Computes s + d · (1 - s.a) in all four lanes, alpha included, which is correct only for
// premultiplied input. Half-transparent red (0.5, 0, 0, 0.5) over opaque blue (0, 0, 1, 1) gives
// (0.5, 0, 0.5, 1).
template <class V>
[[gnu::always_inline]] inline void sourceOverRow(float* __restrict dst, const float* __restrict s,
                                                 const float* __restrict d, int count)
{
    // The lambda is a function of its own, so it needs its own always_inline attribute to be
    // compiled into the caller's instruction set.
    CIEngine::forEachPixelGroup<V>(
        count, dst,
        [](float* out, const float* over, const float* under) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(over);
            CIEngine::store(out, px + CIEngine::load<V>(under) * (1.f - CIEngine::alphas(px)));
        },
        s, d);
}

// The same over a constant colour, which needs no row of its own.
template <class V>
[[gnu::always_inline]] inline void sourceOverColourRow(float* __restrict dst, const float* __restrict s,
                                                       const float* __restrict colour, int count)
{
    // The colour is repeated once per pixel of the register before the loop starts: lane 5 takes
    // colour[1], the green of the second pixel.
    V under;
    for (int lane = 0; lane < CIEngine::Lanes<V>::kPixels * 4; ++lane)
        under[lane] = colour[lane % 4];
    CIEngine::forEachPixelGroup<V>(
        count, dst,
        [under](float* out, const float* over) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(over);
            CIEngine::store(out, px + under * (1.f - CIEngine::alphas(px)));
        },
        s);
}

// Colour matrix on unpremultiplied colour, premultiplied again after. Columns of the
// matrix in each pixel's lanes: o = Σ column_k · c_k + bias, summed in row order.
template <class V>
[[gnu::always_inline]] inline void colorMatrixRow(float* __restrict dst, const float* __restrict s,
                                                  const float* __restrict p, int count)
{
    using CIEngine::channelOf;
    // p holds the rows r, g, b, a in p[0..15] and the bias in p[16..19], while the sum below needs
    // columns. Lane 5 is the green lane of the second pixel, so columns[2][5] is p[4 · 1 + 2] =
    // p[6], the share of blue in the new green.
    V columns[4], bias;
    for (int lane = 0; lane < CIEngine::Lanes<V>::kPixels * 4; ++lane) {
        for (int k = 0; k < 4; ++k)
            columns[k][lane] = p[4 * (lane % 4) + k];
        bias[lane] = p[16 + lane % 4];
    }
    CIEngine::forEachPixelGroup<V>(
        count, dst,
        [&](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            // The multiplication also scales the alpha lane, so the pixel's own alpha is put back
            // before the matrix reads it.
            const V c = CIEngine::withAlpha(px * CIEngine::unpremultipliers(CIEngine::alphas(px)), px);
            const V o = columns[0] * channelOf<0>(c) + columns[1] * channelOf<1>(c) + columns[2] * channelOf<2>(c)
                        + columns[3] * channelOf<3>(c) + bias;
            // Premultiplies by the new alpha, not the old one. Without withAlpha the alpha lane
            // would be multiplied by itself, turning 0.5 into 0.25. The result is not clamped, so
            // values outside 0 to 1 pass on.
            CIEngine::store(out, CIEngine::withAlpha(o * CIEngine::alphas(o), o));
        },
        s);
}

// The same when alpha passes unchanged: it works on premultiplied colour directly,
// p' = M·p + (R.w·a + bias)·a, with no division.
template <class V>
[[gnu::always_inline]] inline void colorMatrixPremultipliedRow(float* __restrict dst, const float* __restrict s,
                                                               const float* __restrict p, int count)
{
    using CIEngine::channelOf;
    // This layout has no alpha row: r, g, b lie in p[0..11] and the bias follows at p[12]. The
    // alpha lanes get zeros, as their sum is discarded for the pixel's own alpha; p[15] is never
    // read.
    V columns[4], bias;
    for (int lane = 0; lane < CIEngine::Lanes<V>::kPixels * 4; ++lane) {
        const int row = lane % 4;
        for (int k = 0; k < 4; ++k)
            columns[k][lane] = row < 3 ? p[4 * row + k] : 0.f;
        bias[lane] = row < 3 ? p[12 + row] : 0.f;
    }
    CIEngine::forEachPixelGroup<V>(
        count, dst,
        [&](float* out, const float* in) __attribute__((always_inline)) {
            const V px = CIEngine::load<V>(in);
            const V a = CIEngine::alphas(px);
            // Agrees with the general form because dividing by alpha and multiplying by the same
            // alpha cancel in the M·p term. With red 0.25, alpha 0.5, an identity red row and bias
            // 0.1, this gives 0.25 + 0.1 · 0.5 = 0.3; the general form gives (0.25 / 0.5 + 0.1) ·
            // 0.5 = 0.3.
            const V o = columns[0] * channelOf<0>(px) + columns[1] * channelOf<1>(px) + columns[2] * channelOf<2>(px)
                        + (columns[3] * a + bias) * a;
            CIEngine::store(out, CIEngine::withAlpha(o, px));
        },
        s);
}

// Compiled for AVX-512 whatever the build flags, so it may be called only after hasX86V4() has
// returned true; on another processor it would stop with an illegal instruction. The same holds
// for the other wide functions.
__attribute__((target("arch=x86-64-v4"))) void constantColorWide(float* __restrict dst, const float* __restrict colour,
                                                                 int count)
{
    constantColorRow<Float16>(dst, colour, count);
}

// The compiler emits both clones and the right one is bound at load time, so callers need no
// processor check for the narrow functions.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
constantColorNarrow(float* __restrict dst, const float* __restrict colour, int count)
{
    constantColorRow<Float8>(dst, colour, count);
}

__attribute__((target("arch=x86-64-v4"))) void sourceOverWide(float* __restrict dst, const float* __restrict s,
                                                              const float* __restrict d, int count)
{
    sourceOverRow<Float16>(dst, s, d, count);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
sourceOverNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict d, int count)
{
    sourceOverRow<Float8>(dst, s, d, count);
}

__attribute__((target("arch=x86-64-v4"))) void sourceOverColourWide(float* __restrict dst, const float* __restrict s,
                                                                    const float* __restrict colour, int count)
{
    sourceOverColourRow<Float16>(dst, s, colour, count);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
sourceOverColourNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict colour, int count)
{
    sourceOverColourRow<Float8>(dst, s, colour, count);
}

__attribute__((target("arch=x86-64-v4"))) void colorMatrixWide(float* __restrict dst, const float* __restrict s,
                                                               const float* __restrict p, int count)
{
    colorMatrixRow<Float16>(dst, s, p, count);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
colorMatrixNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict p, int count)
{
    colorMatrixRow<Float8>(dst, s, p, count);
}

__attribute__((target("arch=x86-64-v4"))) void colorMatrixPremultipliedWide(float* __restrict dst,
                                                                            const float* __restrict s,
                                                                            const float* __restrict p, int count)
{
    colorMatrixPremultipliedRow<Float16>(dst, s, p, count);
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void
colorMatrixPremultipliedNarrow(float* __restrict dst, const float* __restrict s, const float* __restrict p, int count)
{
    colorMatrixPremultipliedRow<Float8>(dst, s, p, count);
}

} // namespace

// Ignores the source rows and the position, since each pixel gets the same colour; the unnamed
// parameters are there only to fit the common routine signature.
void CIConstantColorRoutine(float* __restrict dst, const float* const* __restrict, const float* __restrict params,
                            int count, int, int)
{
    if (CIEngine::hasX86V4())
        constantColorWide(dst, params, count);
    else
        constantColorNarrow(dst, params, count);
}

// The order of the source rows follows the kernel declaration (s, d): src[0] is the foreground and
// src[1] the background. Swapping either side alone would turn the compositing round.
void CISourceOverRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict, int count,
                         int, int)
{
    if (CIEngine::hasX86V4())
        sourceOverWide(dst, src[0], src[1], count);
    else
        sourceOverNarrow(dst, src[0], src[1], count);
}

void CISourceOverColorRoutine(float* __restrict dst, const float* const* __restrict src,
                              const float* __restrict params, int count, int, int)
{
    if (CIEngine::hasX86V4())
        sourceOverColourWide(dst, src[0], params, count);
    else
        sourceOverColourNarrow(dst, src[0], params, count);
}

namespace {

// Expects 20 floats in p: the five vec4 arguments of the kernel in declaration order.
void colorMatrixRoutine(float* __restrict dst, const float* const* __restrict src, const float* __restrict p, int count,
                        int, int)
{
    if (CIEngine::hasX86V4())
        colorMatrixWide(dst, src[0], p, count);
    else
        colorMatrixNarrow(dst, src[0], p, count);
}

// Expects 16 floats in p, four vec4 arguments without an alpha row. It is valid only when the
// matrix leaves alpha alone, which CIColorMatrixFilter::outputImage checks before choosing it.
void colorMatrixPremultipliedRoutine(float* __restrict dst, const float* const* __restrict src,
                                     const float* __restrict p, int count, int, int)
{
    if (CIEngine::hasX86V4())
        colorMatrixPremultipliedWide(dst, src[0], p, count);
    else
        colorMatrixPremultipliedNarrow(dst, src[0], p, count);
}

// The name inside each kernel declaration is the one kernelWithName is given later, so renaming a
// kernel means changing its lookup too.
void registerBuiltIns()
{
    CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 _lumoraConstantColor(__color color)"),
                                         CIConstantColorRoutine);
    CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 _lumoraSourceOver(__sample s, __sample d)"),
                                         CISourceOverRoutine);
    // The order of the vec4 arguments is the memory layout that colorMatrixRow reads, with bias
    // last at p[16]. A change here needs the same change in that loop and in the argument list of
    // outputImage.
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

// Concurrent first callers wait until the registration has finished, so none of them sees a
// half-filled registry. Code run by registerBuiltIns must not call back here, because a nested
// call_once on the same flag does not return.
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
    // Without a rectangle there is no crop, and the input image itself is returned.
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

// The defaults form an identity matrix with zero bias, so a filter whose vectors were not set
// returns its input unchanged. They must stay equal to the identity table in outputImage.
QList<CIFilterInput> CIColorMatrixFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputRVector"), CIInputType::Vector, vector4(1, 0, 0, 0)},
            {QStringLiteral("inputGVector"), CIInputType::Vector, vector4(0, 1, 0, 0)},
            {QStringLiteral("inputBVector"), CIInputType::Vector, vector4(0, 0, 1, 0)},
            {QStringLiteral("inputAVector"), CIInputType::Vector, vector4(0, 0, 0, 1)},
            {QStringLiteral("inputBiasVector"), CIInputType::Vector, vector4(0, 0, 0, 0)}};
}

// Takes the cheapest of three paths: the input itself for an identity matrix, the kernel without
// division when alpha is unchanged, and the general kernel otherwise.
CIImagePtr CIColorMatrixFilter::outputImage()
{
    const CIImagePtr image = imageValue(kCIInputImageKey);
    if (!image)
        return nullptr;
    static const char* const keys[5] = {"inputRVector", "inputGVector", "inputBVector", "inputAVector", "inputBiasVector"};
    static const double identity[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    double m[5][4];
    bool isIdentity = true;
    // A missing vector falls back to its identity row, leaving that channel as it was. The
    // comparison is exact, so a coefficient of 1.0001 already counts as a change.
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
    // Both the alpha row and the alpha bias have to be neutral. An alpha row of (0, 0, 0, 1) with
    // a bias of 0.1 in w still changes alpha and needs the general kernel.
    const bool alphaUnchanged = m[3][0] == 0 && m[3][1] == 0 && m[3][2] == 0 && m[3][3] == 1 && m[4][3] == 0;
    // Looked up once, on the first call that gets this far, and then shared by all instances.
    static const CIKernelPtr general = CIKernel::kernelWithName(QStringLiteral("_lumoraColorMatrix"));
    static const CIKernelPtr premultiplied = CIKernel::kernelWithName(QStringLiteral("_lumoraColorMatrixPremultiplied"));
    // Row 3 is left out to match the declaration of the premultiplied kernel, which takes the bias
    // straight after b.
    if (alphaUnchanged)
        return premultiplied->applyWithExtent(image->extent(), {}, {variantFromObject(image), vec(0), vec(1), vec(2), vec(4)});
    // The output keeps the image's extent, even if an alpha bias would give the transparent area
    // outside it a value.
    return general->applyWithExtent(image->extent(), {},
                                    {variantFromObject(image), vec(0), vec(1), vec(2), vec(3), vec(4)});
}

QList<CIFilterInput> CISourceOverCompositingFilter::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image}, {kCIInputBackgroundImageKey, CIInputType::Image}};
}

// Only the foreground is required. A missing background is not tested here but handed on as null
// to imageByCompositingOverImage.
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

// A missing colour gives a null image, not the black default of the input table.
CIImagePtr CIConstantColorGeneratorFilter::outputImage()
{
    const auto color = colorValue(kCIInputColorKey);
    return color ? CIImage::imageWithColor(color) : nullptr;
}
