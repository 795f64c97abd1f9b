/*
 * Runs the editing host program as a separate process with a plugin made for the tests, then reads
 * the library back to see what was stored. runHost starts the program and collects its exit code
 * and output; storedPath finds a resource's file through the library database, where an empty path
 * means that the asset has no resource of that type. storedPath asks the shared library, so that
 * one must already be the library under test.
 */
#include "PhotosTestLibrary.h"

#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

namespace {

// exitCode keeps -1 when the host didn't start or ran out of time, and becomes -2 after a crash,
// so neither can pass for the 0 or 1 that the tests expect.
struct HostRun {
    int exitCode = -1;
    QString out, err;
};

HostRun runHost(const QString& library, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess host;
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral(LUMORA_EDITING_HOST), QStringList{QStringLiteral("--library"), library} + arguments);
    HostRun run;
    // Thirty seconds cover the start and the whole run. After kill, the second wait collects the
    // process, so that it isn't still running when the QProcess is destroyed; the output stays
    // empty.
    if (!host.waitForFinished(30000)) {
        host.kill();
        host.waitForFinished();
        return run;
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -2;
    run.out = QString::fromUtf8(host.readAllStandardOutput());
    run.err = QString::fromUtf8(host.readAllStandardError());
    return run;
}

// The stored resources of the asset, found by type in the library folder.
QString storedPath(const QString& library, const QString& assetID, PHAssetResourceType type)
{
    QString found;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* db, const NSError&) {
        if (!db)
            return;
        // Records are looked up by the bare UUID, so the asset suffix is taken off the local
        // identifier first. If several records share the type, the last one wins.
        for (const PHResourceRecord& r : db->resourcesForAsset(PHLocalIdentifier::uuidOf(assetID, PHLocalIdentifier::assetSuffix), nullptr))
            if (r.type == type)
                found = db->absolutePath(r.relativePath);
    });
    Q_UNUSED(library);
    return found;
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

TEST(PhotosEditingHost, RunsTheExtensionAppliesDoneAndIgnoresCancel)
{
    const QString library = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("host"));
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f1-exif.jpg"), QStringLiteral("host.jpg"),
                                                      QDateTime(QDate(2020, 4, 1), QTime(12, 0), Qt::UTC));
    if (library.isEmpty() || file.isEmpty())
        GTEST_SKIP() << "orientation fixture not present";
    NSError error;
    const QStringList ids = PhotosTool::importFiles(library, {file}, {}, &error);
    ASSERT_EQ(ids.size(), 1);
    PhotosTestLibrary::useLibrary(library);
    const QString original = storedPath(library, ids[0], PHAssetResourceTypePhoto);
    const QByteArray originalDigest = digest(original);
    const QImage source(original);
    ASSERT_FALSE(source.isNull());
    const QPoint centre(source.width() / 2, source.height() / 2);

    const QString extension = QStringLiteral(LUMORA_TEST_EXTENSION);
    // Cancel has to run before the saves, because only an asset without an edit can show that
    // nothing was stored.
    HostRun cancel = runHost(library, {QStringLiteral("--extension"), extension, QStringLiteral("--press"), QStringLiteral("cancel"), ids[0]});
    ASSERT_EQ(cancel.exitCode, 0) << qPrintable(cancel.err);
    EXPECT_TRUE(cancel.out.contains(QStringLiteral("cancelled")));
    EXPECT_TRUE(storedPath(library, ids[0], PHAssetResourceTypeFullSizePhoto).isEmpty());

    // Done twice: the second run continues from the original with the first run's data.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        HostRun done = runHost(library, {QStringLiteral("--extension"), extension, QStringLiteral("--press"), QStringLiteral("done"), ids[0]});
        ASSERT_EQ(done.exitCode, 0) << qPrintable(done.err);
        EXPECT_TRUE(done.out.contains(QStringLiteral("saved")));
        const QImage rendered(storedPath(library, ids[0], PHAssetResourceTypeFullSizePhoto));
        ASSERT_EQ(rendered.size(), source.size());
        // Checks for the inverse, with 40 levels of room for JPEG loss: a source red of 200
        // expects 55 and accepts 15 to 95. A second run that began from the first result would
        // turn it back to 200 and fail.
        EXPECT_NEAR(qRed(rendered.pixel(centre)), 255 - qRed(source.pixel(centre)), 40);
        EXPECT_NEAR(qGreen(rendered.pixel(centre)), 255 - qGreen(source.pixel(centre)), 40);
        QFile stored(storedPath(library, ids[0], PHAssetResourceTypeAdjustmentData));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        auto data = PHAdjustmentData::fromStoredData(stored.readAll(), &error);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->formatIdentifier(), QStringLiteral("org.example.invert"));
        // The data is a single byte equal to the run number, 1 and then 2.
        EXPECT_EQ(data->data(), QByteArray(1, char(run)));
    }
    EXPECT_EQ(digest(original), originalDigest);
}

TEST(PhotosEditingHost, KeepsTheFirstOfTwoFinishAnswers)
{
    QString library;
    const QString id = PhotosTestLibrary::libraryWithFixture(QStringLiteral("host-twice"), QStringLiteral("jpeg/orientation/f1-exif.jpg"), &library);
    if (id.isEmpty())
        GTEST_SKIP() << "orientation fixture not present";
    const QStringList ids{id};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is set in a copy of the environment that goes to the host alone, so this
    // process and later runs keep theirs unchanged.
    environment.insert(QStringLiteral("LUMORA_TEST_EXTENSION_FINISHES_TWICE"), QStringLiteral("1"));
    const HostRun done = runHost(library, {QStringLiteral("--extension"), QStringLiteral(LUMORA_TEST_EXTENSION),
                                           QStringLiteral("--press"), QStringLiteral("done"), ids[0]}, environment);
    EXPECT_EQ(done.exitCode, 0) << qPrintable(done.err);
    EXPECT_TRUE(done.out.contains(QStringLiteral("saved")));
    EXPECT_TRUE(done.err.contains(QStringLiteral("ignoring the second answer"))) << qPrintable(done.err);
    EXPECT_FALSE(storedPath(library, ids[0], PHAssetResourceTypeFullSizePhoto).isEmpty());
}

TEST(PhotosEditingHost, RefusesLibrariesThatAreNotExtensions)
{
    const QString library = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("host-refuse"));
    struct Case {
        QString plugin;
        const char* message;
    };
    // An existing library without the entry point, a relative path and a folder, each with the
    // text the host has to print for it.
    const QList<Case> cases{{QStringLiteral(LUMORA_NOT_AN_EXTENSION), "no entry point PHEditingExtensionEntry"},
                            {QStringLiteral("relative/plugin.so"), "not an existing absolute path"},
                            {library, "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.plugin));
        // The library is empty, so this well-formed identifier names no asset. The message check
        // makes sure that the refusal is about the plugin.
        HostRun run = runHost(library, {QStringLiteral("--extension"), c.plugin, QStringLiteral("00000000-0000-0000-0000-000000000000/L0/001")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << qPrintable(run.err);
    }
}
