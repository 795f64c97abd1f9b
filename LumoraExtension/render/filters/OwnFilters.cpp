#include "LumoraExtension/render/filters/OwnFilters.h"

void ensureOwnFiltersRegistered() {}
