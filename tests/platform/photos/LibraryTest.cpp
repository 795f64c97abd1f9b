/*
 * Checks the library as a whole: opening and refusing databases, choosing the library folder,
 * resolving stored paths, bursts, sharing between processes, the command-line tool and the notice
 * that a library has gone. Most tests build a small library of their own, make it the one in use,
 * fetch through the static PHAsset and PHAssetCollection calls and then drop the shared instance.
 * That instance is state of the process, so tests that damage a library reset it before they
 * change files and again at the end. Background events reach the test through observers and atomic
 * counters.
 */
#include "PhotosTestLibrary.h"

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <sqlite3.h>
#include "LumoraBuildPaths.h"

namespace {

// Every file of a folder with its content hash.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // Keyed by path, so two snapshots compare equal whatever order the folder is walked in. A new,
    // deleted or altered file changes the map; empty folders and files that cannot be opened do
    // not appear in it.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.insert(path, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Returns an empty path when the import yields nothing, and the identifier is then set to an empty
// string. The name serves for both the library and the staged file, which keeps the tests from
// sharing either.
QString libraryWithOnePhoto(const QString& name, QString* identifier)
{
    const QString path = PhotosTestLibrary::makeEmptyLibrary(name);
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f1-exif.jpg"), name + QStringLiteral(".jpg"),
                                                      QDateTime(QDate(2022, 2, 2), QTime(2, 2), QTimeZone::utc()));
    NSError error;
    const QStringList ids = PhotosTool::importFiles(path, {file}, {}, &error);
    if (identifier)
        *identifier = ids.value(0);
    return ids.isEmpty() ? QString() : path;
}

// Silences the expected log lines of a damaged library and counts them.
struct LogCapture {
    // Atomic, because a line may be logged from a thread other than the test's own.
    std::atomic<int> lines{0};
    NSLogHandler previous;
    // The installed handler points at this object, so the destructor has to put the previous
    // handler back. Captures must therefore end in the reverse order of their creation, as scopes
    // do.
    LogCapture() { previous = setNSLogHandler([this](const QString&) { ++lines; }); }
    ~LogCapture() { setNSLogHandler(previous); }
};

// Stores the sequence before it raises the count, so a test that sees the new count can also read
// the matching sequence.
class ChangeCounter : public PHPhotoLibraryChangeObserver {
public:
    void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override
    {
        last = change->toSequence();
        ++count;
    }
    std::atomic<int> count{0};
    std::atomic<qint64> last{0};
};

} // namespace

TEST(PhotosLibrary, MissingOrDamagedDatabaseIsAnErrorAndTouchesNothing)
{
    LUMORA_REQUIRE_FIXTURE(fixture, "jpeg/orientation/f1-exif.jpg");
    QString identifier;
    const QString path = libraryWithOnePhoto(QStringLiteral("damaged"), &identifier);
    ASSERT_FALSE(path.isEmpty());
    PhotosTestLibrary::useLibrary(path);
    // Fetched while the library is still whole and kept, so that the loop can request an image for
    // a known asset from a broken library.
    const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
    ASSERT_TRUE(asset);
    // The shared library is let go before its database files are removed and replaced below.
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();

    const QString database = PHLibraryDatabase::databasePath(path);
    // SQLite keeps recent changes in the -wal file and its index in -shm. Left behind, they could
    // bring old pages back into the replaced database.
    QFile::remove(database + QStringLiteral("-wal"));
    QFile::remove(database + QStringLiteral("-shm"));
    QByteArray garbage(64 * 1024, '\0');
    // A fixed pattern makes each run the same: the bytes begin 0x00, 0xEF, 0xDE. The leading zero
    // already differs from the "SQLite format 3" text that opens a real database.
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) & 0xff);
    QByteArray newer;
    {
        // A database of a later version: valid SQLite, but not ours to change.
        const QString other = QDir(lumora::test::testHome()).filePath(QStringLiteral("newer.sqlite"));
        sqlite3* db = nullptr;
        sqlite3_open(other.toUtf8().constData(), &db);
        // user_version is an integer in the SQLite header that is left to the application; 99
        // stands here for a schema newer than the code knows.
        sqlite3_exec(db, "CREATE TABLE assets(id INTEGER); PRAGMA user_version=99;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Read only after sqlite3_close, when the file holds the complete database.
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        newer = f.readAll();
    }
    struct Case {
        const char* label;
        std::optional<QByteArray> contents; // nullopt: no database file at all
    };
    // The empty file needs a case of its own, because SQLite opens a file of zero bytes as a valid
    // new database and reports no damage.
    for (const Case& c : QList<Case>{{"missing", std::nullopt},
                                     {"garbage", garbage},
                                     {"empty", QByteArray()},
                                     {"newer version", newer}}) {
        // Each round starts without a database, which is all that the "missing" case needs.
        QFile::remove(database);
        if (c.contents) {
            QFile f(database);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.contents);
        }
        // Taken after the damaged file is in place and before anything opens it, so every later
        // difference comes from the library code.
        const auto before = snapshot(path);
        // Without the reset the shared instance of the round before would answer, and the new file
        // would never be opened.
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        // Installed before the library opens, so that lines logged while opening are counted; it
        // ends with the round.
        LogCapture log;
        auto library = PHPhotoLibrary::sharedPhotoLibrary();
        EXPECT_FALSE(library->isAvailable()) << c.label;
        EXPECT_FALSE(library->unavailabilityReason().localizedDescription().isEmpty()) << c.label;
        // A broken library still gives a result object with a count of zero, so callers need no
        // special case for it.
        EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0) << c.label;
        EXPECT_EQ(PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr)->count(), 0) << c.label;
        EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                   PHAssetCollectionSubtypeAny, nullptr)
                      ->count(),
                  0)
            << c.label;
        PHImageRequestOptions o;
        // Synchronous, so the handler has filled info before the check after the call.
        o.setSynchronous(true);
        QVariantMap info;
        PHImageManager::defaultManager()->requestImageForAsset(asset, {50, 50}, PHImageContentModeAspectFit, &o,
                                                               [&](const CGImageRef& image, const QVariantMap& i) {
                                                                   EXPECT_FALSE(image);
                                                                   info = i;
                                                               });
        EXPECT_TRUE(info.contains(PHImageErrorKey)) << c.label;
        EXPECT_GT(log.lines.load(), 0) << c.label << ": the failure is logged";
        // The comparison also covers added files, so not even a journal or -wal file may appear
        // next to the database.
        EXPECT_EQ(snapshot(path), before) << c.label << ": the library folder is left as it was";
        // For "missing" there must still be no file, and for the other cases the damaged one must
        // still be there.
        EXPECT_EQ(QFile::exists(database), c.contents.has_value()) << c.label << ": no database is made";
    }
    // Keeps the broken instance from being handed to the next test.
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

// The folder is chosen in three steps: the path set by the process wins over the user default, and
// that wins over the folder under the home.
TEST(PhotosLibrary, LibraryFolderDefaultsUnderPicturesOfTheHome)
{
    // An empty path clears the process's own choice, which an earlier test may have left set.
    PHPhotoLibrary::setLibraryPath(QString());
    const QString expected = QDir(qEnvironmentVariable("LUMORA_HOME")).filePath(QStringLiteral("Pictures/Lumora Photos.photoslibrary"));
    EXPECT_EQ(PHPhotoLibrary::defaultLibraryPath(), expected);
    EXPECT_EQ(PHPhotoLibrary::libraryPath(), expected);
    // The setting, then the process's own choice above it.
    NSUserDefaults::standardUserDefaults().setObject(QStringLiteral("/chosen/y.photoslibrary"), PHPhotoLibraryPathDefaultsKey);
    EXPECT_EQ(PHPhotoLibrary::libraryPath(), QStringLiteral("/chosen/y.photoslibrary"));
    // The user default is still set at this point, so the new answer proves which of the two wins.
    PHPhotoLibrary::setLibraryPath(QStringLiteral("/elsewhere/x.photoslibrary"));
    EXPECT_EQ(PHPhotoLibrary::libraryPath(), QStringLiteral("/elsewhere/x.photoslibrary"));
    PHPhotoLibrary::setLibraryPath(QString());
    // The default is removed so that it does not decide the folder for later tests; the last check
    // shows that both settings are gone.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(PHPhotoLibraryPathDefaultsKey);
    EXPECT_EQ(PHPhotoLibrary::libraryPath(), expected);
}

TEST(PhotosLibrary, StoredPathsCannotLeaveTheLibrary)
{
    LUMORA_REQUIRE_FIXTURE(fixture, "jpeg/orientation/f1-exif.jpg");
    QString identifier;
    const QString path = libraryWithOnePhoto(QStringLiteral("paths"), &identifier);
    ASSERT_FALSE(path.isEmpty());
    NSError error;
    // The path rules are asked of the database object directly, without a fetch or a request in
    // between.
    auto db = PHLibraryDatabase::open(path, false, &error);
    ASSERT_TRUE(db);
    // A relative path is joined to the library folder. An empty string is the answer for a path
    // that is refused, so callers have to test for it.
    EXPECT_EQ(db->absolutePath(QStringLiteral("originals/a/b.jpg")), QDir(path).filePath(QStringLiteral("originals/a/b.jpg")));
    EXPECT_TRUE(db->absolutePath(QStringLiteral("../../etc/passwd")).isEmpty());
    EXPECT_TRUE(db->absolutePath(QStringLiteral("/etc/passwd")).isEmpty());
    // This one begins inside the library but climbs out: originals, back to the root, one above
    // it, then x. Looking only at how the path begins would miss it.
    EXPECT_TRUE(db->absolutePath(QStringLiteral("originals/../../x")).isEmpty());
}

// Writes paths that lead out of the library straight into the resources table and expects an error
// and no data for each of them.
TEST(PhotosLibrary, HostileStoredPathsReadNothingOutside)
{
    LUMORA_REQUIRE_FIXTURE(fixture, "jpeg/orientation/f1-exif.jpg");
    QString identifier;
    const QString path = libraryWithOnePhoto(QStringLiteral("hostile"), &identifier);
    ASSERT_FALSE(path.isEmpty());
    // A real, readable picture is placed outside, so empty data means that the path was refused
    // and not just that no file was there.
    const QString outside = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f2-exif.jpg"), QStringLiteral("outside.jpg"),
                                                         QDateTime::currentDateTimeUtc());
    const QString relative = QDir(path).relativeFilePath(outside); // "../staging/outside.jpg"
    // Makes sure that the path really climbs out; otherwise the first and third cases would test
    // nothing.
    ASSERT_TRUE(relative.startsWith(QStringLiteral("..")));
    struct Case {
        const char* label;
        QString storedPath;
        int inCloud;
    };
    // The cases pair a path outside with both states of the cloud flag. The last has a path inside
    // the library with no such file and the flag set, so the download has nothing to fetch.
    for (const Case& c : QList<Case>{{"parent folder", relative, 0},
                                     {"absolute", outside, 0},
                                     {"cloud outside", relative, 1},
                                     {"cloud flag on a local path", QStringLiteral("originals/x/y.jpg"), 1}}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(PHLibraryDatabase::databasePath(path).toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // There is no WHERE clause, so every resource row is changed; the library holds a single
        // photo.
        sqlite3_prepare_v2(db, "UPDATE resources SET path = ?, in_cloud = ?", -1, &st, nullptr);
        const QByteArray stored = c.storedPath.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, and parameters are
        // numbered from 1.
        sqlite3_bind_text(st, 1, stored.constData(), int(stored.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, c.inCloud);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        // The statement goes before the connection, because sqlite3_close refuses to close while a
        // prepared statement is left.
        sqlite3_finalize(st);
        sqlite3_close(db);

        // The row was changed behind the library's back, so the library is selected again before
        // the asset is fetched.
        PhotosTestLibrary::useLibrary(path);
        const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
        ASSERT_TRUE(asset) << c.label;
        PHImageRequestOptions o;
        o.setSynchronous(true);
        // With network access allowed, the cloud cases get past the permission check and have to
        // fail on the path itself.
        o.setNetworkAccessAllowed(true);
        // Asks for the stored original, so the answer depends on the path that was just written.
        o.setVersion(PHImageRequestOptionsVersionOriginal);
        QByteArray data;
        QVariantMap info;
        PHImageManager::defaultManager()->requestImageDataAndOrientationForAsset(
            asset, &o, [&](const QByteArray& d, const QString&, int, const QVariantMap& i) {
                data = d;
                info = i;
            });
        EXPECT_TRUE(data.isEmpty()) << c.label;
        EXPECT_TRUE(info.contains(PHImageErrorKey)) << c.label;
    }
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

// Three photos of one burst are inserted straight into the database, with the middle one as the
// representative. A plain fetch must show that one alone.
TEST(PhotosLibrary, BurstsShowTheirRepresentativeUnlessAllAreAsked)
{
    const QString path = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("burst"));
    ASSERT_FALSE(path.isEmpty());
    QStringList ids;
    {
        NSError error;
        auto db = PHLibraryDatabase::open(path, false, &error);
        ASSERT_TRUE(db);
        // Returning false from the callback makes the transaction fail, and the error then comes
        // back through e.
        ASSERT_TRUE(db->transaction(
            [&](NSError* e) {
                for (int i = 0; i < 3; ++i) {
                    PHAssetRecord r;
                    // The photos are one second apart, which gives them a definite order.
                    r.creationDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0, i), QTimeZone::utc());
                    r.burstIdentifier = QStringLiteral("B1");
                    r.representsBurst = i == 1;
                    r.burstSelectionTypes = i == 1 ? PHAssetBurstSelectionTypeAutoPick : PHAssetBurstSelectionTypeNone;
                    // The records have no files behind them, since only fetching is tested.
                    QList<PHResourceRecord> none;
                    if (!db->insertAsset(&r, &none, e))
                        return false;
                    // The uuid is read after the insert, and the suffix turns it into a local
                    // identifier. Identifiers are collected in insertion order, so ids[1] is the
                    // representative.
                    ids << r.uuid + PHLocalIdentifier::assetSuffix;
                }
                return true;
            },
            &error));
    }
    PhotosTestLibrary::useLibrary(path);
    const auto shown = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_EQ(shown->count(), 1);
    EXPECT_EQ(shown->firstObject()->localIdentifier(), ids[1]);
    EXPECT_TRUE(shown->firstObject()->representsBurst());
    EXPECT_EQ(shown->firstObject()->burstIdentifier(), QStringLiteral("B1"));
    EXPECT_EQ(shown->firstObject()->burstSelectionTypes(), unsigned(PHAssetBurstSelectionTypeAutoPick));
    PHFetchOptions all;
    all.setIncludeAllBurstAssets(true);
    EXPECT_EQ(PHAsset::fetchAssetsWithOptions(&all)->count(), 3);
    // Asking by identifier reaches every photo of the burst, even without the option above.
    EXPECT_EQ(PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->count(), 3);
    const auto bursts = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumBursts, nullptr);
    ASSERT_EQ(bursts->count(), 1);
    // The album counts the burst by its representative, so its estimate and the fetch agree on 1.
    EXPECT_EQ(bursts->firstObject()->estimatedAssetCount(), 1);
    EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(bursts->firstObject(), nullptr)->count(), 1);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

// Runs the command-line tool as a second process on a library that this one holds open. First its
// import has to be noticed here, then both write at the same time and neither may fail.
TEST(PhotosLibrary, TwoProcessesShareOneLibrary)
{
    LUMORA_REQUIRE_FIXTURE(fixture, "jpeg/orientation/f1-exif.jpg");
    QString identifier;
    const QString path = libraryWithOnePhoto(QStringLiteral("shared-by-two"), &identifier);
    ASSERT_FALSE(path.isEmpty());
    PhotosTestLibrary::useLibrary(path);
    auto library = PHPhotoLibrary::sharedPhotoLibrary();
    ASSERT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 1);
    auto observer = std::make_shared<ChangeCounter>();
    // Registered before the tool starts, so the import cannot happen unobserved.
    library->registerChangeObserver(observer);

    // The other process imports while this one keeps the library open.
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f2-exif.jpg"), QStringLiteral("other.jpg"),
                                                      QDateTime(QDate(2023, 3, 3), QTime(3, 3), QTimeZone::utc()));
    QProcess tool;
    tool.start(QStringLiteral(LUMORA_PHOTOS_TOOL), {QStringLiteral("--library"), path, QStringLiteral("import"), file});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    // The tool prints the new identifier with a line break, which has to go before the comparison.
    const QString imported = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();

    // Noticed by the service's own polling, without being asked.
    for (int i = 0; i < 400 && observer->count == 0; ++i)
        QThread::msleep(10);
    EXPECT_GT(observer->count.load(), 0);
    const auto both = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_EQ(both->count(), 2);
    // The imported photo is dated 2023 and the first one 2022, so it comes last.
    EXPECT_EQ(both->lastObject()->localIdentifier(), imported);

    // Both write at once: the other process toggles favourites while this one does too.
    const int rounds = 15;
    QStringList script;
    // After -c and the script, sh takes the next arguments as $0, $1 and $2: the tool, the library
    // and the photo. Passed this way, paths with spaces need no quoting inside the script. With 15
    // rounds the tool runs 30 times and stops at the first failure.
    tool.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("for i in $(seq %1); do \"$0\" --library \"$1\" favorite \"$2\" || exit 1; "
                                                     "\"$0\" --library \"$1\" unfavorite \"$2\" || exit 1; done")
                                          .arg(rounds),
                QStringLiteral(LUMORA_PHOTOS_TOOL), path, imported});
    // The loop below must not begin before the shell is running, or the two writers might not
    // overlap.
    ASSERT_TRUE(tool.waitForStarted());
    NSError error;
    int failures = 0;
    // Also 30 writes: hidden for even i and shown again for odd i, so i = 29 leaves the photo
    // visible. The two sides change different photos but compete for the same database.
    for (int i = 0; i < rounds * 2; ++i)
        if (!PhotosTool::setHidden(path, {identifier}, i % 2 == 0, &error))
            ++failures;
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    EXPECT_EQ(failures, 0) << qPrintable(error.localizedDescription());
    // Looks for the other process's last writes now, without waiting for the next poll.
    library->checkForChanges();
    const auto after = PHAsset::fetchAssetsWithLocalIdentifiers({identifier, imported}, nullptr);
    ASSERT_EQ(after->count(), 2);
    EXPECT_FALSE(after->objectAtIndex(0)->isHidden());
    // Each round of the script ends with unfavorite, so this is the state after all of them.
    EXPECT_FALSE(after->objectAtIndex(1)->isFavorite());
    library->unregisterChangeObserver(observer);
}

// Calls the tool's run function in this process with string streams. Exit code 0 means success, 1
// a command that failed and 2 arguments that were not understood.
TEST(PhotosLibrary, ToolCommandLine)
{
    const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("cli.photoslibrary"));
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("create")}, out, err), 0);
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("album"), QStringLiteral("Summer")}, out, err), 0);
    // The album command prints the new album's local identifier, and this is the ending expected
    // of it.
    EXPECT_TRUE(outText.trimmed().endsWith(QStringLiteral("/L0/040")));
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("import"), QStringLiteral("/no/such.jpg")}, out, err), 1);
    EXPECT_TRUE(errText.contains(QStringLiteral("no such file")));
    // The quote and the SQL text must be taken as an unknown identifier and nothing more. The list
    // further down also shows that the assets table is still there.
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("favorite"), QStringLiteral("1'; DROP TABLE assets")},
                              out, err),
              1);
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("synthesize"), QStringLiteral("25")}, out, err), 0);
    // Cleared so that the count below sees the output of list alone.
    outText.clear();
    EXPECT_EQ(PhotosTool::run({QStringLiteral("--library"), path, QStringLiteral("list")}, out, err), 0);
    // Counts lines that begin with "asset ". The first line of the output has no line break before
    // it, so it is added separately: 24 matches and 1 make 25.
    EXPECT_EQ(outText.count(QStringLiteral("\nasset ")) + (outText.startsWith(QStringLiteral("asset ")) ? 1 : 0), 25);
    EXPECT_TRUE(outText.contains(QStringLiteral("\"Summer\"")));
    EXPECT_EQ(PhotosTool::run({QStringLiteral("bogus")}, out, err), 2);
}

namespace {

// Writes its fields first and raises the count last, so a test that has waited for the count can
// read the library and the reason.
struct AvailabilityRecorder : PHPhotoLibraryAvailabilityObserver {
    std::atomic<int> count{0};
    // Once set it stays set, so one call on the wrong thread or queue is enough to fail the test.
    std::atomic<bool> offQueueOrOnMain{false};
    std::shared_ptr<PHPhotoLibrary> library;
    QString reason;
    void photoLibraryDidBecomeUnavailable(const std::shared_ptr<PHPhotoLibrary>& photoLibrary) override
    {
        // The callback has to run on the library's service queue and not on the main thread.
        if (QThread::currentThread() == qApp->thread() || !dispatch_queue_is_current(photoLibrary->serviceQueue()))
            offQueueOrOnMain = true;
        library = photoLibrary;
        // What the program's alert shows: asked from inside the callback, as it does.
        reason = photoLibrary->unavailabilityReason().localizedDescription();
        ++count;
    }
};

} // namespace

TEST(PhotosLibrary, AvailabilityObserversHearOnceThatTheLibraryWentAway)
{
    // Removing or renaming the library folder has to be noticed without any use of the library;
    // renaming its parent shows only when the library is used again.
    enum Loss { Removed, Renamed, ParentRenamed };
    struct Case {
        const char* label;
        Loss loss;
    };
    for (const Case& c : QList<Case>{{"folder removed", Removed}, {"folder renamed", Renamed}, {"parent renamed", ParentRenamed}}) {
        SCOPED_TRACE(c.label);
        // The enum value keeps the rounds in folders of their own: going-0, going-1 and going-2.
        const QString parent = QDir(lumora::test::testHome()).filePath(QStringLiteral("going-%1").arg(int(c.loss)));
        const QString path = QDir(parent).filePath(QStringLiteral("Gone.photoslibrary"));
        NSError error;
        ASSERT_TRUE(PhotosTool::createLibrary(path, &error));
        PhotosTestLibrary::useLibrary(path);
        auto library = PHPhotoLibrary::sharedPhotoLibrary();
        auto first = std::make_shared<AvailabilityRecorder>();
        // Two observers show that each of them is told, not just the first one registered.
        auto second = std::make_shared<AvailabilityRecorder>();
        library->registerAvailabilityObserver(first);
        library->registerAvailabilityObserver(second);
        // The library must be seen as available first, because the notice is about the change to
        // unavailable.
        ASSERT_TRUE(library->isAvailable());
        // Set up before the folder goes, so that the logged line about the loss is counted.
        LogCapture log;

        switch (c.loss) {
        case Removed:
            ASSERT_TRUE(QDir(path).removeRecursively());
            break;
        case Renamed:
            ASSERT_TRUE(QDir().rename(path, path + QStringLiteral(".old")));
            break;
        case ParentRenamed:
            // Out of the watch's sight: noticed on the next use.
            ASSERT_TRUE(QDir().rename(parent, parent + QStringLiteral("-old")));
            EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0);
            break;
        }
        // Waits up to 6000 * 5 ms = 30 seconds for both observers, since the loss is reported on
        // another thread.
        for (int i = 0; i < 6000 && (first->count == 0 || second->count == 0); ++i)
            QThread::msleep(5);
        // Later uses find it gone too, without telling anyone again.
        EXPECT_FALSE(library->isAvailable());
        EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0);
        library->checkForChanges();
        // Waits behind whatever the service queue already holds, so a second notice queued by the
        // calls above would have run before the counts are read. Called from the queue itself,
        // this would block forever.
        dispatch_sync(library->serviceQueue(), [] {});
        EXPECT_GT(log.lines.load(), 0);
        for (const auto& observer : {first, second}) {
            // Exactly one, although the library was used several more times after it was gone.
            EXPECT_EQ(observer->count.load(), 1);
            EXPECT_FALSE(observer->offQueueOrOnMain.load());
            EXPECT_EQ(observer->library, library);
            EXPECT_TRUE(observer->reason.contains(QStringLiteral("moved or removed"))) << qPrintable(observer->reason);
        }
        // Both are taken off while the library and the observers still exist, before the next
        // round sets up its own.
        library->unregisterAvailabilityObserver(first);
        library->unregisterAvailabilityObserver(second);
    }
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}
