#pragma once

/// Makes sure the renderer's archivable classes are registered with the coding registry,
/// so that adjustment data holding them decodes, and its own filters with the filter
/// registry, so that they can be made by name. Cheap; thread-safe. It also keeps the
/// linker from dropping their object files out of the static library.
void ensureRenderClassesRegistered();
