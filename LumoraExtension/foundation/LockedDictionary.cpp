#include "LumoraExtension/foundation/LockedDictionary.h"

LockedDictionary<QString, QVariantMap>& sharedMetadataDictionary()
{
    // Created once, on first use, and kept for the life of the process.
    static auto* dictionary = new LockedDictionary<QString, QVariantMap>(200);
    return *dictionary;
}
