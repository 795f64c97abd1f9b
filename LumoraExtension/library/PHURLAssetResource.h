#pragma once

#include "platform/photos/PHAssetResource.h"

#include <QList>
#include <QUrl>

class PHAsset;
class PHURLAsset;

/// A resource of a file asset, described from the file: the original (type 1), and where the
/// file has been edited, its adjustment data (type 7) and rendered full-size preview (type 5).
class PHURLAssetResource : public PHAssetResource {
    LM_OBJECT(PHURLAssetResource)
public:
    /// A resource of `asset`'s original; every other field is the maker's to set.
    explicit PHURLAssetResource(const std::shared_ptr<PHURLAsset>& asset);
    ~PHURLAssetResource() override;

    /// The file asset's resources, the original first. Empty for nullptr.
    static QList<std::shared_ptr<PHAssetResource>> assetResourcesForAsset(const std::shared_ptr<PHURLAsset>& asset);

    PHAssetResourceType type() const override { return m_internalType; }
    QString assetLocalIdentifier() const override { return m_internalLocalIdentifier; }
    QString uniformTypeIdentifier() const override { return m_internalUTI; }
    QString originalFilename() const override { return m_internalOriginalFileName; }
    /// "Original", "Full Size Preview", "Adjustment Data" or "Unknown Type".
    QString typeToString() const;
    QString description() const override;

    std::shared_ptr<PHURLAsset> urlAsset() const { return m_urlAsset; }
    PHAssetResourceType internalType() const { return m_internalType; }
    void setInternalType(PHAssetResourceType type) { m_internalType = type; }
    QString internalUTI() const { return m_internalUTI; }
    void setInternalUTI(const QString& uti) { m_internalUTI = uti; }
    QString internalLocalIdentifier() const { return m_internalLocalIdentifier; }
    void setInternalLocalIdentifier(const QString& identifier) { m_internalLocalIdentifier = identifier; }
    QString internalOriginalFileName() const { return m_internalOriginalFileName; }
    void setInternalOriginalFileName(const QString& name) { m_internalOriginalFileName = name; }
    /// Where the bytes are; empty for adjustment data.
    QUrl fullFileURL() const { return m_fullFileURL; }
    void setFullFileURL(const QUrl& url) { m_fullFileURL = url; }

private:
    std::shared_ptr<PHURLAsset> m_urlAsset;
    PHAssetResourceType m_internalType = PHAssetResourceTypePhoto;
    QString m_internalUTI;
    QString m_internalLocalIdentifier;
    QString m_internalOriginalFileName;
    QUrl m_fullFileURL;
};

/// An asset's resources, whichever kind of asset it is: a file asset's own, or what the photo
/// library holds for a library photo.
QList<std::shared_ptr<PHAssetResource>> assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset);
