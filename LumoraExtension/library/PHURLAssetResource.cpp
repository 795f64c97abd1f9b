/*
 * Describes a file asset as a list of resources and sends callers to the right source for any
 * asset. The free assetResourcesForAsset checks the kind of asset and hands file assets to the
 * static method, others to the photo library's. That method fills in the original first, then asks
 * the shared EditDocumentManager for the file's document and adds entries from it. The entries are
 * filled through setters after construction and hold no image bytes, just the URL to read them
 * from.
 */
#include "LumoraExtension/library/PHURLAssetResource.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QFileInfo>

namespace {

// The log shows a missing value as the platform does.
QString orNull(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(null)") : text;
}

} // namespace

PHURLAssetResource::PHURLAssetResource(const std::shared_ptr<PHURLAsset>& asset) : m_urlAsset(asset) {}

PHURLAssetResource::~PHURLAssetResource() = default;

QList<PHAssetResourcePtr> PHURLAssetResource::assetResourcesForAsset(const std::shared_ptr<PHURLAsset>& asset)
{
    if (!asset)
        return {};
    auto original = std::make_shared<PHURLAssetResource>(asset);
    original->setInternalType(PHAssetResourceTypePhoto);
    original->setInternalUTI(typeIdentifierForURL(asset->url()));
    original->setInternalLocalIdentifier(asset->localIdentifier());
    original->setInternalOriginalFileName(QFileInfo(asset->localIdentifier()).fileName());
    original->setFullFileURL(asset->url());
    QList<PHAssetResourcePtr> resources{original};

    // An edited file also has its adjustment data (no bytes of its own: they live in the
    // sidecar) and, once rendered, its full-size preview.
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    if (!document || !document->hasAdjustmentData())
        return resources;
    // Made without an asset, like the preview below, so urlAsset() is null for both; the local
    // identifier is what ties them to the file. Type and name are copied from the original, which
    // leaves the internal type and the empty file URL to tell the two apart.
    auto adjustments = std::make_shared<PHURLAssetResource>(nullptr);
    adjustments->setInternalType(PHAssetResourceTypeAdjustmentData);
    adjustments->setInternalUTI(original->internalUTI());
    adjustments->setInternalLocalIdentifier(asset->localIdentifier());
    adjustments->setInternalOriginalFileName(original->internalOriginalFileName());
    resources.append(adjustments);

    const QUrl previewURL = document->fullSizeImageURL();
    // A URL alone is not enough: the file must exist at the time of the call, so the list for one
    // asset can differ from call to call.
    if (!previewURL.isEmpty() && QFileInfo::exists(previewURL.toLocalFile())) {
        auto preview = std::make_shared<PHURLAssetResource>(nullptr);
        preview->setInternalType(PHAssetResourceTypeFullSizePhoto);
        preview->setInternalUTI(typeIdentifierForURL(previewURL));
        preview->setInternalLocalIdentifier(asset->localIdentifier());
        preview->setInternalOriginalFileName(QFileInfo(previewURL.toLocalFile()).fileName());
        preview->setFullFileURL(previewURL);
        resources.append(preview);
    }
    return resources;
}

QString PHURLAssetResource::typeToString() const
{
    switch (m_internalType) {
    case PHAssetResourceTypePhoto:
        return QStringLiteral("Original");
    case PHAssetResourceTypeFullSizePhoto:
        return QStringLiteral("Full Size Preview");
    case PHAssetResourceTypeAdjustmentData:
        return QStringLiteral("Adjustment Data");
    default:
        return QStringLiteral("Unknown Type");
    }
}

QString PHURLAssetResource::description() const
{
    // The three texts go in through one arg call, which replaces their markers in a single pass.
    // In chained calls a "%20" inside a URL would itself be taken for a place marker.
    return QStringLiteral("%1 <0x%2>: %3, %4, uti = %5")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(typeToString(), orNull(m_fullFileURL.toString()), orNull(m_internalUTI));
}

QList<PHAssetResourcePtr> assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset)
{
    // The static cast has no check of its own and relies on isURLAsset having said yes.
    if (isURLAsset(asset))
        return PHURLAssetResource::assetResourcesForAsset(std::static_pointer_cast<PHURLAsset>(asset));
    return PHAssetResource::assetResourcesForAsset(asset);
}
