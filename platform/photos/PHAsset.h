#pragma once

#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

class PHAssetCollection;
class PHContentEditingInput;
class PHContentEditingInputRequestOptions;
class PHFetchOptions;

/// A photo, video or audio item of the library. Accessors are virtual so that file-backed
/// assets can answer from their files.
class PHAsset : public PHObject {
    LM_OBJECT(PHAsset)
public:
    explicit PHAsset(PHAssetRecord record);
    ~PHAsset() override;

    QString localIdentifier() const override;
    virtual PHAssetMediaType mediaType() const { return m_record.mediaType; }
    virtual unsigned mediaSubtypes() const { return m_record.mediaSubtypes; }
    virtual unsigned sourceType() const { return m_record.sourceType; }
    /// Upright pixel size of the original.
    virtual quint64 pixelWidth() const { return quint64(m_record.pixelWidth); }
    virtual quint64 pixelHeight() const { return quint64(m_record.pixelHeight); }
    /// Invalid (null) when unknown.
    virtual QDateTime creationDate() const { return m_record.creationDate; }
    virtual QDateTime modificationDate() const { return m_record.modificationDate; }
    virtual std::optional<CLLocation> location() const { return m_record.location; }
    virtual double duration() const { return m_record.duration; }
    virtual bool isHidden() const { return m_record.hidden; }
    virtual bool isFavorite() const { return m_record.favorite; }
    virtual QString burstIdentifier() const { return m_record.burstIdentifier; }
    virtual unsigned burstSelectionTypes() const { return m_record.burstSelectionTypes; }
    virtual bool representsBurst() const { return m_record.representsBurst; }
    /// Library assets allow deleting, content editing and property changes; trashed ones none.
    virtual bool canPerformEditOperation(PHAssetEditOperation operation) const;

    /// The property of that platform name (the keys of NSPredicate and NSSortDescriptor), or an
    /// invalid QVariant when the asset has no value.
    virtual QVariant valueForKey(const QString& key) const;

    /// The stored state (for the library's own use: orientation, dates added, change sequence).
    const PHAssetRecord& record() const { return m_record; }

    // Fetches. Options may be nullptr. A library that cannot be opened gives empty results
    // (and logs why); an identifier that names nothing is skipped.

    /// The assets with those identifiers: in the order given unless the options sort.
    static PHFetchResultPtr<PHAsset> fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                      const PHFetchOptions* options);
    /// The members of an album, smart album or transient collection.
    static PHFetchResultPtr<PHAsset> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& collection,
                                                                   const PHFetchOptions* options);
    /// Every asset of the library.
    static PHFetchResultPtr<PHAsset> fetchAssetsWithOptions(const PHFetchOptions* options);
    static PHFetchResultPtr<PHAsset> fetchAssetsWithMediaType(PHAssetMediaType mediaType, const PHFetchOptions* options);

    /// Asks for what an editor needs to edit this photo. The handler runs once on the main queue
    /// with the input, or nullptr and the information's error (PHContentEditingInputErrorKey),
    /// cancellation (PHContentEditingInputCancelledKey) and whether the original is only in the
    /// cloud (PHContentEditingInputResultIsInCloudKey). Answers the request's identifier.
    /// File-backed assets answer from their own files.
    virtual std::int32_t requestContentEditingInputWithOptions(
        const PHContentEditingInputRequestOptions* options,
        std::function<void(const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& info)> completionHandler) const;
    /// Stops a running request: its handler then reports it cancelled.
    void cancelContentEditingInputRequest(std::int32_t requestID) const;

protected:
    /// For subclasses that answer every accessor themselves.
    PHAsset() = default;

private:
    PHAssetRecord m_record;
};

using PHAssetPtr = std::shared_ptr<PHAsset>;
