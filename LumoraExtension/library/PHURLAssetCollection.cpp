/*
 * Keeps a titled set of file assets and, for storage locations, the folder on disk behind it. Two
 * stores sit side by side: the asset list that is set at construction or by loadWithFetchResult
 * and read by sorting, and a dictionary from path to asset that the directory methods maintain.
 * updateAndReportIfChanged rebuilds the dictionary from disk while reusing the assets already
 * held; addURLs finishes with it, and addURLsFromSharedStorage goes through addURLs. The shared
 * folder lookup and the migration are static and work on the disk alone. Nothing here locks, so
 * calls on one collection must not overlap.
 */
#include "LumoraExtension/library/PHURLAssetCollection.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FolderListing.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

const QString kAppGroupIdentifier = QStringLiteral("group.com.orvane.Lumora");

bool conformsToImage(const QUrl& url)
{
    return UTTypeConformsTo(typeIdentifierForURL(url), kUTTypeImage);
}

bool isPlainFolder(const QString& path)
{
    return checkIfDirectory(path);
}

bool pathExists(const QString& path)
{
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // taken; stat would report that name as free.
    struct stat info {};
    return lstat(fileSystemRepresentation(path).constData(), &info) == 0;
}

NSError posixError(int code, const QString& path)
{
    return NSError::withDescription(NSPOSIXErrorDomain, code,
                                    QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(code)), path));
}

// A copy that never replaces what is at the destination: the bytes go to a private name in
// the destination folder first and are renamed into place only while the name is still free.
bool copyWithoutReplacing(const QString& source, const QString& destination, NSError* error)
{
    // The temporary file has to be in the destination folder because a rename cannot cross file
    // systems. The leading dot keeps a half-written copy out of folder listings, which skip hidden
    // entries, and the UUID keeps parallel copies apart.
    const QString temporary = QFileInfo(destination).dir().filePath(
        QStringLiteral(".lumora-copy-") + QUuid::createUuid().toString(QUuid::Id128));
    QFile in(source);
    if (!in.copy(temporary)) {
        // QFile reports its failure as text rather than as an errno value, so EIO serves as a
        // general code and the text carries the reason.
        if (error)
            *error = NSError::withDescription(NSPOSIXErrorDomain, EIO, in.errorString());
        return false;
    }
    // RENAME_NOREPLACE makes the check and the rename one step: if another process took the name
    // after the caller's pathExists test, this fails with EEXIST and that file is untouched.
    if (renameat2(AT_FDCWD, fileSystemRepresentation(temporary).constData(), AT_FDCWD,
                  fileSystemRepresentation(destination).constData(), RENAME_NOREPLACE) != 0) {
        // errno is saved first because removing the temporary file may overwrite it.
        const int code = errno;
        QFile::remove(temporary);
        if (error)
            *error = posixError(code, destination);
        return false;
    }
    return true;
}

// The program's own previews in the Documents folder are named "<file identifier>.jpg".
bool isNamedByFileIdentifier(const QString& name)
{
    // Matches two parenthesised parts and three numbers, then an extension of letters and digits,
    // which need not be jpg: "(a)-(b)-1-20-300.jpg" matches, "IMG-1-20-300.jpg" does not. Being
    // static, the pattern is built once.
    static const QRegularExpression pattern(QStringLiteral(R"(^\(.*\)-\(.*\)-\d+-\d+-\d+\.[A-Za-z0-9]+$)"));
    return pattern.match(name).hasMatch();
}

} // namespace

PHURLAssetCollection::PHURLAssetCollection(const QString& title) : m_title(title) {}

PHURLAssetCollection::PHURLAssetCollection(const QList<PHAssetPtr>& assets, const QString& title)
    : m_title(title), m_assets(assets)
{
}

PHURLAssetCollection::~PHURLAssetCollection() = default;

PHURLAssetCollectionPtr PHURLAssetCollection::initWithContentsOfDirectory(const QString& directory, const QString& title)
{
    auto collection = std::make_shared<PHURLAssetCollection>(title);
    // The directory must be set before the listing reads it. This first listing also becomes the
    // baseline that later calls compare against.
    collection->m_directory = directory;
    collection->updateAndReportIfChanged();
    return collection;
}

void PHURLAssetCollection::loadWithFetchResult(const PHURLFetchResult& fetchResult)
{
    m_assets = fetchResult.assetArray();
}

QList<PHAssetPtr> PHURLAssetCollection::sortAssetsByKey(int sortOrderTag) const
{
    return PHURLAsset::sortArray(m_assets, sortOrderTag);
}

PHURLFetchResultPtr PHURLAssetCollection::fetchResultWithSort(int sortOrderTag) const
{
    return std::make_shared<PHURLFetchResult>(sortAssetsByKey(sortOrderTag));
}

bool PHURLAssetCollection::canPerformEditOperation(PHCollectionEditOperation operation) const
{
    switch (operation) {
    case PHCollectionEditOperationRemoveContent:
    case PHCollectionEditOperationCreateContent:
    case PHCollectionEditOperationRearrangeContent:
    case PHCollectionEditOperationDelete:
    case PHCollectionEditOperationRename:
        return false;
    // Refusals are listed by name, so an operation added to the enumeration later is allowed until
    // it gets a case here.
    default:
        return true;
    }
}

bool PHURLAssetCollection::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    // The cast gives null for a null pointer and for other kinds of collection, so a library album
    // with the same title is not equal.
    const auto* collection = dynamic_cast<const PHURLAssetCollection*>(other);
    return collection && collection->localIdentifier() == localIdentifier();
}

std::size_t PHURLAssetCollection::hash() const
{
    // Equality compares the local identifier, which is the title, so the hash must come from the
    // title too; mixing in the assets or the directory would give equal collections different
    // hashes.
    return qHash(m_title);
}

std::shared_ptr<PHAssetCollection> PHURLAssetCollection::transientAssetCollectionWithAssets(const QList<PHAssetPtr>& assets,
                                                                                            const QString& title)
{
    return std::make_shared<PHURLAssetCollection>(assets, title);
}

bool PHURLAssetCollection::updateAndReportIfChanged()
{
    // The listing already tells files from folders, so the type comes from the name alone.
    QList<QUrl> images;
    for (const FolderEntry& entry : listFolder(m_directory)) {
        if (entry.isDirectory)
            continue;
        const QString name = entry.path.mid(entry.path.lastIndexOf(QLatin1Char('/')) + 1);
        // Only the part after the last dot decides: "trip.final.jpg" gives "jpg". "README" yields
        // -1 and a name whose only dot comes first yields 0, and both are skipped as having no
        // extension.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0)
            continue;
        if (UTTypeConformsTo(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, name.mid(dot + 1)), kUTTypeImage))
            images.append(QUrl::fromLocalFile(entry.path));
    }
    // Each new asset reads its file's type and date: the reads of a large folder run side by
    // side.
    std::vector<PHURLAssetPtr> assets(std::size_t(images.size()));
    // Entry i here belongs to entry i of the images and of the assets vector. The dictionary uses
    // the same identifier function, which is what lets a lookup find the asset already held.
    QStringList keys;
    keys.reserve(images.size());
    for (const QUrl& url : images)
        keys.append(PHURLAsset::localIdentifierForURL(url));
    // dispatch_apply returns after every iteration has finished. The iterations need no lock
    // because each writes its own slot and merely reads the shared lists and the old dictionary,
    // which must not change until the loop is over.
    dispatch_apply(assets.size(), dispatch_get_global_queue(QOS_CLASS_USER_INITIATED), [&](std::size_t i) {
        PHURLAssetPtr held = m_assetDictionary.value(keys.at(qsizetype(i)));
        assets[i] = held ? std::move(held) : PHURLAsset::assetWithURL(images.at(qsizetype(i)));
    });
    QHash<QString, PHURLAssetPtr> listing;
    listing.reserve(images.size());
    for (std::size_t i = 0; i < assets.size(); ++i)
        listing.insert(keys.at(qsizetype(i)), std::move(assets[i]));

    bool changed = false;
    if (m_listed) {
        changed = listing.size() != m_assetDictionary.size();
        // With equal counts, finding every new path in the old listing proves both sets the same.
        // Going from {a, b} to {a, c} keeps the count at 2, but c is missing from the old one, so
        // the answer is true. A file rewritten under the same path is not reported.
        for (auto it = listing.cbegin(); !changed && it != listing.cend(); ++it)
            changed = !m_assetDictionary.contains(it.key());
    }
    m_assetDictionary = std::move(listing);
    m_listed = true;
    return changed;
}

QString PHURLAssetCollection::addURLs(const QList<QUrl>& urls, bool moveItems)
{
    QHash<QString, PHURLAssetPtr> added;
    QList<QPair<QString, NSError>> failures;
    for (const QUrl& url : urls) {
        const QString source = url.toLocalFile();
        const QString destination = QDir(m_directory).filePath(QFileInfo(source).fileName());
        const QUrl destinationURL = QUrl::fromLocalFile(destination);
        // Checked per file inside the loop, so a file also meets names taken earlier in the same
        // call: of x/1.jpg and y/1.jpg the first arrives and the second stays where it is.
        if (pathExists(destination)) {
            added.insert(PHURLAsset::localIdentifierForURL(destinationURL), PHURLAsset::assetWithURL(destinationURL));
            continue;
        }
        NSError error;
        const bool done = moveItems ? NSFileManager::defaultManager().moveItemAtURL(url, destinationURL, &error)
                                    : copyWithoutReplacing(source, destination, &error);
        if (!done)
            failures.append({source, error});
    }
    QString message;
    for (const auto& [source, error] : failures)
        message += QStringLiteral("%1: %2\n").arg(QFileInfo(source).fileName(), error.localizedDescription());
    // Inserted last so that an asset already held replaces the fresh one made above for the same
    // path, keeping its cached values.
    for (auto it = m_assetDictionary.cbegin(); it != m_assetDictionary.cend(); ++it)
        added.insert(it.key(), it.value());
    m_assetDictionary = std::move(added);
    // Relisting creates assets for the files that just arrived and drops entries that are not
    // image files in the folder. Its answer is discarded and the new listing becomes the baseline,
    // so the next update does not report these additions.
    updateAndReportIfChanged();
    return message;
}

void PHURLAssetCollection::addURLsFromSharedStorage()
{
    QList<QUrl> images;
    for (const FolderEntry& entry : walkFolderTree(sharedDocumentsPath(), &isPlainFolder)) {
        const QUrl url = QUrl::fromLocalFile(entry.path);
        if (conformsToImage(url))
            images.append(url);
    }
    // All paths are gathered before anything moves, and a single addURLs call means one relisting
    // for the whole batch. The failure message is dropped here.
    if (!images.isEmpty())
        addURLs(images, true);
}

QString PHURLAssetCollection::sharedDocumentsPath()
{
    const QUrl container = NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(kAppGroupIdentifier);
    const QString path = QDir(container.toLocalFile()).filePath(QStringLiteral("Documents"));
    // mkpath also succeeds when the folder already exists, so this can run on every call.
    QDir().mkpath(path);
    return path;
}

void PHURLAssetCollection::deleteAssets(const QList<PHAssetPtr>& assets)
{
    QHash<QString, PHURLAssetPtr> remaining = m_assetDictionary;
    for (const auto& asset : assets) {
        if (!asset)
            continue;
        const QString path = asset->localIdentifier();
        // The entry goes whether or not the file can be removed; an image that stays on disk
        // returns with the next listing, which then reports a change.
        remaining.remove(path);
        QFile::remove(path);
    }
    m_assetDictionary = std::move(remaining);
}

void PHURLAssetCollection::migrateItemsFromURL(const QUrl& source, const QUrl& originals)
{
    const QString originalsPath = originals.toLocalFile();
    // A failure here is logged without returning, so the loop still runs and each move logs its
    // own error.
    if (!QDir().mkpath(originalsPath))
        NSLog(QStringLiteral("unable to make new URL for images at '%1'").arg(originalsPath));
    for (const FolderEntry& entry : listFolder(source.toLocalFile())) {
        if (entry.isDirectory)
            continue;
        const QUrl url = QUrl::fromLocalFile(entry.path);
        const QString uti = typeIdentifierForURL(url);
        if (!UTTypeConformsTo(uti, kUTTypeImage) && !UTTypeConformsTo(uti, kUTTypeMovie))
            continue;
        const QString name = QFileInfo(entry.path).fileName();
        if (isNamedByFileIdentifier(name))
            continue;
        NSError error;
        if (!NSFileManager::defaultManager().moveItemAtURL(url, QUrl::fromLocalFile(QDir(originalsPath).filePath(name)), &error))
            NSLog(QStringLiteral("%1: error = '%2'").arg(QStringLiteral("migrateItemsFromURL"), error.localizedDescription()));
    }
}
