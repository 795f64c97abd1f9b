/*
 * Builds the lists for two known storage locations and keeps them for the life of the process.
 * urlCollectionListWithIdentifier finds the folder behind an identifier, prepares it where needed
 * and passes its path to the constructor, which makes the one collection over it. Later calls with
 * that identifier get the same list from a table guarded by a mutex.
 */
#include "LumoraExtension/library/PHURLCollectionList.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"

#include <QDir>
#include <QHash>
#include <mutex>

namespace {
const QString kICloudDrive = QStringLiteral("iCloud Drive");
const QString kOnMyDevice = QStringLiteral("On My Device");
} // namespace

PHURLCollectionList::PHURLCollectionList(const QString& identifier, const QString& localizedTitle,
                                         const QString& documentsPath)
    : m_identifier(identifier), m_localizedTitle(localizedTitle), m_documentsPath(documentsPath)
{
    if (!documentsPath.isEmpty())
        m_collections.append(PHURLAssetCollection::initWithContentsOfDirectory(documentsPath, localizedTitle));
}

PHURLCollectionList::~PHURLCollectionList() = default;

std::shared_ptr<PHURLCollectionList> PHURLCollectionList::urlCollectionListWithIdentifier(const QString& identifier)
{
    static std::mutex lock;
    static QHash<QString, std::shared_ptr<PHURLCollectionList>> lists;
    // Held until the list is stored, so two threads asking at once cannot both move files or make
    // two lists for one identifier.
    std::lock_guard guard(lock);
    if (const auto found = lists.constFind(identifier); found != lists.cend())
        return found.value();
    std::shared_ptr<PHURLCollectionList> list;
    if (identifier == kICloudDrive) {
        const QUrl drive = iCloudDriveDocumentsURL();
        list = std::make_shared<PHURLCollectionList>(identifier, kICloudDrive, drive.isEmpty() ? QString() : drive.toLocalFile());
    } else if (identifier == kOnMyDevice) {
        // The program's sandbox Documents folder, never the user's own.
        const QUrl documents = localDocumentsURL();
        const QUrl originals = QUrl::fromLocalFile(QDir(documents.toLocalFile()).filePath(QStringLiteral("Originals")));
        // Comes before the list is made, because the constructor makes its collection over the
        // originals folder straight away.
        PHURLAssetCollection::migrateItemsFromURL(documents, originals);
        list = std::make_shared<PHURLCollectionList>(identifier, QString(), originals.toLocalFile());
    } else {
        // Returns before the insert, so unknown identifiers leave nothing in the table.
        return nullptr;
    }
    lists.insert(identifier, list);
    return list;
}
