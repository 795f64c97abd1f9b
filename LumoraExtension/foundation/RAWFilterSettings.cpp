/*
 * Takes a snapshot of a RAW filter's settings by asking the filter for its list of active keys and
 * then reading those keys one by one.
 */
#include "LumoraExtension/foundation/RAWFilterSettings.h"

#include "platform/coreimage/CIRAWFilter.h"

QVariantMap copyRAWKeysToDictionary(const CIFilterPtr& rawFilter)
{
    QVariantMap values;
    if (!rawFilter)
        return values;
    const QStringList keys = rawFilter->valueForKey(kCIActiveKeys).toStringList();
    for (const QString& key : keys) {
        const QVariant value = rawFilter->valueForKey(key);
        if (value.isValid() && !value.isNull())
            values.insert(key, value);
    }
    return values;
}
