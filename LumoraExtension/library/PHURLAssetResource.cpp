#include "LumoraExtension/library/PHURLAssetResource.h"

#include "LumoraExtension/library/PHURLAsset.h"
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
    return {original};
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
    return QStringLiteral("%1 <0x%2>: %3, %4, uti = %5")
        .arg(className())
        .arg(quintptr(this), 0, 16)
        .arg(typeToString(), orNull(m_fullFileURL.toString()), orNull(m_internalUTI));
}

QList<PHAssetResourcePtr> assetResourcesForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (isURLAsset(asset))
        return PHURLAssetResource::assetResourcesForAsset(std::static_pointer_cast<PHURLAsset>(asset));
    return PHAssetResource::assetResourcesForAsset(asset);
}
