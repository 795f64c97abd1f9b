// The application's RAW filter: Core Image first, and the program's own RAW extraction for a
// RAW type Core Image cannot read. The editing extension links its own form of this one
// function instead (extension/), so this source holds nothing else: the extension's link never
// needs it and never pulls it in.
#include "LumoraExtension/raw/RAWExtract.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageSource.h"

#include <QFileInfo>

namespace {

QStringList decoderVersions(const CIFilterPtr& filter)
{
    return filter ? filter->valueForKey(kCISupportedDecoderVersionsKey).toStringList() : QStringList();
}

} // namespace

CIFilterPtr Renderer::rawFilterWithURL(const QUrl& url, const QByteArray& data, const QString& uti, bool* canBeCopied)
{
    const bool fromData = !data.isEmpty() && !uti.isEmpty();
    const bool fromURL = !fromData && url.isValid() && !url.isEmpty();
    CIFilterPtr filter;
    if (fromData)
        filter = CIRAWFilter::filterWithImageData(data, {{kCGImageSourceTypeIdentifierHint, uti}});
    else if (fromURL)
        filter = CIRAWFilter::filterWithImageURL(url);

    if (filter || (!fromData && !fromURL)) {
        const QStringList versions = decoderVersions(filter);
        QString type = uti;
        if (url.isValid() && !url.isEmpty()) {
            const QString suffix = QFileInfo(url.toLocalFile()).suffix();
            const QString preferred =
                suffix.isEmpty() ? QString() : UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, suffix);
            if (!preferred.isEmpty() && !UTTypeIsDynamic(preferred))
                type = preferred;
        }
        if (type.isEmpty() || !versions.isEmpty() || !UTTypeConformsTo(type, kUTTypeRawImage)) {
            if (canBeCopied)
                *canBeCopied = true;
            return filter;
        }
    }

    // A RAW type that Core Image did not decode as RAW: the fallback decoder, when on.
    if (!RAWExtract::canRun()) {
        if (canBeCopied)
            *canBeCopied = true;
        return filter;
    }
    std::shared_ptr<RAWExtract> extractor;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_extractor)
            m_extractor = std::make_shared<RAWExtract>();
        extractor = m_extractor;
    }
    NSError ignored;
    CIFilterPtr fallback = fromData ? extractor->rawFilterWithContentsOfData(data, uti, &ignored)
                                    : extractor->rawFilterWithContentsOfURL(url, &ignored);
    if (canBeCopied)
        *canBeCopied = false;
    return fallback;
}
