/*
 * Builds a developed image from a RAW file, an ordinary image or a pixel buffer, as a lazy chain
 * of image operations driven by the filter's input values. The factories decode the input once
 * into a shared Source, and makeWithSource attaches it before the defaults are set, since those
 * come from it. outputImage then scales, applies white balance and exposure, runs the detail
 * stages and tone for RAW, and orients last. Copies of a filter share one Source, so its caches of
 * intermediate images are guarded by mutexes and recognise their inputs by object identity.
 */
#include "platform/coreimage/CIRAWFilter.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIVector.h"
#include "platform/coreimage/RAWDevelop.h"
#include "platform/coreimage/RAWLensCorrection.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

using namespace lumora::raw;

namespace {

// The one decoder version offered. When outputImage is asked for another it logs that and still
// develops with this one.
const QString kNewestDecoderVersion = QStringLiteral("8");
// Reference white of ordinary images: their pixels are already balanced for it.
constexpr double kPlainTemperature = 6500.0;
constexpr double kPlainTint = 0.0;

// Maps a w by h image, y up, so that the result again has its lower left corner at the origin,
// which is why the translations depend on the size. Orientations 5 to 8 swap the sides: for 400 by
// 300 and orientation 6, x' = y and y' = 400 - x, so the top right corner (400, 300) lands at
// (300, 0), the bottom right of a 300 by 400 image. Values outside 2 to 8 mean no change.
CGAffineTransform orientationTransform(int orientation, double w, double h)
{
    switch (orientation) {
    case 2: return {-1, 0, 0, 1, w, 0};
    case 3: return {-1, 0, 0, -1, w, h};
    case 4: return {1, 0, 0, -1, 0, h};
    case 5: return {0, -1, -1, 0, h, w};
    case 6: return {0, -1, 1, 0, 0, w};
    case 7: return {0, 1, 1, 0, 0, 0};
    case 8: return {0, 1, -1, 0, h, 0};
    default: return CGAffineTransformIdentity;
    }
}

// Answers the input object itself when the factor is 1 or the image is null, which callers that
// compare pointers rely on. Reductions go through the Lanczos filter; enlargements, and reductions
// for which that filter is missing or gives nothing, use a plain affine transform.
CIImagePtr scaled(const CIImagePtr& image, double factor)
{
    if (!image || std::abs(factor - 1.0) < 1e-9)
        return image;
    if (factor < 1.0) {
        if (CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"))) {
            lanczos->setValue(variantFromObject(image), kCIInputImageKey);
            lanczos->setValue(factor, kCIInputScaleKey);
            lanczos->setValue(1.0, kCIInputAspectRatioKey);
            if (CIImagePtr out = lanczos->outputImage())
                return out;
        }
    }
    return image->imageByApplyingTransform(CGAffineTransformMakeScale(factor, factor));
}

// The camera from LibRaw (which normalises makers' names); the lens and the settings from
// the file's EXIF where LibRaw found none.
LensShot lensShot(const RAWMosaic& m, const QVariantMap& properties)
{
    const QVariantMap exif = properties.value(QStringLiteral("{Exif}")).toMap();
    const QVariantMap aux = properties.value(QStringLiteral("{ExifAux}")).toMap();
    LensShot shot;
    shot.cameraMake = m.make;
    shot.cameraModel = m.model;
    shot.lensMake = m.lensMake.isEmpty() ? exif.value(QStringLiteral("LensMake")).toString() : m.lensMake;
    shot.lensModel = m.lensModel;
    // The lens model may stand in either dictionary; the first that is not blank after trimming
    // wins, with {Exif} ahead of {ExifAux}.
    for (const QVariant& v : {exif.value(QStringLiteral("LensModel")), aux.value(QStringLiteral("LensModel"))})
        if (shot.lensModel.isEmpty())
            shot.lensModel = v.toString().trimmed();
    shot.focalLength = m.focalLength > 0 ? m.focalLength : exif.value(QStringLiteral("FocalLength")).toDouble();
    shot.aperture = m.aperture > 0 ? m.aperture : exif.value(QStringLiteral("FNumber")).toDouble();
    shot.distance = exif.value(QStringLiteral("SubjectDistance")).toDouble();
    return shot;
}

// Turns any stored scale into one that can be divided by: zero, negative and non-finite values
// become 1.0, and the rest is held to 1/64 to 16. So 0 gives 1.0 while 0.001 gives 0.015625.
// outputImage and applyNeutralLocation must both use it, or a picked point would be mapped with
// another scale than the one rendered.
double sanitizedScale(double s)
{
    if (!std::isfinite(s) || s <= 0)
        return 1.0;
    return std::clamp(s, 1.0 / 64.0, 16.0);
}

} // namespace

// What was decoded, shared between a filter and its copies. The factories fill it before handing
// it to makeWithSource; after that the methods here change only the cached images. Either `mosaic`
// or `plain` is set, or neither when a RAW file failed to develop, in which case `rawFile` and
// `failure` tell why there is no output.
struct CIRAWFilter::Source {
    std::shared_ptr<void> bytesOwner; // first, so that it goes last: what follows may read the bytes
    QVariantMap properties;
    std::shared_ptr<const RAWMosaic> mosaic; // set for RAW files that develop
    bool rawFile = false;                    // recognised as RAW, developable or not
    QString failure;                         // why a RAW file does not develop
    CIImagePtr plain;                        // an ordinary image
    CGImageSourceRef plainSource;            // its file, for a reduced decode of a JPEG
    int width = 0;
    int height = 0;
    int orientation = 1;
    double temperature = kPlainTemperature;
    double tint = kPlainTint;
    LensProfilePtr lens; // set where lensfun knows the camera and the lens

    // Guards `developed` and `reduced`. The other two caches have mutexes of their own.
    std::mutex mutex;
    CIImagePtr developed[2]; // full, half: kept so that the context's cache recognises them

    // Made at first use and kept for the life of the Source. The same object must come back each
    // time, because scaledImage and stageImage look up their entries by the pointer. A null result
    // is not remembered, so the next call tries again.
    CIImagePtr developedImage(bool half)
    {
        std::lock_guard lock(mutex);
        CIImagePtr& slot = developed[half ? 1 : 0];
        if (!slot)
            slot = developedSourceImage(mosaic, half);
        return slot;
    }
    /// `input` downscaled by `factor`, the same image object for the same request, so that
    /// the context keeps its pixels: a slider drag then re-runs only the edit, not the
    /// resampling of the full-size source. A few recent sizes are kept (the screen, the
    /// histograms and the thumbnails ask for different ones).
    CIImagePtr scaledImage(const CIImagePtr& input, double factor)
    {
        // Unchanged and enlarged sizes bypass the cache; at a factor of 1 the input object itself
        // comes back and so remains a stable key for the stages.
        if (!input || factor >= 1.0 || std::abs(factor - 1.0) < 1e-9)
            return scaled(input, factor);
        std::lock_guard lock(scaledMutex);
        for (auto it = scaledImages.begin(); it != scaledImages.end(); ++it) {
            if (it->input == input && it->factor == factor) {
                // Moves the entry found to the front and shifts those before it back by one, so
                // the last entry is the least recently used and the one to drop.
                std::rotate(scaledImages.begin(), it, it + 1);
                return scaledImages.front().image;
            }
        }
        CIImagePtr image = scaled(input, factor);
        // The cache node marks the resampled pixels as worth keeping. An image that scaled()
        // handed back unchanged is not wrapped, so it keeps its identity.
        if (image && image != input)
            image = CIImage::imageWithNode(std::make_shared<CIEngine::CacheNode>(image->node()), image->properties());
        scaledImages.insert(scaledImages.begin(), {input, factor, image});
        if (scaledImages.size() > kScaledImagesKept)
            scaledImages.pop_back();
        return image;
    }

    /// The ordinary image at `factor` of its size: a JPEG decoded at 1/2 or 1/4 where that
    /// still holds every output pixel, which costs a fraction of decoding it whole and
    /// resampling from there. (1/8 keeps only each block's mean, which aliases fine detail.)
    /// Exactly 1.0 (the full-size output) always reads the full decode.
    CIImagePtr reducedPlainImage(double factor)
    {
        int reduction = 1;
        // Tries the stronger reduction first and requires that the reduced image is at least as
        // large as the output. A factor of 0.2 gives 0.2 * 4 = 0.8, so 1/4 is used; 0.3 gives 1.2
        // for 4 but 0.6 for 2, so 1/2 is used; 0.7 takes the full decode. Both sides must divide
        // evenly, so that the reduced image covers exactly the same picture.
        for (int d : {4, 2})
            if (factor * d <= 1.0 && width % d == 0 && height % d == 0) {
                reduction = d;
                break;
            }
        if (reduction == 1 || !plainSource)
            return scaledImage(plain, factor);
        CIImagePtr image;
        {
            // The lock ends with this block, before scaledImage takes its own mutex, so the two
            // are not held together.
            std::lock_guard lock(mutex);
            CIImagePtr& slot = reduced[reduction == 2 ? 0 : 1];
            if (!slot) {
                QVariantMap options{{kCIImageJPEGReduction, reduction}};
                if (plain)
                    options.insert(kCIImageProperties, plain->properties());
                slot = CIImageWithImageSource(plainSource, options);
                // A decoder that did not reduce leaves the full path the one to take.
                if (slot && slot->extent().size.width * reduction != width)
                    slot = plain;
            }
            image = slot;
        }
        if (image == plain)
            return scaledImage(plain, factor);
        // The factor is restated relative to the reduced width: 0.2 of a 4000 pixel wide image,
        // decoded at 1000, leaves 0.2 * 4000 / 1000 = 0.8 to resample.
        return scaledImage(image, factor * width / image->extent().size.width);
    }
    // A slot can also hold `plain` itself, which records that the decoder did not reduce, so that
    // the attempt is not repeated.
    CIImagePtr reduced[2]; // 1/2 and 1/4, made at first use

    // Matches need the same input object and exactly the same factor. Holding the input by shared
    // pointer also keeps its address from being reused by another image while the entry lives.
    struct ScaledEntry {
        CIImagePtr input;
        double factor = 1.0;
        CIImagePtr image;
    };
    static constexpr std::size_t kScaledImagesKept = 4;
    std::mutex scaledMutex;
    std::vector<ScaledEntry> scaledImages; // most recently used first

    /// The result of one stage of the detail chain, the same image object for the same
    /// source and settings, so that its pixels, made once, serve the next renders: moving a
    /// slider of a later stage (or of the tone, orientation, the edit above) makes only what
    /// follows again. `build` makes it from `input`; when it answers `input` itself the stage
    /// is off and nothing is made. Screen-sized results are made whole, in parallel pieces,
    /// and kept (two per stage: the frame on screen and the one before it, or another
    /// size). Larger ones are not kept: a full-size render reads each stage tile by tile,
    /// and only the inputs that a stage reads more than once are made whole for it (see
    /// keptForTheRender), so that at most two full-size images are held at a time.
    CIImagePtr stageImage(int stage, const CIImagePtr& source, const std::vector<double>& key, const CIImagePtr& input,
                          const std::function<CIImagePtr(const CIImagePtr&)>& build)
    {
        const CGRect e = input ? input->extent() : CGRectNull;
        if (!input || CGRectIsNull(e))
            return build(input);
        // Judged by the area of the input, in pixels: 4000 by 3000 is exactly 12 million and is
        // still kept.
        const bool keep = e.size.width * e.size.height <= kLargestKeptStage;
        // Held while the stage is built as well as looked up, so two renders asking for the same
        // stage do not both make it; the second waits and finds the entry.
        std::lock_guard lock(stageMutex);
        for (auto it = stageImages.begin(); it != stageImages.end(); ++it) {
            // `input` is not compared, because it may be a new object on each render. Identity
            // rests on `source` and `key`, so the key must hold every setting that affects the
            // input or the stage; one left out would bring back stale pixels.
            if (it->stage == stage && it->source == source && it->key == key) {
                std::rotate(stageImages.begin(), it, it + 1);
                return stageImages.front().image;
            }
        }
        CIImagePtr image = build(input);
        if (!image || image == input || !keep)
            return image;
        image = wholeImage(image, true);
        stageImages.insert(stageImages.begin(), {stage, source, key, image});
        // Walks from the newest entry to the oldest and counts per stage, so the third and later
        // entries of a stage are its oldest and are erased. Counting per stage keeps a slider that
        // makes many versions of one stage from pushing out the results of the earlier stages.
        int kept[kStages] = {};
        for (auto it = stageImages.begin(); it != stageImages.end();) {
            if (++kept[std::clamp(it->stage, 0, kStages - 1)] > 2)
                it = stageImages.erase(it);
            else
                ++it;
        }
        return image;
    }
    // Must exceed the highest stage number outputImage passes, which is 4. The clamp above keeps a
    // larger number inside the array, but it would then share the count of the last stage.
    static constexpr int kStages = 5;
    struct StageEntry {
        int stage = 0;
        CIImagePtr source;
        std::vector<double> key;
        CIImagePtr image;
    };
    static constexpr double kLargestKeptStage = 12e6;
    std::mutex stageMutex;
    std::vector<StageEntry> stageImages; // most recently used first

    // An ordinary image has no camera matrix, so its channels are taken as they are through an
    // identity matrix and unit multipliers. This lets the white balance code treat both kinds of
    // source alike.
    CameraColor color() const
    {
        return mosaic ? mosaic->cameraColor() : CameraColor(Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, Vec3{1, 1, 1});
    }
    // The white balance the pixels already carry: the as-shot one for RAW, 6500 with no tint for
    // an ordinary image. outputImage divides by it, so only the difference to the chosen balance
    // is applied.
    Vec3 referenceMultipliers() const
    {
        return mosaic ? mosaic->asShotMultipliers : color().multipliersForTemperature(kPlainTemperature, kPlainTint);
    }
};

LM_REGISTER_CIFILTER(CIRAWFilter)

CIRAWFilter::CIRAWFilter() = default;
CIRAWFilter::~CIRAWFilter() = default;

// The defaults here are the general ones. Once a source is attached, setDefaults replaces those
// for temperature, tint, orientation and lens correction with values from the file.
QList<CIFilterInput> CIRAWFilter::inputTable()
{
    // One row per key; stored edits carry these names, so rows may be added but never renamed.
    return {
        {kCIInputDecoderVersionKey, CIInputType::String, kNewestDecoderVersion},
        {kCIInputEVKey, CIInputType::Number, 0.0, -4.0, 4.0},
        {kCIInputNeutralTemperatureKey, CIInputType::Number, kPlainTemperature, 2000.0, 50000.0},
        {kCIInputNeutralTintKey, CIInputType::Number, kPlainTint, -150.0, 150.0},
        {kCIInputNeutralLocationKey, CIInputType::Vector},
        {kCIInputImageOrientationKey, CIInputType::Number, 1, 1.0, 8.0},
        {kCIInputScaleFactorKey, CIInputType::Number, 1.0, 0.0, 16.0},
        {kCIInputAllowDraftModeKey, CIInputType::Number, false, 0.0, 1.0},
        {kCIInputLinearSpaceFilter, CIInputType::Object},
        {kCIInputBoostKey, CIInputType::Number, 1.0, 0.0, 1.0},
        {kCIInputBoostShadowAmountKey, CIInputType::Number, 1.0, 0.0, 2.0},
        {kCIInputBiasKey, CIInputType::Number, 0.0, -1.0, 1.0},
        {kCIInputNoiseReductionAmountKey, CIInputType::Number, 0.0, 0.0, 1.0},
        {kCIInputLuminanceNoiseReductionAmountKey, CIInputType::Number, 0.0, 0.0, 1.0},
        {kCIInputColorNoiseReductionAmountKey, CIInputType::Number, 0.0, 0.0, 1.0},
        {kCIInputNoiseReductionSharpnessAmountKey, CIInputType::Number, 0.5, 0.0, 1.0},
        {kCIInputNoiseReductionContrastAmountKey, CIInputType::Number, 0.5, 0.0, 1.0},
        {kCIInputNoiseReductionDetailAmountKey, CIInputType::Number, 0.5, 0.0, 1.0},
        {kCIInputMoireAmountKey, CIInputType::Number, 0.0, 0.0, 1.0},
        {kCIInputDisableGamutMapKey, CIInputType::Number, false, 0.0, 1.0},
        {kCIInputEnableVendorLensCorrectionKey, CIInputType::Number, false, 0.0, 1.0},
        {kCIInputLocalToneMapAmountKey, CIInputType::Number, 0.0, 0.0, 1.0},
    };
}

QStringList CIRAWFilter::decoderVersions() { return {kNewestDecoderVersion}; }

QStringList CIRAWFilter::supportedRawCameraModels() { return libRawCameraList(); }

// The source has to be attached before setDefaults runs, because that reads the as-shot
// temperature, tint, orientation and lens from it. With the order reversed the filter would start
// at the general defaults.
CIFilterPtr CIRAWFilter::makeWithSource(std::shared_ptr<Source> source)
{
    auto filter = std::dynamic_pointer_cast<CIRAWFilter>(CIFilter::filterWithName(staticClassName()));
    if (!filter)
        return nullptr;
    filter->m_source = std::move(source);
    filter->setDefaults();
    return filter;
}

// Accepts local files only. The suffix becomes a type hint for the decoder, unless the caller
// already gave one, which then wins. An empty file is turned away by filterWithImageData.
CIFilterPtr CIRAWFilter::filterWithImageURL(const QUrl& url, const QVariantMap& options)
{
    if (!url.isLocalFile())
        return nullptr;
    QFile file;
    if (!openFileAtPath(file, url.toLocalFile(), QIODevice::ReadOnly))
        return nullptr;
    const QByteArray data = file.readAll();
    QVariantMap withHint = options;
    if (!withHint.contains(kCGImageSourceTypeIdentifierHint)) {
        const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
        if (!suffix.isEmpty())
            withHint.insert(kCGImageSourceTypeIdentifierHint,
                            UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, suffix));
    }
    return filterWithImageData(data, withHint);
}

// Sorts the bytes into RAW or ordinary image. Null means that there was no data or no usable
// image; a RAW file that cannot be developed still gives a filter, with its metadata and
// decodeFailure() set but no output image, so that callers can tell the two cases apart.
CIFilterPtr CIRAWFilter::filterWithImageData(const QByteArray& data, const QVariantMap& options,
                                             const std::shared_ptr<void>& bytesOwner)
{
    if (data.isEmpty())
        return nullptr;
    const QString hint = options.value(kCGImageSourceTypeIdentifierHint).toString();
    QVariantMap sourceOptions;
    if (!hint.isEmpty())
        sourceOptions.insert(kCGImageSourceTypeIdentifierHint, hint);
    const CGImageSourceRef imageSource = CGImageSourceCreateWithData(data, sourceOptions);
    // The type found in the content goes before the hint, which serves only when the content names
    // none.
    QString type = CGImageSourceGetType(imageSource);
    if (type.isEmpty())
        type = hint;

    auto source = std::make_shared<Source>();
    source->bytesOwner = bytesOwner;
    if (imageSource && CGImageSourceGetStatus(imageSource) == kCGImageStatusComplete)
        source->properties = CGImageSourceCopyPropertiesAtIndex(imageSource, 0);

    const bool rawType = !type.isEmpty() && UTTypeConformsTo(type, kUTTypeRawImage);
    const bool ordinaryType = !type.isEmpty() && !rawType && UTTypeConformsTo(type, kUTTypeImage);
    // The content is probed only when the type is not that of an ordinary image, so a file
    // identified as one is not taken for RAW, while an unknown or missing type still gets its
    // chance.
    if (rawType || (!ordinaryType && isRAWFile(data))) {
        source->rawFile = true;
        auto mosaic = std::make_shared<RAWMosaic>();
        QString reason;
        if (decodeRAWMosaic(data, mosaic.get(), &reason, RAWDecodePath::Automatic, bytesOwner)) {
            source->width = mosaic->width;
            source->height = mosaic->height;
            // The orientation from the file's metadata has precedence; the mosaic's own is used
            // only when the metadata has none.
            source->orientation = source->properties.value(QStringLiteral("Orientation"), mosaic->orientation).toInt();
            mosaic->cameraColor().temperatureForMultipliers(mosaic->asShotMultipliers, &source->temperature,
                                                            &source->tint);
            if (!mosaic->dngProperties.isEmpty()) {
                QVariantMap dng = source->properties.value(QStringLiteral("{DNG}")).toMap();
                // Only fills gaps: a key that the image source already reported keeps its value.
                for (auto it = mosaic->dngProperties.constBegin(); it != mosaic->dngProperties.constEnd(); ++it)
                    if (!dng.contains(it.key()))
                        dng.insert(it.key(), it.value());
                source->properties.insert(QStringLiteral("{DNG}"), dng);
            }
            source->lens = findLensProfile(lensShot(*mosaic, source->properties));
            source->mosaic = std::move(mosaic);
        } else {
            NSLog(QStringLiteral("CIRAWFilter: cannot develop the RAW file: %1").arg(reason));
            source->failure = reason;
        }
        return makeWithSource(std::move(source));
    }

    // The source already opened serves the image too, so the file's metadata is read once.
    const bool opened = ordinaryType && CGImageSourceGetStatus(imageSource) == kCGImageStatusComplete;
    CIImagePtr image = opened ? CIImageWithImageSource(imageSource) : CIImage::imageWithData(data);
    // An empty or infinite extent is refused because the width and height taken from it below must
    // be real sizes: they enter the scale and orientation arithmetic.
    if (!image || CGRectIsEmpty(image->extent()) || CGRectIsInfinite(image->extent()))
        return nullptr;
    if (source->properties.isEmpty())
        source->properties = image->properties();
    source->plain = image;
    // Left unset when the image came from imageWithData instead; reducedPlainImage then always
    // resamples the full decode.
    if (opened)
        source->plainSource = imageSource;
    source->width = static_cast<int>(image->extent().size.width);
    source->height = static_cast<int>(image->extent().size.height);
    source->orientation = source->properties.value(QStringLiteral("Orientation"), 1).toInt();
    return makeWithSource(std::move(source));
}

// Develops sensor data held in memory. Unlike a file, a buffer that cannot be developed gives null
// and not a filter with a failure text. No lens profile is looked up, so lens correction has no
// value and is not among the active keys.
CIFilterPtr CIRAWFilter::filterWithCVPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& properties,
                                                 const QVariantMap& options)
{
    Q_UNUSED(options);
    auto mosaic = std::make_shared<RAWMosaic>();
    QString reason;
    if (!mosaicFromPixelBuffer(buffer, properties, mosaic.get(), &reason)) {
        NSLog(QStringLiteral("CIRAWFilter: cannot develop the pixel buffer: %1").arg(reason));
        return nullptr;
    }
    auto source = std::make_shared<Source>();
    source->rawFile = true;
    source->properties = properties;
    source->width = mosaic->width;
    source->height = mosaic->height;
    source->orientation = mosaic->orientation;
    mosaic->cameraColor().temperatureForMultipliers(mosaic->asShotMultipliers, &source->temperature, &source->tint);
    source->mosaic = std::move(mosaic);
    return makeWithSource(std::move(source));
}

// The copy gets the same Source, not a duplicate, so it needs no second decode and both draw on
// the same cached images. The input values are not handled here.
void CIRAWFilter::copyStateTo(CIFilter& copy) const
{
    if (auto* raw = dynamic_cast<CIRAWFilter*>(&copy))
        raw->m_source = m_source;
}

// True only for a source that developed. A RAW file that failed answers false here although its
// `rawFile` is set, which is why activeKeys tests both.
bool CIRAWFilter::isRAW() const { return m_source && m_source->mosaic; }

QString CIRAWFilter::decodeFailure() const { return m_source ? m_source->failure : QString(); }

QStringList CIRAWFilter::supportedDecoderVersions() const { return isRAW() ? decoderVersions() : QStringList(); }

// The keys that have an effect on this source, for building controls: none for a RAW file that
// failed, exposure and white balance for an ordinary image, and the detail and tone keys in
// addition for RAW.
QStringList CIRAWFilter::activeKeys() const
{
    if (!m_source || (m_source->rawFile && !m_source->mosaic))
        return {};
    QStringList keys{kCIInputEVKey, kCIInputNeutralTemperatureKey, kCIInputNeutralTintKey};
    if (isRAW()) {
        keys << kCIInputBoostKey << kCIInputBoostShadowAmountKey << kCIInputBiasKey << kCIInputDisableGamutMapKey
             << kCIInputNoiseReductionAmountKey << kCIInputLuminanceNoiseReductionAmountKey
             << kCIInputColorNoiseReductionAmountKey << kCIInputNoiseReductionSharpnessAmountKey
             << kCIInputNoiseReductionContrastAmountKey << kCIInputNoiseReductionDetailAmountKey;
        // A monochrome sensor has no colour to fringe.
        if (!m_source->mosaic->monochrome)
            keys << kCIInputMoireAmountKey;
        keys << kCIInputLocalToneMapAmountKey;
        if (m_source->lens)
            keys << kCIInputEnableVendorLensCorrectionKey;
    }
    return keys;
}

QVariantMap CIRAWFilter::properties() const { return m_source ? m_source->properties : QVariantMap(); }

double CIRAWFilter::asShotTemperature() const { return m_source ? m_source->temperature : kPlainTemperature; }
double CIRAWFilter::asShotTint() const { return m_source ? m_source->tint : kPlainTint; }

void CIRAWFilter::setDefaults()
{
    // The base class goes first, since the values set below override what it puts in from the
    // table. Without a source the table's values stand.
    CIFilter::setDefaults();
    CIFilter::setValue(QVariant(), kCIInputNeutralLocationKey);
    CIFilter::setValue(QVariant(), kCIInputLinearSpaceFilter);
    if (!m_source)
        return;
    CIFilter::setValue(m_source->temperature, kCIInputNeutralTemperatureKey);
    CIFilter::setValue(m_source->tint, kCIInputNeutralTintKey);
    // An orientation outside 1 to 8, such as the 0 some files carry, becomes 1.
    CIFilter::setValue(m_source->orientation >= 1 && m_source->orientation <= 8 ? m_source->orientation : 1,
                       kCIInputImageOrientationKey);
    // Lens correction is on where the database has the lens, and has no value elsewhere.
    CIFilter::setValue(m_source->lens && m_source->mosaic ? QVariant(true) : QVariant(),
                       kCIInputEnableVendorLensCorrectionKey);
}

// Refuses the two computed keys and a linear-space input that is not a filter, then stores the
// value through the base class. Setting a neutral location also rewrites temperature and tint. An
// invalid value is allowed for the linear-space key and clears it.
bool CIRAWFilter::setValue(const QVariant& value, const QString& key, NSError* error)
{
    if (key == kCISupportedDecoderVersionsKey || key == kCIActiveKeys) {
        const QString message = QStringLiteral("%1: '%2' is read-only").arg(name(), key);
        NSLog(QStringLiteral("CIFilter %1").arg(message));
        setError(error, NSError::withDescription(CIFilterErrorDomain, CIFilterErrorUnknownKey, message));
        return false;
    }
    if (key == kCIInputLinearSpaceFilter && value.isValid() && !objectFromVariant<CIFilter>(value)) {
        const QString message = QStringLiteral("%1: input '%2' takes a CIFilter").arg(name(), key);
        NSLog(QStringLiteral("CIFilter %1").arg(message));
        setError(error, NSError::withDescription(CIFilterErrorDomain, CIFilterErrorWrongType, message));
        return false;
    }
    if (!CIFilter::setValue(value, key, error))
        return false;
    // The point is converted with the scale and orientation in force at this moment, so those have
    // to be set before the location. The value counts as stored even when the point yields no
    // white balance; temperature and tint then stay as they were.
    if (key == kCIInputNeutralLocationKey && value.isValid()) {
        if (auto point = objectFromVariant<CIVector>(value); point && point->count() >= 2)
            applyNeutralLocation(point->X(), point->valueAtIndex(1));
    }
    return true;
}

QVariant CIRAWFilter::valueForKey(const QString& key)
{
    if (key == kCISupportedDecoderVersionsKey)
        return supportedDecoderVersions();
    if (key == kCIActiveKeys)
        return activeKeys();
    return CIFilter::valueForKey(key);
}

// Samples a small square around a point of the output image, finds the white balance that makes it
// neutral and stores it as temperature and tint. Returns false, changing nothing, when there is no
// image or the square cannot be read.
bool CIRAWFilter::applyNeutralLocation(double x, double y)
{
    if (!m_source || (!m_source->mosaic && !m_source->plain))
        return false;
    // Back from the output image to full-size source coordinates (y up).
    const double s = sanitizedScale(numberValue(kCIInputScaleFactorKey, 1.0));
    const double down = std::min(s, 1.0), up = std::max(s, 1.0);
    const int orientation = static_cast<int>(numberValue(kCIInputImageOrientationKey, 1));
    // Repeats the geometry of outputImage in its order, reduce, orient, enlarge, and then inverts
    // it. The orientation gets the reduced size because it acts on the reduced image. Any change
    // to the order there has to be made here too.
    CGAffineTransform forward = CGAffineTransformMakeScale(down, down);
    forward = CGAffineTransformConcat(forward, orientationTransform(orientation, m_source->width * down,
                                                                    m_source->height * down));
    forward = CGAffineTransformConcat(forward, CGAffineTransformMakeScale(up, up));
    const CGPoint p = CGPointApplyAffineTransform(CGPointMake(x, y), CGAffineTransformInvert(forward));
    // About six output pixels across, expressed in source pixels: 6 at full size, 24 at a scale of
    // 0.25, and at 1/64 the 384 is cut to 256. Enlargement does not shrink it, since only `down`
    // counts.
    const int side = std::clamp(static_cast<int>(std::lround(6.0 / down)), 4, 256);
    const int left = static_cast<int>(std::floor(p.x)) - side / 2;
    const int bottom = static_cast<int>(std::floor(p.y)) - side / 2;

    Vec3 value{};
    if (m_source->mosaic) {
        // The mosaic counts rows from the top while the point is y up: with a height of 3000,
        // bottom 100 and side 6, the square starts at row 3000 - 106 = 2894.
        const int top = m_source->height - (bottom + side);
        if (!m_source->mosaic->averageCameraValue(left, top, side, side, &value))
            return false;
    } else {
        // Near an edge the square is cut to the image and the average taken over what remains; a
        // point outside gives false.
        const CGRect rect = CGRectIntersection(CGRectMake(left, bottom, side, side), m_source->plain->extent());
        if (CGRectIsNull(rect) || CGRectIsEmpty(rect))
            return false;
        const int w = static_cast<int>(rect.size.width), h = static_cast<int>(rect.size.height);
        std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
        CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
        // The row stride is w * 16 bytes: four floats of four bytes per pixel. Alpha is rendered
        // but left out of the average.
        if (!context->render(m_source->plain, pixels.data(), w * 16, rect, kCIFormatRGBAf, nullptr))
            return false;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                value[c] += pixels[i + c] / (w * h);
    }
    const CameraColor color = m_source->color();
    const Vec3 reference = m_source->referenceMultipliers();
    Vec3 multipliers = color.multipliersForNeutral(value);
    if (!m_source->mosaic) {
        // An ordinary image's values are already balanced for the reference white.
        for (int c = 0; c < 3; ++c)
            multipliers[c] *= reference[c];
    }
    double kelvin = 0, tint = 0;
    color.temperatureForMultipliers(multipliers, &kelvin, &tint);
    // outputImage reads only temperature and tint, not the location, so a value set by hand
    // afterwards replaces the picked one.
    CIFilter::setValue(kelvin, kCIInputNeutralTemperatureKey);
    CIFilter::setValue(tint, kCIInputNeutralTintKey);
    return true;
}

// Mostly assembles image operations from the current input values. A reduction is done at the
// start, so that the later steps handle fewer pixels, and an enlargement at the very end, so that
// they do not work on enlarged ones.
CIImagePtr CIRAWFilter::outputImage()
{
    if (!m_source || (!m_source->mosaic && !m_source->plain))
        return nullptr;
    const QString version = valueForKey(kCIInputDecoderVersionKey).toString();
    if (isRAW() && !version.isEmpty() && !decoderVersions().contains(version))
        NSLog(QStringLiteral("CIRAWFilter: decoder version '%1' is not available; developing with '%2'")
                  .arg(version, kNewestDecoderVersion));

    const double s = sanitizedScale(numberValue(kCIInputScaleFactorKey, 1.0));
    const double down = std::min(s, 1.0);
    const bool draft = numberValue(kCIInputAllowDraftModeKey, 0.0) != 0.0;
    const double ev = numberValue(kCIInputEVKey, 0.0);
    // One EV doubles the light: 1 gives a gain of 2, -1 gives 0.5. The clamp bounds the gain at
    // 1/1024 and 1024, and a non-finite value means no change.
    const double gain = std::isfinite(ev) ? std::exp2(std::clamp(ev, -10.0, 10.0)) : 1.0;

    const CameraColor color = m_source->color();
    const Vec3 reference = m_source->referenceMultipliers();
    const Vec3 chosen = color.multipliersForTemperature(numberValue(kCIInputNeutralTemperatureKey, m_source->temperature),
                                                        numberValue(kCIInputNeutralTintKey, m_source->tint));
    // Only the ratio to the balance already in the pixels is applied, together with the exposure.
    // A chosen red multiplier of 2.4 over a reference of 2.0 at +1 EV gives 1.2 * 2 = 2.4 on the
    // diagonal.
    Mat3 balance{};
    for (int c = 0; c < 3; ++c)
        balance[c][c] = chosen[c] / reference[c] * gain;

    CIImagePtr image;
    if (isRAW()) {
        // The half-size development is enough when the output is at most half the size. Draft mode
        // accepts it for any reduced output, but not at full size.
        const bool half = down <= 0.5 || (draft && down < 1.0);
        image = m_source->developedImage(half);
        if (!image)
            return nullptr;
        const double fullWidth = m_source->width;
        // What is left to resample after the development's own reduction. For a width of 6000 and
        // a scale of 0.25, the half-size image is 3000 wide and the rest is 1500 / 3000 = 0.5. A
        // draft at 0.8 gives 4800 / 3000 = 1.6, so the half-size image is enlarged.
        const double residual = down * fullWidth / image->extent().size.width;
        const CIImagePtr source = m_source->scaledImage(image, residual);
        // The balance acts on the camera's channels first and the camera matrix then converts to
        // working colour, hence the order of the product. A monochrome sensor has no channels to
        // balance, so only the exposure gain applies and temperature and tint have no effect.
        const Mat3 toWorking = m_source->mosaic->monochrome ? Mat3{{{gain, 0, 0}, {0, gain, 0}, {0, 0, gain}}}
                                                           : multiply(m_source->mosaic->rgbCam, balance);
        image = applyColorMatrix(source, toWorking);
        // The older single amount stands for luminance when the finer key is not used.
        double luminance = numberValue(kCIInputLuminanceNoiseReductionAmountKey, 0.0);
        if (luminance == 0.0)
            luminance = numberValue(kCIInputNoiseReductionAmountKey, 0.0);
        const bool moire = !m_source->mosaic->monochrome;
        const bool lens = m_source->lens && numberValue(kCIInputEnableVendorLensCorrectionKey, 0.0) != 0.0;
        // Each stage's key holds every setting that reaches it, so moving one slider makes
        // only its own stage and those after it again.
        std::vector<double> key;
        // The key only grows from stage to stage: the nine matrix values and moire for stage 0,
        // then noise reduction, refinement, lens and local tone. A change of sharpness leaves the
        // keys of stages 0 and 1 alone, so both are found again, and stages 2 to 4 are remade.
        for (const auto& row : toWorking)
            key.insert(key.end(), row.begin(), row.end());
        const double moireAmount = moire ? numberValue(kCIInputMoireAmountKey, 0.0) : 0.0;
        key.push_back(moireAmount);
        image = m_source->stageImage(0, source, key, image,
                                     [&](const CIImagePtr& in) { return applyMoireReduction(in, moireAmount); });
        const double colorAmount = numberValue(kCIInputColorNoiseReductionAmountKey, 0.0);
        const double detail = numberValue(kCIInputNoiseReductionDetailAmountKey, 0.0);
        key.insert(key.end(), {luminance, colorAmount, detail});
        image = m_source->stageImage(1, source, key, image, [&](const CIImagePtr& in) {
            return applyNoiseReduction(in, luminance, colorAmount, detail);
        });
        const double contrast = numberValue(kCIInputNoiseReductionContrastAmountKey, 0.0);
        const double sharpness = numberValue(kCIInputNoiseReductionSharpnessAmountKey, 0.0);
        key.insert(key.end(), {contrast, sharpness});
        // Luminance is used here as well; it is already in the key from the stage before.
        image = m_source->stageImage(2, source, key, image, [&](const CIImagePtr& in) {
            return applyNoiseRefinement(in, luminance, contrast, sharpness);
        });
        key.push_back(lens ? 1.0 : 0.0);
        image = m_source->stageImage(3, source, key, image, [&](const CIImagePtr& in) {
            return lens ? applyLensCorrection(in, m_source->lens) : in;
        });
        const double localTone = numberValue(kCIInputLocalToneMapAmountKey, 0.0);
        key.push_back(localTone);
        image = m_source->stageImage(4, source, key, image,
                                     [&](const CIImagePtr& in) { return applyLocalToneMap(in, localTone); });
    } else {
        image = m_source->reducedPlainImage(down);
        image = applyColorMatrix(image, balance);
    }
    if (!image)
        return nullptr;

    if (auto linear = objectFromVariant<CIFilter>(valueForKey(kCIInputLinearSpaceFilter))) {
        // The filter is lent the image only for this call. Its output must be fetched before the
        // input is cleared again, and clearing it keeps the caller's filter from holding on to the
        // image. It runs before the tone step, so it sees values that are still linear.
        linear->setValue(variantFromObject(image), kCIInputImageKey);
        CIImagePtr filtered = linear->outputImage();
        linear->setValue(QVariant(), kCIInputImageKey);
        if (filtered)
            image = filtered;
        else
            NSLog(QStringLiteral("CIRAWFilter: the linear-space filter gave no image; it is left out"));
    }

    if (isRAW()) {
        // Stored edits can hold values beyond the table's ranges, so they are limited here. The
        // bias may go to 4 either way, wider than the table's 1. The gamut key is a switch for
        // turning the mapping off, hence the inverted test.
        ToneParameters tone;
        tone.boost = std::clamp(numberValue(kCIInputBoostKey, 1.0), 0.0, 1.0);
        tone.shadowBoost = std::clamp(numberValue(kCIInputBoostShadowAmountKey, 1.0), 0.0, 2.0);
        tone.bias = std::clamp(numberValue(kCIInputBiasKey, 0.0), -4.0, 4.0);
        tone.gamutMap = numberValue(kCIInputDisableGamutMapKey, 0.0) == 0.0;
        image = applyTone(image, tone);
        if (!image)
            return nullptr;
    }

    const int orientation = static_cast<int>(numberValue(kCIInputImageOrientationKey, 1));
    // Orientation comes after the detail and tone steps, so turning the image leaves every stage
    // key unchanged and the kept results are used again.
    image = image->imageByApplyingOrientation(orientation);
    if (s > 1.0)
        image = image->imageByApplyingTransform(CGAffineTransformMakeScale(s, s));
    return image->imageBySettingProperties(m_source->properties);
}
