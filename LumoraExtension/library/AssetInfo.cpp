/*
 * Builds the editing record of an asset and guards the state that loads fill in later.
 * Construction sorts the asset's resources into a classification, creates the object's queues and
 * hands the result to the metadata manager; the classification fields are then read without a
 * lock. Images, metadata, input and error sit behind one non-recursive mutex, so code holding it
 * must read the fields directly and not through the locking accessors. Simple flags are atomics
 * outside that mutex, and the download identifier is one global shared by all records.
 */
#include "LumoraExtension/library/AssetInfo.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHImageManager.h"

// One download at a time across the whole process.
std::atomic<std::int32_t> gCurrentDownloadRequestID{0};

namespace {

// Result of one pass over the resources. The resource stays null when no photo, video or audio
// resource turns up, and rawUTI stays null unless a RAW photo does.
struct Classification {
    PHAssetResourcePtr resource;
    bool hasAdjustments = false;
    bool hasRAW = false;
    bool isRAWPlusJPEG = false;
    bool hasBasePhoto = false;
    QString rawUTI;
};

// Prefers RAW whatever the order of the resources. With a JPEG first and a RAW second, the JPEG is
// taken and then replaced; with the RAW first, the JPEG finds the slot filled and only sets
// jpegSeen. Both orders end with the RAW resource and isRAWPlusJPEG true.
Classification classify(const PHAssetPtr& asset)
{
    Classification c;
    bool jpegSeen = false;
    for (const PHAssetResourcePtr& resource : assetResourcesForAsset(asset)) {
        if (!resource)
            continue;
        switch (resource->type()) {
        // A base photo only sets its flag. It is neither a candidate for the original nor examined
        // for RAW.
        case PHAssetResourceTypeAdjustmentBasePhoto:
            c.hasBasePhoto = true;
            break;
        case PHAssetResourceTypePhoto:
        case PHAssetResourceTypeAlternatePhoto: {
            const QString uti = resource->uniformTypeIdentifier();
            if (utiIsRAW(uti)) {
                // Assigned without checking for an earlier choice, so a RAW photo also displaces a
                // video or audio resource, and the last of several RAW photos wins.
                c.resource = resource;
                c.hasRAW = true;
                c.rawUTI = uti;
            } else {
                // Noted even when a RAW resource already holds the slot, since the pair is judged
                // after the loop. The match is exact: a RAW photo beside a non-JPEG photo counts
                // as RAW but not as RAW+JPEG.
                if (uti == kUTTypeJPEG)
                    jpegSeen = true;
                if (!c.resource)
                    c.resource = resource;
            }
            break;
        }
        case PHAssetResourceTypeVideo:
        case PHAssetResourceTypeAudio:
            if (!c.resource)
                c.resource = resource;
            break;
        case PHAssetResourceTypeAdjustmentData:
            c.hasAdjustments = true;
            break;
        default:
            break;
        }
    }
    c.isRAWPlusJPEG = c.hasRAW && jpegSeen;
    return c;
}

// Formats an address in hexadecimal; a null pointer gives "0x0", which description() uses to mark
// an absent value.
QString pointerText(const void* pointer)
{
    return QStringLiteral("0x%1").arg(quintptr(pointer), 0, 16);
}

} // namespace

AssetInfo::AssetInfo()
{
    makeQueues();
}

AssetInfo::AssetInfo(const PHAssetPtr& asset)
{
    const Classification c = classify(asset);
    m_asset = asset;
    m_assetResource = c.resource;
    m_hasAdjustments = c.hasAdjustments;
    m_hasRAW = c.hasRAW;
    m_uti = c.rawUTI;
    m_isRAWPlusJPEG = c.isRAWPlusJPEG;
    m_hasBasePhoto = c.hasBasePhoto;
    makeQueues();
    // Has to come after the assignments above, because it passes the members on.
    recordClassification();
}

// Takes a finished classification as given, without reading the asset's resources again, but still
// records it with the metadata manager.
AssetInfo::AssetInfo(const PHAssetPtr& asset, const PHAssetResourcePtr& assetResource, bool hasAdjustments,
                     bool hasRAW, const QString& uti, bool isRAWPlusJPEG, bool hasBasePhoto)
    : m_asset(asset), m_assetResource(assetResource), m_hasAdjustments(hasAdjustments), m_hasRAW(hasRAW),
      m_isRAWPlusJPEG(isRAWPlusJPEG), m_hasBasePhoto(hasBasePhoto), m_uti(uti)
{
    makeQueues();
    recordClassification();
}

// Does nothing without an asset, as there is nothing to file the classification under. The RAW
// type is not among the values passed on.
void AssetInfo::recordClassification()
{
    if (m_asset)
        AssetMetadataManager::sharedAssetMetadataManager()->updateDatabaseForAsset(
            m_asset, m_assetResource, m_hasAdjustments, m_hasRAW, m_isRAWPlusJPEG, m_hasBasePhoto);
}

// Each constructor has to call this, since the download identifier's accessors dispatch to
// m_staticsQueue. The queues belong to the object, so a copy does not share them.
void AssetInfo::makeQueues()
{
    m_fullSizeLoadQueue = dispatch_queue_create(QStringLiteral("Full Size Loading Queue"));
    m_staticsQueue = dispatch_queue_create(QStringLiteral("Statics"));
}

// The constructor classifies and records first; the in-memory bytes and type of a file asset are
// laid over the record afterwards, each only if it is not empty. The static_cast relies on the
// isURLAsset check.
AssetInfoPtr AssetInfo::assetInfoWithAsset(const PHAssetPtr& asset)
{
    auto info = std::make_shared<AssetInfo>(asset);
    if (isURLAsset(asset)) {
        // Only an in-memory original replaces what the file itself said: a plain file keeps the
        // RAW type found among its resources.
        const auto* file = static_cast<const PHURLAsset*>(asset.get());
        const QByteArray data = file->rawImageData();
        const QString uti = file->rawImageDataUTI();
        if (!data.isEmpty())
            info->setRawImageData(data);
        if (!uti.isEmpty())
            info->setUti(uti);
    }
    return info;
}

NSError AssetInfo::loadingError() const
{
    std::lock_guard lock(m_lock);
    return m_loadingError;
}

void AssetInfo::setLoadingError(const NSError& error)
{
    std::lock_guard lock(m_lock);
    m_loadingError = error;
}

QString AssetInfo::uti() const
{
    std::lock_guard lock(m_lock);
    return m_uti;
}

void AssetInfo::setUti(const QString& uti)
{
    std::lock_guard lock(m_lock);
    m_uti = uti;
}

// QByteArray is implicitly shared, so the copy made under the lock costs a reference count and not
// the image's bytes.
QByteArray AssetInfo::rawImageData() const
{
    std::lock_guard lock(m_lock);
    return m_rawImageData;
}

void AssetInfo::setRawImageData(const QByteArray& data)
{
    std::lock_guard lock(m_lock);
    m_rawImageData = data;
}

qint64 AssetInfo::fileSizeInBytes() const
{
    std::lock_guard lock(m_lock);
    return m_fileSizeInBytes;
}

void AssetInfo::setFileSizeInBytes(qint64 size)
{
    std::lock_guard lock(m_lock);
    m_fileSizeInBytes = size;
}

// Looks the name up outside the lock, so that reading the resources does not hold up the other
// accessors. The second null check keeps a name that another thread stored meanwhile. A null
// result is not remembered and is looked up again on the next call, whereas an empty but non-null
// name counts as stored.
QString AssetInfo::originalFileName()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_originalFileName.isNull())
            return m_originalFileName;
    }
    const QString name = originalFileNameForAsset(m_asset);
    std::lock_guard lock(m_lock);
    if (m_originalFileName.isNull())
        m_originalFileName = name;
    return m_originalFileName;
}

void AssetInfo::setOriginalFileName(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_originalFileName = name;
}

// Alternate photos do not match in the loop, so the name can belong to a different resource than
// the one classify() chose: with a JPEG as the photo and a RAW file as the alternate, the original
// is the RAW file but the name is the JPEG's.
QString AssetInfo::originalFileNameForAsset(const PHAssetPtr& asset)
{
    const QList<PHAssetResourcePtr> resources = assetResourcesForAsset(asset);
    for (const PHAssetResourcePtr& resource : resources) {
        // A null resource gets type 0, which equals none of the three types tested, so the
        // dereference below is not reached for it.
        const PHAssetResourceType type = resource ? resource->type() : PHAssetResourceType(0);
        if (type == PHAssetResourceTypePhoto || type == PHAssetResourceTypeVideo || type == PHAssetResourceTypeAudio)
            return resource->originalFilename();
    }
    if (!resources.isEmpty() && resources.first())
        return resources.first()->originalFilename();
    return QString();
}

CIImagePtr AssetInfo::previewFullSizeImage() const
{
    std::lock_guard lock(m_lock);
    return m_previewFullSizeImage;
}

void AssetInfo::setPreviewFullSizeImage(const CIImagePtr& image)
{
    std::lock_guard lock(m_lock);
    m_previewFullSizeImage = image;
}

CIImagePtr AssetInfo::previewScaledImage() const
{
    std::lock_guard lock(m_lock);
    return m_previewScaledImage;
}

void AssetInfo::setPreviewScaledImage(const CIImagePtr& image)
{
    std::lock_guard lock(m_lock);
    m_previewScaledImage = image;
}

QVariantMap AssetInfo::previewMetadataDictionary() const
{
    std::lock_guard lock(m_lock);
    return m_previewMetadataDictionary;
}

// Replaces the whole map and does not merge: keys missing from the new metadata are gone.
void AssetInfo::updatePreviewMetadataDictionary(const QVariantMap& metadata)
{
    std::lock_guard lock(m_lock);
    m_previewMetadataDictionary = metadata;
}

PHContentEditingInputPtr AssetInfo::editingContentEditingInput() const
{
    std::lock_guard lock(m_lock);
    return m_editingContentEditingInput;
}

QVariantMap AssetInfo::editingMetadataDictionary() const
{
    std::lock_guard lock(m_lock);
    return m_editingMetadataDictionary;
}

CIImagePtr AssetInfo::temporaryPlaceholderImage() const
{
    std::lock_guard lock(m_lock);
    return m_temporaryPlaceholderImage;
}

void AssetInfo::setTemporaryPlaceholderImage(const CIImagePtr& image)
{
    std::lock_guard lock(m_lock);
    m_temporaryPlaceholderImage = image;
}

CIImagePtr AssetInfo::extensionPlaceholderImage() const
{
    std::lock_guard lock(m_lock);
    return m_extensionPlaceholderImage;
}

CIContextPtr AssetInfo::renderingContext() const
{
    std::lock_guard lock(m_lock);
    return m_renderingContext;
}

void AssetInfo::setRenderingContext(const CIContextPtr& context)
{
    std::lock_guard lock(m_lock);
    m_renderingContext = context;
}

// Width and height are read under the lock, so a caller does not get one from an old size and the
// other from a new one.
CGSize AssetInfo::highQualityPlaceholderImageSize() const
{
    std::lock_guard lock(m_lock);
    return m_highQualityPlaceholderImageSize;
}

void AssetInfo::setHighQualityPlaceholderImageSize(CGSize size)
{
    std::lock_guard lock(m_lock);
    m_highQualityPlaceholderImageSize = size;
}

CGSize AssetInfo::lowQualityPlaceholderImageSize() const
{
    std::lock_guard lock(m_lock);
    return m_lowQualityPlaceholderImageSize;
}

void AssetInfo::setLowQualityPlaceholderImageSize(CGSize size)
{
    std::lock_guard lock(m_lock);
    m_lowQualityPlaceholderImageSize = size;
}

// Input, error and metadata change under a single lock. The lock is released before the
// notification goes out, because observers run on this thread and would deadlock on the mutex if
// they called a locking accessor.
void AssetInfo::updateContentEditingInput(const PHContentEditingInputPtr& input, bool originalInCloud,
                                          const NSError& loadingError, const QVariantMap& metadataDictionary)
{
    {
        std::lock_guard lock(m_lock);
        m_editingContentEditingInput = input;
        m_loadingError = loadingError;
        m_editingMetadataDictionary = metadataDictionary;
    }
    // Both flags are set before posting, so that observers already see the new state.
    m_originalInCloud = originalInCloud;
    m_fullSizePreviewFailedToLoad = false;
    NSNotificationCenter::defaultCenter().postNotificationName(kFullSizePreviewLoadedNotification, m_asset.get());
}

bool AssetInfo::fullSizeIsLoaded() const
{
    return previewFullSizeImage() != nullptr;
}

// dispatch_sync returns only after the block has run, so capturing the local by reference is valid
// and the value is there to return.
std::int32_t AssetInfo::currentDownloadRequestID() const
{
    std::int32_t requestID = 0;
    dispatch_sync(m_staticsQueue, [&] { requestID = gCurrentDownloadRequestID.load(); });
    return requestID;
}

void AssetInfo::setCurrentDownloadRequestID(std::int32_t requestID) const
{
    dispatch_sync(m_staticsQueue, [&] { gCurrentDownloadRequestID.store(requestID); });
    // Clearing with 0 leaves the object's own identifier in place: after setting 7 and then 0, the
    // global holds 0 and m_ownDownloadRequestID still holds 7.
    if (requestID != 0)
        m_ownDownloadRequestID = requestID;
}

// The metadata, the editing input and the placeholders survive; fullSizeIsLoaded() answers false
// until a new preview is stored.
void AssetInfo::clearCaches()
{
    cancelPendingDownloads();
    {
        std::lock_guard lock(m_lock);
        m_previewFullSizeImage.reset();
        m_previewScaledImage.reset();
    }
    // Goes through the setter, which announces the drop to players, and runs after the lock is
    // released so that observers can use the locking accessors.
    setAvAsset(nullptr);
}

bool AssetInfo::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    const auto* info = dynamic_cast<const AssetInfo*>(other);
    // Comparing class names as well keeps equality symmetric: a subclass object does not equal a
    // plain record from either side.
    if (!info || info->className() != className())
        return false;
    if (!NSObject::isEqual(m_asset.get(), info->m_asset.get())
        || !NSObject::isEqual(m_assetResource.get(), info->m_assetResource.get())
        || originalInCloud() != info->originalInCloud())
        return false;
    // Copies of both sides, so that the two locks are never held together.
    const CIImagePtr placeholder = temporaryPlaceholderImage();
    const QVariantMap previewMetadata = previewMetadataDictionary();
    const QVariantMap editingMetadata = editingMetadataDictionary();
    const PHContentEditingInputPtr input = editingContentEditingInput();
    // The placeholder is compared by pointer, the two maps by content. The temporary input
    // obtained from the other record lives until the end of the full expression, so its raw
    // pointer stays valid for the comparison.
    return placeholder == info->temporaryPlaceholderImage() && previewMetadata == info->previewMetadataDictionary()
        && editingMetadata == info->editingMetadataDictionary()
        && NSObject::isEqual(input.get(), info->editingContentEditingInput().get());
}

// Uses the asset alone, which isEqual() also compares. Records of one asset with different
// previews or metadata share a hash, and the hash stays the same while loads update the record.
std::size_t AssetInfo::hash() const
{
    return m_asset ? m_asset->hash() : 0;
}

AssetInfoPtr AssetInfo::copy() const
{
    // The default constructor is private, hence new and not std::make_shared. It creates the
    // queues but does not record the classification, so copying leaves the metadata database
    // alone.
    std::shared_ptr<AssetInfo> c(new AssetInfo());
    c->m_asset = m_asset;
    c->m_assetResource = m_assetResource;
    // The classification belongs to the asset: a copy of a RAW photo's record is still RAW.
    c->m_hasAdjustments = m_hasAdjustments;
    c->m_hasRAW = m_hasRAW;
    c->m_isRAWPlusJPEG = m_isRAWPlusJPEG;
    c->m_hasBasePhoto = m_hasBasePhoto;
    c->m_originalInCloud = originalInCloud();
    // Locking the source is enough, as no other thread can know the new object yet. The raw bytes,
    // file size, file name, rendering context, movie and placeholder sizes are not carried over,
    // nor is the ownership of a download.
    std::lock_guard lock(m_lock);
    c->m_uti = m_uti;
    c->m_previewMetadataDictionary = m_previewMetadataDictionary;
    c->m_editingContentEditingInput = m_editingContentEditingInput;
    c->m_editingMetadataDictionary = m_editingMetadataDictionary;
    c->m_previewFullSizeImage = m_previewFullSizeImage;
    c->m_previewScaledImage = m_previewScaledImage;
    c->m_loadingError = m_loadingError;
    c->m_temporaryPlaceholderImage = m_temporaryPlaceholderImage;
    c->m_extensionPlaceholderImage = m_extensionPlaceholderImage;
    return c;
}

QString AssetInfo::description() const
{
    // Both accessors take the lock themselves, so they have to run before it is taken here.
    // originalInCloud() below reads an atomic and may be called while it is held.
    const NSError error = loadingError();
    const PHContentEditingInputPtr input = editingContentEditingInput();
    std::lock_guard lock(m_lock);
    // Passing all nine values in one arg() call substitutes them in a single pass, so a "%1"
    // inside an asset's description is not taken for a placeholder. The error and the maps appear
    // as addresses of the members, or "0x0" when unset or empty.
    return QStringLiteral("asset = %1 (originalInCloud = %2, error = %3), resource = %4, previewFullSizeImage = %5, "
                          "previewScaledImage = %6, previewMetadata = %7,  editingContentEditingInput = %8, "
                          "editingMetadata = %9")
        .arg(m_asset ? m_asset->description() : QStringLiteral("(null)"), NSStringFromBOOL(originalInCloud()),
             error ? pointerText(&m_loadingError) : pointerText(nullptr),
             m_assetResource ? m_assetResource->description() : QStringLiteral("(null)"),
             pointerText(m_previewFullSizeImage.get()), pointerText(m_previewScaledImage.get()),
             m_previewMetadataDictionary.isEmpty() ? pointerText(nullptr) : pointerText(&m_previewMetadataDictionary),
             input ? input->description() : QStringLiteral("(null)"),
             m_editingMetadataDictionary.isEmpty() ? pointerText(nullptr) : pointerText(&m_editingMetadataDictionary));
}
