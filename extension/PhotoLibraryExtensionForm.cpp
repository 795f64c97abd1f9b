// The extension has no access to the photo library of its own: it never asks for it.
#include "LumoraExtension/library/PhotoLibrary.h"

void PhotoLibrary::requestPhotoLibraryAuthorizationWithAuthorizationBlock(std::function<void(int)>) {}
