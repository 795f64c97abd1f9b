#include "platform/photos/tool/PhotosTool.h"

#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAssetImport.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCollectionListChangeRequest.h"
#include "platform/photos/PHCollectionList.h"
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

namespace PhotosTool {
namespace {

using PHAssetImport::ImageFile;
using PHAssetImport::inspect;
using PHAssetImport::copyInto;

NSError toolError(int code, const QString& text)
{
    return NSError::withDescription(PHPhotosErrorDomain, code, text);
}

std::unique_ptr<PHLibraryDatabase> openLibrary(const QString& libraryPath, NSError* error)
{
    return PHLibraryDatabase::open(libraryPath, false, error);
}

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

bool setFlag(const QString& libraryPath, const QStringList& assetIdentifiers, const QString& column, bool value,
             NSError* error)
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
            for (const QString& uuid : ids)
                if (!db->setAssetFlag(uuid, column, value, e))
                    return false;
            return true;
        },
        error);
}

QString makeCollection(const QString& libraryPath, const QString& title, const QString& parentIdentifier, bool isList,
                       NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return {};
    QString parent;
    if (!parentIdentifier.isEmpty()) {
        parent = PHLocalIdentifier::uuidOf(parentIdentifier, PHLocalIdentifier::collectionListSuffix);
        if (parent.isEmpty()) {
            setError(error, toolError(PHPhotosErrorIdentifierNotFound,
                                      QStringLiteral("Not a folder identifier: %1").arg(parentIdentifier)));
            return {};
        }
    }
    PHCollectionRecord record;
    record.isList = isList;
    record.type = isList ? int(PHCollectionListTypeFolder) : int(PHAssetCollectionTypeAlbum);
    record.subtype = isList ? int(PHCollectionListSubtypeRegularFolder) : int(PHAssetCollectionSubtypeAlbumRegular);
    record.title = title;
    if (!db->transaction([&](NSError* e) { return db->insertCollection(&record, parent, e); }, error))
        return {};
    return record.uuid + (isList ? PHLocalIdentifier::collectionListSuffix : PHLocalIdentifier::assetCollectionSuffix);
}

} // namespace

bool createLibrary(const QString& libraryPath, NSError* error)
{
    return PHLibraryDatabase::open(libraryPath, true, error) != nullptr;
}

QStringList importFiles(const QString& libraryPath, const QStringList& files, const ImportOptions& options, NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return {};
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

    // Pair a RAW and a JPEG of one base name in one folder; everything else stands alone.
    QList<QList<ImageFile>> groups;
    QHash<QString, qsizetype> groupOfKey;
    for (const ImageFile& image : images) {
        const QFileInfo info(image.path);
        const QString key = info.absolutePath() + QLatin1Char('/') + info.completeBaseName().toLower();
        const auto it = groupOfKey.constFind(key);
        if (it != groupOfKey.constEnd()) {
            QList<ImageFile>& group = groups[it.value()];
            if (group.size() == 1 && ((group[0].isRAW() && image.isJPEG()) || (group[0].isJPEG() && image.isRAW()))) {
                group.append(image);
                continue;
            }
        }
        groupOfKey.insert(key, groups.size());
        groups.append({image});
    }

    const QString area = options.notDownloaded ? PHLibraryLayout::cloudFolder : PHLibraryLayout::originalsFolder;
    QStringList identifiers;
    QStringList copied;
    QList<std::pair<PHAssetRecord, QList<PHResourceRecord>>> assets;
    for (QList<ImageFile>& group : groups) {
        // The JPEG is the photo of a pair and gives the asset its size and dates.
        std::stable_sort(group.begin(), group.end(), [](const ImageFile& a, const ImageFile& b) { return a.isJPEG() && !b.isJPEG(); });
        const ImageFile& main = group.first();
        PHAssetRecord asset;
        asset.uuid = PHLocalIdentifier::newUUID();
        asset.mediaType = main.mediaType;
        asset.pixelWidth = main.width;
        asset.pixelHeight = main.height;
        asset.orientation = main.orientation;
        asset.creationDate = main.creationDate;
        asset.modificationDate = main.creationDate;
        asset.location = main.location;
        asset.favorite = options.favorite;
        asset.hidden = options.hidden;
        QList<PHResourceRecord> resources;
        bool failed = false;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const ImageFile& file = group[i];
            PHResourceRecord resource;
            resource.type = file.mediaType == PHAssetMediaTypeVideo ? PHAssetResourceTypeVideo
                : file.mediaType == PHAssetMediaTypeAudio           ? PHAssetResourceTypeAudio
                : i == 0                                            ? PHAssetResourceTypePhoto
                                                                    : PHAssetResourceTypeAlternatePhoto;
            resource.uniformTypeIdentifier = file.uti;
            resource.originalFilename = QFileInfo(file.path).fileName();
            resource.relativePath = QStringLiteral("%1/%2/%3/%4")
                                        .arg(area, asset.uuid.left(1), asset.uuid, resource.originalFilename);
            resource.inCloud = options.notDownloaded;
            resource.fileSize = file.size;
            QString problem;
            if (!copyInto(file.path, db->absolutePath(resource.relativePath), &problem)) {
                problems << problem;
                failed = true;
                break;
            }
            copied << db->absolutePath(resource.relativePath);
            resources.append(resource);
        }
        if (failed)
            continue;
        assets.append({asset, resources});
    }

    const QString album = options.albumIdentifier.isEmpty()
        ? QString()
        : PHLocalIdentifier::uuidOf(options.albumIdentifier, PHLocalIdentifier::assetCollectionSuffix);
    const bool stored = !assets.isEmpty() && db->transaction(
        [&](NSError* e) {
            for (auto& [asset, resources] : assets)
                if (!db->insertAsset(&asset, &resources, e))
                    return false;
            if (!options.albumIdentifier.isEmpty()) {
                QStringList members;
                for (const auto& entry : assets)
                    members << entry.first.uuid;
                if (album.isEmpty() || !db->addAssetsToCollection(album, members, e)) {
                    setError(e, toolError(PHPhotosErrorIdentifierNotFound,
                                          QStringLiteral("No album %1").arg(options.albumIdentifier)));
                    return false;
                }
            }
            return true;
        },
        error);
    if (!stored) {
        for (const QString& path : copied)
            QFile::remove(path); // only our own copies; the imported files stay as they were
        if (assets.isEmpty())
            setError(error, toolError(PHPhotosErrorInvalidResource,
                                      problems.isEmpty() ? QStringLiteral("Nothing to import") : problems.join(QLatin1Char('\n'))));
        return {};
    }
    for (const auto& entry : assets)
        identifiers << entry.first.uuid + PHLocalIdentifier::assetSuffix;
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

bool addToAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return false;
    QString bad;
    const QStringList ids = uuids(assetIdentifiers, PHLocalIdentifier::assetSuffix, &bad);
    const QString album = PHLocalIdentifier::uuidOf(albumIdentifier, PHLocalIdentifier::assetCollectionSuffix);
    if (!bad.isEmpty() || album.isEmpty()) {
        setError(error, toolError(PHPhotosErrorIdentifierNotFound,
                                  QStringLiteral("Not an identifier: %1").arg(bad.isEmpty() ? albumIdentifier : bad)));
        return false;
    }
    return db->transaction([&](NSError* e) { return db->addAssetsToCollection(album, ids, e); }, error);
}

bool setFavorite(const QString& libraryPath, const QStringList& assetIdentifiers, bool favorite, NSError* error)
{
    return setFlag(libraryPath, assetIdentifiers, QStringLiteral("favorite"), favorite, error);
}

bool setHidden(const QString& libraryPath, const QStringList& assetIdentifiers, bool hidden, NSError* error)
{
    return setFlag(libraryPath, assetIdentifiers, QStringLiteral("hidden"), hidden, error);
}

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
                    if (r.inCloud || !r.relativePath.startsWith(PHLibraryLayout::originalsFolder + QLatin1Char('/')))
                        continue;
                    QString cloud = r.relativePath;
                    cloud.replace(0, PHLibraryLayout::originalsFolder.size(), PHLibraryLayout::cloudFolder);
                    const QString from = db->absolutePath(r.relativePath);
                    const QString to = db->absolutePath(cloud);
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
    const QDateTime first = QDateTime(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc());
    return db->transaction([&](NSError* e) { return db->insertSyntheticAssets(count, first, 5000, e); }, error);
}

QString listLibrary(const QString& libraryPath, NSError* error)
{
    auto db = openLibrary(libraryPath, error);
    if (!db)
        return {};
    QString text;
    QTextStream out(&text);
    QList<PHObjectPtr> objects;
    PHFetchQuery assets;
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
    if (!db->fetch(collections, &objects, error))
        return {};
    for (const PHObjectPtr& object : objects) {
        const auto* c = static_cast<const PHCollection*>(object.get());
        const PHCollectionRecord& r = c->record();
        out << (r.isList ? "folder " : r.type == PHAssetCollectionTypeSmartAlbum ? "smart-album " : "album ")
            << c->localIdentifier() << ' ' << r.subtype << " \"" << r.title << "\" " << r.estimatedCount << '\n';
    }
    return text;
}

namespace {

// The other edits go through the library service's own change requests, as a second program
// using the library would.
bool changeThroughService(const QString& libraryPath, const std::function<void()>& block, NSError* error)
{
    PHPhotoLibrary::setLibraryPath(libraryPath);
    return PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(block, error);
}

QList<PHAssetPtr> assetsNamed(const QStringList& identifiers)
{
    return PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr)->allObjects();
}

PHAssetCollectionPtr albumNamed(const QString& identifier)
{
    return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
}

PHCollectionListPtr folderNamed(const QString& identifier)
{
    return PHCollectionList::fetchCollectionListsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
}

} // namespace

int run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QStringList args = arguments;
    QString library = PHPhotoLibrary::libraryPath();
    if (args.size() >= 2 && args[0] == QLatin1String("--library")) {
        library = args[1];
        args = args.mid(2);
    }
    const auto usage = [&] {
        err << "usage: lumora-photos [--library PATH] COMMAND\n"
               "  create\n"
               "  import [--favorite] [--hidden] [--not-downloaded] [--album ID] FILE...\n"
               "  album TITLE [FOLDER-ID]      folder TITLE [FOLDER-ID]\n"
               "  add ALBUM-ID ASSET-ID...\n"
               "  favorite|unfavorite|hide|unhide|offload ASSET-ID...\n"
               "  delete|revert ASSET-ID...\n"
               "  remove ALBUM-ID ASSET-ID...     move ALBUM-ID FROM-INDEX TO-INDEX\n"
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
    if (command == QLatin1String("create")) {
        ok = createLibrary(library, &error);
    } else if (command == QLatin1String("import")) {
        ImportOptions options;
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
            else
                return usage();
        }
        const QStringList ids = importFiles(library, args, options, &error);
        for (const QString& id : ids)
            out << id << '\n';
        ok = !ids.isEmpty();
    } else if ((command == QLatin1String("album") || command == QLatin1String("folder")) && !args.isEmpty()) {
        const QString parent = args.value(1);
        const QString id = command == QLatin1String("album") ? createAlbum(library, args[0], parent, &error)
                                                             : createFolder(library, args[0], parent, &error);
        if (!id.isEmpty())
            out << id << '\n';
        ok = !id.isEmpty();
    } else if (command == QLatin1String("add") && args.size() >= 2) {
        ok = addToAlbum(library, args[0], args.mid(1), &error);
    } else if (command == QLatin1String("favorite") || command == QLatin1String("unfavorite")) {
        ok = setFavorite(library, args, command == QLatin1String("favorite"), &error);
    } else if (command == QLatin1String("hide") || command == QLatin1String("unhide")) {
        ok = setHidden(library, args, command == QLatin1String("hide"), &error);
    } else if (command == QLatin1String("delete") && !args.isEmpty()) {
        ok = changeThroughService(library, [&] { PHAssetChangeRequest::deleteAssets(assetsNamed(args)); }, &error);
    } else if (command == QLatin1String("revert") && !args.isEmpty()) {
        ok = changeThroughService(library, [&] {
            for (const PHAssetPtr& asset : assetsNamed(args))
                PHAssetChangeRequest::changeRequestForAsset(asset)->revertAssetContentToOriginal();
        }, &error);
    } else if (command == QLatin1String("remove") && args.size() >= 2) {
        ok = changeThroughService(library, [&] {
            PHAssetCollectionChangeRequest::changeRequestForAssetCollection(albumNamed(args[0]))->removeAssets(assetsNamed(args.mid(1)));
        }, &error);
    } else if (command == QLatin1String("move") && args.size() == 3) {
        ok = changeThroughService(library, [&] {
            PHAssetCollectionChangeRequest::changeRequestForAssetCollection(albumNamed(args[0]))
                ->moveAssetsAtIndexes({args[1].toLongLong()}, args[2].toLongLong());
        }, &error);
    } else if ((command == QLatin1String("rename") && args.size() == 2) ||
               (command == QLatin1String("delete-collection") && args.size() == 1)) {
        const bool rename = command == QLatin1String("rename");
        ok = changeThroughService(library, [&] {
            if (args[0].endsWith(PHLocalIdentifier::collectionListSuffix)) {
                if (rename)
                    PHCollectionListChangeRequest::changeRequestForCollectionList(folderNamed(args[0]))->setTitle(args[1]);
                else if (auto folder = folderNamed(args[0]))
                    PHCollectionListChangeRequest::deleteCollectionLists({folder});
                else
                    PHCollectionListChangeRequest::changeRequestForCollectionList(nullptr)->setTitle(QString());
            } else {
                if (rename)
                    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(albumNamed(args[0]))->setTitle(args[1]);
                else if (auto album = albumNamed(args[0]))
                    PHAssetCollectionChangeRequest::deleteAssetCollections({album});
                else
                    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(nullptr)->setTitle(QString());
            }
        }, &error);
    } else if (command == QLatin1String("offload")) {
        ok = markNotDownloaded(library, args, &error);
    } else if (command == QLatin1String("synthesize") && args.size() == 1) {
        bool number = false;
        const qint64 count = args[0].toLongLong(&number);
        ok = number && count > 0 && makeSyntheticAssets(library, count, &error);
    } else if (command == QLatin1String("list")) {
        const QString text = listLibrary(library, &error);
        out << text;
        ok = error.isNull();
    } else {
        return usage();
    }
    out.flush();
    if (error)
        err << "lumora-photos: " << error.localizedDescription() << '\n';
    return ok ? 0 : 1;
}

} // namespace PhotosTool
