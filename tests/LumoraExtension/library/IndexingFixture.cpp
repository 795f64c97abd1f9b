/*
 * Prepares photo libraries, identifier lists and clean shared objects for the indexing tests.
 * IndexingLibrary::shared() builds one library of real fixtures per run, while PrivateLibraryTest
 * makes its own, points the process at it and scans it. Indexing reports through notifications and
 * completion handlers, which arrive while pumpUntil() drains the main queue, so a test has to pump
 * before it looks at results. The task manager, the albums and the indexer's test hooks are shared
 * by the whole process, which is why IndexingTest resets them both before and after a test.
 */
#include "IndexingFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BackgroundIndexingTask.h"
#include "LumoraExtension/library/BackgroundTask.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/IndexerOperation.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/PhotoLibraryIndexer.h"
#include "LumoraExtension/library/RAWAssetSupport.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

namespace lumora::test {

namespace {

// Lives for the whole run: the per-test homes come and go.
QTemporaryDir& runFolder()
{
    // Allocated and not deleted, so no destructor removes the folder at exit while other static
    // objects still refer to paths in it.
    static QTemporaryDir* dir = new QTemporaryDir();
    return *dir;
}

// Copies a fixture under a chosen name and answers the new path, or an empty string if the fixture
// is absent or the copy fails. An older copy is removed first because QFile::copy() does not
// overwrite.
QString stage(const QString& folder, const QString& fixture, const QString& name)
{
    const QString source = fixturePath(fixture);
    if (source.isEmpty())
        return {};
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(name);
    QFile::remove(target);
    return QFile::copy(source, target) ? target : QString();
}

QString& processHome()
{
    static QString home;
    return home;
}

} // namespace

// The asset is built with LUMORA_HOME set to the home of the first test of the run. processHome()
// is empty until IndexingTest::SetUp() has run once, so call this from a running test. A new UUID
// makes each asset distinct, even when the resources are the same.
std::shared_ptr<PHAsset> assetWithResources(const QList<ResourceEntry>& resources)
{
    ScopedEnv env("LUMORA_HOME", processHome());
    PHAssetRecord record;
    record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return libraryAssetWithResources(resources, record);
}

// The initializer runs once per process, and a failure is not tried again: later callers get the
// same object with its reason in problem. ready becomes true only after the last step, so check it
// before using ids.
IndexingLibrary& IndexingLibrary::shared()
{
    static IndexingLibrary library = [] {
        IndexingLibrary l;
        const QString root = runFolder().path();
        l.path = QDir(root).filePath(QStringLiteral("Indexing.photoslibrary"));
        NSError error;
        if (!PhotosTool::createLibrary(l.path, &error)) {
            l.problem = QStringLiteral("could not create a library: %1").arg(error.localizedDescription());
            return l;
        }
        const QString singles = QDir(root).filePath(QStringLiteral("singles"));
        const QString pairFolder = QDir(root).filePath(QStringLiteral("pair"));
        QList<std::pair<QString, QString>> items{{QStringLiteral("cr2"), QStringLiteral("raw-metadata/CanonRaw.cr2")},
                                                 {QStringLiteral("nef"), QStringLiteral("raw-metadata/Nikon.nef")},
                                                 {QStringLiteral("dng"), QStringLiteral("raw-metadata/DNG.dng")},
                                                 {QStringLiteral("raf"), QStringLiteral("raw-metadata/FujiFilm.raf")},
                                                 {QStringLiteral("heic"), QStringLiteral("heic/example.heic")}};
        for (int i = 1; i <= 8; ++i)
            items.append({QStringLiteral("f%1").arg(i), QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i)});
        QStringList files;
        for (const auto& [name, fixture] : items) {
            const QString file = stage(singles, fixture, QFileInfo(fixture).fileName());
            if (file.isEmpty()) {
                l.problem = QStringLiteral("fixture %1 not present").arg(fixture);
                return l;
            }
            files.append(file);
        }
        const QString raw = stage(pairFolder, QStringLiteral("raw-metadata/CanonRaw.cr2"), QStringLiteral("IMG_0042.CR2"));
        // The same base name in the same folder is what lets the import join the RAW and the JPEG
        // into one asset.
        const QString jpeg = stage(pairFolder, QStringLiteral("jpeg/orientation/f6-exif.jpg"), QStringLiteral("IMG_0042.JPG"));
        if (raw.isEmpty() || jpeg.isEmpty()) {
            l.problem = QStringLiteral("RAW fixtures not present");
            return l;
        }
        // The pair goes last, so that its identifier is the last one returned and the single files
        // keep their positions.
        files << raw << jpeg;
        const QStringList ids = PhotosTool::importFiles(l.path, files, {}, &error);
        // There are 5 named fixtures and 8 orientation images, 13 single files. With the pair that
        // is 15 files but 14 assets, hence the one added to the item count.
        if (ids.size() != items.size() + 1) {
            l.problem = QStringLiteral("import gave %1 assets: %2").arg(ids.size()).arg(error.localizedDescription());
            return l;
        }
        for (int i = 0; i < items.size(); ++i)
            l.ids.insert(items[i].first, ids[i]);
        l.ids.insert(QStringLiteral("pair"), ids.last());
        l.ready = true;
        return l;
    }();
    return library;
}

// Answers the path of a new library, or an empty string as soon as a step fails. The fixtures are
// copied flat into one folder, so two with the same file name would replace each other. Each file
// must also give an asset of its own: a RAW and a JPEG that the import joins make the count too
// small and the call fail.
QString makeLibrary(const QString& name, qint64 syntheticCount, const QStringList& fixtures)
{
    const QString path = QDir(runFolder().path())
                             .filePath(name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128) +
                                       QStringLiteral(".photoslibrary"));
    NSError error;
    if (!PhotosTool::createLibrary(path, &error))
        return {};
    if (syntheticCount > 0 && !PhotosTool::makeSyntheticAssets(path, syntheticCount, &error))
        return {};
    QStringList files;
    const QString folder = path + QStringLiteral("-files");
    for (const QString& fixture : fixtures) {
        const QString file = stage(folder, fixture, QFileInfo(fixture).fileName());
        if (file.isEmpty())
            return {};
        files.append(file);
    }
    if (!files.isEmpty() && PhotosTool::importFiles(path, files, {}, &error).size() != files.size())
        return {};
    return path;
}

// Reads whichever library the process currently uses, so call useLibrary() first. A fetch without
// a result gives an empty list.
QStringList allIdentifiers()
{
    QStringList ids;
    const auto result = PHAsset::fetchAssetsWithOptions(nullptr);
    for (qsizetype i = 0; result && i < result->count(); ++i)
        ids.append(result->localIdentifierAtIndex(i));
    return ids;
}

// Maps each file identifier to its stored row. A database that cannot be opened, a failed query
// and an empty table all give an empty map, so check for expected rows and not just for absent
// ones. If an identifier occurred twice, the later row would win.
QHash<QString, StoredRow> readRows(const QString& databasePath)
{
    QHash<QString, StoredRow> rows;
    SQLDatabase db(databasePath);
    if (!db.openReadOnly())
        return rows;
    auto rs = db.executeQuery(
        QStringLiteral("select fileIdentifier, favorite, isRAW, rawPlusJPEG, uti, originalFileName from assets"));
    while (rs && rs->next()) {
        StoredRow row;
        row.favorite = rs->longLongIntForColumn(QStringLiteral("favorite")) != 0;
        row.isRAW = rs->longLongIntForColumn(QStringLiteral("isRAW")) != 0;
        row.rawPlusJPEG = rs->longLongIntForColumn(QStringLiteral("rawPlusJPEG")) != 0;
        row.uti = rs->stringForColumn(QStringLiteral("uti"));
        row.originalFileName = rs->stringForColumn(QStringLiteral("originalFileName"));
        rows.insert(rs->stringForColumn(QStringLiteral("fileIdentifier")), row);
    }
    // The result set is released before the database it reads from is closed.
    rs.reset();
    db.close();
    return rows;
}

bool writeList(const QString& fileName, const QByteArray& bytes)
{
    const QString path = RAWAssetSupport::cachePathForFileName(fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// No value means that the file must not exist, while an empty byte array gives a file without
// content. Both files are removed before they are written, so a list from an earlier call cannot
// remain under a missing value.
bool writeLists(const std::optional<QByteArray>& raw, const std::optional<QByteArray>& nonRAW)
{
    for (const auto& [file, bytes] : {std::pair{QStringLiteral("RAW Asset Identifiers.txt"), raw},
                                      std::pair{QStringLiteral("Non RAW Asset Identifiers.txt"), nonRAW}}) {
        QFile::remove(RAWAssetSupport::cachePathForFileName(file));
        if (bytes && !writeList(file, *bytes))
            return false;
    }
    return true;
}

// The ending follows the last identifier too: "a" and "b" with a line feed give "a\nb\n".
QByteArray linesOf(const QStringList& identifiers, const char* ending)
{
    QByteArray bytes;
    for (const QString& identifier : identifiers)
        bytes += identifier.toUtf8() + ending;
    return bytes;
}

void IndexingTest::SetUp()
{
    // Set by the first test and kept, so later tests do not change the home that
    // assetWithResources() uses.
    if (processHome().isEmpty())
        processHome() = testHome();
    MetadataStoreTest::SetUp();
    BackgroundTaskManager::sharedBGTaskManager().setTasks({});
    PhotoLibrary::sharedLibrary().resetAlbums();
    IndexerOperation::setAdjustmentProbeForTesting({});
    IndexerOperation::setResourcesProviderForTesting({});
    IndexerOperation::setBeforeBatchWriteHookForTesting({});
    auto& center = NSNotificationCenter::defaultCenter();
    // Adds one entry per notification with the identifiers of its assets, so a change of two
    // assets is one list of two. Values that are not a PHAsset are left out.
    m_tokens.append(center.addObserverForName(kAssetsMetadataChangedNotification, nullptr, nullptr,
                                              [this](const NSNotification& n) {
                                                  QStringList ids;
                                                  for (const QVariant& v : n.userInfo.value(QStringLiteral("assets")).toList())
                                                      if (auto a = std::dynamic_pointer_cast<PHAsset>(v.value<NSObjectPtr>()))
                                                          ids.append(a->localIdentifier());
                                                  metadataChanges.append(ids);
                                              }));
    // A task can be announced many times but is recorded once, and only if the manager still lists
    // it at that moment. The shared pointer keeps it available to the test after the manager has
    // let it go.
    m_tokens.append(center.addObserverForName(kBackgroundTaskUpdatedNotification, nullptr, nullptr,
                                              [this](const NSNotification& n) {
                                                  for (const auto& task : BackgroundTaskManager::sharedBGTaskManager().tasks())
                                                      if (task.get() == n.object && !registeredTasks.contains(task))
                                                          registeredTasks.append(task);
                                              }));
}

void IndexingTest::TearDown()
{
    // Let running tasks end before their store goes.
    pumpUntil([] { return BackgroundTaskManager::sharedBGTaskManager().taskCount() == 0; }, 10);
    IndexerOperation::setAdjustmentProbeForTesting({});
    IndexerOperation::setResourcesProviderForTesting({});
    IndexerOperation::setBeforeBatchWriteHookForTesting({});
    m_tokens.clear();
    registeredTasks.clear();
    BackgroundTaskManager::sharedBGTaskManager().setTasks({});
    PhotoLibrary::sharedLibrary().resetAlbums();
    MetadataStoreTest::TearDown();
}

std::shared_ptr<PHMetadataDBManager> IndexingTest::store() { return manager()->phMetadataDBManager(); }

std::shared_ptr<PhotoLibraryIndexer> IndexingTest::indexer()
{
    const auto database = store();
    return database ? database->indexer() : nullptr;
}

// The path is set before the shared library is reset, so the instance that is opened next finds
// the new one. The albums are dropped as well, since they belong to the previous library.
void IndexingTest::useLibrary(const QString& path)
{
    PHPhotoLibrary::setLibraryPath(path);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    PhotoLibrary::sharedLibrary().resetAlbums();
}

// Tests the condition before the first wait, so one that already holds costs no time. After
// success the queue is drained once more, to deliver what was queued along with the awaited event.
// On a timeout the answer is false and the caller decides what that means.
bool IndexingTest::pumpUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        dispatch_main_queue_drain();
        QThread::msleep(2);
    }
    dispatch_main_queue_drain();
    return true;
}

// Looks for the fixtures first, so that no library is made when one is absent. It succeeds only if
// the library shows exactly what was asked for, such as 102 identifiers for 100 synthetic assets
// and 2 fixtures, and a store is available.
bool PrivateLibraryTest::makeAndUse(qint64 synthetic, const QStringList& fixtures)
{
    for (const QString& fixture : fixtures)
        if (fixturePath(fixture).isEmpty())
            return false;
    libraryPath = makeLibrary(QStringLiteral("private"), synthetic, fixtures);
    if (libraryPath.isEmpty())
        return false;
    useLibrary(libraryPath);
    identifiers = allIdentifiers();
    return identifiers.size() == synthetic + fixtures.size() && store() != nullptr;
}

// Needs a successful makeAndUse(), because indexer() is null without a store. No value means
// either that no scan was started or that it did not finish in time; made tells the two apart, as
// it is filled only when there is a task, and before the wait.
std::optional<bool> PrivateLibraryTest::scan(std::shared_ptr<BackgroundIndexingTask>* made)
{
    std::optional<bool> result;
    auto task = indexer()->scanLibrary();
    if (!task)
        return result;
    if (made)
        *made = task;
    task->setCompletionHandler([&](bool ok) { result = ok; });
    pumpUntil([&] { return result.has_value(); });
    return result;
}

// Gives the number of assets per notification in order of arrival: changes of 50, 50 and 2 assets
// read {50, 50, 2}.
QList<qsizetype> PrivateLibraryTest::changeSizes() const
{
    QList<qsizetype> sizes;
    for (const QStringList& change : metadataChanges)
        sizes.append(change.size());
    return sizes;
}

} // namespace lumora::test
