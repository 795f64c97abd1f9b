#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/CLLocation.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PhotosTypes.h"

#include <QDateTime>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

/// What an editor gets to edit one photo: the image to start from, its orientation and type,
/// and the adjustment data of an earlier edit the editor said it can continue (none otherwise:
/// the image is then the current rendition, earlier edits baked in). Made by the library for
/// its assets, or by a program for a file of its own.
class PHContentEditingInput : public NSObject {
    LM_OBJECT(PHContentEditingInput)
public:
    PHContentEditingInput() = default;

    PHAssetMediaType mediaType() const { return m_mediaType; }
    void setMediaType(PHAssetMediaType type) { m_mediaType = type; }
    unsigned mediaSubtypes() const { return m_mediaSubtypes; }
    void setMediaSubtypes(unsigned subtypes) { m_mediaSubtypes = subtypes; }
    QDateTime creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime& date) { m_creationDate = date; }
    std::optional<CLLocation> location() const { return m_location; }
    void setLocation(const std::optional<CLLocation>& location) { m_location = location; }
    /// The type of the full-size image ("public.jpeg", …).
    QString uniformTypeIdentifier() const { return m_uniformTypeIdentifier; }
    void setUniformTypeIdentifier(const QString& type) { m_uniformTypeIdentifier = type; }
    /// nullptr when the editor starts from the image as it is.
    PHAdjustmentDataPtr adjustmentData() const { return m_adjustmentData; }
    void setAdjustmentData(const PHAdjustmentDataPtr& data) { m_adjustmentData = data; }
    QUrl fullSizeImageURL() const { return m_fullSizeImageURL; }
    void setFullSizeImageURL(const QUrl& url) { m_fullSizeImageURL = url; }
    /// EXIF orientation (1 to 8) to show the full-size image upright.
    int fullSizeImageOrientation() const { return m_fullSizeImageOrientation; }
    void setFullSizeImageOrientation(int orientation) { m_fullSizeImageOrientation = orientation; }

    /// The library asset the input belongs to ("" for a program's own file).
    QString assetLocalIdentifier() const { return m_assetLocalIdentifier; }
    void setAssetLocalIdentifier(const QString& identifier) { m_assetLocalIdentifier = identifier; }

private:
    PHAssetMediaType m_mediaType = PHAssetMediaTypeImage;
    unsigned m_mediaSubtypes = 0;
    QDateTime m_creationDate;
    std::optional<CLLocation> m_location;
    QString m_uniformTypeIdentifier;
    PHAdjustmentDataPtr m_adjustmentData;
    QUrl m_fullSizeImageURL;
    int m_fullSizeImageOrientation = 1;
    QString m_assetLocalIdentifier;
};

using PHContentEditingInputPtr = std::shared_ptr<PHContentEditingInput>;

/// How an input is asked for.
class PHContentEditingInputRequestOptions {
public:
    /// Asked with the asset's adjustment data, when it has any: true to get the original and the
    /// data, false (or no test) to get the current rendition without it.
    std::function<bool(const PHAdjustmentDataPtr&)> canHandleAdjustmentData;
    /// May an original kept only in the cloud be downloaded?
    bool networkAccessAllowed = false;
    /// Download progress from 0 to 1, on a background queue; setting *stop cancels.
    std::function<void(double progress, bool* stop)> progressHandler;
};

using PHContentEditingInputRequestID = std::int32_t;

/// Keys of the information dictionary handed with an input.
inline const QString PHContentEditingInputResultIsInCloudKey = QStringLiteral("PHContentEditingInputResultIsInCloudKey");
inline const QString PHContentEditingInputCancelledKey = QStringLiteral("PHContentEditingInputCancelledKey");
inline const QString PHContentEditingInputErrorKey = QStringLiteral("PHContentEditingInputErrorKey");
