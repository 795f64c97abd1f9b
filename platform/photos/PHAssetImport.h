#pragma once

#include "platform/photos/CLLocation.h"
#include "platform/photos/PhotosTypes.h"

#include <QDateTime>
#include <QString>
#include <optional>

/// Reading a file that is about to become an asset, and copying it into the library. Shared by
/// asset creation requests and the command-line tool.
namespace PHAssetImport {

struct ImageFile {
    QString path;
    QString uti;
    PHAssetMediaType mediaType = PHAssetMediaTypeImage;
    qint64 width = 0;
    qint64 height = 0;
    int orientation = 1;
    QDateTime creationDate;
    std::optional<CLLocation> location;
    qint64 size = 0;
    bool isRAW() const;
    bool isJPEG() const;
};

/// Reads the type, upright size, orientation, date and place of an image, movie or sound file.
/// False with a one-line problem when it is none of these.
bool inspect(const QString& path, ImageFile* file, QString* problem);
/// Copies a file into the library atomically; the source is only read.
bool copyInto(const QString& source, const QString& destination, QString* problem);

} // namespace PHAssetImport
