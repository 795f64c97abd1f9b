#pragma once

/// Makes sure the program's own filters and their kernels are registered, so that
/// CIFilter::filterWithName finds them by class name. Cheap after the first call;
/// thread-safe. It also keeps the linker from dropping the filters' object files.
void ensureOwnFiltersRegistered();
