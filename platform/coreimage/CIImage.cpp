// oneTBB first: Qt's "emit" keyword macro breaks its headers.
#include <tbb/task_arena.h>

#include "platform/coreimage/CIImage.h"

#include "platform/coreimage/CIBuiltIns.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImageProvider.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CIPixelTransfer.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <atomic>
#include <mutex>
#include <set>

using namespace CIEngine;

namespace {

/// Pixels of a bitmap held in memory (rows top to bottom), converted on demand.
class BitmapProvider final : public CIImageProvider {
public:
    // The memory from `top` must stay valid as long as `owner` lives, and must hold height rows
    // that are bytesPerRow apart, the topmost first.
    BitmapProvider(std::shared_ptr<const void> owner, const std::uint8_t* top, std::size_t bytesPerRow, int width,
                   int height, const PixelLayout& layout, const CGColorSpaceRef& space)
        : m_owner(std::move(owner)), m_top(top), m_bytesPerRow(bytesPerRow), m_width(width), m_height(height),
          m_bytesPerPixel(layout.bytesPerPixel()), m_reader(layout, space)
    {
    }

    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        for (int r = 0; r < height; ++r) {
            // Requests count y upwards from the bottom, memory runs downwards from the top. In a
            // bitmap 100 high, y = 0 reads row 99 and y = 99 reads row 0.
            const int row = m_height - 1 - (y + r);
            // The stride counts floats, not bytes, because dst is a float pointer.
            float* out = dst + static_cast<std::ptrdiff_t>(r) * stride;
            // A row that does not fit wholly inside the bitmap is filled with transparent black,
            // not clipped: in a bitmap 100 wide, 20 pixels asked for at x = 90 come back blank.
            if (row < 0 || row >= m_height || x < 0 || x + width > m_width) {
                std::memset(out, 0, sizeof(float) * 4 * static_cast<std::size_t>(width));
                continue;
            }
            // At 400 bytes a row and 4 bytes a pixel, row 99 from x = 10 starts at byte 99 × 400 +
            // 40 = 39640.
            m_reader.readRow(m_top + static_cast<std::size_t>(row) * m_bytesPerRow + static_cast<std::size_t>(x) * m_bytesPerPixel,
                             out, width);
        }
    }

private:
    // Held only to keep the memory behind m_top alive; its type does not matter here, so a CGImage
    // or a byte array serves equally.
    std::shared_ptr<const void> m_owner;
    const std::uint8_t* m_top;
    std::size_t m_bytesPerRow;
    int m_width;
    int m_height;
    std::size_t m_bytesPerPixel;
    PixelReader m_reader;
};

/// The memory of a pixel buffer, read in place: later changes to the buffer show in the
/// image, so nothing of it is cached.
class PixelBufferProvider final : public CIImageProvider {
public:
    // m_buffer is declared first and therefore set first; the size and row length are read from it
    // because `buffer` has been moved from by then. Keep that order of members.
    PixelBufferProvider(CVPixelBufferRef buffer, const PixelLayout& layout, const CGColorSpaceRef& space)
        : m_buffer(std::move(buffer)), m_width(static_cast<int>(CVPixelBufferGetWidth(m_buffer))),
          m_height(static_cast<int>(CVPixelBufferGetHeight(m_buffer))), m_bytesPerRow(CVPixelBufferGetBytesPerRow(m_buffer)),
          m_bytesPerPixel(layout.bytesPerPixel()), m_reader(layout, space), m_space(space)
    {
    }

    // These two serve CIImage::pixelBuffer and CIImage::colorSpace, which find this provider
    // through the image's node.
    const CVPixelBufferRef& buffer() const { return m_buffer; }
    const CGColorSpaceRef& space() const { return m_space; }

    bool isExpensive() const override { return false; }

    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        // The base address may be used only between lock and unlock, so the lock is taken anew for
        // each request. If it fails, base stays null and the loop below fills the output with
        // transparent black.
        const bool locked = CVPixelBufferLockBaseAddress(m_buffer, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess;
        const auto* base = locked ? static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(m_buffer)) : nullptr;
        for (int r = 0; r < height; ++r) {
            const int row = m_height - 1 - (y + r);
            float* out = dst + static_cast<std::ptrdiff_t>(r) * stride;
            if (!base || row < 0 || row >= m_height || x < 0 || x + width > m_width) {
                std::memset(out, 0, sizeof(float) * 4 * static_cast<std::size_t>(width));
                continue;
            }
            m_reader.readRow(base + static_cast<std::size_t>(row) * m_bytesPerRow + static_cast<std::size_t>(x) * m_bytesPerPixel,
                             out, width);
        }
        // Unlocked only if the lock was gained, and with the same read-only flag, as CoreVideo
        // requires the two calls to match.
        if (locked)
            CVPixelBufferUnlockBaseAddress(m_buffer, kCVPixelBufferLock_ReadOnly);
    }

private:
    CVPixelBufferRef m_buffer;
    int m_width;
    int m_height;
    std::size_t m_bytesPerRow;
    std::size_t m_bytesPerPixel;
    PixelReader m_reader;
    CGColorSpaceRef m_space;
};

/// A file decoded at the first request of its pixels.
class DecodingProvider final : public CIImageProvider {
public:
    // `space` counts only when overrideSpace is set, and then even if it is null; otherwise the
    // decoded image's own space is used. The extent given to the source node must already be
    // divided by `reduction`.
    DecodingProvider(CGImageSourceRef source, CGColorSpaceRef space, bool overrideSpace, int reduction = 1)
        : m_source(std::move(source)), m_space(std::move(space)), m_overrideSpace(overrideSpace), m_reduction(reduction)
    {
    }

    // Threads that arrive during the decode wait until it ends. A failed decode also uses up the
    // once-flag, so it is not tried again.
    void prepare() const override
    {
        // Isolated for the same reason as the cache's producers: a decoder running parallel
        // work must not make this thread wait for this very once-flag again.
#if defined(__SANITIZE_THREAD__)
        std::call_once(m_once, [this] { decode(); });
#else
        std::call_once(m_once, [this] { tbb::this_task_arena::isolate([this] { decode(); }); });
#endif
    }

    // Empty until a decode has failed, so a caller that wants a verdict must call prepare first,
    // as CIImagePrepareSources does.
    QString failureReason() const override
    {
        // The acquire pairs with the release in fail: whoever sees the flag set also sees the
        // finished text.
        return m_failed.load(std::memory_order_acquire) ? m_failure : QString();
    }

    void provideRGBA(int x, int y, int width, int height, float* dst, std::ptrdiff_t stride) const override
    {
        // Returning from the once-flag also makes m_decoded visible to this thread, so it is read
        // below without a lock.
        prepare();
        // After a failed decode the image renders as transparent black; the reason is available
        // from failureReason.
        if (!m_decoded) {
            for (int r = 0; r < height; ++r)
                std::memset(dst + static_cast<std::ptrdiff_t>(r) * stride, 0, sizeof(float) * 4 * static_cast<std::size_t>(width));
            return;
        }
        m_decoded->provideRGBA(x, y, width, height, dst, stride);
    }

private:
    void decode() const
    {
        {
            // A reduced decode passes the factor on to the image source and asks it not to cache
            // the result; a full-size decode uses the source's default options.
            const QVariantMap options = m_reduction > 1
                ? QVariantMap{{kCGImageSourceSubsampleFactor, m_reduction}, {kCGImageSourceShouldCache, false}}
                : QVariantMap();
            const CGImageRef image = CGImageSourceCreateImageAtIndex(m_source, 0, options);
            if (!image) {
                QString reason = CGImageSourceCopyDecodeProblemAtIndex(m_source, 0);
                fail(reason.isEmpty() ? QStringLiteral("the image data could not be decoded") : reason);
                return;
            }
            // An override replaces the embedded profile without converting the pixels: the same
            // numbers are read as belonging to another space.
            const CGColorSpaceRef space = m_overrideSpace ? m_space : CGImageGetColorSpace(image);
            PixelLayout layout;
            QString reason;
            if (!pixelLayoutForBitmap(CGImageGetLayout(image), &layout, &reason)) {
                fail(QStringLiteral("unreadable decoded image: %1").arg(reason));
                return;
            }
            // The decoded image is passed as the owner of its own memory, so the data pointer
            // stays valid as long as the provider does.
            m_decoded = std::make_unique<BitmapProvider>(image, CGImageGetDataPointer(image), CGImageGetBytesPerRow(image),
                                                         static_cast<int>(CGImageGetWidth(image)),
                                                         static_cast<int>(CGImageGetHeight(image)), layout, space);
            m_source.reset(); // the bytes are no longer needed
        }
    }

    // Runs only inside the once-flag, so there is a single writer. The text must be stored before
    // the flag, because readers look at the text once they see the flag.
    void fail(const QString& reason) const
    {
        NSLog(QStringLiteral("CIImage: the image could not be decoded: %1").arg(reason));
        m_failure = reason;
        m_failed.store(true, std::memory_order_release);
        m_source.reset();
    }

    // Mutable, like the members written below, because decoding happens inside const calls. It is
    // null once the decode has ended, whether it worked or not.
    mutable CGImageSourceRef m_source;
    CGColorSpaceRef m_space;
    bool m_overrideSpace;
    int m_reduction;
    mutable std::once_flag m_once;
    mutable std::unique_ptr<BitmapProvider> m_decoded;
    // Written once, inside the once-flag, before the flag says so.
    mutable QString m_failure;
    mutable std::atomic<bool> m_failed{false};
};

// Tells whether the option is present, not whether it is usable. If absent, *space is left as it
// was, so callers can preset a default; if present but not a colour space, *space becomes null and
// the result is still true.
bool colorSpaceOption(const QVariantMap& options, CGColorSpaceRef* space)
{
    auto it = options.constFind(kCIImageColorSpace);
    if (it == options.constEnd())
        return false;
    *space = it->canConvert<CGColorSpaceRef>() ? it->value<CGColorSpaceRef>() : CGColorSpaceRef();
    return true;
}

const CGColorSpaceRef& sRGB()
{
    static const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    return space;
}

// Takes one of three ways: an auxiliary depth or disparity map, a RAW file decoded at once, or an
// ordinary file whose pixels are decoded lazily. Null means there is no such image; a lazy file
// that later fails to decode still gives an image here.
CIImagePtr imageFromSource(const CGImageSourceRef& source, const QVariantMap& options)
{
    if (!source || CGImageSourceGetStatus(source) != kCGImageStatusComplete || CGImageSourceGetCount(source) == 0)
        return nullptr;
    const bool disparity = options.value(kCIImageAuxiliaryDisparity).toBool();
    const bool depth = options.value(kCIImageAuxiliaryDepth).toBool();
    // If both maps are asked for, disparity wins. A file without the map gives null and does not
    // fall back to the main picture.
    if (disparity || depth) {
        const QVariantMap info = CGImageSourceCopyAuxiliaryDataInfoAtIndex(
            source, 0, disparity ? kCGImageAuxiliaryDataTypeDisparity : kCGImageAuxiliaryDataTypeDepth);
        // Asked before the metadata: most files hold no map, and theirs need not be read then.
        if (info.isEmpty())
            return nullptr;
        const QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
        const QByteArray data = info.value(kCGImageAuxiliaryDataInfoData).toByteArray();
        const QVariantMap description = info.value(kCGImageAuxiliaryDataInfoDataDescription).toMap();
        const int width = description.value(QStringLiteral("Width")).toInt();
        const int height = description.value(QStringLiteral("Height")).toInt();
        // The row length and the products with 4LL are 64-bit, so large dimensions read from a
        // file do not overflow an int in the check below.
        const qsizetype bytesPerRow = description.value(QStringLiteral("BytesPerRow")).toLongLong();
        // The last row needs only its pixels, not its padding. A map of 100 × 3 floats with 512
        // bytes a row needs 2 × 512 + 400 = 1424 bytes.
        if (width <= 0 || height <= 0 || bytesPerRow < width * 4LL
            || data.size() < (height - 1) * bytesPerRow + width * 4LL)
            return nullptr;
        PixelLayout layout;
        // One float per pixel: the three colour indices point at the same channel, so the map
        // reads as grey, and -1 marks that there is no alpha.
        layout.type = PixelLayout::Float;
        layout.channels = 1;
        layout.colorComponents = 1;
        layout.colorIndex[0] = layout.colorIndex[1] = layout.colorIndex[2] = 0;
        layout.alphaIndex = -1;
        layout.premultiplied = false;
        // The array shares its bytes with `data` rather than copying them, and keeps them alive
        // for the provider after this function returns.
        auto owner = std::make_shared<QByteArray>(data);
        auto provider = std::make_shared<BitmapProvider>(
            owner, reinterpret_cast<const std::uint8_t*>(owner->constData()), static_cast<std::size_t>(bytesPerRow),
            width, height, layout, nullptr);
        return CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, width, height), properties);
    }

    QVariantMap properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
    CGColorSpaceRef space;
    const bool overrideSpace = colorSpaceOption(options, &space);
    if (UTTypeConformsTo(CGImageSourceGetType(source), kUTTypeRawImage)) {
        // A camera RAW file's image is its preview, or a basic develop, whose size is not the
        // sensor's that the properties give: decoded now, so that the extent is what there is
        // (a lazy decode into the sensor's extent would leave most of it empty).
        const CGImageRef decoded = CGImageSourceCreateImageAtIndex(source, 0);
        if (!decoded) {
            NSLog(QStringLiteral("CIImage: the image could not be decoded: %1")
                      .arg(CGImageSourceCopyDecodeProblemAtIndex(source, 0)));
            return nullptr;
        }
        // imageWithCGImage takes properties from its options alone, so the file's metadata has to
        // be handed over here; properties given by the caller replace it whole.
        QVariantMap bitmapOptions{{kCIImageProperties, options.contains(kCIImageProperties)
                                                           ? options.value(kCIImageProperties).toMap()
                                                           : properties}};
        if (overrideSpace)
            bitmapOptions.insert(kCIImageColorSpace, QVariant::fromValue(space));
        CIImagePtr image = CIImage::imageWithCGImage(decoded, bitmapOptions);
        if (image && options.value(kCIImageApplyOrientationProperty).toBool())
            image = image->imageByApplyingOrientation(properties.value(kCGImagePropertyOrientation, 1).toInt());
        return image;
    }
    // The size comes from the metadata, so the extent is known without decoding a pixel.
    int width = properties.value(kCGImagePropertyPixelWidth).toInt();
    int height = properties.value(kCGImagePropertyPixelHeight).toInt();
    if (width <= 0 || height <= 0)
        return nullptr;
    // Only 2, 4 and 8 are accepted; other values mean full size.
    int reduction = options.value(kCIImageJPEGReduction, 1).toInt();
    if (reduction != 2 && reduction != 4 && reduction != 8)
        reduction = 1;
    // The decoder rounds a partial block up: only an exact division keeps the extent true.
    if (reduction > 1 && (CGImageSourceGetType(source) != kUTTypeJPEG || width % reduction || height % reduction))
        reduction = 1;
    // Exact by now: 4000 × 3000 reduced by 8 gives 500 × 375, while 4000 × 3004 has been set back
    // to 1 because 3004 / 8 leaves a remainder.
    width /= reduction;
    height /= reduction;
    auto provider = std::make_shared<DecodingProvider>(source, space, overrideSpace, reduction);
    // Replaced before the orientation is read below, so with properties from the caller it is
    // their orientation that applies; without one it counts as 1, which changes nothing.
    if (options.contains(kCIImageProperties))
        properties = options.value(kCIImageProperties).toMap();
    CIImagePtr image = CIImage::imageWithImageProvider(provider, CGRectMake(0, 0, width, height), properties);
    if (options.value(kCIImageApplyOrientationProperty).toBool())
        image = image->imageByApplyingOrientation(properties.value(kCGImagePropertyOrientation, 1).toInt());
    return image;
}

// Gives null, after logging, for a bitmap layout that cannot be read. The pixels are not copied:
// the provider holds the image and reads from its memory.
std::shared_ptr<const Node> sourceNodeForCGImage(const CGImageRef& image, const QVariantMap& options)
{
    if (!image)
        return nullptr;
    PixelLayout layout;
    QString reason;
    if (!pixelLayoutForBitmap(CGImageGetLayout(image), &layout, &reason)) {
        NSLog(QStringLiteral("CIImage: cannot read the image: %1").arg(reason));
        return nullptr;
    }
    // The image's own space is the preset; colorSpaceOption overwrites it only if the option was
    // given.
    CGColorSpaceRef space = CGImageGetColorSpace(image);
    colorSpaceOption(options, &space);
    const int width = static_cast<int>(CGImageGetWidth(image));
    const int height = static_cast<int>(CGImageGetHeight(image));
    auto provider = std::make_shared<BitmapProvider>(image, CGImageGetDataPointer(image), CGImageGetBytesPerRow(image),
                                                     width, height, layout, space);
    return std::make_shared<SourceNode>(CGRectMake(0, 0, width, height), provider);
}

} // namespace

// A null pointer gives the zero rectangle, whereas an image without a node gives the null
// rectangle from extent().
CGRect CIImageExtent(const CIImagePtr& image) { return image ? image->extent() : CGRectZero; }

// Forces the lazy decodes below an image ahead of rendering and returns the first failure, or an
// empty string if there was none. Sources not yet reached when one fails are left undecoded.
QString CIImagePrepareSources(const CIImagePtr& image)
{
    if (!image || !image->node())
        return {};
    // Nodes can be shared: a sharpened image reaches its source both directly and through the
    // blur. The set keeps such a node from being walked twice, and the explicit stack keeps long
    // filter chains off the call stack.
    std::set<const Node*> seen;
    std::vector<const Node*> stack{image->node().get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!seen.insert(node).second)
            continue;
        if (const auto* source = dynamic_cast<const SourceNode*>(node); source && source->provider()) {
            // The order matters: the reason is only known once the decode has been attempted.
            source->provider()->prepare();
            if (QString reason = source->provider()->failureReason(); !reason.isEmpty())
                return reason;
        }
        for (const NodePtr& input : node->inputs())
            stack.push_back(input.get());
    }
    return {};
}

// The node holds the whole recipe for the pixels. It is const and may be shared by many images, so
// the operations below make a new image around it. A null node stands for the empty image.
CIImagePtr CIImage::imageWithNode(std::shared_ptr<const Node> node, QVariantMap properties)
{
    auto image = std::make_shared<CIImage>();
    image->m_node = std::move(node);
    image->m_properties = std::move(properties);
    return image;
}

// One shared instance, made on first use. It has no node, so its extent is the null rectangle.
CIImagePtr CIImage::emptyImage()
{
    static const CIImagePtr empty = imageWithNode(nullptr);
    return empty;
}

// The shared pointer comes from the NSObject base, hence the two casts. It needs an image that is
// already owned by a shared_ptr, as those from the factories are.
CIImagePtr CIImage::self() const
{
    return std::static_pointer_cast<CIImage>(std::const_pointer_cast<NSObject>(shared_from_this()));
}

// On failure the node is left null and false is returned; imageWithCGImage turns that into a null
// image. The properties come only from the options, not from the bitmap.
bool CIImage::initWithCGImage(const CGImageRef& image, const QVariantMap& options)
{
    m_node = sourceNodeForCGImage(image, options);
    m_properties = options.value(kCIImageProperties).toMap();
    return m_node != nullptr;
}

CIImagePtr CIImage::imageWithCGImage(const CGImageRef& image, const QVariantMap& options)
{
    auto result = std::make_shared<CIImage>();
    if (!result->initWithCGImage(image, options))
        return nullptr;
    return result;
}

// The buffer is not copied but held and read at render time, so it must not be reused for other
// content while the image is still to be rendered.
CIImagePtr CIImage::imageWithCVPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& options)
{
    if (!buffer)
        return nullptr;
    const OSType format = CVPixelBufferGetPixelFormatType(buffer);
    PixelLayout layout;
    switch (format) {
    case kCVPixelFormatType_32BGRA:
        layout = pixelLayoutForFormat(kCIFormatBGRA8);
        break;
    case kCVPixelFormatType_32RGBA:
        layout = pixelLayoutForFormat(kCIFormatRGBA8);
        break;
    case kCVPixelFormatType_32ARGB:
        layout = pixelLayoutForFormat(kCIFormatARGB8);
        break;
    case kCVPixelFormatType_64RGBAHalf:
        layout = pixelLayoutForFormat(kCIFormatRGBAh);
        break;
    case kCVPixelFormatType_128RGBAFloat:
        layout = pixelLayoutForFormat(kCIFormatRGBAf);
        break;
    case kCVPixelFormatType_OneComponent8:
    case kCVPixelFormatType_OneComponent16:
    case kCVPixelFormatType_OneComponent32Float:
        // One-channel buffers are read as grey: the single channel feeds red, green and blue, and
        // there is no alpha.
        layout.type = format == kCVPixelFormatType_OneComponent8    ? PixelLayout::UInt8
            : format == kCVPixelFormatType_OneComponent16 ? PixelLayout::UInt16
                                                          : PixelLayout::Float;
        layout.channels = 1;
        layout.colorComponents = 1;
        layout.colorIndex[0] = layout.colorIndex[1] = layout.colorIndex[2] = 0;
        layout.alphaIndex = -1;
        break;
    default:
        NSLog(QStringLiteral("CIImage: unsupported pixel buffer format %1").arg(CVPixelFormatName(format)));
        return nullptr;
    }
    const int width = static_cast<int>(CVPixelBufferGetWidth(buffer));
    const int height = static_cast<int>(CVPixelBufferGetHeight(buffer));
    if (width <= 0 || height <= 0)
        return nullptr;
    CGColorSpaceRef space = CVImageBufferGetColorSpace(buffer);
    // sRGB is assumed only for colour buffers that carry no space when the caller gave no option.
    // An option holding null leaves the space null, and one-channel buffers get no default either.
    if (!colorSpaceOption(options, &space) && !space && layout.colorComponents == 3)
        space = sRGB();
    auto provider = std::make_shared<PixelBufferProvider>(buffer, layout, space);
    return imageWithImageProvider(provider, CGRectMake(0, 0, width, height), options.value(kCIImageProperties).toMap());
}

namespace {

// Null unless the node is itself a source backed by a pixel buffer; a null node passes through the
// cast as null.
const PixelBufferProvider* pixelBufferProviderOf(const std::shared_ptr<const Node>& node)
{
    const auto* source = dynamic_cast<const SourceNode*>(node.get());
    return source ? dynamic_cast<const PixelBufferProvider*>(source->provider().get()) : nullptr;
}

} // namespace

// Only the untouched image knows its buffer. After a crop or a transform the top node is no longer
// the source, and the result is null.
CVPixelBufferRef CIImage::pixelBuffer() const
{
    const PixelBufferProvider* provider = pixelBufferProviderOf(m_node);
    return provider ? provider->buffer() : CVPixelBufferRef();
}

// Null also for images made from files or bitmaps, whose providers are of another class.
CGColorSpaceRef CIImage::colorSpace() const
{
    const PixelBufferProvider* provider = pixelBufferProviderOf(m_node);
    return provider ? provider->space() : CGColorSpaceRef();
}

CIImagePtr CIImage::imageWithBitmapData(const QByteArray& data, std::size_t bytesPerRow, CGSize size, CIFormat format,
                                        const CGColorSpaceRef& colorSpace)
{
    // Sizes below one pixel are refused, which also keeps height - 1 from wrapping in the unsigned
    // check below. Fractions are cut off: 10.7 becomes 10.
    if (!CIFormatIsValid(format) || size.width < 1 || size.height < 1 || size.width > kUnbounded || size.height > kUnbounded)
        return nullptr;
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    const std::size_t bpp = CIFormatBytesPerPixel(format);
    // For 100 × 50 pixels of 4 bytes with 416 bytes a row, 49 × 416 + 400 = 20784 bytes are
    // needed; the last row may lack its padding.
    if (bytesPerRow < width * bpp || static_cast<std::size_t>(data.size()) < (height - 1) * bytesPerRow + width * bpp) {
        NSLog(QStringLiteral("CIImage: bitmap data too short for %1 x %2").arg(width).arg(height));
        return nullptr;
    }
    // A second handle on the same bytes, made first so that the pointer passed on belongs to
    // something the provider keeps.
    auto owner = std::make_shared<QByteArray>(data);
    auto provider = std::make_shared<BitmapProvider>(owner, reinterpret_cast<const std::uint8_t*>(owner->constData()),
                                                     bytesPerRow, static_cast<int>(width), static_cast<int>(height),
                                                     pixelLayoutForFormat(format), colorSpace);
    return imageWithImageProvider(provider, CGRectMake(0, 0, static_cast<double>(width), static_cast<double>(height)));
}

CIImagePtr CIImage::imageWithColor(const std::shared_ptr<CIColor>& color)
{
    if (!color)
        return nullptr;
    float c[4];
    color->premultipliedWorkingComponents(c);
    // A node without inputs and with no bounds, whose parameters are the colour.
    // imageByCompositingOverImage looks for this form, so change the two together.
    return imageWithNode(std::make_shared<PixelNode>(CGRectInfinite, std::vector<NodePtr>{}, CIConstantColorRoutine,
                                                     std::vector<float>{c[0], c[1], c[2], c[3]}));
}

CIImagePtr CIImageWithImageSource(const CGImageSourceRef& source, const QVariantMap& options)
{
    return imageFromSource(source, options);
}

CIImagePtr CIImage::imageWithData(const QByteArray& data, const QVariantMap& options)
{
    if (data.isEmpty())
        return nullptr;
    return imageFromSource(CGImageSourceCreateWithData(data), options);
}

CIImagePtr CIImage::imageWithContentsOfURL(const QUrl& url, const QVariantMap& options)
{
    // Only local files are read; other URLs give null without being fetched.
    if (!url.isLocalFile())
        return nullptr;
    // A file that cannot be opened needs no check here, since imageFromSource turns a null source
    // into a null image.
    return imageFromSource(CGImageSourceCreateWithURL(url), options);
}

CIImagePtr CIImage::imageWithImageProvider(std::shared_ptr<const CIImageProvider> provider, CGRect extent,
                                           const QVariantMap& properties)
{
    if (!provider)
        return nullptr;
    return imageWithNode(std::make_shared<SourceNode>(extent, std::move(provider)), properties);
}

CGRect CIImage::extent() const { return m_node ? m_node->extent() : CGRectNull; }

CIImagePtr CIImage::imageByApplyingTransform(const CGAffineTransform& transform) const
{
    if (CGAffineTransformIsIdentity(transform) || !m_node)
        return self();
    // A zero determinant flattens the image to a line or a point, as a scale of 0 in x does, and
    // has no inverse to sample through.
    if (transform.a * transform.d - transform.b * transform.c == 0)
        return emptyImage();
    // Two transforms in a row sample once.
    if (auto affine = std::dynamic_pointer_cast<const AffineNode>(m_node)) {
        // The earlier transform is applied first, then the new one. Scaling by 2 and then by 0.5
        // combines to the identity, and the input node is returned without any sampling.
        const CGAffineTransform combined = CGAffineTransformConcat(affine->transform(), transform);
        if (CGAffineTransformIsIdentity(combined))
            return imageWithNode(affine->inputs().front(), m_properties);
        return imageWithNode(std::make_shared<AffineNode>(affine->inputs().front(), combined), m_properties);
    }
    return imageWithNode(std::make_shared<AffineNode>(m_node, transform), m_properties);
}

// Takes the EXIF orientations 2 to 8; 5 to 8 swap width and height. Empty and infinite extents
// give the identity, as there is no finite box to turn within.
CGAffineTransform CIImage::imageTransformForOrientation(int orientation) const
{
    const CGRect e = extent();
    if (CGRectIsNull(e) || CGRectIsInfinite(e))
        return CGAffineTransformIdentity;
    const double w = e.size.width, h = e.size.height;
    CGAffineTransform t = CGAffineTransformIdentity;
    // The translation in each case brings the turned box back to the origin. For 6, x' = y and y'
    // = w - x: with w = 400 and h = 300, corner (400, 300) goes to (300, 0) and (0, 0) to (0,
    // 400), a box 300 × 400.
    switch (orientation) {
    case 2: t = {-1, 0, 0, 1, w, 0}; break;
    case 3: t = {-1, 0, 0, -1, w, h}; break;
    case 4: t = {1, 0, 0, -1, 0, h}; break;
    case 5: t = {0, -1, -1, 0, h, w}; break;
    case 6: t = {0, -1, 1, 0, 0, w}; break;
    case 7: t = {0, 1, 1, 0, 0, 0}; break;
    case 8: t = {0, 1, -1, 0, h, 0}; break;
    default: return CGAffineTransformIdentity;
    }
    // About the extent: move it to the origin, orient, move back.
    const CGAffineTransform toOrigin = CGAffineTransformMakeTranslation(-e.origin.x, -e.origin.y);
    const CGAffineTransform back = CGAffineTransformMakeTranslation(e.origin.x, e.origin.y);
    // Concatenation applies its left side first, so the lower-left corner of the extent ends up
    // where it was.
    return CGAffineTransformConcat(CGAffineTransformConcat(toOrigin, t), back);
}

CIImagePtr CIImage::imageByApplyingOrientation(int orientation) const
{
    // 1 means upright already; it and values outside 1 to 8 return the image unchanged.
    if (orientation < 2 || orientation > 8)
        return self();
    return imageByApplyingTransform(imageTransformForOrientation(orientation));
}

CIImagePtr CIImage::imageByCroppingToRect(const CGRect& rect) const
{
    if (!m_node)
        return self();
    // A rectangle that covers the whole extent adds no node. An image of infinite extent is
    // excepted, since a finite rectangle does cut it.
    if (CGRectIsInfinite(rect) || (!CGRectIsNull(rect) && CGRectContainsRect(rect, extent()) && !CGRectIsInfinite(extent())))
        return self();
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect))
        return emptyImage();
    // Needed only to find out whether anything is left; a rectangle beside the image gives the
    // empty image, not a crop node with nothing in it.
    const CGRect cropped = CGRectIntersection(extent(), rect);
    if (CGRectIsNull(cropped) || CGRectIsEmpty(cropped))
        return emptyImage();
    return imageWithNode(std::make_shared<CropNode>(m_node, rect), m_properties);
}

// This image lies on top. The result covers both extents and carries this image's properties,
// unless this image is empty and the background is returned as it is.
CIImagePtr CIImage::imageByCompositingOverImage(const CIImagePtr& background) const
{
    if (!background || !background->m_node)
        return self();
    if (!m_node)
        return background;
    const CGRect extent = CGRectUnion(this->extent(), background->extent());
    // Over a plain colour (the screen's background) the colour is a parameter, not a row
    // of pixels to fill and read for every tile.
    const auto* plain = dynamic_cast<const PixelNode*>(background->m_node.get());
    // The routine's address identifies a plain colour. A cropped colour has a crop node on top,
    // fails the cast above and takes the general way below.
    if (plain && plain->routine() == CIConstantColorRoutine && plain->inputs().empty()) {
        const float* c = plain->params();
        return imageWithNode(std::make_shared<PixelNode>(extent, std::vector<NodePtr>{m_node}, CISourceOverColorRoutine,
                                                         std::vector<float>{c[0], c[1], c[2], c[3]}),
                             m_properties);
    }
    // The order of the inputs is what the routine goes by: the upper image first, then the
    // background.
    return imageWithNode(std::make_shared<PixelNode>(extent, std::vector<NodePtr>{m_node, background->m_node},
                                                     CISourceOverRoutine, std::vector<float>{}),
                         m_properties);
}

CIImagePtr CIImage::imageByClampingToExtent() const
{
    // An image with no edges has nothing to extend, and an empty one has no edge pixels to repeat.
    if (!m_node || CGRectIsInfinite(extent()))
        return self();
    return imageWithNode(std::make_shared<ClampNode>(m_node), m_properties);
}

CIImagePtr CIImage::imageBySettingProperties(const QVariantMap& properties) const
{
    // The pixels are shared with this image; the old properties are replaced, not merged.
    return imageWithNode(m_node, properties);
}

// Null if the filter is unknown or refuses a value, so one misspelt parameter name that it rejects
// loses the whole result instead of being skipped.
CIImagePtr CIImage::imageByApplyingFilter(const QString& filterName, const QVariantMap& parameters) const
{
    CIFilterPtr filter = CIFilter::filterWithName(filterName);
    if (!filter)
        return nullptr;
    if (!filter->setValue(variantFromObject(self()), kCIInputImageKey))
        return nullptr;
    // Set after the input image, so a parameter under the input image key replaces this image as
    // the input.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        if (!filter->setValue(it.value(), it.key()))
            return nullptr;
    return filter->outputImage();
}

// Answers which part of `image` must be read to render `rect` of this one, by walking this image's
// graph down to the other's node. Null if either image is empty.
CGRect CIImage::regionOfInterestForImage(const CIImagePtr& image, const CGRect& rect) const
{
    if (!image || !image->m_node || !m_node)
        return CGRectNull;
    return CIEngine::regionOfInterest(m_node.get(), image->m_node.get(), rect);
}

QString CIImage::description() const
{
    const CGRect e = extent();
    if (CGRectIsNull(e))
        return QStringLiteral("<%1: %2> extent [empty]").arg(className()).arg(reinterpret_cast<quintptr>(this), 0, 16);
    if (CGRectIsInfinite(e))
        return QStringLiteral("<%1: %2> extent [infinite]").arg(className()).arg(reinterpret_cast<quintptr>(this), 0, 16);
    return QStringLiteral("<%1: %2> extent [%3 %4 %5 %6]")
        .arg(className())
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(e.origin.x)
        .arg(e.origin.y)
        .arg(e.size.width)
        .arg(e.size.height);
}

// Wraps the graph in a cache node, for an image that is read more than once and costs much to
// compute. Extent and properties stay the same; null and empty images are returned unwrapped.
CIImagePtr CIImageKeepingPixels(const CIImagePtr& image)
{
    if (!image || !image->node())
        return image;
    return CIImage::imageWithNode(std::make_shared<CIEngine::CacheNode>(image->node()), image->properties());
}

// Compares the node graphs, not pixels or properties: two images with different metadata can still
// be alike. Two null pointers are alike, a null pointer and an image are not.
bool CIImagesRenderAlike(const CIImagePtr& a, const CIImagePtr& b)
{
    if (!a || !b)
        return !a && !b;
    return CIEngine::sameGraph(a->node().get(), b->node().get());
}
