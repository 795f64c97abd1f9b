#pragma once

/// Makes sure the renderer's archivable classes are registered with the coding registry,
/// so that adjustment data holding them decodes. Cheap; thread-safe. It also keeps the
/// linker from dropping their object files out of the static library.
void ensureRenderClassesRegistered();
