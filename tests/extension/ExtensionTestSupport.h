#pragma once

#include "platform/photos/PhotosTypes.h"

#include <memory>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class EditModel;
class NSError;

namespace lumora::extension_test {

struct HostRun {
    int exitCode = -1;
    QString out, err;
};

/// The real host process over `library`, with the built module unless the arguments name another.
HostRun runHost(const QString& library, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

/// A fresh library holding the fixture (nothing when the fixture is absent): its local identifier.
QString libraryWithFixture(const QString& name, const QString& fixture, QString* library);
/// A fresh library holding an image file of the caller's.
QString libraryWithFile(const QString& name, const QString& file, QString* library);

/// The stored resource of the asset of that type, "" when there is none.
QString storedPath(const QString& assetID, PHAssetResourceType type);
QByteArray digest(const QString& path);
/// The edit model of adjustment data, with every archived class of the renderer known.
std::shared_ptr<EditModel> decodedEditModel(const QByteArray& data, NSError* error);

} // namespace lumora::extension_test
