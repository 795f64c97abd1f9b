#pragma once

// Shared pieces of the built-in filter families (CIFilters*.cpp): registration, helpers
// that build pixelwise and blurred images, and small value helpers. Internal to
// platform/coreimage.

#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIKernelLibrary.h"

#include <vector>

/// Registers every filter family; called once from the engine's built-in registration.
void CIRegisterFilterFamilies();

namespace CIFilters {

void registerColorFilters();
void registerToneFilters();
void registerSharpenFilters();
void registerGeometryFilters();
void registerBlendFilters();
void registerCubeFilters();
void registerReductionFilters();
void registerRedEyeFilters();

/// A pixelwise image over `extent` (fused with its neighbours by the engine); `routine`
/// reads the inputs in order and `params` as its parameter block.
CIImagePtr pixelImage(const CGRect& extent, const std::vector<CIImagePtr>& inputs, CIColorKernelRoutine routine,
                      std::vector<float> params, const QVariantMap& properties = {});

/// Which channels gaussianBlurred works on.
enum class BlurChannels {
    All,
    /// The first channel only, for a grey input read by a consumer that looks at one
    /// channel: every channel of the result holds the blur of the input's first one (when
    /// the receiver itself is returned, only its first channel is that).
    First,
};

/// `image` blurred by a Gaussian of standard deviation `sigma` pixels, edges extended
/// (pixels outside the extent repeat the edge), over the image's own extent. The receiver
/// itself for sigma ≤ 0.05 or an infinite extent. Large sigmas are computed on a
/// box-reduced copy, shared by the render's tiles, and interpolated back up.
CIImagePtr gaussianBlurred(const CIImagePtr& image, double sigma, BlurChannels channels = BlurChannels::All);

QVariant vector2(double x, double y);
QVariant vector4(double x, double y, double z, double w);

/// Rec. 709 luminance weights of the linear working space.
constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

} // namespace CIFilters

/// Declares a built-in filter class named as the platform's filter (the class name is what
/// archives and class-name tests see).
#define LM_BUILTIN_FILTER_CLASS(Name)                                                   \
    class Name final : public CIFilter {                                                 \
        LM_OBJECT(Name)                                                                  \
    public:                                                                              \
        static QList<CIFilterInput> inputTable();                                        \
        CIImagePtr outputImage() override;                                               \
    };

#define LM_REGISTER_BUILTIN(Name) CIFilter::registerFilterClass<Name>(QStringLiteral(#Name), {kCICategoryBuiltIn})
