#pragma once

#include "platform/photos/CLLocation.h"
#include "platform/photos/PhotosTypes.h"

#include <QDateTime>
#include <QString>
#include <optional>

/// What the library stores about one asset; a PHAsset is a snapshot of it.
struct PHAssetRecord {
    qint64 rowID = 0;
    QString uuid;
    PHAssetMediaType mediaType = PHAssetMediaTypeImage;
    unsigned mediaSubtypes = PHAssetMediaSubtypeNone;
    unsigned sourceType = PHAssetSourceTypeUserLibrary;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    /// EXIF orientation of the original, 1 to 8; the pixel size is already upright.
    int orientation = 1;
    QDateTime creationDate;
    QDateTime modificationDate;
    QDateTime addedDate;
    double duration = 0;
    bool favorite = false;
    bool hidden = false;
    std::optional<CLLocation> location;
    QString burstIdentifier;
    unsigned burstSelectionTypes = PHAssetBurstSelectionTypeNone;
    bool representsBurst = false;
    /// The library's change sequence when the asset last changed.
    qint64 changeSequence = 0;
    /// Where the fetch that read the record found it in its container's own order (the album
    /// position, or the place in the list of identifiers asked for); 0 for other fetches.
    qint64 containerPosition = 0;
};
