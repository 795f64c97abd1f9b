#pragma once

#include <QString>

/// Whether the file is a JPEG that decodes to its end without the decoder's complaints: a
/// truncated or damaged render must not become a photo's edit. Reads the whole entropy-coded
/// data but builds only a reduced image, so a large render checks quickly.
bool PHRenderedJPEGDecodesWhole(const QString& path, QString* problem = nullptr);
