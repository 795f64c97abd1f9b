#pragma once

// The sensor data of a camera RAW file and the image sources and kernels that develop it.
// LibRaw unpacks the file and supplies its colour data; demosaicing, white balance and the
// colour and tone stages are ours.

#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/RAWDemosaic.h"
#include "platform/coreimage/RAWWhiteBalance.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora::raw {

/// An unpacked sensor image, immutable once made and shared by filter copies.
struct RAWMosaic {
    int width = 0;  ///< visible area
    int height = 0;
    /// 1: a Bayer mosaic (`pattern`) or a monochrome sensor; 3: three colours per pixel.
    int channels = 1;
    bool monochrome = false;
    /// Three-colour samples already balanced with asShotMultipliers and normalised (LibRaw's
    /// own development, used for sensor layouts our demosaic does not handle).
    bool preBalanced = false;
    BayerPattern pattern;
    std::vector<std::uint16_t> samples; ///< own storage, when the samples are not the decoder's
    const std::uint16_t* pixels = nullptr; ///< first visible sample; rows top to bottom
    std::size_t rowStride = 0;             ///< samples from one row to the next
    std::shared_ptr<void> owner;           ///< keeps the decoder's memory (or the file's bytes) alive
    float black[2][2] = {{0, 0}, {0, 0}}; ///< per Bayer cell (3-colour data: [0][0..1] unused, see blackRGB)
    float blackRGB[3] = {0, 0, 0};
    float white = 65535;
    Mat3 rgbCam{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Vec3 preMul{1, 1, 1};
    Vec3 asShotMultipliers{1, 1, 1}; ///< green = 1
    int orientation = 1; ///< EXIF 1–8
    QString make;
    QString model;
    bool isDNG = false;
    double baselineExposure = 0;
    /// The lens as the file names it, and the shot's settings (0 when the file does not say).
    QString lensMake;
    QString lensModel;
    double focalLength = 0;
    double aperture = 0;
    /// The sensor had four colours (CMYG, RGBE…): LibRaw developed it straight to linear
    /// sRGB, so `rgbCam` is the identity and the white balance works on sRGB's channels.
    bool fourColour = false;
    /// "{DNG}" entries read from a DNG file (AsShotNeutral, BlackLevel, WhiteLevel, …).
    QVariantMap dngProperties;

    std::uint16_t at(int row, int col) const { return pixels[static_cast<std::size_t>(row) * rowStride + col]; }
    const std::uint16_t* pixel3(int row, int col) const
    {
        return pixels + static_cast<std::size_t>(row) * rowStride + static_cast<std::size_t>(col) * 3;
    }
    CameraColor cameraColor() const { return CameraColor(rgbCam, preMul); }
    /// Camera value (black subtracted, white = 1, unbalanced) averaged over the sensor
    /// rectangle (x, y from the top left); false when it holds no sample.
    bool averageCameraValue(int x, int y, int w, int h, Vec3* out) const;
};

enum class RAWDecodePath {
    Automatic,   ///< our demosaic for Bayer and three-colour data, LibRaw's for other layouts
    LibRawDevelop ///< always LibRaw's own demosaic (X-Trans, four-colour and Leaf layouts)
};
/// Unpacks a RAW file. False with a reason for a file LibRaw does not read or pixel data
/// missing from the file. `bytesOwner`, when given, keeps the bytes of a `file` that does not
/// own them (a mapped file) alive: the mosaic then holds it instead of copying the bytes.
bool decodeRAWMosaic(const QByteArray& file, RAWMosaic* out, QString* error,
                     RAWDecodePath path = RAWDecodePath::Automatic, std::shared_ptr<void> bytesOwner = {});
/// A mosaic from a pixel buffer of a 14-bit Bayer format or one 16-bit component, described
/// by DNG-style properties ("{DNG}" BlackLevel, WhiteLevel, AsShotNeutral, ColorMatrix1,
/// "Orientation"). False for other formats.
bool mosaicFromPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& properties, RAWMosaic* out,
                           QString* error);
/// LibRaw's recognition alone: the bytes open as a RAW file.
bool isRAWFile(const QByteArray& file);
/// "Make Model" of every camera LibRaw knows.
QStringList libRawCameraList();

/// The demosaiced image in camera colours, balanced with the as-shot multipliers and scaled
/// so that white is 1 (premultiplied RGBA, alpha 1, y up). `halfSize` gives one pixel per
/// 2 × 2 cell. The engine caches its pixels, so keep the image to render again.
CIImagePtr developedSourceImage(const std::shared_ptr<const RAWMosaic>& mosaic, bool halfSize);

/// Blocks the development sources have produced in this process: tells whether a render
/// developed again or was served from the rendering context's cache.
std::uint64_t developedBlockCount();

/// rgb' = m · rgb, per pixel (m row-major, 9 values).
CIImagePtr applyColorMatrix(const CIImagePtr& image, const Mat3& m);

/// Edge-aware noise reduction over a 5 × 5 window: `luminance` (0…1) smooths brightness
/// between similar neighbours, `color` (0…1) averages chroma among neighbours of similar
/// brightness; `detail` (0…1) keeps more of the fine structure the luminance smoothing
/// would take (0: none kept). The image itself when luminance and colour are 0.
CIImagePtr applyNoiseReduction(const CIImagePtr& image, double luminance, double color, double detail = 0.0);

/// After noise reduction: `contrast` (0…1) restores local contrast at a scale of 1 % of the
/// picture, `sharpness` (0…1) sharpens edges at 1 pixel, both on brightness and in
/// proportion to the `luminance` amount that was removed. The image itself when
/// luminance is 0 or both are 0.
CIImagePtr applyNoiseRefinement(const CIImagePtr& denoised, double luminance, double contrast, double sharpness);

/// `image` kept while a render reads it more than once (a whole image its owner does not
/// keep), or the image itself when it is a cached or whole image already.
CIImagePtr keptForTheRender(const CIImagePtr& image);

/// `image` made whole the first time a render reads any of it, in parallel pieces (threads
/// that ask meanwhile help make it), and copied from memory after that, in this render and
/// later ones, for as long as the image lives. `kept`: an owner holds the image for later
/// renders; otherwise its pixels go as soon as a whole image made from it is done.
CIImagePtr wholeImage(const CIImagePtr& image, bool kept);
bool isWholeImage(const CIImagePtr& image);
/// `result`, made only once the whole image `whole` it reads is made in full, by every
/// core together; `result` itself when `whole` is not a whole image.
CIImagePtr afterWholeImage(const CIImagePtr& result, const CIImagePtr& whole);
/// A Gaussian blur of a large deviation `sigma`, edges extended: block means of `image`,
/// made once per image by every core, blurred by what deviation remains and interpolated
/// back up. A blur over a large radius otherwise reduces its input inside one cache cell
/// that one thread makes while the others wait. Small deviations blur directly.
CIImagePtr wideGaussianBlurred(const CIImagePtr& image, double sigma);
/// Whole images made in this process: tells what a render made again.
std::uint64_t wholeImageProductions();

/// Colour moiré reduction after demosaicing: chroma that alternates at the pixel pitch
/// where brightness does not is smoothed over a 5 × 5 window; brightness is kept exactly.
/// `amount` 0…1; the image itself at 0.
CIImagePtr applyMoireReduction(const CIImagePtr& image, double amount);

/// Local tone mapping of a linear image: large-scale contrast (the base of an edge-aware
/// split of log brightness, over a window of 2 % of the picture) is compressed towards
/// middle grey while detail is kept; `amount` 0…1 blends it in. The image itself at 0.
CIImagePtr applyLocalToneMap(const CIImagePtr& image, double amount);

struct ToneParameters {
    double boost = 1.0;       ///< 0 linear … 1 full contrast curve
    double shadowBoost = 1.0; ///< 0 … 2; 1 leaves shadows alone
    double bias = 0.0;        ///< EV added before the curve
    bool gamutMap = true;     ///< bring colours outside the working gamut's positive cone inside
};
/// The tone response; the image itself when nothing would change.
CIImagePtr applyTone(const CIImagePtr& image, const ToneParameters& tone);

/// The per-pixel tone function on one linear value (for tests).
float toneCurve(float linear, const ToneParameters& tone);

} // namespace lumora::raw
