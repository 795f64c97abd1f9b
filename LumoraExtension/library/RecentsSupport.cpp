/*
 * Keeps the recently viewed albums and photos as two lists, in memory and as property lists on
 * disk. View notifications feed the lists and library changes drop deleted items. When items are
 * added, moved or dropped, the code refreshes what readers see, posts a notification and schedules
 * a write three seconds later; quitting flushes what is still pending. Readers get the albums with
 * a transient collection of the recent photos in front. An unset list is not the same as an empty
 * one: nothing has been loaded or added since the start or the last invalidation.
 */
#include "LumoraExtension/library/RecentsSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/MainThreadCheck.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchResult.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

// Guards s_shared alone. The lists themselves have no lock and rely on being used from the main
// thread.
std::mutex s_mutex;
std::shared_ptr<RecentsSupport> s_shared;

// Both file names are used in the current folder and in the legacy one, so a list is found under
// the same name in either place.
const QString kAlbumsFile = QStringLiteral("recentlyViewedAlbumsDict.plist");
const QString kAssetsFile = QStringLiteral("recentlyViewedAssets.plist");
// These two keys are part of the saved file format. With a different text here, albums saved
// earlier would no longer be recognised.
const QString kIdentifierKey = QStringLiteral("Recent Album Identifier Key");
const QString kDateKey = QStringLiteral("Recent Album Date Viewed Key");
// Serves as the identifier of the transient photo collection and also as the key for its localized
// title. The untranslated text is what comparisons use.
const QString kRecentlyViewed = QStringLiteral("Recently Viewed");
// Not a hard limit: addAssetCollectionToRecents() exempts some albums from eviction, so the list
// can grow past five.
constexpr qsizetype kMaximumAlbums = 5;
constexpr qsizetype kMaximumAssets = 100;

// Gives an empty string for a null collection, so callers can pass list entries without checking
// them first.
QString specialIdentifierOf(const std::shared_ptr<PHAssetCollection>& collection)
{
    return collection ? OVAssetCollectionService::sharedAssetCollectionService().localIdentifierToSpecialIdentifier(
                            collection->localIdentifier())
                      : QString();
}

QString folder(const QString& tildePath) { return stringByExpandingTildeInPath(tildePath); }

// Gives null when the key is missing or the object has another type. The handlers called with the
// result check for null.
template <typename T>
std::shared_ptr<T> objectFromUserInfo(const NSNotification& note, const QString& key)
{
    return std::dynamic_pointer_cast<T>(note.userInfo.value(key).value<NSObjectPtr>());
}

} // namespace

// Creation happens under the lock, so two callers cannot build two instances. The mutex is not
// recursive: nothing run by the constructor or by observe() may call this function again on the
// same thread. The constructor also reads the lists, which asserts the main thread, so the first
// call belongs there.
std::shared_ptr<RecentsSupport> RecentsSupport::sharedRecentsSupport()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    if (!s_shared) {
        s_shared = std::shared_ptr<RecentsSupport>(new RecentsSupport());
        s_shared->observe();
    }
    return s_shared;
}

void RecentsSupport::resetSharedRecentsSupportForTesting()
{
    // Declared before the guard so that it is destroyed after it: the old instance is released
    // once the mutex is free, and its destructor does not run under the lock.
    std::shared_ptr<RecentsSupport> old;
    std::lock_guard<std::mutex> guard(s_mutex);
    old.swap(s_shared);
}

RecentsSupport::RecentsSupport()
{
    // Stored before the lists are read, so the flag is already false while the loading below runs.
    NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("successful launch"));
    readRecentlyViewedAlbumsFromDisk();
    readRecentlyViewedAssetsListFromDisk();
}

RecentsSupport::~RecentsSupport() = default;

// Separate from the constructor because weak_from_this() yields an empty pointer until a
// shared_ptr owns the object. Called from there, the handlers would never reach the instance.
void RecentsSupport::observe()
{
    auto& center = NSNotificationCenter::defaultCenter();
    // The handlers hold a weak pointer, so a registered observer does not keep the instance alive,
    // and a notification arriving after its end does nothing.
    std::weak_ptr<RecentsSupport> weak = weak_from_this();
    // Views and loads are posted on the main thread; the object travels in the user info.
    m_observers << center.addObserverForName(QStringLiteral("Asset Collection Was Viewed"), nullptr, nullptr,
                                             [weak](const NSNotification& note) {
                                                 if (auto self = weak.lock())
                                                     self->assetCollectionWasViewed(
                                                         objectFromUserInfo<PHAssetCollection>(note, QStringLiteral("object")));
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Asset Was Viewed"), nullptr, nullptr,
                                             [weak](const NSNotification& note) {
                                                 if (auto self = weak.lock())
                                                     self->assetWasViewed(objectFromUserInfo<PHAsset>(note, QStringLiteral("object")));
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Library Load Completed"), nullptr, nullptr,
                                             [weak](const NSNotification&) {
                                                 if (auto self = weak.lock())
                                                     self->libraryLoaded();
                                             });
    m_observers << center.addObserverForName(QStringLiteral("Library Changed Occurred"), nullptr, nullptr,
                                             [weak](const NSNotification& note) {
                                                 const auto change = objectFromUserInfo<PHChange>(note, QStringLiteral("PHChange"));
                                                 // The change handler asserts the main thread, so the
                                                 // work is moved to the main queue. The change object
                                                 // is taken out of the notification first and travels
                                                 // with the block.
                                                 dispatch_async(dispatch_get_main_queue(), [weak, change] {
                                                     if (auto self = weak.lock())
                                                         self->photoLibraryChangeOccurred(change);
                                                 });
                                             });
    // Views of the last seconds before quitting would otherwise wait for a write that never runs.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
            // Writes at once, because a delayed block still waiting on the main queue would not
            // get its turn after the event loop ends.
            if (auto self = weak.lock())
                self->writePendingListsNow();
        });
}

QString RecentsSupport::recentAlbumsPath() { return QDir(folder(QStringLiteral("~/Library/Application Support"))).filePath(kAlbumsFile); }
QString RecentsSupport::recentlyViewedAssetsPath()
{
    return QDir(folder(QStringLiteral("~/Library/Application Support"))).filePath(kAssetsFile);
}
// Older location in Documents. It is read when the current file does not exist, and the file there
// is removed after a successful write to the new place.
QString RecentsSupport::legacyRecentAlbumsPath() { return QDir(folder(QStringLiteral("~/Documents"))).filePath(kAlbumsFile); }
QString RecentsSupport::legacyRecentlyViewedAssetsPath()
{
    return QDir(folder(QStringLiteral("~/Documents"))).filePath(kAssetsFile);
}

// Empty until the transient collection has been built. Afterwards the identifier is returned even
// if the photo list is empty.
QString RecentsSupport::recentlyViewedAssetCollectionLocalIdentifier() const
{
    return m_transientCollection ? kRecentlyViewed : QString();
}

QList<std::shared_ptr<PHAssetCollection>> RecentsSupport::recentAlbumsForReading() const
{
    QList<std::shared_ptr<PHAssetCollection>> albums;
    if (m_albums)
        for (const AlbumEntry& entry : *m_albums)
            albums << entry.collection;
    return albums;
}

// Built on first use and cached until m_combined is reset, so code that changes what it shows has
// to reset it. The photo collection comes first and is left out while there are no photos, the
// same layout specialAlbumForReadingAtIndex() uses.
QList<std::shared_ptr<PHAssetCollection>> RecentsSupport::recentlyViewedCombinedArray()
{
    if (!m_combined) {
        QList<std::shared_ptr<PHAssetCollection>> combined;
        if (m_transientCollection && m_assets && !m_assets->isEmpty())
            combined << m_transientCollection;
        combined << recentAlbumsForReading();
        m_combined = combined;
    }
    return *m_combined;
}

// Filters what the user opens: smart albums, the library's special collections and systems before
// Catalina add nothing. addAssetCollectionToRecents() does not repeat these checks, so a direct
// call bypasses them.
void RecentsSupport::assetCollectionWasViewed(const std::shared_ptr<PHAssetCollection>& collection)
{
    if (!collection || !catalinaOrLater() || collection->assetCollectionType() == PHAssetCollectionTypeSmartAlbum)
        return;
    if (PhotoLibrary::sharedLibrary().isSpecialCollection(collection))
        return;
    addAssetCollectionToRecents(collection);
}

// Adds an album at the front or, if it is already listed, renews its viewing date in place. A
// renewed date alone moves nothing, posts nothing and schedules no write.
void RecentsSupport::addAssetCollectionToRecents(const std::shared_ptr<PHAssetCollection>& collection)
{
    assertLibraryStateOnMainThread("addAssetCollectionToRecents");
    if (!collection)
        return;
    // Remembers the state before the call, so the end of the function can tell whether the list
    // was created or its contents changed.
    const bool hadList = bool(m_albums);
    const QList<AlbumEntry> before = m_albums.value_or(QList<AlbumEntry>());
    const QString special = specialIdentifierOf(collection);
    // The library does not know this album, perhaps because it is still loading. The album is
    // parked and tried again by libraryLoaded(). There is one slot, so a later unknown album
    // replaces an earlier one.
    if (PhotoLibrary::sharedLibrary().assetCollectionIndexFromLocalIdentifier(special) == -1) {
        m_assetCollectionToAddAfterLibraryLoads = collection;
        return;
    }
    if (m_assetCollectionToAddAfterLibraryLoads && m_assetCollectionToAddAfterLibraryLoads->localIdentifier() == special)
        m_assetCollectionToAddAfterLibraryLoads.reset();
    if (!m_albums)
        m_albums = QList<AlbumEntry>();
    // The transient photo collection is shown in front of the albums by the reading functions.
    // Listing it here as well would show it twice.
    if (special == kRecentlyViewed)
        return;
    bool inserted = false;
    const qsizetype index = indexOfAssetCollectionInRecents(collection);
    if (index >= 0) {
        (*m_albums)[index].dateViewed = QDateTime::currentDateTimeUtc();
    } else {
        // Makes room by dropping the album viewed longest ago, which need not be the last one
        // because renewed dates do not reorder the list. With five albums last viewed at 9, 12,
        // 10, 11 and 13 o'clock, the first is removed.
        if (m_albums->size() >= kMaximumAlbums) {
            qsizetype oldest = -1;
            for (qsizetype i = 0; i < m_albums->size(); ++i) {
                const AlbumEntry& entry = m_albums->at(i);
                // This album is never evicted. If every entry had this title, oldest would stay -1
                // and nothing would be removed.
                if (entry.collection && entry.collection->localizedTitle() == QStringLiteral("Sent to Lumora"))
                    continue;
                if (oldest < 0 || entry.dateViewed < m_albums->at(oldest).dateViewed)
                    oldest = i;
            }
            if (oldest >= 0)
                m_albums->removeAt(oldest);
        }
        m_albums->prepend({collection, QDateTime::currentDateTimeUtc()});
        inserted = true;
    }
    bool same = before.size() == m_albums->size();
    for (qsizetype i = 0; same && i < before.size(); ++i)
        same = before[i].collection == m_albums->at(i).collection;
    if (inserted || !hadList || !same)
        processChangeToRecentAlbums();
}

// Compares special identifiers rather than pointers, since a library change can put a new object
// for the same album in the list. Gives -1 for an unset list, a null collection or no match.
qsizetype RecentsSupport::indexOfAssetCollectionInRecents(const std::shared_ptr<PHAssetCollection>& collection) const
{
    if (!m_albums || !collection)
        return -1;
    const QString special = specialIdentifierOf(collection);
    for (qsizetype i = 0; i < m_albums->size(); ++i)
        if (specialIdentifierOf(m_albums->at(i).collection) == special)
            return i;
    return -1;
}

// Matches by local identifier and stops at the first hit. An album that is not listed causes no
// notification and no write.
void RecentsSupport::removeRecentlyViewedAlbum(const std::shared_ptr<PHAssetCollection>& collection)
{
    assertLibraryStateOnMainThread("removeRecentlyViewedAlbum");
    if (!m_albums || !collection)
        return;
    for (qsizetype i = 0; i < m_albums->size(); ++i)
        if (m_albums->at(i).collection && m_albums->at(i).collection->localIdentifier() == collection->localIdentifier()) {
            m_albums->removeAt(i);
            processChangeToRecentAlbums();
            return;
        }
}

// Assets backed by a file URL are left out: the list is saved as library identifiers and restored
// by fetching them from the photo library.
void RecentsSupport::assetWasViewed(const std::shared_ptr<PHAsset>& asset)
{
    if (asset && !isURLAsset(asset))
        addAssetToRecents(asset);
}

// Keeps the list in viewing order, latest first, without duplicates. With 100 photos listed,
// viewing the one at index 40 moves it to the front, while viewing a new one drops the last; both
// leave 100.
void RecentsSupport::addAssetToRecents(const std::shared_ptr<PHAsset>& asset)
{
    assertLibraryStateOnMainThread("addAssetToRecents");
    if (!asset)
        return;
    if (!m_assets)
        m_assets = QList<std::shared_ptr<PHAsset>>();
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_assets->size(); ++i)
        if (m_assets->at(i)->localIdentifier() == asset->localIdentifier()) {
            found = i;
            break;
        }
    // Already in front, so the order stays the same. Returning here avoids a notification and a
    // write each time the same photo is shown again.
    if (found == 0)
        return;
    if (found > 0)
        m_assets->removeAt(found);
    else if (m_assets->size() >= kMaximumAssets)
        m_assets->removeLast();
    m_assets->prepend(asset);
    processChangeToRecentAssetsList();
}

// Swaps a listed photo for a freshly fetched object at the same position. The file holds just
// identifiers, which stay the same, so no write is scheduled. If the fetch finds nothing, the old
// object stays.
void RecentsSupport::replaceAssetInRecents(const std::shared_ptr<PHAsset>& asset)
{
    assertLibraryStateOnMainThread("replaceAssetInRecents");
    if (!m_assets || !asset)
        return;
    for (auto& listed : *m_assets)
        if (listed->localIdentifier() == asset->localIdentifier()) {
            const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers({asset->localIdentifier()}, nullptr);
            if (const auto fresh = fetched ? fetched->firstObject() : nullptr) {
                listed = fresh;
                createTransientAssetCollectionForRecentAssets();
            }
            return;
        }
}

// The collection is rebuilt before the notification goes out, so that observers reading it in
// response see the new list.
void RecentsSupport::processChangeToRecentAssetsList()
{
    assertLibraryStateOnMainThread("processChangeToRecentAssetsList");
    createTransientAssetCollectionForRecentAssets();
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Recent Asset List Changed"));
    // Tells writePendingListsNow() that the disk is behind. It is cleared when the list is
    // written.
    m_assetWritePending = true;
    std::weak_ptr<RecentsSupport> weak = weak_from_this();
    // Each change schedules its own block, and a block writes the list as it is when it runs, not
    // as it was when scheduled. Three changes within a second thus lead to three writes, each with
    // the latest contents.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock())
            self->writeRecentlyViewedAssetsListToDisk();
    });
}

void RecentsSupport::processChangeToRecentAlbums()
{
    assertLibraryStateOnMainThread("processChangeToRecentAlbums");
    // Dropped before the notification is posted; otherwise an observer asking for the combined
    // array would get the cached old one.
    m_combined.reset();
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Recent Asset Collection List Changed"));
    m_albumWritePending = true;
    std::weak_ptr<RecentsSupport> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock())
            self->writeRecentlyViewedAlbumsToDisk();
    });
}

// The collection receives a copy of the list, so later edits to m_assets do not reach it and it
// has to be built anew after each change. It is built for an empty list too, which is why readers
// check m_assets before showing it.
void RecentsSupport::createTransientAssetCollectionForRecentAssets()
{
    assertLibraryStateOnMainThread("createTransientAssetCollectionForRecentAssets");
    m_transientCollection = OVAssetCollectionService::sharedAssetCollectionService().transientAssetCollectionWithAssets(
        m_assets.value_or(QList<std::shared_ptr<PHAsset>>()), localizedString(kRecentlyViewed), kRecentlyViewed);
    m_combined.reset();
}

// Returns false, after logging, if the list cannot be serialized or written. The serialize message
// takes the error text for %1, the write message takes the path.
bool RecentsSupport::writeList(const QVariantList& list, const QString& path, const QString& legacyPath,
                               const char* serializeMessage, const char* writeMessage)
{
    NSError error;
    const QByteArray data = dataFromPropertyList(list, NSPropertyListBinaryFormat_v1_0, &error);
    // Even an empty list serializes to some bytes, so no data at all means failure.
    if (data.isEmpty()) {
        NSLog(QString::fromLatin1(serializeMessage).arg(error.localizedDescription()));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!writeDataAtomically(data, path, &error)) {
        NSLog(QString::fromLatin1(writeMessage).arg(path));
        return false;
    }
    // Done last, after the new file is in place. Removing it earlier could lose the only saved
    // copy if the write failed.
    QFile::remove(legacyPath);
    return true;
}

void RecentsSupport::writeRecentlyViewedAlbumsToDisk()
{
    m_albumWritePending = false;
    QVariantList list;
    // One map per album with its identifier and viewing date, in list order. The photo file is
    // simpler, a plain list of identifiers whose order alone records which was seen last.
    if (m_albums)
        for (const AlbumEntry& entry : *m_albums)
            list << QVariantMap{{kIdentifierKey, specialIdentifierOf(entry.collection)}, {kDateKey, entry.dateViewed}};
    writeList(list, recentAlbumsPath(), legacyRecentAlbumsPath(),
              "unable to SERIALIZE recently viewed albums, error = %1",
              "unable to write recently viewed albums to disk (path = '%1')");
}

void RecentsSupport::writeRecentlyViewedAssetsListToDisk()
{
    m_assetWritePending = false;
    QVariantList list;
    if (m_assets)
        for (const auto& asset : *m_assets)
            list << asset->localIdentifier();
    writeList(list, recentlyViewedAssetsPath(), legacyRecentlyViewedAssetsPath(),
              "unable to SERIALIZE recently viewed assets, error = %1",
              "unable to write recently viewed assets to disk (path = '%1')");
}

// Skips a list without unsaved changes, so quitting does not rewrite files that are up to date.
void RecentsSupport::writePendingListsNow()
{
    if (m_albumWritePending)
        writeRecentlyViewedAlbumsToDisk();
    if (m_assetWritePending)
        writeRecentlyViewedAssetsListToDisk();
}

// Gives no value if the file cannot be opened or does not hold a list, but an empty list if that
// is what was saved. Callers depend on the difference: without a value they leave their list
// unset.
std::optional<QVariantList> RecentsSupport::readList(const QString& path, const QString& legacyPath, bool logMissing,
                                                     const char* deserializeMessage)
{
    QString source = path;
    // The legacy file counts only while the current one does not exist, so an old list cannot
    // override a newer one.
    if (!QFile::exists(source))
        source = legacyPath;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        if (logMissing)
            NSLog(QStringLiteral("unable to read recently viewed albums from disk (path = '%1')").arg(legacyPath));
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    file.close();
    NSError error;
    const QVariant plist = propertyListFromData(data, &error);
    if (!plist.isValid() || plist.typeId() != QMetaType::QVariantList) {
        // The data decoded, but to something other than a list, such as a dictionary. Decoding
        // reported no error in this case, so one is made up for the log message.
        if (plist.isValid())
            error = NSError(QStringLiteral("NSCocoaErrorDomain"), 3840);
        NSLog(QString::fromLatin1(deserializeMessage).arg(error.localizedDescription()));
        // Keep the damaged file for the user instead of letting the next write replace it.
        moveUnreadableFileAside(source);
        return std::nullopt;
    }
    return plist.toList();
}

// Restores the saved order, because fetched albums need not arrive in the order of the
// identifiers. If A, B, C were saved, B is gone and the fetch gives C, A, the slots become A,
// null, C and the result is A, C with their own dates.
void RecentsSupport::readRecentlyViewedAlbumsFromDisk()
{
    assertLibraryStateOnMainThread("readRecentlyViewedAlbumsFromDisk");
    const auto list = readList(recentAlbumsPath(), legacyRecentAlbumsPath(), true,
                               "unable to DESERIALIZE recently viewed albums, error = %1");
    if (!list)
        return;
    QStringList identifiers;
    QList<QDateTime> dates;
    // Identifiers and dates grow together, one pair per item even if an item is malformed, so an
    // index means the same album in both lists and in the slots below.
    for (const QVariant& item : *list) {
        const QVariantMap entry = item.toMap();
        identifiers << entry.value(kIdentifierKey).toString();
        dates << entry.value(kDateKey).toDateTime();
    }
    QList<std::shared_ptr<PHAssetCollection>> placed(identifiers.size());
    if (catalinaOrLater() && !identifiers.isEmpty())
        if (const auto fetched = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(identifiers, nullptr))
            for (const auto& album : *fetched) {
                const qsizetype at = identifiers.indexOf(specialIdentifierOf(album));
                if (at >= 0)
                    placed[at] = album;
            }
    QList<AlbumEntry> albums;
    // Empty slots belong to albums that were not found. They are dropped here, together with their
    // dates.
    for (qsizetype i = 0; i < placed.size(); ++i)
        if (placed[i])
            albums.append({placed[i], dates[i]});
    m_albums = albums;
    m_combined.reset();
}

// Places the photos by identifier in the same way as the albums. It posts no notification and
// schedules no write, as the list already matches what was saved, apart from photos no longer
// found.
void RecentsSupport::readRecentlyViewedAssetsListFromDisk()
{
    assertLibraryStateOnMainThread("readRecentlyViewedAssetsListFromDisk");
    const auto list = readList(recentlyViewedAssetsPath(), legacyRecentlyViewedAssetsPath(), false,
                               "unable to DESERIALIZE recently viewed assets, error = %1");
    if (!list)
        return;
    QStringList identifiers;
    for (const QVariant& item : *list)
        identifiers << item.toString();
    QList<std::shared_ptr<PHAsset>> placed(identifiers.size());
    if (!identifiers.isEmpty())
        if (const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr))
            for (const auto& asset : *fetched) {
                const qsizetype at = identifiers.indexOf(asset->localIdentifier());
                if (at >= 0)
                    placed[at] = asset;
            }
    QList<std::shared_ptr<PHAsset>> assets;
    for (const auto& asset : placed)
        if (asset)
            assets << asset;
    m_assets = assets;
    createTransientAssetCollectionForRecentAssets();
}

// Affects the files alone; the lists in memory stay as they are. invalidateRecents() is the
// counterpart that clears memory and leaves the files.
void RecentsSupport::deleteRecentItemsListsFromDisk()
{
    QFile::remove(recentAlbumsPath());
    QFile::remove(recentlyViewedAssetsPath());
}

// Returns both lists to the unset state rather than emptying them. The next album or photo added
// starts a new list.
void RecentsSupport::invalidateRecents()
{
    assertLibraryStateOnMainThread("invalidateRecents");
    m_albums.reset();
    m_assets.reset();
}

// Counts the photo collection as one more album when there are photos. Must agree with
// specialAlbumForReadingAtIndex(), or callers looping up to this count would miss an album or get
// null.
long long RecentsSupport::specialAlbumCountForReading()
{
    const long long photos = m_assets && !m_assets->isEmpty() ? 1 : 0;
    return (m_albums ? m_albums->size() : 0) + photos;
}

long long RecentsSupport::specialAlbumCountForWriting() { return m_albums ? m_albums->size() : 0; }

// With photos present, index 0 is the photo collection and the albums shift by one. Given two
// albums, 1 and 2 map to albums 0 and 1, while 3 gives null. Without photos the index is used
// unchanged.
std::shared_ptr<PHAssetCollection> RecentsSupport::specialAlbumForReadingAtIndex(long long index)
{
    const bool photos = m_assets && !m_assets->isEmpty();
    if (photos && index == 0)
        return m_transientCollection;
    return specialAlbumForWritingAtIndex(photos ? index - 1 : index);
}

// Addresses the real albums alone, without the photo collection, whose contents come from viewing.
// Out-of-range and negative indexes give null.
std::shared_ptr<PHAssetCollection> RecentsSupport::specialAlbumForWritingAtIndex(long long index)
{
    if (!m_albums || index < 0 || index >= m_albums->size())
        return nullptr;
    return m_albums->at(index).collection;
}

void RecentsSupport::libraryLoaded()
{
    // Copied to a local on purpose: the call takes its argument by reference and may reset the
    // member, which could otherwise release the album while it is still in use. If the library
    // still does not know the album, it is parked again.
    if (const auto pending = m_assetCollectionToAddAfterLibraryLoads)
        addAssetCollectionToRecents(pending);
}

// Brings both lists in line with a library change. Deleted albums and photos are removed, and a
// changed album is replaced by its new object while keeping its position and viewing date.
void RecentsSupport::photoLibraryChangeOccurred(const std::shared_ptr<PHChange>& change)
{
    assertLibraryStateOnMainThread("photoLibraryChangeOccurred");
    if (!change)
        return;
    if (m_albums) {
        bool removed = false;
        // Runs backwards so that removing an entry does not shift those still to be visited.
        for (qsizetype i = m_albums->size() - 1; i >= 0; --i) {
            const auto details = change->changeDetailsForObject((*m_albums)[i].collection);
            if (!details)
                continue;
            if (details->objectWasDeleted()) {
                m_albums->removeAt(i);
                removed = true;
            } else if (const auto after = details->objectAfterChanges()) {
                (*m_albums)[i].collection = after;
            }
        }
        // Called once after the loop, so several deletions in one change give a single
        // notification and a single scheduled write.
        if (removed)
            processChangeToRecentAlbums();
    }
    if (m_assets) {
        bool removed = false;
        for (qsizetype i = m_assets->size() - 1; i >= 0; --i) {
            const auto details = change->changeDetailsForObject((*m_assets)[i]);
            // Missing details mean the change does not concern this photo. Photos that were merely
            // edited keep their listed object here; replaceAssetInRecents() is what refreshes one.
            if (details && details->objectWasDeleted()) {
                m_assets->removeAt(i);
                removed = true;
            }
        }
        if (removed)
            processChangeToRecentAssetsList();
    }
}
