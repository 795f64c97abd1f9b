#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHLibraryDatabase.h"
#include "platform/photos/PhotosTypes.h"

#include <QList>

class PHAsset;

/// One stored part of an asset: its original (photo, video, audio), the second original of a
/// RAW+JPEG pair (alternate photo), a rendered full-size photo, adjustment data, the base photo
/// of an adjustment. File-backed subclasses answer the accessors themselves.
class PHAssetResource : public NSObject {
    LM_OBJECT(PHAssetResource)
public:
    explicit PHAssetResource(PHResourceRecord record);
    ~PHAssetResource() override;

    virtual PHAssetResourceType type() const { return m_record.type; }
    virtual QString assetLocalIdentifier() const;
    /// "public.jpeg", "com.canon.cr2-raw-image", …
    virtual QString uniformTypeIdentifier() const { return m_record.uniformTypeIdentifier; }
    virtual QString originalFilename() const { return m_record.originalFilename; }

    QString description() const override;

    /// The stored record (for the resource manager).
    const PHResourceRecord& record() const { return m_record; }

    /// The asset's resources in their stored order (the original first); empty for nullptr, an
    /// asset the library does not hold, or an unavailable library.
    static QList<std::shared_ptr<PHAssetResource>> assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset);
    /// The same for many assets at once, in the order given, with one look at the library.
    static QList<QList<std::shared_ptr<PHAssetResource>>> assetResourcesForAssets(
        const QList<std::shared_ptr<PHAsset>>& assets);

protected:
    PHAssetResource() = default;

private:
    PHResourceRecord m_record;
};

using PHAssetResourcePtr = std::shared_ptr<PHAssetResource>;
