/*
 * Holds the decoded images of one asset in two lists, fitted and cropped, and scales single images
 * down. Reads and changes of the lists run through dispatch_sync on the object's serial queue, so
 * callers on different threads see whole updates. addImage tests, appends and sorts in one such
 * block, while cost and imageArrayForContentMode read in blocks of their own. scaleImage touches
 * no members and needs no queue.
 */
#include "LumoraExtension/library/FilesLibraryImage.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"

#include <algorithm>
#include <cmath>

namespace {

long long areaOf(const CGImageRef& image)
{
    // Both sides are widened before multiplying, so the product is formed in 64 bits.
    return static_cast<long long>(CGImageGetWidth(image)) * static_cast<long long>(CGImageGetHeight(image));
}

} // namespace

FilesLibraryImage::FilesLibraryImage() : m_lock(dispatch_queue_create(QStringLiteral("Files Library Image")))
{
    m_imageArray.reserve(3);
    m_cropImageArray.reserve(3);
}

FilesLibraryImage::~FilesLibraryImage() = default;

QList<CGImageRef> FilesLibraryImage::imageArrayForContentMode(PHImageContentMode contentMode) const
{
    QList<CGImageRef> images;
    dispatch_sync(m_lock, [&] { images = contentMode == PHImageContentModeAspectFit ? m_imageArray : m_cropImageArray; });
    return images;
}

bool FilesLibraryImage::addImage(const CGImageRef& image, PHImageContentMode contentMode)
{
    if (!image)
        return false;
    bool added = false;
    // The helper called in this block must not use dispatch_sync on m_lock itself: waiting on the
    // serial queue from within it would deadlock.
    dispatch_sync(m_lock, [&] {
        QList<CGImageRef>& images = contentMode == PHImageContentModeAspectFit ? m_imageArray : m_cropImageArray;
        const auto sameSize = [&](const CGImageRef& held) {
            return CGImageGetWidth(held) == CGImageGetWidth(image) && CGImageGetHeight(held) == CGImageGetHeight(image);
        };
        // Only the pixel size is compared, not the content, so the first image of a size stays and
        // later ones are refused.
        if (std::any_of(images.cbegin(), images.cend(), sameSize))
            return;
        images.append(image);
        if (images.size() > 1)
            sortImageArrayUnderQueue(images);
        added = true;
    });
    return added;
}

long long FilesLibraryImage::cost() const
{
    long long total = 0;
    dispatch_sync(m_lock, [&] {
        for (const auto* images : {&m_imageArray, &m_cropImageArray})
            for (const CGImageRef& image : *images)
                total += 4 * areaOf(image);
    });
    return total;
}

void FilesLibraryImage::sortImageArrayUnderQueue(QList<CGImageRef>& images)
{
    std::stable_sort(images.begin(), images.end(),
                     [](const CGImageRef& a, const CGImageRef& b) { return areaOf(a) < areaOf(b); });
}

CGImageRef FilesLibraryImage::scaleImage(const CGImageRef& image, CGSize size)
{
    if (!image || size.width <= 0 || size.height <= 0)
        return image;
    const double width = double(CGImageGetWidth(image));
    const double height = double(CGImageGetHeight(image));
    // The smaller ratio makes both sides fit. For 4000 by 3000 into 1000 by 1000 the ratios are
    // 0.25 and 0.33, so the result is 1000 by 750.
    const double scale = std::min(size.width / width, size.height / height);
    if (scale >= 1)
        return image;
    // A very narrow image could round to zero: 5000 by 2 into 100 by 100 has scale 0.02 and height
    // 0.04, which is raised to 1.
    const std::size_t w = std::max<std::size_t>(1, std::size_t(std::lround(width * scale)));
    const std::size_t h = std::max<std::size_t>(1, std::size_t(std::lround(height * scale)));
    const CGContextRef context = CGBitmapContextCreate(nullptr, w, h, 8, 0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                                       kCGImageAlphaPremultipliedLast);
    // If drawing cannot be set up the original comes back, so the result may be larger than asked
    // for.
    if (!context)
        return image;
    CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
    CGContextDrawImage(context, CGRect{{0, 0}, {CGFloat(w), CGFloat(h)}}, image);
    const CGImageRef scaled = CGBitmapContextCreateImage(context);
    return scaled ? scaled : image;
}
