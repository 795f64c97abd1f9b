#include "LumoraExtension/library/OVFetchOptionsExtensions.h"

#include "platform/photos/PHFetchOptions.h"

namespace {
const QString kCreationDateKey = QStringLiteral("creationDate");
} // namespace

namespace OVFetchOptionsExtensions {

QList<NSSortDescriptor> sortDescriptorsFromSortOrderTag(int sortOrderTag)
{
    if (sortOrderTag == 1)
        return {NSSortDescriptor::sortDescriptorWithKey(kCreationDateKey, false)};
    if (sortOrderTag == 2)
        return {NSSortDescriptor::sortDescriptorWithKey(kCreationDateKey, true)};
    return {};
}

std::shared_ptr<PHFetchOptions> fetchOptionsWithSortOrderTag(int sortOrderTag)
{
    auto options = std::make_shared<PHFetchOptions>();
    options->setSortDescriptors(sortDescriptorsFromSortOrderTag(sortOrderTag));
    return options;
}

int sortOrderTag(const PHFetchOptions* options)
{
    if (!options || options->sortDescriptors().isEmpty())
        return 0;
    const NSSortDescriptor& first = options->sortDescriptors().constFirst();
    if (first.key != kCreationDateKey)
        return 0;
    return first.ascending ? 2 : 1;
}

} // namespace OVFetchOptionsExtensions
