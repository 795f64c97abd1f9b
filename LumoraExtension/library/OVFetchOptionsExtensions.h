#pragma once

#include "platform/photos/NSSortDescriptor.h"

#include <QList>
#include <memory>

class PHFetchOptions;

/// The browser's sort-order tag carried inside fetch options, so that one options object
/// travels through the files library and the Photos library alike. Tags: 0 no sort key (file
/// name order for folders, album order for Photos containers), 1 creation date newest first,
/// 2 creation date oldest first; any other tag counts as 0.
namespace OVFetchOptionsExtensions {

/// One "creationDate" descriptor for tags 1 (descending) and 2 (ascending); empty otherwise.
QList<NSSortDescriptor> sortDescriptorsFromSortOrderTag(int sortOrderTag);
std::shared_ptr<PHFetchOptions> fetchOptionsWithSortOrderTag(int sortOrderTag);
/// The tag back from the first descriptor: 0 without descriptors (or options), 1 or 2 for
/// "creationDate" by direction, 0 for any other key.
int sortOrderTag(const PHFetchOptions* options);

} // namespace OVFetchOptionsExtensions
