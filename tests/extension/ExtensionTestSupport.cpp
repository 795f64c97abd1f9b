#include "ExtensionTestSupport.h"

#include "../platform/photos/PhotosTestLibrary.h"

#include "LumoraExtension/model/BasicsAdjustment.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/EnhanceAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/SharpenAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "LumoraBuildPaths.h"

namespace lumora::extension_test {

HostRun runHost(const QString& library, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // A settings home of its own for each run: what the extension stores there (the tour taken,
    // this version's notes shown) would otherwise reach the editing sessions this program runs
    // itself later, which would then open under the What's New sheet instead of the tour.
    const QString base = qEnvironmentVariable("LUMORA_HOME");
    QTemporaryDir home(QDir(base.isEmpty() ? QDir::tempPath() : base).filePath(QStringLiteral("host-XXXXXX")));
    QProcessEnvironment own = environment;
    if (home.isValid())
        own.insert(QStringLiteral("LUMORA_HOME"), home.path());
    QProcess host;
    host.setProcessEnvironment(own);
    QStringList all{QStringLiteral("--library"), library};
    if (!arguments.contains(QStringLiteral("--extension")))
        all << QStringLiteral("--extension") << QStringLiteral(LUMORA_EXTENSION_MODULE);
    host.start(QStringLiteral(LUMORA_EDITING_HOST), all + arguments);
    HostRun run;
    if (!host.waitForFinished(120000)) {
        host.kill();
        host.waitForFinished();
        run.err = QStringLiteral("the host did not finish");
        return run;
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -2;
    run.out = QString::fromUtf8(host.readAllStandardOutput());
    run.err = QString::fromUtf8(host.readAllStandardError());
    return run;
}

QString libraryWithFile(const QString& name, const QString& file, QString* library)
{
    return PhotosTestLibrary::libraryWithFile(name, file, library);
}

QString libraryWithFixture(const QString& name, const QString& fixture, QString* library)
{
    return PhotosTestLibrary::libraryWithFixture(name, fixture, library);
}

QString storedPath(const QString& assetID, PHAssetResourceType type)
{
    QString found;
    PHPhotoLibrary::sharedPhotoLibrary()->withDatabase([&](PHLibraryDatabase* db, const NSError&) {
        if (!db)
            return;
        for (const PHResourceRecord& r :
             db->resourcesForAsset(PHLocalIdentifier::uuidOf(assetID, PHLocalIdentifier::assetSuffix), nullptr))
            if (r.type == type)
                found = db->absolutePath(r.relativePath);
    });
    return found;
}

QByteArray digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

std::shared_ptr<EditModel> decodedEditModel(const QByteArray& data, NSError* error)
{
    ensureRenderClassesRegistered();
    // Making one of each pulls in its code, and with it the class's coding registration.
    static const bool made = [] {
        (void)std::make_shared<BasicsAdjustment>(), (void)std::make_shared<CropAdjustment>();
        (void)std::make_shared<EnhanceAdjustment>(), (void)std::make_shared<RFTAdjustment>();
        (void)std::make_shared<SharpenAdjustment>(), (void)std::make_shared<ToneAdjustment>();
        (void)std::make_shared<WhiteBalanceAdjustment>();
        return true;
    }();
    (void)made;
    return EditModel::editModelFromAdjustmentData(data, error);
}

} // namespace lumora::extension_test
