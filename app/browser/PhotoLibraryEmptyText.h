#pragma once

#include <QString>

/// What an empty grid of a Photos window says in place of "No items to show" when the cause
/// is the library itself: a library that cannot be opened says why, and one that holds no
/// photos at all names its folder and how it is filled. Empty while the library holds photos
/// (an empty album is only an empty album). Main thread; asks the library service.
QString photoLibraryEmptyText();
