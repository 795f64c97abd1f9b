// The asset forms of the display metadata dictionary. They live with the library because they
// need its asset kinds, which the RAW layer below it cannot see.

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"

#include <QFileInfo>
#include <cmath>

QVariantMap MetadataParser::metadataDisplayForAsset(const std::shared_ptr<PHAsset>& asset, int /*orientation*/)
{
    if (!asset)
        return _commonMetadata(QSizeF(), QDateTime());
    return _commonMetadata(QSizeF(double(asset->pixelWidth()), double(asset->pixelHeight())), asset->creationDate());
}

QVariantMap MetadataParser::metadataDisplay(const QVariantMap& properties, const std::shared_ptr<PHAsset>& asset)
{
    QVariantMap r = properties.isEmpty() ? properties : metadataDisplay(properties, 1);
    if (isURLAsset(asset))
        return r;

    const QVariantMap b = metadataDisplayForAsset(asset, 1);
    const auto take = [&](const char* key) { r.insert(QLatin1String(key), b.value(QLatin1String(key))); };
    if ((asset && asset->pixelWidth() != 0) || !r.contains(QStringLiteral("Pixel Size"))) {
        take("Pixel Size");
        take("Capture Date");
    }
    if (asset && asset->creationDate().isValid()) {
        const bool exifDate = properties.value(QStringLiteral("{Exif}")).toMap().contains(QStringLiteral("DateTimeDigitized"));
        if (!(r.contains(QStringLiteral("Short Capture Date")) && exifDate)) {
            take("Short Capture Date");
            take("Capture Date Only");
            take("Capture Time Only");
        }
    }
    if (const std::optional<CLLocation> location = asset ? asset->location() : std::nullopt) {
        r.insert(QStringLiteral("Latitude"), location->coordinate().latitude);
        r.insert(QStringLiteral("Longitude"), location->coordinate().longitude);
        // The library marks an unknown altitude as NaN, which is no height to show.
        if (std::isfinite(location->altitude()))
            r.insert(QStringLiteral("Altitude"), location->altitude());
        r.insert(QStringLiteral("AltitudeAbsoluteValue"), false);
        if (location->course() >= 0) {
            r.insert(QStringLiteral("Heading"), location->course());
            r.insert(QStringLiteral("HeadingIsTrueNorth"), true);
        }
    }
    return r;
}

QVariantMap MetadataParser::metadataDisplay(const QVariantMap& properties, const std::shared_ptr<AssetInfo>& assetInfo)
{
    QVariantMap r = metadataDisplay(properties, assetInfo ? assetInfo->asset() : std::shared_ptr<PHAsset>());
    const std::shared_ptr<PHAssetResource> resource = assetInfo ? assetInfo->assetResource() : nullptr;
    if (!resource)
        return r;
    const QFileInfo name(resource->originalFilename());
    r.insert(QStringLiteral("File Name"), name.fileName());
    r.insert(QStringLiteral("File Type"), assetInfo->isRAWPlusJPEG()
                                              ? localizedString(QStringLiteral("R+J"))
                                              : fileTypeStringForUTI(resource->uniformTypeIdentifier(), name.suffix(), nullptr));
    return r;
}
