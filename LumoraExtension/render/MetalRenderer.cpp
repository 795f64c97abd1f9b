/*
 * Builds the Core Image contexts of a renderer on one Metal device. The base class is constructed
 * first, because the color spaces it reports go into the options of each context made here. The
 * same option map serves the screen and export contexts, then gains a low-priority entry for the
 * histogram pair.
 */
#include "LumoraExtension/render/MetalRenderer.h"

#include "LumoraExtension/render/MetalSupport.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/MTLDevice.h"

MetalRenderer::MetalRenderer(const EditModelPtr& model, const QUrl& url, const QByteArray& rawImageData,
                             const QString& uti, bool minimalRenderer, bool forExport)
    : MetalRenderer(model, url, MetalSupport::sharedMetalSupport().deviceToUse(), {}, rawImageData, uti,
                    minimalRenderer, forExport)
{
}

MetalRenderer::MetalRenderer(const EditModelPtr& model, const QUrl& url, std::shared_ptr<const MTLDevice> metalDevice,
                             const QVariantMap& options, const QByteArray& rawImageData, const QString& uti,
                             bool minimalRenderer, bool forExport)
    : Renderer(model, url, rawImageData, uti, minimalRenderer, forExport, false)
{
    QVariantMap contextOptions{
        {kCIContextOutputColorSpace, QVariant::fromValue(outputColorSpace())},
        {kCIContextWorkingColorSpace, QVariant::fromValue(workingColorSpace())},
    };
    // QVariantMap::insert replaces the value of an existing key, so a caller's entry for the
    // output or working color space wins over the default above.
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        contextOptions.insert(it.key(), it.value());
    setCIContext(CIContext::contextWithMTLDevice(metalDevice, contextOptions));
    setCIExportContext(CIContext::contextWithMTLDevice(metalDevice, contextOptions));
    if (!minimalRenderer) {
        // Inserted only now, after the screen and export contexts were made, so that the low
        // priority reaches the histogram contexts alone.
        contextOptions.insert(kCIContextPriorityRequestLow, true);
        setHistogramCIContext(CIContext::contextWithMTLDevice(metalDevice, contextOptions));
        setCurveHistogramCIContext(CIContext::contextWithMTLDevice(metalDevice, contextOptions));
    }
}
