/*
 * Gives the document tests recording doubles and a fixture that installs them. SetUp puts the
 * library and alert doubles behind the shared services, empties the documents folder and sends log
 * lines to a list; TearDown drains the main queue while the doubles are still in place, then takes
 * them out. The doubles append what they are told to lists that a test reads afterwards, and the
 * library fills its lists under its mutex. The editor double answers an export at once, with a
 * small JPEG or the failure the test has set.
 */
#include "EditDocumentTestSupport.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/photos/PHAsset.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QUuid>

qint64 RecordingLibrary::databaseIDForAsset(const std::shared_ptr<PHAsset>&) { return 42; }

bool RecordingLibrary::processDocumentForOriginalFile(const QString& imagePath, const QString& oldEditDocumentPath, bool)
{
    {
        // The guard covers only the list, so no file work happens under the lock. The request is
        // recorded before the existence checks, which means that refused migrations show up too.
        std::lock_guard<std::mutex> guard(lock);
        migrations << imagePath + QLatin1Char('|') + oldEditDocumentPath;
    }
    if (!QFileInfo::exists(oldEditDocumentPath) || !QFileInfo::exists(imagePath))
        return false;
    // The new files stay in the legacy document's folder and take the image's identifier as their
    // name. With identifier X, "/d/ab.dat" becomes "/d/X.lumora" and its preview "/d/ab.jpg"
    // becomes "/d/X.jpg". Chopping four characters relies on a suffix as long as ".dat".
    const QString base = QFileInfo(oldEditDocumentPath).absolutePath() + QLatin1Char('/') + identifierForFullFilePath(imagePath);
    const QString oldPreview = oldEditDocumentPath.chopped(4) + QStringLiteral(".jpg");
    QFile::rename(oldEditDocumentPath, base + QStringLiteral(".lumora"));
    if (QFileInfo::exists(oldPreview))
        QFile::rename(oldPreview, base + QStringLiteral(".jpg"));
    return true;
}

void RecordingLibrary::storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                              const std::shared_ptr<EditDocument>& document, bool force)
{
    std::lock_guard<std::mutex> guard(lock);
    // A null asset is recorded as an empty identifier. The last value notes whether the document
    // had adjustment data at the moment of the call, since the document may change later.
    signatures.append({asset ? asset->localIdentifier() : QString(), checkAdjusted, force,
                       document && !document->adjustmentData().isEmpty()});
}

void RecordingLibrary::updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                                            const QString& indexerName, std::function<void(bool)> completion)
{
    {
        // The mutex is not recursive, so the guard must end before the completion runs; a
        // completion that calls back into this library would otherwise deadlock.
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& asset : assets)
            reindexed << identifier + QLatin1Char('|') + indexerName + QLatin1Char('|') + asset->localIdentifier();
    }
    if (completion)
        completion(true);
}

NSError RecordingLibrary::insertURLIntoBookmarkList(const QString& listName, const QUrl& url, qsizetype index)
{
    std::lock_guard<std::mutex> guard(lock);
    bookmarks << QStringLiteral("%1|%2|%3").arg(listName, url.toLocalFile()).arg(index);
    // Null unless a test sets it. The bookmark is recorded either way, so a failed insert can
    // still be inspected.
    return bookmarkFailure;
}

void RecordingLibrary::updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing,
                                               bool fetchRAW, bool isRAW, bool preferJPEG,
                                               std::function<void(double)> progressHandler,
                                               AssetInfoCompletion completionHandler)
{
    {
        // Only the flags are recorded here; the base class does the real update, outside the lock.
        std::lock_guard<std::mutex> guard(lock);
        updates.append({downloadIfMissing, fetchRAW, isRAW, preferJPEG});
    }
    FileLibraryServices::updateAssetInfoForAsset(asset, downloadIfMissing, fetchRAW, isRAW, preferJPEG, progressHandler,
                                                 completionHandler);
}

long RecordingAlerts::simpleAlertWithMessageText(const QString& text)
{
    messages << text;
    // Answers as if the user had picked the first button, so callers carry on without waiting.
    return NSAlertFirstButtonReturn;
}

long RecordingAlerts::simpleAlertWithMessageText(const QString& text, const QString&, const QString&)
{
    messages << text;
    return NSAlertFirstButtonReturn;
}

void DocumentTest::SetUp()
{
    library = std::make_shared<RecordingLibrary>();
    LibraryServices::setShared(library);
    alerts = std::make_shared<RecordingAlerts>();
    setSimpleAlertService(alerts);
    QDir(documents()).removeRecursively();
    QDir().mkpath(documents());
    setLocation(0);
    qunsetenv("LUMORA_ICLOUD_DRIVE");
    // A new UUID for each test keeps image files from one test out of the next.
    folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("images-") + QUuid::createUuid().toString(QUuid::Id128));
    QDir().mkpath(folder);
    log = std::make_shared<QStringList>();
    // The handler holds its own reference to the list, so a line logged late never writes to a
    // destroyed fixture.
    auto captured = log;
    setNSLogHandler([captured](const QString& line) { captured->append(line); });
}

void DocumentTest::TearDown()
{
    // Must come first: blocks still queued may use the shared library or alerts and would
    // otherwise meet null services or the next test.
    drainMainQueue();
    setNSLogHandler(nullptr);
    LibraryServices::setShared(nullptr);
    setSimpleAlertService(nullptr);
    qunsetenv("LUMORA_ICLOUD_DRIVE");
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kSidecarLocationDefaultsKey);
}

QString DocumentTest::stage(const QString& fixture, const QString& name)
{
    const QString source = lumora::test::fixturePath(fixture);
    // An absent fixture gives an empty path, which the caller has to check for.
    if (source.isEmpty())
        return {};
    const QString target = QDir(folder).filePath(name);
    // QFile::copy refuses to overwrite an existing file, so a leftover of the same name has to go
    // first.
    QFile::remove(target);
    QFile::copy(source, target);
    // The copy inherits the fixture's permissions; a read-only fixture would otherwise give a file
    // the test cannot change.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QString DocumentTest::makeJPEG(const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    const QString path = QDir(folder).filePath(name);
    image.save(path, "JPEG", 90);
    return path;
}

std::shared_ptr<PHURLAsset> DocumentTest::fileAsset(const QString& path) const
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
}

void DocumentTest::setLocation(qint64 location)
{
    NSUserDefaults::standardUserDefaults().setInteger(location, kSidecarLocationDefaultsKey);
}

QString DocumentTest::documents()
{
    return EditDocument::documentsFolder();
}

void DocumentTest::drainMainQueue()
{
    dispatch_main_queue_drain();
}

bool DocumentTest::waitFor(const std::function<bool()>& done)
{
    // 10000 passes with a sleep of 1 ms make roughly ten seconds, more if the queued blocks are
    // slow. Draining before the check lets work that is already queued count on the first pass.
    for (int i = 0; i < 10000; ++i) {
        dispatch_main_queue_drain();
        if (done())
            return true;
        QThread::msleep(1);
    }
    return done();
}

CGImageRef DocumentTest::solidImage(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return NSCGImage::imageWithNSImage(image)->cgImage();
}

QStringList DocumentTest::capturedLog() const
{
    return *log;
}

void EditorDouble::exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>&, const CGColorSpaceRef& colorSpace,
                               int depth, double, double, double, double, bool overrideMetadata, const QString&,
                               std::function<void(double)>, ExportCompletion completion)
{
    // Counted and recorded before the failure branch, so tests can check the arguments of failed
    // exports as well.
    ++exports;
    exportDepth = depth;
    exportOverrodeMetadata = overrideMetadata;
    exportColorSpace = colorSpace ? CGColorSpaceCopyName(colorSpace) : QString();
    // A failing export writes no file and still calls the completion exactly once, before
    // returning.
    if (exportFailure) {
        completion(QByteArray(), exportFailure, false);
        return;
    }
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The format is named explicitly, so the suffix of the URL does not matter.
    image.save(url.toLocalFile(), "JPEG");
    completion(edits, NSError(), true);
}
