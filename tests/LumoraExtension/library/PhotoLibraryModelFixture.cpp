/*
 * Builds a small photo library on disk for each test and drives the photo model over it on a
 * virtual clock. SetUp() imports the camera fixtures, makes the albums and folders and sets ready
 * only at its very end, so a step that stops it early makes REQUIRE_MODEL_LIBRARY skip the test.
 * Two mirrored maps let tests name photos and read results by fixture name instead of identifier.
 * Tests then call loadModel(), which waits through stepUntil() and step(), the calls that move the
 * virtual time. TearDown() returns to the real clock before it drops the shared objects.
 */
#include "PhotoLibraryModelFixture.h"

#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RecentsSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include "LumoraBuildPaths.h"

namespace lumora::test {

namespace {

// Copies a fixture under the file name the import should see. Each copy gets a folder of its own,
// because QFile::copy does not overwrite and names may repeat. Empty when the fixture is missing
// or the copy fails.
QString stage(const QString& fixture, const QString& fileName)
{
    const QString source = fixturePath(fixture);
    if (source.isEmpty())
        return {};
    const QString dir = QDir(testHome()).filePath(QStringLiteral("model-staging-") + QUuid::createUuid().toString(QUuid::Id128));
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(fileName);
    return QFile::copy(source, target) ? target : QString();
}

} // namespace

void PhotoLibraryModelTest::SetUp()
{
    IndexingTest::SetUp();
    // Comes before the shared objects are reset, so that delays started from here on run on the
    // virtual clock.
    DispatchVirtualClock::install();
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    RecentsSupport::resetSharedRecentsSupportForTesting();
    PhotoLibrary::setIndexUpdaterForTesting({});
    PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
    PHPhotoLibrary::setAuthorizationStatusForTesting(PHAuthorizationStatusAuthorized);

    libraryPath = QDir(home()).filePath(QStringLiteral("Model.photoslibrary"));
    NSError error;
    if (!PhotosTool::createLibrary(libraryPath, &error))
        return;
    // Both lists run in step: order[i] names files[i]. Only the last entry differs, where one name
    // stands for two files.
    QStringList order{QStringLiteral("sony")};
    QStringList files{stage(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("DSC00001.JPG"))};
    for (int i = 1; i <= 8; ++i) {
        order << QStringLiteral("f%1").arg(i);
        files << stage(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i), QStringLiteral("f%1.jpg").arg(i));
    }
    order << QStringLiteral("heic");
    files << stage(QStringLiteral("heic/example.heic"), QStringLiteral("example.heic"));
    const QString raw = stage(QStringLiteral("raw-metadata/CanonRaw.cr2"), QStringLiteral("IMG_0042.CR2"));
    // The JPEG lies beside the RAW file under the same base name, which is what makes the import
    // join them into one photo.
    const QString jpeg = QFileInfo(raw).absolutePath() + QStringLiteral("/IMG_0042.JPG");
    if (raw.isEmpty() || !QFile::copy(fixturePath(QStringLiteral("jpeg/orientation/f6-exif.jpg")), jpeg))
        return;
    for (const QString& file : std::as_const(files))
        if (file.isEmpty())
            return;
    files << raw << jpeg;
    order << QStringLiteral("pair");
    const QStringList imported = PhotosTool::importFiles(libraryPath, files, {}, &error);
    // Twelve files go in and eleven photos must come out, as the RAW and its JPEG count once. Any
    // other number would shift the names against the identifiers below.
    if (imported.size() != order.size())
        return;
    for (int i = 0; i < order.size(); ++i) {
        ids.insert(order[i], imported[i]);
        names.insert(imported[i], order[i]);
    }
    // Inside SetUp() this hides the member album(), which looks an album up instead of making one.
    const auto album = [&](const QString& title, const QString& parent = QString()) {
        return PhotosTool::createAlbum(libraryPath, title, parent, &error);
    };
    bool ok = PhotosTool::setFavorite(libraryPath, {ids["sony"], ids["f2"]}, true, &error)
        && PhotosTool::setHidden(libraryPath, {ids["f3"]}, true, &error);
    trip = album(QStringLiteral("Trip"));
    beta = album(QStringLiteral("beta"));
    alpha = album(QStringLiteral("Alpha"));
    sent = album(QStringLiteral("Sent to Lumora"));
    // These titles hold a Foundation format placeholder, the start of a markup declaration and a
    // line break, which upset code that formats or splits titles carelessly.
    percent = album(QStringLiteral("%@"));
    markup = album(QStringLiteral("<!x"));
    newline = album(QStringLiteral("two\nlines"));
    // Made from the outside in, since each level needs its parent's identifier.
    folderA = PhotosTool::createFolder(libraryPath, QStringLiteral("A"), QString(), &error);
    folderB = PhotosTool::createFolder(libraryPath, QStringLiteral("B"), folderA, &error);
    albumC = album(QStringLiteral("C"), folderB);
    nestedSent = album(QStringLiteral("Sent to Lumora"), folderB);
    // Trip is filled as f5, f1, sony, while the import order was sony, f1, f5, so a test can tell
    // album order from import order.
    ok = ok && !trip.isEmpty() && !albumC.isEmpty() && !nestedSent.isEmpty()
        && PhotosTool::addToAlbum(libraryPath, trip, {ids["f5"], ids["f1"], ids["sony"]}, &error)
        && PhotosTool::addToAlbum(libraryPath, sent, {ids["f4"]}, &error)
        && PhotosTool::addToAlbum(libraryPath, albumC, {ids["f7"]}, &error);
    if (!ok)
        return;
    useLibrary(libraryPath);
    NSUserDefaults::standardUserDefaults().setBool(true, QStringLiteral("Maintain Ratings and Flagged Albums"));
    ready = true;
}

void PhotoLibraryModelTest::TearDown()
{
    PhotoLibrary::setIndexUpdaterForTesting({});
    PhotoLibrary::setLibraryIndexCompleteForTesting(std::nullopt);
    PhotoLibrary::setApplicationServices(nullptr);
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    // Let the indexer's tasks end on the real clock before the store goes.
    DispatchVirtualClock::uninstall();
    // The condition never holds, so only the time limit of 0 ends this call.
    pumpUntil([] { return false; }, 0);
    PhotoLibrary::resetSharedPhotoLibraryForTesting();
    RecentsSupport::resetSharedRecentsSupportForTesting();
    IndexingTest::TearDown();
}

// A crash of the tool is reported as -1, apart from the exit codes it gives itself.
QString PhotoLibraryModelTest::tool(const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.start(QStringLiteral(LUMORA_PHOTOS_TOOL), QStringList{QStringLiteral("--library"), libraryPath} + arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Advancing comes first, so that work falling due in this step and queued for the main thread runs
// in the same step.
void PhotoLibraryModelTest::step(qint64 ms)
{
    DispatchVirtualClock::advance(ms * NSEC_PER_MSEC);
    dispatch_main_queue_drain();
}

// The limit is measured in real time because virtual time moves only in here. By default each
// round adds 100 virtual ms for at least 2 real ms.
bool PhotoLibraryModelTest::stepUntil(const std::function<bool()>& done, qint64 stepMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        step(stepMs);
        QThread::msleep(2);
    }
    return true;
}

void PhotoLibraryModelTest::deliverOutsideChanges()
{
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
    // The observer hops from the service queue to the main queue; give both a moment.
    for (int i = 0; i < 20; ++i) {
        QThread::msleep(5);
        dispatch_main_queue_drain();
    }
}

// The album check has to finish before loading is asked for; if either wait runs out, the answer
// is false.
bool PhotoLibraryModelTest::loadModel()
{
    // What the grid does once per launch when the user agreed to the albums.
    bool checked = false;
    PhotoLibrary::sharedLibrary().checkForSpecialAlbumsAndCreateIfPromptedAlreadyWithCompletion([&checked] { checked = true; });
    if (!stepUntil([&checked] { return checked; }))
        return false;
    bool loaded = false;
    PhotoLibrary::sharedLibrary().okayToLoadLibraryWithCompletion([&loaded] { loaded = true; });
    return stepUntil([&loaded] { return loaded; });
}

std::shared_ptr<PHAsset> PhotoLibraryModelTest::asset(const QString& name) const
{
    PHFetchOptions options;
    // Without this the hidden photo f3 would not be found.
    options.setIncludeHiddenAssets(true);
    const auto found = PHAsset::fetchAssetsWithLocalIdentifiers({ids.value(name)}, &options);
    return found ? found->firstObject() : nullptr;
}

std::shared_ptr<PHAssetCollection> PhotoLibraryModelTest::album(const QString& identifier) const
{
    const auto found = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, nullptr);
    return found ? found->firstObject() : nullptr;
}

// Keeps the album's order. An unknown album gives an empty list, just as an empty one does, and a
// photo that is not a fixture shows up as an empty name.
QStringList PhotoLibraryModelTest::members(const QString& albumIdentifier) const
{
    QStringList result;
    if (const auto collection = album(albumIdentifier))
        if (const auto assets = PHAsset::fetchAssetsInAssetCollection(collection, nullptr))
            for (qsizetype i = 0; i < assets->count(); ++i)
                result << name(assets->localIdentifierAtIndex(i));
    return result;
}

// The identifier must stand between two spaces, so a longer one containing it does not match. The
// count is the last field: a line ending in " ID 3" gives 3.
qint64 PhotoLibraryModelTest::listedCount(const QString& listing, const QString& identifier) const
{
    for (const QString& line : listing.split(QLatin1Char('\n')))
        if (line.contains(QLatin1Char(' ') + identifier + QLatin1Char(' ')))
            return line.section(QLatin1Char(' '), -1).toLongLong();
    return -2;
}

} // namespace lumora::test
