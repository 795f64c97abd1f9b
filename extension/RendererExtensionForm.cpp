// The extension's RAW filter: Core Image alone. There is no fallback extraction here, and the
// may-be-copied flag is never written, so the renderer decodes each further RAW filter it keeps
// afresh (or shares one on a low-memory device).
#include "LumoraExtension/render/Renderer.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/imageio/CGImageSource.h"

CIFilterPtr Renderer::rawFilterWithURL(const QUrl& url, const QByteArray& data, const QString& uti, bool*)
{
    if (!data.isEmpty() && !uti.isEmpty())
        return CIRAWFilter::filterWithImageData(data, {{kCGImageSourceTypeIdentifierHint, uti}});
    if (url.isValid() && !url.isEmpty())
        return CIRAWFilter::filterWithImageURL(url);
    return nullptr;
}
