/*
 * Queues changes to the library's assets (creation, deletion, flags, saved edits and reverts) as
 * steps that run against the database. At call time the methods mostly turn URLs and assets into
 * plain values, then hand PHChangeTransaction a lambda that captures what it needs by value, so
 * the request object may be gone when the step runs. A step fails by setting the error and
 * returning false. Files are put on disk before the database records that name them: new paths are
 * noted in the transaction's createdFiles, replaced ones in obsoleteFiles, and their fate depends
 * on how the whole transaction ends.
 */
#include "platform/photos/PHAssetChangeRequest.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetImport.h"
#include "platform/photos/PHChangeTransaction.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHRenderedJPEG.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

NSError missingAsset()
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                    QStringLiteral("The asset is not in the library."));
}

NSError invalidResource(const QString& text)
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource, text);
}

// Fetches one stored asset through a local-identifier query, which takes the UUID with the asset
// suffix added. A failed fetch leaves the error to fetchAssetRecords. An empty list is not a
// failed query, so the missing-asset error has to be set here.
std::optional<PHAssetRecord> assetRecord(PHLibraryDatabase& db, const QString& uuid, NSError* error)
{
    PHFetchQuery query;
    query.scope = PHFetchQuery::LocalIdentifiers;
    query.identifiers = {uuid + PHLocalIdentifier::assetSuffix};
    std::vector<PHAssetRecord> records;
    if (!db.fetchAssetRecords(query, &records, error))
        return std::nullopt;
    if (records.empty()) {
        setError(error, missingAsset());
        return std::nullopt;
    }
    return records.front();
}

// Only files in the renditions folder are ever removed: a stored path pointing elsewhere (a
// tampered database) must not cost the user an original.
void retire(PHLibraryDatabase& db, const QStringList& relativePaths, PHChangeTransaction& t)
{
    // Nothing is deleted here. The paths are only listed, so the previous rendition is still on
    // disk if a later step fails.
    for (const QString& relative : relativePaths) {
        // The slash is part of the test: without it, a sibling folder whose name merely begins
        // with the renditions folder's name would match too.
        if (!relative.startsWith(PHLibraryLayout::renditionsFolder + QLatin1Char('/')))
            continue;
        const QString path = db.absolutePath(relative);
        if (!path.isEmpty())
            t.obsoleteFiles << path;
    }
}

} // namespace

namespace {

// The rendered JPEG becomes the library's file without copying its bytes: a second name for
// the same file, so the output stays where it was should the change still fail (its own name
// goes once the change has committed). Across file systems, a copy.
bool placeRendered(const QString& rendered, const QString& destination, QString* problem)
{
    // link() does not create folders, and each edit is given a new one, so the folder has to be
    // made first. mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) {
        *problem = QStringLiteral("%1: cannot create the folder").arg(destination);
        return false;
    }
    // Any failure of link(), not just a different file system, falls through to the copy, whose
    // result and problem text then decide.
    if (::link(QFile::encodeName(rendered).constData(), QFile::encodeName(destination).constData()) == 0)
        return true;
    return PHAssetImport::copyInto(rendered, destination, problem);
}

// A URL that is not a local file becomes an empty string. The creation step refuses that when it
// runs, so the caller still gets a request object and learns of the problem when the block fails.
QString localPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The one way a new asset's files enter the library, each at
// "<originals or cloud>/<first letter of the UUID>/<UUID>/<file name>": the first file is the
// asset's photo, movie or sound and gives it its size, dates and place; the others are its
// alternate photos (a RAW beside its JPEG), or the paired video of a live photo.
std::shared_ptr<PHAssetChangeRequest> enqueueCreation(const QStringList& sources, bool imagesOnly, bool inCloud,
                                                      unsigned mediaSubtypes = 0)
{
    // The UUID is made now and not inside the step, so that the placeholder can name the asset
    // before it has a record. The step captures the same UUID and stores the asset under it.
    const QString uuid = PHLocalIdentifier::newUUID();
    auto request = std::make_shared<PHAssetChangeRequest>(
        uuid, std::make_shared<PHObjectPlaceholder>(uuid + PHLocalIdentifier::assetSuffix));
    PHChangeTransaction::enqueue(
        [uuid, sources, imagesOnly, inCloud, mediaSubtypes](PHLibraryDatabase& db, PHChangeTransaction& t,
                                                             NSError* error) {
            // The sources are handled in two passes: all are inspected before the first is copied,
            // so an unreadable second file fails the step with nothing yet written to the library.
            QList<PHAssetImport::ImageFile> files;
            for (qsizetype i = 0; i < sources.size(); ++i) {
                const QString& source = sources[i];
                PHAssetImport::ImageFile file;
                QString problem;
                // An empty source is refused without being inspected. The files.first() below is
                // valid for i > 0, because a refused file returns at once and file 0 has therefore
                // been appended by then.
                const bool read = !source.isEmpty() && PHAssetImport::inspect(source, &file, &problem);
                // After the first file: more photos, or one movie beside a photo.
                const bool pairedVideo = i > 0 && !imagesOnly && file.mediaType == PHAssetMediaTypeVideo &&
                    files.first().mediaType == PHAssetMediaTypeImage;
                // The first file may be an image, a movie or a sound unless imagesOnly is set; a
                // later one must be an image or the paired video. A photo followed by a movie
                // passes, and so does a movie followed by a photo, but a movie followed by a movie
                // fails because the first file is no image.
                if (!read || ((imagesOnly || i > 0) && file.mediaType != PHAssetMediaTypeImage && !pairedVideo)) {
                    setError(error, invalidResource(problem.isEmpty() ? QStringLiteral("%1: not an image").arg(source) : problem));
                    return false;
                }
                files.append(file);
            }
            // Both callers pass at least one source; the check keeps files.first() below valid
            // should the list ever be empty.
            if (files.isEmpty()) {
                setError(error, invalidResource(QStringLiteral("A new asset needs a file.")));
                return false;
            }
            const PHAssetImport::ImageFile& main = files.first();
            PHAssetRecord asset;
            asset.uuid = uuid;
            asset.mediaType = main.mediaType;
            asset.pixelWidth = main.width;
            asset.pixelHeight = main.height;
            asset.orientation = main.orientation;
            asset.creationDate = main.creationDate;
            // A new asset starts with its modification date equal to its creation date, not to the
            // time of the import.
            asset.modificationDate = main.creationDate;
            asset.location = main.location;
            asset.mediaSubtypes = mediaSubtypes;
            const QString area = inCloud ? PHLibraryLayout::cloudFolder : PHLibraryLayout::originalsFolder;
            QList<PHResourceRecord> resources;
            for (qsizetype i = 0; i < files.size(); ++i) {
                const PHAssetImport::ImageFile& file = files[i];
                PHResourceRecord resource;
                // The live photo bit is added to the subtypes the caller passed, so the others
                // stay set.
                if (i > 0 && file.mediaType == PHAssetMediaTypeVideo)
                    asset.mediaSubtypes |= PHAssetMediaSubtypePhotoLive;
                // The type follows from the kind of file and its position. A JPEG, a RAW image and
                // a movie, in that order, become photo, alternate photo and paired video, while a
                // movie at index 0 is the asset's main video.
                resource.type = i > 0 && file.mediaType == PHAssetMediaTypeVideo ? PHAssetResourceTypePairedVideo
                    : file.mediaType == PHAssetMediaTypeVideo                  ? PHAssetResourceTypeVideo
                    : file.mediaType == PHAssetMediaTypeAudio           ? PHAssetResourceTypeAudio
                    : i == 0                                            ? PHAssetResourceTypePhoto
                                                                        : PHAssetResourceTypeAlternatePhoto;
                resource.uniformTypeIdentifier = file.uti;
                resource.originalFilename = QFileInfo(file.path).fileName();
                resource.relativePath =
                    QStringLiteral("%1/%2/%3/%4").arg(area, uuid.left(1), uuid, resource.originalFilename);
                resource.inCloud = inCloud;
                resource.fileSize = file.size;
                const QString destination = db.absolutePath(resource.relativePath);
                QString problem;
                // Only the file name of a source is kept, so a/IMG_1.JPG and b/IMG_1.JPG lead to
                // the same destination. The second is refused here instead of being copied onto
                // the first.
                if (destination.isEmpty() || t.createdFiles.contains(destination)) {
                    setError(error, invalidResource(QStringLiteral("%1: cannot be stored under that name").arg(file.path)));
                    return false;
                }
                if (!PHAssetImport::copyInto(file.path, destination, &problem)) {
                    setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNotEnoughSpace, problem));
                    return false;
                }
                // Noted as soon as the copy has succeeded, so the transaction knows of this file
                // if a later copy or the insert fails.
                t.createdFiles << destination;
                resources.append(resource);
            }
            // The records come last, when every file is in place, so the database does not name a
            // file that has yet to be copied.
            return db.insertAsset(&asset, &resources, error);
        },
        "creating an asset");
    return request;
}

} // namespace

// Accepts images only: a movie or sound file makes the step fail here, whereas
// creationRequestForAssetFromFiles takes one as the main file.
std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(const QUrl& fileURL)
{
    return enqueueCreation({localPath(fileURL)}, true, false);
}

std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::creationRequestForAssetFromFiles(
    const QUrl& fileURL, const QList<QUrl>& alternatePhotoURLs, bool notDownloaded, unsigned mediaSubtypes)
{
    // The main file has to stay at the front, because enqueueCreation takes the asset's type,
    // size, dates and place from index 0.
    QStringList sources{localPath(fileURL)};
    for (const QUrl& url : alternatePhotoURLs)
        sources << localPath(url);
    return enqueueCreation(sources, false, notDownloaded, mediaSubtypes);
}

// Reports no error itself: a null asset, or one for which uuidOf finds no UUID, gives a request
// with an empty UUID. The methods that change the asset test for that inside their steps, and the
// block fails there.
std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::changeRequestForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const QString uuid = asset ? PHLocalIdentifier::uuidOf(asset->localIdentifier(), PHLocalIdentifier::assetSuffix) : QString();
    return std::make_shared<PHAssetChangeRequest>(uuid);
}

// The UUIDs are read at call time, so the step holds only strings and one flag. A single unusable
// asset fails the step before the first deletion, since the flag is tested ahead of the loop. An
// empty list deletes nothing and succeeds.
void PHAssetChangeRequest::deleteAssets(const QList<std::shared_ptr<PHAsset>>& assets)
{
    QStringList uuids;
    bool valid = true;
    for (const auto& asset : assets) {
        const QString uuid = asset ? PHLocalIdentifier::uuidOf(asset->localIdentifier(), PHLocalIdentifier::assetSuffix) : QString();
        valid = valid && !uuid.isEmpty();
        uuids << uuid;
    }
    PHChangeTransaction::enqueue(
        [uuids, valid](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            if (!valid) {
                setError(error, missingAsset());
                return false;
            }
            for (const QString& uuid : uuids)
                if (!db.deleteAsset(uuid, error))
                    return false;
            return true;
        },
        "deleting assets");
}

// Common path of setFavorite and setHidden, which supply the column name. Both pass a string
// literal as the label, so the pointer stays valid however long the transaction keeps it.
void PHAssetChangeRequest::setFlag(const QString& column, bool value, const char* what)
{
    // Copied to a local because naming m_uuid in the lambda would capture this, and the request
    // may be destroyed before the step runs.
    const QString uuid = m_uuid;
    PHChangeTransaction::enqueue(
        [uuid, column, value](PHLibraryDatabase& db, PHChangeTransaction&, NSError* error) {
            if (uuid.isEmpty()) {
                setError(error, missingAsset());
                return false;
            }
            return db.setAssetFlag(uuid, column, value, error);
        },
        what);
}

void PHAssetChangeRequest::setFavorite(bool favorite)
{
    setFlag(QStringLiteral("favorite"), favorite, "changing an asset");
}

void PHAssetChangeRequest::setHidden(bool hidden)
{
    setFlag(QStringLiteral("hidden"), hidden, "changing an asset");
}

// The checks all come before the first file is written, so a refused edit leaves nothing behind in
// the library. The output is captured as a shared pointer, which keeps it alive, and its contents
// are read when the step runs, not when this method is called.
void PHAssetChangeRequest::setContentEditingOutput(const std::shared_ptr<PHContentEditingOutput>& output)
{
    const QString uuid = m_uuid;
    PHChangeTransaction::enqueue(
        [uuid, output](PHLibraryDatabase& db, PHChangeTransaction& t, NSError* error) {
            if (uuid.isEmpty()) {
                setError(error, missingAsset());
                return false;
            }
            const auto asset = assetRecord(db, uuid, error);
            if (!asset)
                return false;
            if (asset->mediaType != PHAssetMediaTypeImage) {
                setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorRequestNotSupportedForAsset,
                                                         QStringLiteral("Only photos can be edited here.")));
                return false;
            }
            if (!output || !output->adjustmentData()) {
                setError(error, invalidResource(QStringLiteral("The edit has no adjustment data.")));
                return false;
            }
            const QString rendered = output->renderedContentURL().toLocalFile();
            QString damage;
            // Decoding the whole image, instead of just testing that the file exists, keeps a
            // half-written JPEG from becoming the asset's current photo.
            if (!PHRenderedJPEGDecodesWhole(rendered, &damage)) {
                setError(error, invalidResource(QStringLiteral("The edit has no whole rendered JPEG (%1).").arg(damage)));
                return false;
            }
            // Each edit gets a folder of its own, so the previous one stays intact until commit.
            const QString folder = QStringLiteral("%1/%2/%3/%4")
                                       .arg(PHLibraryLayout::renditionsFolder, uuid.left(1), uuid, PHLocalIdentifier::newUUID());
            PHResourceRecord photo;
            photo.type = PHAssetResourceTypeFullSizePhoto;
            photo.uniformTypeIdentifier = kUTTypeJPEG;
            photo.originalFilename = QStringLiteral("FullSizeRender.jpg");
            photo.relativePath = folder + QStringLiteral("/FullSizeRender.jpg");
            PHResourceRecord adjustments;
            adjustments.type = PHAssetResourceTypeAdjustmentData;
            adjustments.uniformTypeIdentifier = QStringLiteral("com.apple.property-list");
            adjustments.originalFilename = QStringLiteral("Adjustments.plist");
            adjustments.relativePath = folder + QStringLiteral("/Adjustments.plist");

            const QString photoPath = db.absolutePath(photo.relativePath);
            const QString adjustmentsPath = db.absolutePath(adjustments.relativePath);
            QString problem;
            if (photoPath.isEmpty() || !placeRendered(rendered, photoPath, &problem)) {
                setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorNotEnoughSpace, problem));
                return false;
            }
            // Noted before the adjustments are written, so that the transaction already knows of
            // the photo if that write fails.
            t.createdFiles << photoPath;
            const QByteArray stored = output->adjustmentData()->storedData();
            if (!writeDataAtomically(stored, adjustmentsPath, error))
                return false;
            t.createdFiles << adjustmentsPath;
            photo.fileSize = QFileInfo(photoPath).size();
            adjustments.fileSize = stored.size();

            QList<PHResourceRecord> resources{photo, adjustments};
            QStringList replaced;
            // The new pair takes the place of the asset's earlier adjustment resources, and the
            // relative paths of the files given up come back in replaced. That is why retire can
            // only follow this call.
            if (!db.setAdjustmentResources(uuid, &resources, &replaced, error))
                return false;
            retire(db, replaced, t);
            // The rendered file and photoPath may be two names for the same data. Removing this
            // name later leaves the library's file intact.
            t.obsoleteFiles << rendered;
            return true;
        },
        "saving an edit");
}

// Uses the same database call as saving an edit, but with an empty resource list, so the old
// rendition's files are given up and none take their place. No original has to be restored,
// because edits are stored apart from it in the renditions folder.
void PHAssetChangeRequest::revertAssetContentToOriginal()
{
    const QString uuid = m_uuid;
    PHChangeTransaction::enqueue(
        [uuid](PHLibraryDatabase& db, PHChangeTransaction& t, NSError* error) {
            if (uuid.isEmpty()) {
                setError(error, missingAsset());
                return false;
            }
            QList<PHResourceRecord> none;
            QStringList replaced;
            if (!db.setAdjustmentResources(uuid, &none, &replaced, error))
                return false;
            retire(db, replaced, t);
            return true;
        },
        "reverting an asset");
}
