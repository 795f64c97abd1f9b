/*
 * Carries out the lumora-photos commands on a photo library. Change requests follow one path:
 * service() gives the library, find() turns identifiers into objects before anything is changed,
 * and performChangesAndWait() runs a block that makes requests for those objects. Creating a
 * library, offloading, synthesizing and listing use PHLibraryDatabase directly instead. Failures
 * come back as a false or empty result with the reason in an NSError, and run() turns them into a
 * message and an exit status.
 */
#include "platform/photos/tool/PhotosTool.h"

#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAssetImport.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionListChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
#include "platform/photos/PHFetchQuery.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <optional>

namespace PhotosTool {
namespace {

using PHAssetImport::ImageFile;
using PHAssetImport::inspect;
using PHAssetImport::copyInto;

// Puts the tool's own failures into the Photos error domain, so a caller can treat them like those
// the library reports.
NSError toolError(int code, const QString& text)
{
    return NSError::withDescription(PHPhotosErrorDomain, code, text);
}

// For commands that work on the database directly. The false is the flag that createLibrary() sets
// to true; a null result means failure, and callers stop there.
std::unique_ptr<PHLibraryDatabase> openLibrary(const QString& libraryPath, NSError* error)
{
    return PHLibraryDatabase::open(libraryPath, false, error);
}

// Reduces identifiers to bare UUIDs, in the same order. The first one that does not fit the suffix
// is copied to bad and the list comes back empty, so a partly converted list is not handed out.
QStringList uuids(const QStringList& identifiers, const QString& suffix, QString* bad)
{
    QStringList out;
    for (const QString& identifier : identifiers) {
        const QString uuid = PHLocalIdentifier::uuidOf(identifier, suffix);
        if (uuid.isEmpty()) {
            *bad = identifier;
            return {};
        }
        out << uuid;
    }
    return out;
}

// Edits go through the service's change requests, as a second program using the library
// would, so that every observer hears them with the same change details. A service of its own
// keeps the tool's functions on the library they are given inside a process that uses another.
PHPhotoLibraryPtr service(const QString& libraryPath)
{
    return PHPhotoLibrary::photoLibraryAtPath(libraryPath);
}

// Accepted in place of a folder identifier. folderRequest() compares it exactly, so "Top" would be
// looked up as an ordinary identifier.
const QString kTopLevel = QStringLiteral("top");

// Ties an identifier's suffix to the entity to query and the word used in messages. find() chooses
// a Kind by suffix alone, so kinds offered together need different suffixes.
struct Kind {
    const QString& suffix;
    PHFetchQuery::Entity entity;
    const char* name;
};
const Kind kAsset{PHLocalIdentifier::assetSuffix, PHFetchQuery::Assets, "asset"};
const Kind kAlbum{PHLocalIdentifier::assetCollectionSuffix, PHFetchQuery::AssetCollections, "album"};
const Kind kFolder{PHLocalIdentifier::collectionListSuffix, PHFetchQuery::CollectionLists, "folder"};

// The objects of the identifiers, in their order; each must be of one of the kinds and in
// the library.
bool find(const PHPhotoLibraryPtr& library, const QStringList& identifiers, const QList<const Kind*>& kinds,
          QList<PHObjectPtr>* out, NSError* error)
{
    // An empty identifier list succeeds with an empty result, which the move command relies on.
    // After a failure out may hold the objects found so far, so use it only when the result is
    // true.
    out->clear();
    // Names what would have been accepted: with kAlbum and kFolder the message reads "Not a valid
    // album or folder identifier".
    QStringList names;
    for (const Kind* kind : kinds)
        names << QString::fromLatin1(kind->name);
    // One query for each identifier keeps the given order, keeps a repeated identifier as two
    // entries, and lets the message name the one that is missing.
    for (const QString& identifier : identifiers) {
        const Kind* kind = nullptr;
        for (const Kind* k : kinds)
            if (!PHLocalIdentifier::uuidOf(identifier, k->suffix).isEmpty())
                kind = k;
        if (!kind) {
            setError(error, toolError(PHPhotosErrorIdentifierNotFound, QStringLiteral("Not a valid %1 identifier: %2")
                                                                           .arg(names.join(QStringLiteral(" or ")), identifier)));
            return false;
        }
        PHFetchQuery query;
        query.entity = kind->entity;
        query.scope = PHFetchQuery::LocalIdentifiers;
        query.identifiers = {identifier};
        auto options = std::make_shared<PHFetchOptions>();
        // Hidden assets have to be found as well, or unhide could not reach the assets it is meant
        // to show.
        options->setIncludeHiddenAssets(true);
        query.options = options;
        NSError fetchError;
        const QList<PHObjectPtr> found = library->fetchObjects(query, &fetchError);
        // Tested before the empty result, so that a failed query is reported as itself and not as
        // a missing object.
        if (fetchError) {
            setError(error, fetchError);
            return false;
        }
        if (found.isEmpty()) {
            setError(error, toolError(PHPhotosErrorIdentifierNotFound,
                                      QStringLiteral("No %1 %2").arg(QString::fromLatin1(kind->name), identifier)));
            return false;
        }
        out->append(found.first());
    }
    return true;
}

// These casts are unchecked, so pass only objects that find() fetched for the one kind matching T.
// Order is kept, and the new pointers share ownership with the old ones.
template <typename T>
QList<std::shared_ptr<T>> as(const QList<PHObjectPtr>& objects)
{
    QList<std::shared_ptr<T>> out;
    for (const PHObjectPtr& object : objects)
        out << std::static_pointer_cast<T>(object);
    return out;
}

// find() limited to assets. The caller's list is written only on success; a failed call leaves it
// as it was.
bool findAssets(const PHPhotoLibraryPtr& library, const QStringList& identifiers, QList<PHAssetPtr>* assets,
                NSError* error)
{
    QList<PHObjectPtr> found;
    if (!find(library, identifiers, {&kAsset}, &found, error))
        return false;
    *assets = as<PHAsset>(found);
    return true;
}

PHAssetCollectionPtr findAlbum(const PHPhotoLibraryPtr& library, const QString& identifier, NSError* error)
{
    QList<PHObjectPtr> found;
    if (!find(library, {identifier}, {&kAlbum}, &found, error))
        return nullptr;
    // One identifier went in, so after a successful find() there is exactly one object to take.
    return std::static_pointer_cast<PHAssetCollection>(found.first());
}

// A folder's change request; "top" names the library's top level.
bool folderRequest(const PHPhotoLibraryPtr& library, const QString& identifier, PHCollectionListPtr* folder,
                   NSError* error)
{
    // The top level has no object of its own: it comes back as true with a null folder. Callers
    // must tell failure by the return value and the top level by the pointer.
    if (identifier == kTopLevel) {
        folder->reset();
        return true;
    }
    QList<PHObjectPtr> found;
    if (!find(library, {identifier}, {&kFolder}, &found, error))
        return false;
    *folder = std::static_pointer_cast<PHCollectionList>(found.first());
    return true;
}

// Counterpart of folderRequest(): a null folder selects the request for the top level. Call it
// inside a change block, as the callers here do, since a change request belongs to the change
// being made.
PHCollectionListChangeRequestPtr changeRequestForFolder(const PHCollectionListPtr& folder)
{
    return folder ? PHCollectionListChangeRequest::changeRequestForCollectionList(folder)
                  : PHCollectionListChangeRequest::changeRequestForTopLevelCollectionListUserCollections();
}

// Shared by setFavorite() and setHidden(): hidden chooses which flag is written, value is what it
// becomes. The assets are looked up before the change starts, so one bad identifier leaves all of
// them as they were.
bool setFlag(const QString& libraryPath, const QStringList& assetIdentifiers, bool hidden, bool value, NSError* error)
{
    auto library = service(libraryPath);
    QList<PHAssetPtr> assets;
    if (!findAssets(library, assetIdentifiers, &assets, error))
        return false;
    return library->performChangesAndWait(
        [&] {
            for (const PHAssetPtr& asset : assets) {
                auto request = PHAssetChangeRequest::changeRequestForAsset(asset);
                if (hidden)
                    request->setHidden(value);
                else
                    request->setFavorite(value);
            }
        },
        error);
}

// Creates an album, or a folder when isList is true, and returns its identifier, or an empty
// string on failure. An empty parentIdentifier and "top" both leave parent null; the new
// collection is then put into no folder and so belongs to the top level.
QString makeCollection(const QString& libraryPath, const QString& title, const QString& parentIdentifier, bool isList,
                       NSError* error)
{
    auto library = service(libraryPath);
    PHCollectionListPtr parent;
    if (!parentIdentifier.isEmpty() && !folderRequest(library, parentIdentifier, &parent, error))
        return {};
    QString identifier;
    const bool made = library->performChangesAndWait(
        [&] {
            PHObjectPtr created;
            if (isList)
                created = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(title)
                              ->placeholderForCreatedCollectionList();
            else
                created = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title)
                              ->placeholderForCreatedAssetCollection();
            // The placeholder has an identifier before the change is stored, so it can be given to
            // the parent as a child in the same block. The identifier is worth returning only once
            // the change has succeeded, hence the test of made below.
            identifier = created->localIdentifier();
            if (parent)
                PHCollectionListChangeRequest::changeRequestForCollectionList(parent)->addChildCollections({created});
        },
        error);
    return made ? identifier : QString();
}

// Accepts whole numbers from 0 up. Negative ones must be refused here because insertIntoAlbum()
// and addToFolder() read a negative index as "append": without this test, inserting at -1 would
// add at the end instead of failing.
bool position(const QString& text, qsizetype* index, NSError* error)
{
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    if (!number || value < 0) {
        setError(error, toolError(PHPhotosErrorInvalidResource, QStringLiteral("Not a position: %1").arg(text)));
        return false;
    }
    *index = qsizetype(value);
    return true;
}

// The positions a run of objects takes when inserted together at `first`.
QList<qsizetype> consecutiveIndexes(qsizetype first, qsizetype count)
{
    // With first 2 and count 3 this gives 2, 3, 4, so the objects end up side by side in their
    // order. A count of 0 gives an empty list.
    QList<qsizetype> indexes;
    for (qsizetype i = 0; i < count; ++i)
        indexes << first + i;
    return indexes;
}

} // namespace

// The opened database is only compared with null; its pointer is a temporary and is released again
// when the statement ends.
bool createLibrary(const QString& libraryPath, NSError* error)
{
    return PHLibraryDatabase::open(libraryPath, true, error) != nullptr;
}

// Works in three stages: inspect the files, group those that form one asset, then create the
// assets in a single change. The result has one identifier for each asset, so a pair of files
// yields one. Files that inspect() turns down do not stop the others; error is then set although
// identifiers are returned, so test the list to learn whether anything was imported.
QStringList importFiles(const QString& libraryPath, const QStringList& files, const ImportOptions& options, NSError* error)
{
    QStringList problems;
    QList<ImageFile> images;
    for (const QString& path : files) {
        ImageFile file;
        QString problem;
        if (inspect(path, &file, &problem))
            images.append(file);
        else
            problems << problem;
    }

    // Pair a RAW and a JPEG, or a photo and a movie (a live photo), of one base name in one
    // folder; everything else stands alone.
    const auto pairs = [](const ImageFile& a, const ImageFile& b) {
        const auto photoAndMovie = [](const ImageFile& photo, const ImageFile& movie) {
            return photo.mediaType == PHAssetMediaTypeImage && movie.mediaType == PHAssetMediaTypeVideo;
        };
        // Tested both ways round because the files may be given in either order.
        return (a.isRAW() && b.isJPEG()) || (a.isJPEG() && b.isRAW()) || photoAndMovie(a, b) || photoAndMovie(b, a);
    };
    QList<QList<ImageFile>> groups;
    QHash<QString, qsizetype> groupOfKey;
    for (const ImageFile& image : images) {
        const QFileInfo info(image.path);
        // Only the base name is lower-cased, so IMG_1.CR2 and img_1.jpg in one folder share a key,
        // while the folder's own spelling still counts. completeBaseName() drops just the last
        // extension: IMG_1.edit.jpg has the base name IMG_1.edit and meets neither of them.
        const QString key = info.absolutePath() + QLatin1Char('/') + info.completeBaseName().toLower();
        const auto it = groupOfKey.constFind(key);
        if (it != groupOfKey.constEnd()) {
            QList<ImageFile>& group = groups[it.value()];
            // A group takes a partner only while it holds one file. Given IMG_1.jpg, IMG_1.cr2 and
            // IMG_1.mov, the first two pair up; the movie finds the group full and falls through
            // to start its own.
            if (group.size() == 1 && pairs(group[0], image)) {
                group.append(image);
                continue;
            }
        }
        // insert() replaces an earlier value, so later files of this base name are compared with
        // the newest group. The size is read before the append, which makes it the index of the
        // group about to be added.
        groupOfKey.insert(key, groups.size());
        groups.append({image});
    }
    // Without a group there is nothing to store, so the call ends before it asks for the library.
    // The message is the collected problems, one to a line, or a plain sentence when no files were
    // given.
    if (groups.isEmpty()) {
        setError(error, toolError(PHPhotosErrorInvalidResource,
                                  problems.isEmpty() ? QStringLiteral("Nothing to import") : problems.join(QLatin1Char('\n'))));
        return {};
    }

    auto library = service(libraryPath);
    // Looked up before the change starts, so a wrong album identifier fails the import without
    // creating any assets.
    PHAssetCollectionPtr album;
    if (!options.albumIdentifier.isEmpty() && !(album = findAlbum(library, options.albumIdentifier, error)))
        return {};
    QStringList identifiers;
    const bool stored = library->performChangesAndWait(
        [&] {
            QList<PHObjectPtr> created;
            for (QList<ImageFile>& group : groups) {
                // The JPEG, else the photo, is the photo of a pair and gives the asset its size
                // and dates.
                const auto rank = [](const ImageFile& f) {
                    // The lowest number comes first and becomes the main file: a JPEG with its RAW
                    // sorts as 0, 1, and a photo that is no JPEG with its movie as 1, 2, whatever
                    // order they were given in. The files after the first become the alternates.
                    return f.isJPEG() ? 0 : f.mediaType == PHAssetMediaTypeImage ? 1 : 2;
                };
                std::stable_sort(group.begin(), group.end(),
                                 [&](const ImageFile& a, const ImageFile& b) { return rank(a) < rank(b); });
                const QUrl main = QUrl::fromLocalFile(group.first().path);
                PHAssetChangeRequestPtr request;
                // The plain request takes nothing but an image URL. A pair, a movie, an import
                // marked as not downloaded or one with media subtypes needs the other request; a
                // lone movie goes there with an empty list of alternates.
                if (group.size() == 1 && group.first().mediaType == PHAssetMediaTypeImage && !options.notDownloaded &&
                    options.mediaSubtypes == 0) {
                    request = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(main);
                } else {
                    QList<QUrl> alternates;
                    for (qsizetype i = 1; i < group.size(); ++i)
                        alternates << QUrl::fromLocalFile(group[i].path);
                    request = PHAssetChangeRequest::creationRequestForAssetFromFiles(main, alternates, options.notDownloaded,
                                                                                     options.mediaSubtypes);
                }
                if (options.favorite)
                    request->setFavorite(true);
                if (options.hidden)
                    request->setHidden(true);
                // The placeholder stands for an asset that exists only once the change is stored,
                // which lets the album below take it in the same change.
                created << request->placeholderForCreatedAsset();
                identifiers << request->placeholderForCreatedAsset()->localIdentifier();
            }
            if (album)
                PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album)->addAssets(created);
        },
        error);
    // The block filled identifiers before the outcome was known; they name nothing if the change
    // was not stored, so they are dropped.
    if (!stored)
        return {};
    if (!problems.isEmpty())
        setError(error, toolError(PHPhotosErrorInvalidResource, problems.join(QLatin1Char('\n'))));
    return identifiers;
}

QString createAlbum(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error)
{
    return makeCollection(libraryPath, title, parentIdentifier, false, error);
}

QString createFolder(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error)
{
    return makeCollection(libraryPath, title, parentIdentifier, true, error);
}

// The -1 is insertIntoAlbum()'s way of saying "at the end".
bool addToAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                NSError* error)
{
    return insertIntoAlbum(libraryPath, albumIdentifier, assetIdentifiers, -1, error);
}

// Puts the assets in at index, in the given order, or at the end when index is negative. The album
// and the assets are resolved first, so an unknown one fails the call before the change begins.
bool insertIntoAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                     qsizetype index, NSError* error)
{
    auto library = service(libraryPath);
    QList<PHAssetPtr> assets;
    const PHAssetCollectionPtr album = findAlbum(library, albumIdentifier, error);
    if (!album || !findAssets(library, assetIdentifiers, &assets, error))
        return false;
    return library->performChangesAndWait(
        [&] {
            auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album);
            if (index < 0) {
                request->addAssets(assets);
                return;
            }
            // Each asset needs its own index: three assets at index 5 take 5, 6 and 7.
            request->insertAssets(assets, consecutiveIndexes(index, assets.size()));
        },
        error);
}

// Follows the same index rule as insertIntoAlbum(). Albums and folders may be mixed: one find()
// call handles both kinds, so the children keep the order given. A null folder is allowed and
// means the top level.
bool addToFolder(const QString& libraryPath, const QString& folderIdentifier, const QStringList& childIdentifiers,
                 qsizetype index, NSError* error)
{
    auto library = service(libraryPath);
    PHCollectionListPtr folder;
    QList<PHObjectPtr> children;
    if (!folderRequest(library, folderIdentifier, &folder, error) ||
        !find(library, childIdentifiers, {&kAlbum, &kFolder}, &children, error))
        return false;
    return library->performChangesAndWait(
        [&] {
            auto request = changeRequestForFolder(folder);
            if (index < 0) {
                request->addChildCollections(children);
                return;
            }
            request->insertChildCollections(children, consecutiveIndexes(index, children.size()));
        },
        error);
}

bool removeFromFolder(const QString& libraryPath, const QString& folderIdentifier, const QStringList& childIdentifiers,
                      NSError* error)
{
    auto library = service(libraryPath);
    PHCollectionListPtr folder;
    QList<PHObjectPtr> children;
    if (!folderRequest(library, folderIdentifier, &folder, error) ||
        !find(library, childIdentifiers, {&kAlbum, &kFolder}, &children, error))
        return false;
    // The top level has no membership that could be taken away, as a collection is there because
    // no folder holds it. So a null folder is an error here, although addToFolder() and
    // moveInFolder() accept it.
    if (!folder) {
        setError(error, toolError(PHPhotosErrorChangeNotSupported,
                                  QStringLiteral("The top level holds every album and folder that is in no folder.")));
        return false;
    }
    return library->performChangesAndWait(
        [&] { PHCollectionListChangeRequest::changeRequestForCollectionList(folder)->removeChildCollections(children); },
        error);
}

// Both ends are positions, so no child is looked up. The request takes a list of source indexes,
// and the single one is wrapped in a list.
bool moveInFolder(const QString& libraryPath, const QString& folderIdentifier, qsizetype fromIndex, qsizetype toIndex,
                  NSError* error)
{
    auto library = service(libraryPath);
    PHCollectionListPtr folder;
    if (!folderRequest(library, folderIdentifier, &folder, error))
        return false;
    return library->performChangesAndWait(
        [&] { changeRequestForFolder(folder)->moveChildCollectionsAtIndexes({fromIndex}, toIndex); }, error);
}

bool setFavorite(const QString& libraryPath, const QStringList& assetIdentifiers, bool favorite, NSError* error)
{
    return setFlag(libraryPath, assetIdentifiers, false, favorite, error);
}

bool setHidden(const QString& libraryPath, const QStringList& assetIdentifiers, bool hidden, NSError* error)
{
    return setFlag(libraryPath, assetIdentifiers, true, hidden, error);
}

// Moves the assets' files from the library's originals folder to its cloud folder and rewrites
// their resource records to match. It bypasses the change requests the other edits use and works
// in one database transaction, whose block returns false at the first problem.
bool markNotDownloaded(const QString& libraryPath, const QStringList& assetIdentifiers, NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return false;
    QString bad;
    const QStringList ids = uuids(assetIdentifiers, PHLocalIdentifier::assetSuffix, &bad);
    if (!bad.isEmpty()) {
        setError(error, toolError(PHPhotosErrorIdentifierNotFound, QStringLiteral("Not an asset identifier: %1").arg(bad)));
        return false;
    }
    return db->transaction(
        [&](NSError* e) {
            for (const QString& uuid : ids) {
                const QList<PHResourceRecord> resources = db->resourcesForAsset(uuid, e);
                if (resources.isEmpty()) {
                    setError(e, toolError(PHPhotosErrorIdentifierNotFound, QStringLiteral("No asset %1").arg(uuid)));
                    return false;
                }
                for (const PHResourceRecord& r : resources) {
                    // Resources already in the cloud are passed over, so running this again on the
                    // same asset succeeds without moving anything. The slash in the prefix keeps
                    // out a folder whose name merely begins the same way.
                    if (r.inCloud || !r.relativePath.startsWith(PHLibraryLayout::originalsFolder + QLatin1Char('/')))
                        continue;
                    QString cloud = r.relativePath;
                    // Only the leading folder name is swapped; subfolders and file name stay the
                    // same, so the file keeps its place relative to the new folder.
                    cloud.replace(0, PHLibraryLayout::originalsFolder.size(), PHLibraryLayout::cloudFolder);
                    const QString from = db->absolutePath(r.relativePath);
                    const QString to = db->absolutePath(cloud);
                    // The empty paths are ruled out before they are used. mkpath() also succeeds
                    // when the folder exists, while QFile::rename() fails rather than replace an
                    // existing file, so nothing already in the cloud folder is overwritten.
                    if (from.isEmpty() || to.isEmpty() || !QDir().mkpath(QFileInfo(to).absolutePath())
                        || !QFile::rename(from, to)) {
                        setError(e, toolError(PHPhotosErrorInvalidResource,
                                              QStringLiteral("Cannot move %1 to the cloud").arg(r.relativePath)));
                        return false;
                    }
                    if (!db->setResourceLocation(r.rowID, cloud, true, e)) {
                        QFile::rename(to, from);
                        return false;
                    }
                }
            }
            return true;
        },
        error);
}

bool makeSyntheticAssets(const QString& libraryPath, qint64 count, NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return false;
    // Fixed and in UTC, so the start date depends neither on the clock nor on the machine's time
    // zone.
    const QDateTime first = QDateTime(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc());
    return db->transaction([&](NSError* e) { return db->insertSyntheticAssets(count, first, 5000, e); }, error);
}

// Writes the assets, each followed by indented lines for its resources, and then the collections.
// An empty string can mean an empty library or a failure, so run() judges by error instead.
QString listLibrary(const QString& libraryPath, NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return {};
    QString text;
    QTextStream out(&text);
    QList<PHObjectPtr> objects;
    PHFetchQuery assets;
    // Built in place so that hidden assets are fetched too; otherwise the "hidden" mark printed
    // below would have nothing to mark.
    assets.options = [] {
        auto o = std::make_shared<PHFetchOptions>();
        o->setIncludeHiddenAssets(true);
        return o;
    }();
    if (!db->fetch(assets, &objects, error))
        return {};
    for (const PHObjectPtr& object : objects) {
        const auto* asset = static_cast<const PHAsset*>(object.get());
        out << "asset " << asset->localIdentifier() << ' ' << asset->pixelWidth() << 'x' << asset->pixelHeight() << ' '
            << asset->creationDate().toString(Qt::ISODate) << (asset->isFavorite() ? " favorite" : "")
            << (asset->isHidden() ? " hidden" : "") << '\n';
        for (const PHResourceRecord& r : db->resourcesForAsset(asset->record().uuid, nullptr))
            out << "  resource " << int(r.type) << ' ' << r.uniformTypeIdentifier << ' ' << r.originalFilename
                << (r.inCloud ? " not-downloaded" : "") << '\n';
    }
    PHFetchQuery collections;
    collections.entity = PHFetchQuery::Collections;
    // If this second query fails, the asset lines already written are dropped, so a caller gets
    // the whole listing or none of it.
    if (!db->fetch(collections, &objects, error))
        return {};
    for (const PHObjectPtr& object : objects) {
        const auto* c = static_cast<const PHCollection*>(object.get());
        const PHCollectionRecord& r = c->record();
        // isList is tested before type, so a folder is listed as one whatever its type says; what
        // remains is a smart album or an ordinary one.
        out << (r.isList ? "folder " : r.type == PHAssetCollectionTypeSmartAlbum ? "smart-album " : "album ")
            << c->localIdentifier() << ' ' << r.subtype << " \"" << r.title << "\" " << r.estimatedCount << '\n';
    }
    return text;
}

namespace {

// Frame for the asset commands in run(): find the assets, then call block with them inside a
// change. The call waits for the change, so block may capture the caller's locals by reference.
bool changeAssets(const QString& libraryPath, const QStringList& identifiers,
                  const std::function<void(const QList<PHAssetPtr>&)>& block, NSError* error)
{
    auto library = service(libraryPath);
    QList<PHAssetPtr> assets;
    if (!findAssets(library, identifiers, &assets, error))
        return false;
    return library->performChangesAndWait([&] { block(assets); }, error);
}

// The same frame for one album. assetIdentifiers may be empty, as for a move that works on
// positions; the lookup then succeeds with no assets and block uses just the request.
bool changeAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                 const std::function<void(const PHAssetCollectionChangeRequestPtr&, const QList<PHAssetPtr>&)>& block,
                 NSError* error)
{
    auto library = service(libraryPath);
    QList<PHAssetPtr> assets;
    const PHAssetCollectionPtr album = findAlbum(library, albumIdentifier, error);
    if (!album || !findAssets(library, assetIdentifiers, &assets, error))
        return false;
    return library->performChangesAndWait(
        [&] { block(PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album), assets); }, error);
}

// Renames (with a title) or deletes an album or folder.
bool changeCollection(const QString& libraryPath, const QString& identifier, const std::optional<QString>& title,
                      NSError* error)
{
    // title chooses the job: a value renames, even when it is an empty string, and nullopt
    // deletes.
    auto library = service(libraryPath);
    QList<PHObjectPtr> found;
    if (!find(library, {identifier}, {&kAlbum, &kFolder}, &found, error))
        return false;
    // find() was limited to albums and folders, so one of these casts succeeds. The branches below
    // test folder first and take a null folder to mean that album is set.
    const auto folder = std::dynamic_pointer_cast<PHCollectionList>(found.first());
    const auto album = std::dynamic_pointer_cast<PHAssetCollection>(found.first());
    return library->performChangesAndWait(
        [&] {
            if (folder && title)
                PHCollectionListChangeRequest::changeRequestForCollectionList(folder)->setTitle(*title);
            else if (folder)
                PHCollectionListChangeRequest::deleteCollectionLists({folder});
            else if (title)
                PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album)->setTitle(*title);
            else
                PHAssetCollectionChangeRequest::deleteAssetCollections({album});
        },
        error);
}

} // namespace

// Runs one command and returns 0 for success, 1 for failure and 2 for bad usage. A command whose
// argument count does not meet its condition drops through the chain to the last else, so it
// prints the usage text just as an unknown command does.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QStringList args = arguments;
    QString library = PHPhotoLibrary::libraryPath();
    // Recognised only in front of the command. For "--library P list" library becomes P and args
    // shrinks to "list"; without the option the service's current path is used.
    if (args.size() >= 2 && args[0] == QLatin1String("--library")) {
        library = args[1];
        args = args.mid(2);
    }
    const auto usage = [&] {
        err << "usage: lumora-photos [--library PATH] COMMAND\n"
               "  create\n"
               "  import [--favorite] [--hidden] [--not-downloaded] [--hdr] [--album ID] FILE...\n"
               "  album TITLE [FOLDER-ID]      folder TITLE [FOLDER-ID]\n"
               "  add ALBUM-ID ASSET-ID...     insert ALBUM-ID INDEX ASSET-ID...\n"
               "  favorite|unfavorite|hide|unhide|offload ASSET-ID...\n"
               "  delete|revert ASSET-ID...\n"
               "  remove ALBUM-ID ASSET-ID...     move ALBUM-ID FROM-INDEX TO-INDEX\n"
               "  folder-add FOLDER-ID ALBUM-OR-FOLDER-ID...\n"
               "  folder-insert FOLDER-ID INDEX ALBUM-OR-FOLDER-ID...\n"
               "  folder-remove FOLDER-ID ALBUM-OR-FOLDER-ID...     folder-move FOLDER-ID FROM-INDEX TO-INDEX\n"
               "    (FOLDER-ID \"top\": the library's top level, except for folder-remove)\n"
               "  rename ALBUM-OR-FOLDER-ID TITLE     delete-collection ALBUM-OR-FOLDER-ID\n"
               "  synthesize COUNT\n"
               "  list\n";
        return 2;
    };
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    NSError error;
    bool ok = false;
    qsizetype from = 0, to = 0;
    if (command == QLatin1String("create")) {
        ok = createLibrary(library, &error);
    } else if (command == QLatin1String("import")) {
        ImportOptions options;
        // Flags have to come before the files: the loop stops at the first argument without "--",
        // and the rest are taken as file names. An "--album" with nothing after it ends in the
        // usage text.
        while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
            const QString flag = args.takeFirst();
            if (flag == QLatin1String("--favorite"))
                options.favorite = true;
            else if (flag == QLatin1String("--hidden"))
                options.hidden = true;
            else if (flag == QLatin1String("--not-downloaded"))
                options.notDownloaded = true;
            else if (flag == QLatin1String("--album") && !args.isEmpty())
                options.albumIdentifier = args.takeFirst();
            else if (flag == QLatin1String("--hdr"))
                options.mediaSubtypes |= PHAssetMediaSubtypePhotoHDR;
            else
                return usage();
        }
        const QStringList ids = importFiles(library, args, options, &error);
        for (const QString& id : ids)
            out << id << '\n';
        // Decided by the identifiers and not by error: if some files were turned down but others
        // imported, the problems are printed below and the status is still 0.
        ok = !ids.isEmpty();
    } else if ((command == QLatin1String("album") || command == QLatin1String("folder")) && !args.isEmpty()) {
        // value(1) gives an empty string when no folder was named, which makeCollection() takes as
        // "no parent".
        const QString parent = args.value(1);
        const QString id = command == QLatin1String("album") ? createAlbum(library, args[0], parent, &error)
                                                             : createFolder(library, args[0], parent, &error);
        if (!id.isEmpty())
            out << id << '\n';
        ok = !id.isEmpty();
    } else if (command == QLatin1String("add") && args.size() >= 2) {
        ok = addToAlbum(library, args[0], args.mid(1), &error);
    } else if (command == QLatin1String("insert") && args.size() >= 3) {
        // The position is parsed first; with a bad number && stops there, the library is left
        // alone and error keeps the message from position().
        ok = position(args[1], &from, &error) && insertIntoAlbum(library, args[0], args.mid(2), from, &error);
    } else if (command == QLatin1String("favorite") || command == QLatin1String("unfavorite")) {
        // One branch serves both words, with the comparison itself giving the value to store: true
        // for "favorite", false for "unfavorite".
        ok = setFavorite(library, args, command == QLatin1String("favorite"), &error);
    } else if (command == QLatin1String("hide") || command == QLatin1String("unhide")) {
        ok = setHidden(library, args, command == QLatin1String("hide"), &error);
    } else if (command == QLatin1String("delete") && !args.isEmpty()) {
        ok = changeAssets(library, args, [](const QList<PHAssetPtr>& assets) { PHAssetChangeRequest::deleteAssets(assets); },
                          &error);
    } else if (command == QLatin1String("revert") && !args.isEmpty()) {
        ok = changeAssets(library, args, [](const QList<PHAssetPtr>& assets) {
            for (const PHAssetPtr& asset : assets)
                PHAssetChangeRequest::changeRequestForAsset(asset)->revertAssetContentToOriginal();
        }, &error);
    } else if (command == QLatin1String("remove") && args.size() >= 2) {
        ok = changeAlbum(library, args[0], args.mid(1),
                         [](const PHAssetCollectionChangeRequestPtr& request, const QList<PHAssetPtr>& assets) {
                             request->removeAssets(assets);
                         }, &error);
    } else if (command == QLatin1String("move") && args.size() == 3) {
        // Both positions are parsed before changeAlbum() runs the lambda that captures them. "move
        // A 4 0" asks for the asset at index 4 to go to index 0, and the empty list says that no
        // asset is named.
        ok = position(args[1], &from, &error) && position(args[2], &to, &error)
            && changeAlbum(library, args[0], {}, [&](const PHAssetCollectionChangeRequestPtr& request, const QList<PHAssetPtr>&) {
                   request->moveAssetsAtIndexes({from}, to);
               }, &error);
    } else if (command == QLatin1String("folder-add") && args.size() >= 2) {
        // Passes -1 to append. folder-insert shares the function but hands over a parsed position,
        // which cannot be negative.
        ok = addToFolder(library, args[0], args.mid(1), -1, &error);
    } else if (command == QLatin1String("folder-insert") && args.size() >= 3) {
        ok = position(args[1], &from, &error) && addToFolder(library, args[0], args.mid(2), from, &error);
    } else if (command == QLatin1String("folder-remove") && args.size() >= 2) {
        ok = removeFromFolder(library, args[0], args.mid(1), &error);
    } else if (command == QLatin1String("folder-move") && args.size() == 3) {
        ok = position(args[1], &from, &error) && position(args[2], &to, &error)
            && moveInFolder(library, args[0], from, to, &error);
    } else if (command == QLatin1String("rename") && args.size() == 2) {
        ok = changeCollection(library, args[0], args[1], &error);
    } else if (command == QLatin1String("delete-collection") && args.size() == 1) {
        // Same function as for rename; the missing title is what turns it into a deletion.
        ok = changeCollection(library, args[0], std::nullopt, &error);
    } else if (command == QLatin1String("offload")) {
        ok = markNotDownloaded(library, args, &error);
    } else if (command == QLatin1String("synthesize") && args.size() == 1) {
        bool number = false;
        const qint64 count = args[0].toLongLong(&number);
        // Text that is no number, zero and negative counts stop here, before the database is
        // opened.
        ok = number && count > 0 && makeSyntheticAssets(library, count, &error);
    } else if (command == QLatin1String("list")) {
        const QString text = listLibrary(library, &error);
        out << text;
        ok = error.isNull();
    } else {
        return usage();
    }
    // Flushed before the error is written, so that the results come first when both streams end up
    // in the same place.
    out.flush();
    if (error)
        err << "lumora-photos: " << error.localizedDescription() << '\n';
    return ok ? 0 : 1;
}

} // namespace PhotosTool
