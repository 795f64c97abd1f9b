/*
 * Builds one throwaway Photos library under the test home and fills it with copies of fixture
 * files. An import stages each fixture in a folder of its own, hands the files to PhotosTool,
 * points the shared photo library at the result and fetches the new asset back by identifier. The
 * library path is worked out once per process, and an empty path means that creating it failed.
 */
#include "CloudLibraryFixture.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

namespace lumora::test {

namespace {

QString cloudLibraryPath()
{
    // The static runs its initialiser on the first call only, so a failed creation is remembered
    // as an empty path and not tried again.
    static const QString path = [] {
        const QString p = QDir(testHome()).filePath(QStringLiteral("CloudTests.photoslibrary"));
        NSError error;
        return PhotosTool::createLibrary(p, &error) ? p : QString();
    }();
    return path;
}

QString stage(const QString& fixture, const QString& folder, const QString& baseName)
{
    const QString source = QFileInfo(fixture).isAbsolute() ? fixture : fixturePath(fixture);
    if (source.isEmpty())
        return {};
    // `suffix()` keeps only what follows the last dot, so a name ending in ".kdc.raw" would be
    // staged as "raw"; the check below restores "kdc".
    QString suffix = QFileInfo(fixture).suffix().toLower();
    if (fixture.endsWith(QStringLiteral(".kdc.raw")))
        suffix = QStringLiteral("kdc");
    const QString target = QDir(folder).filePath(baseName + QLatin1Char('.') + suffix);
    if (!QFile::copy(source, target))
        return {};
    // Fixtures are read-only; copies must not be, or the test home cannot be removed.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

} // namespace

void useCloudLibrary()
{
    const QString path = cloudLibraryPath();
    // Once the path matches, further calls leave the shared library alone, so assets from earlier
    // imports are not disturbed by a reset.
    if (!path.isEmpty() && PHPhotoLibrary::libraryPath() != path) {
        PHPhotoLibrary::setLibraryPath(path);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    }
}

QList<std::shared_ptr<PHAsset>> importCloudPhotos(const QStringList& fixtures, bool notDownloaded)
{
    const QString library = cloudLibraryPath();
    if (library.isEmpty())
        return {};
    QList<std::shared_ptr<PHAsset>> assets;
    for (const QString& fixture : fixtures) {
        const QString folder = QDir(testHome()).filePath(QStringLiteral("staging/") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        QStringList files;
        for (const QString& part : fixture.split(QLatin1Char('|'))) {
            // Both halves of a pair see the same `assets.size()`, so they share a base name: a
            // first "x.CR2|y.JPG" is staged as IMG_1000.cr2 and IMG_1000.jpg.
            const QString staged = stage(part, folder, QStringLiteral("IMG_%1").arg(assets.size() + 1000));
            if (staged.isEmpty())
                return {};
            files.append(staged);
        }
        PhotosTool::ImportOptions options;
        options.notDownloaded = notDownloaded;
        NSError error;
        const QStringList ids = PhotosTool::importFiles(library, files, options, &error);
        // A pair must come back as one identifier; two would mean it was imported as separate
        // photos.
        if (ids.size() != 1)
            return {};
        useCloudLibrary();
        const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr);
        if (!fetched || !fetched->firstObject())
            return {};
        assets.append(fetched->firstObject());
    }
    return assets;
}

bool setAdjustmentData(const std::shared_ptr<PHAsset>& asset, const QString& formatIdentifier,
                       const QString& formatVersion)
{
    auto input = std::make_shared<PHContentEditingInput>();
    input->setAssetLocalIdentifier(asset->localIdentifier());
    auto output = std::make_shared<PHContentEditingOutput>(input);
    const QString jpeg = fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg"));
    if (jpeg.isEmpty() || !QFile::copy(jpeg, output->renderedContentURL().toLocalFile()))
        return false;
    output->setAdjustmentData(std::make_shared<PHAdjustmentData>(formatIdentifier, formatVersion, QByteArray("edit")));
    NSError error;
    // The block captures locals by reference, which holds because this call waits for it.
    return PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] {
            if (auto request = PHAssetChangeRequest::changeRequestForAsset(asset))
                request->setContentEditingOutput(output);
        },
        &error);
}

bool pumpUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    // The product is 64-bit, and `done` is asked once more after the loop, so a condition met by
    // the last drain still counts.
    while (!done() && timer.elapsed() < seconds * 1000LL) {
        if (dispatch_main_queue_drain() == 0)
            QThread::msleep(2);
    }
    return done();
}

} // namespace lumora::test
