/*
 * Compares adjustment data by content and converts it to and from a binary property list.
 * storedData() writes a map of three entries, and fromStoredData() accepts a map only if those
 * entries have the expected types.
 */
#include "platform/photos/PHAdjustmentData.h"

#include "platform/foundation/PropertyList.h"
#include "platform/photos/PhotosTypes.h"

#include <QVariantMap>

namespace {

// These names are part of the stored form; renaming one makes data written earlier unreadable.
const QString kIdentifierKey = QStringLiteral("formatIdentifier");
const QString kVersionKey = QStringLiteral("formatVersion");
const QString kDataKey = QStringLiteral("data");

} // namespace

bool PHAdjustmentData::isEqual(const NSObject* other) const
{
    // The cast gives null for a null pointer or another class, and both then compare as unequal.
    const auto* data = dynamic_cast<const PHAdjustmentData*>(other);
    return data && data->m_formatIdentifier == m_formatIdentifier && data->m_formatVersion == m_formatVersion &&
        data->m_data == m_data;
}

QByteArray PHAdjustmentData::storedData() const
{
    const QVariantMap plist{{kIdentifierKey, m_formatIdentifier}, {kVersionKey, m_formatVersion}, {kDataKey, m_data}};
    return dataFromPropertyList(plist, NSPropertyListBinaryFormat_v1_0);
}

std::shared_ptr<PHAdjustmentData> PHAdjustmentData::fromStoredData(const QByteArray& stored, NSError* error)
{
    NSError readError;
    const QVariant plist = propertyListFromData(stored, &readError);
    const QVariantMap map = plist.toMap();
    // A missing entry yields an invalid variant, which fails the type check below like a wrong
    // type does.
    const QVariant identifier = map.value(kIdentifierKey), version = map.value(kVersionKey), data = map.value(kDataKey);
    // Types must match exactly, without conversion: a version stored as the number 2 is refused
    // although it could become "2". Further entries in the map are ignored.
    if (plist.metaType().id() != QMetaType::QVariantMap || identifier.metaType().id() != QMetaType::QString ||
        version.metaType().id() != QMetaType::QString || data.metaType().id() != QMetaType::QByteArray) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                                 QStringLiteral("The stored adjustment data is damaged.")));
        return nullptr;
    }
    return std::make_shared<PHAdjustmentData>(identifier.toString(), version.toString(), data.toByteArray());
}
