#include "LumoraExtension/library/PHURLAsset.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/graphics/CGImage.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QFile>
#include <QHash>
#include <QTimeZone>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QDateTime fromTimestamp(const struct statx_timestamp& t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, QTimeZone::utc());
}

// The birth time where the file system records one. Elsewhere the modification time is the
// best stand-in: copying a camera card keeps it, while the status-change time moves with every
// rename or permission change.
// `isDirectory` is set when the status was read (a grid asks it of every file it shows).
QDateTime fileCreationDate(const QString& path, std::optional<bool>& isDirectory)
{
    if (path.isEmpty())
        return {};
    struct statx info {};
    if (statx(AT_FDCWD, fileSystemRepresentation(path).constData(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0)
        return {};
    if (info.stx_mask & STATX_TYPE)
        isDirectory = S_ISDIR(info.stx_mode);
    if ((info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0))
        return fromTimestamp(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return fromTimestamp(info.stx_mtime);
    return {};
}

} // namespace

PHURLAsset::PHURLAsset(const QUrl& url) : m_url(url), m_privateLocalIdentifier(localIdentifierForURL(url))
{
    const QString uti = typeIdentifierForURL(url);
    if (UTTypeConformsTo(uti, kUTTypeImage)) {
        m_isImage = true;
        m_isRAW = UTTypeConformsTo(uti, kUTTypeRawImage);
    } else if (UTTypeConformsTo(uti, kUTTypeMovie)) {
        m_isMovie = true;
    }
    std::optional<bool> isDirectory;
    m_internalCreationDate = fileCreationDate(m_privateLocalIdentifier, isDirectory);
    if (isDirectory) {
        m_isDirectoryCachedValue = *isDirectory;
        m_isDirectoryValueCached = true;
    }
}

PHURLAsset::~PHURLAsset() = default;

PHURLAssetPtr PHURLAsset::assetWithURL(const QUrl& url)
{
    return std::make_shared<PHURLAsset>(url);
}

PHURLAssetPtr PHURLAsset::initWithPHContentEditingInput(const std::shared_ptr<PHContentEditingInput>& input)
{
    if (!input)
        return nullptr;
    const QUrl url = input->fullSizeImageURL();
    const CIFilterPtr filter = RAWUtilities::rawFilterWithURL(url);
    if (!filter)
        return nullptr;
    std::shared_ptr<PHURLAsset> asset(new PHURLAsset());
    asset->m_url = url;
    asset->m_privateLocalIdentifier = localIdentifierForURL(url);
    asset->m_contentEditingInput = input;
    asset->m_image = filter->outputImage();
    if (asset->m_image)
        asset->m_pixelSize = asset->m_image->extent().size;
    return asset;
}

QString PHURLAsset::localIdentifierForURL(const QUrl& url)
{
    return stringFromURL(url);
}

bool PHURLAsset::isDirectory() const
{
    std::lock_guard lock(m_lock);
    if (!m_isDirectoryValueCached) {
        // One stat of the path as the file system spells it: a scrolled grid asks this of
        // every file it shows for the first time, and a file-info object cost most of it.
        struct stat info {};
        m_isDirectoryCachedValue = !m_privateLocalIdentifier.isEmpty()
                                   && ::stat(fileSystemRepresentation(m_privateLocalIdentifier).constData(), &info) == 0
                                   && S_ISDIR(info.st_mode);
        m_isDirectoryValueCached = true;
    }
    return m_isDirectoryCachedValue;
}

bool PHURLAsset::isPackage() const
{
    const bool directory = isDirectory();
    std::lock_guard lock(m_lock);
    if (!m_isPackageValueCached) {
        m_isPackageCachedValue = directory && !checkIfDirectory(m_privateLocalIdentifier);
        m_isPackageValueCached = true;
    }
    return m_isPackageCachedValue;
}

QVariantMap PHURLAsset::metadataDictionary() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_image)
            return m_image->properties();
    }
    const CIFilterPtr filter = RAWUtilities::rawFilterWithURL(m_url);
    const CIImagePtr image = filter ? filter->outputImage() : nullptr;
    if (!image)
        return {};
    std::lock_guard lock(m_lock);
    if (!m_image)
        m_image = image;
    return m_image->properties();
}

CGSize PHURLAsset::pixelSize() const
{
    std::lock_guard lock(m_lock);
    return m_pixelSize;
}

void PHURLAsset::setPixelSize(CGSize size)
{
    std::lock_guard lock(m_lock);
    m_pixelSize = size;
}

bool PHURLAsset::pixelSizeIsCalculated() const
{
    const CGSize size = pixelSize();
    return size.width > 0 && size.height > 0;
}

CGSize PHURLAsset::calculatePixelSize() const
{
    const CGImageSourceRef source = CGImageSourceCreateWithURL(m_url);
    if (!source)
        return {};
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, 0);
    if (!image)
        return {};
    return CGSize{CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))};
}

CGSize PHURLAsset::measuredPixelSize() const
{
    if (!pixelSizeIsCalculated()) {
        const CGSize size = calculatePixelSize();
        std::lock_guard lock(m_lock);
        m_pixelSize = size;
    }
    return pixelSize();
}

void PHURLAsset::calculatePixelSizeWithMainQueueCompletion(std::function<void()> completion)
{
    dispatch_queue_t queue;
    {
        std::lock_guard lock(m_lock);
        if (!m_calculationQueue)
            m_calculationQueue = dispatch_queue_create(QStringLiteral("Calculation"));
        queue = m_calculationQueue;
    }
    // The block keeps the asset alive until it has run; an asset not held by a shared pointer
    // is measured here instead.
    auto self = std::static_pointer_cast<PHURLAsset>(weak_from_this().lock());
    auto finish = [completion = std::move(completion)] {
        if (completion)
            dispatch_async(dispatch_get_main_queue(), completion);
    };
    if (!self) {
        setPixelSize(calculatePixelSize());
        finish();
        return;
    }
    dispatch_async(queue, [self, finish] {
        self->setPixelSize(self->calculatePixelSize());
        finish();
    });
}

QStringList PHURLAsset::tags() const
{
    std::lock_guard lock(m_lock);
    return m_tags;
}

void PHURLAsset::setTags(const QStringList& tags)
{
    std::lock_guard lock(m_lock);
    m_tags = tags;
}

QByteArray PHURLAsset::rawImageData() const
{
    std::lock_guard lock(m_lock);
    return m_rawImageData;
}

void PHURLAsset::setRawImageData(const QByteArray& data)
{
    std::lock_guard lock(m_lock);
    m_rawImageData = data;
}

QString PHURLAsset::rawImageDataUTI() const
{
    std::lock_guard lock(m_lock);
    return m_rawImageDataUTI;
}

void PHURLAsset::setRawImageDataUTI(const QString& uti)
{
    std::lock_guard lock(m_lock);
    m_rawImageDataUTI = uti;
}

QString PHURLAsset::originalFileName() const
{
    std::lock_guard lock(m_lock);
    return m_originalFileName;
}

void PHURLAsset::setOriginalFileName(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_originalFileName = name;
}

PHAssetMediaType PHURLAsset::mediaType() const
{
    // Movies and folders are images too here; callers tell them apart by isMovie and isDirectory.
    return m_contentEditingInput ? m_contentEditingInput->mediaType() : PHAssetMediaTypeImage;
}

unsigned PHURLAsset::mediaSubtypes() const
{
    return m_contentEditingInput ? m_contentEditingInput->mediaSubtypes() : PHAssetMediaSubtypeNone;
}

quint64 PHURLAsset::pixelWidth() const
{
    const CGFloat width = measuredPixelSize().width;
    return width > 0 ? quint64(width) : 0;
}

quint64 PHURLAsset::pixelHeight() const
{
    const CGFloat height = measuredPixelSize().height;
    return height > 0 ? quint64(height) : 0;
}

QDateTime PHURLAsset::creationDate() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_internalCreationDate.isValid())
            return m_internalCreationDate;
    }
    std::optional<bool> unused;
    const QDateTime date = fileCreationDate(m_privateLocalIdentifier, unused);
    std::lock_guard lock(m_lock);
    if (!m_internalCreationDate.isValid())
        storeCreationDate(date);
    return m_internalCreationDate;
}

void PHURLAsset::setCreationDate(const QDateTime& date)
{
    std::lock_guard lock(m_lock);
    storeCreationDate(date);
}

void PHURLAsset::storeCreationDate(const QDateTime& date) const
{
    m_internalCreationDate = date;
    m_creationMSecs.reset();
}

std::optional<qint64> PHURLAsset::creationDateMSecsSinceEpoch() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_creationMSecs)
            return m_creationMSecs;
        // Converted once, on first use, so that making assets costs no more. A local-time
        // date's instant follows the system's zone, so only fixed ones are kept.
        if (m_internalCreationDate.isValid() && m_internalCreationDate.timeSpec() != Qt::LocalTime) {
            m_creationMSecs = m_internalCreationDate.toMSecsSinceEpoch();
            return m_creationMSecs;
        }
    }
    const QDateTime date = creationDate();
    if (!date.isValid())
        return std::nullopt;
    return date.toMSecsSinceEpoch();
}

std::optional<CLLocation> PHURLAsset::location() const
{
    return m_contentEditingInput ? m_contentEditingInput->location() : std::nullopt;
}

bool PHURLAsset::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    const auto* asset = dynamic_cast<const PHURLAsset*>(other);
    return asset && asset->m_url == m_url;
}

std::size_t PHURLAsset::hash() const
{
    return qHash(m_url);
}

QString PHURLAsset::description() const
{
    const QString address = QStringLiteral("0x%1").arg(quintptr(this), 0, 16);
    const QByteArray data = rawImageData();
    if (data.isEmpty())
        return QStringLiteral("URL Asset = %1; path = %2").arg(address, m_privateLocalIdentifier);
    return QStringLiteral("URL Asset = %1; path = %2: IGNORE PATH, has rawImageData of %3 bytes and UTI = %4")
        .arg(address, m_privateLocalIdentifier)
        .arg(data.size())
        .arg(rawImageDataUTI());
}

bool isURLAsset(const PHAsset* asset)
{
    return asURLAsset(asset) != nullptr;
}
