#include "LibraryFixture.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace lumora::test {

namespace {

QString freshFolder()
{
    const QString dir = QDir(testHome()).filePath(QStringLiteral("scratch/") + QUuid::createUuid().toString(QUuid::Id128));
    QDir().mkpath(dir);
    return dir;
}

QString libraryPath()
{
    static const QString path = [] {
        const QString p = QDir(testHome()).filePath(QStringLiteral("AssetTests.photoslibrary"));
        NSError error;
        return PHLibraryDatabase::open(p, true, &error) ? p : QString();
    }();
    return path;
}

} // namespace

std::shared_ptr<PHAsset> libraryAssetWithResources(const QList<ResourceEntry>& entries, PHAssetRecord record)
{
    const QString path = libraryPath();
    if (path.isEmpty())
        return nullptr;
    QList<PHResourceRecord> resources;
    for (const ResourceEntry& entry : entries) {
        PHResourceRecord r;
        r.type = entry.type;
        r.uniformTypeIdentifier = entry.uti;
        r.originalFilename = entry.filename;
        r.relativePath = QStringLiteral("originals/") + entry.filename;
        resources.append(r);
    }
    NSError error;
    auto database = PHLibraryDatabase::open(path, false, &error);
    if (!database
        || !database->transaction([&](NSError* e) { return database->insertAsset(&record, &resources, e); }, &error))
        return nullptr;
    database.reset();
    if (PHPhotoLibrary::libraryPath() != path) {
        PHPhotoLibrary::setLibraryPath(path);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    }
    return std::make_shared<PHAsset>(record);
}

QString scratchFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(freshFolder()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QString scratchFolder(const QString& name)
{
    const QString path = QDir(freshFolder()).filePath(name);
    QDir().mkpath(path);
    return path;
}

} // namespace lumora::test
