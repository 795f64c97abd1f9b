#pragma once

#include "LumoraExtension/library/PhotoLibrary.h"

/// The shared library model of this system; nothing of its own.
class MacPhotoLibrary : public PhotoLibrary {
public:
    MacPhotoLibrary() = default;
};
