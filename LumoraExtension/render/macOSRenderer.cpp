#include "LumoraExtension/render/macOSRenderer.h"

#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/coreimage/CIContext.h"
#include "platform/display/CGLContext.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

QVariantMap contextOptions(const QVariantMap& extra)
{
    QVariantMap options{
        {kCIContextOutputColorSpace, QVariant::fromValue(Renderer::outputColorSpace())},
        {kCIContextWorkingColorSpace, QVariant::fromValue(Renderer::workingColorSpace())},
    };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        options.insert(it.key(), it.value());
    return options;
}

} // namespace

macOSRenderer::macOSRenderer(const EditModelPtr& model, const QUrl& url, const QByteArray& rawImageData,
                             const QString& uti, bool minimalRenderer, bool forExport)
    : Renderer(model, url, rawImageData, uti, minimalRenderer, forExport, false)
{
    const QVariantMap options = contextOptions({});
    setCIContext(CIContext::contextWithOptions(options));
    setCIExportContext(CIContext::contextWithOptions(options));
}

macOSRenderer::macOSRenderer(const EditModelPtr& model, const QUrl& url,
                             const std::shared_ptr<const CGLContext>& cglContext,
                             const std::shared_ptr<const CGLPixelFormat>& pixelFormat, const QVariantMap& options,
                             const QByteArray& rawImageData, const QString& uti, bool minimalRenderer, bool forExport)
    : Renderer(model, url, rawImageData, uti, minimalRenderer, forExport, false)
{
    const CGLError error = CGLCreateContext(pixelFormat, cglContext, &m_cglContext);
    if (error != kCGLNoError)
        NSLog(QStringLiteral("failed to create CGL context for renderer, error = %1").arg(unsigned(error)));

    QVariantMap glOptions = contextOptions(options);
    setCIContext(CIContext::contextWithCGLContext(m_cglContext, pixelFormat, workingColorSpace(), glOptions));
    setCIExportContext(CIContext::contextWithCGLContext(m_cglContext, pixelFormat, workingColorSpace(), glOptions));

    if (NSUserDefaults::standardUserDefaults().boolForKey(kUseCPUForHistogramKey)) {
        QVariantMap cpuOptions = glOptions;
        cpuOptions.insert(kCIContextUseSoftwareRenderer, true);
        // There is no current graphics context to draw into here: the contexts only render.
        setHistogramCIContext(CIContext::contextWithCGContext(nullptr, cpuOptions));
        setCurveHistogramCIContext(CIContext::contextWithCGContext(nullptr, cpuOptions));
    } else {
        glOptions.insert(kCIContextPriorityRequestLow, true);
        setHistogramCIContext(CIContext::contextWithCGLContext(m_cglContext, pixelFormat, workingColorSpace(), glOptions));
        setCurveHistogramCIContext(
            CIContext::contextWithCGLContext(m_cglContext, pixelFormat, workingColorSpace(), glOptions));
    }
}

macOSRenderer::macOSRenderer(const EditModelPtr& model, const QUrl& url, const CGContextRef& cgContext,
                             const QByteArray& rawImageData, const QString& uti, bool minimalRenderer, bool forExport)
    : Renderer(model, url, rawImageData, uti, minimalRenderer, forExport, false)
{
    const QVariantMap options = contextOptions({});
    if (cgContext) {
        setCIContext(CIContext::contextWithCGContext(cgContext, options));
        setCIExportContext(CIContext::contextWithCGContext(cgContext, options));
    } else {
        setCIContext(CIContext::contextWithOptions(options));
        setCIExportContext(CIContext::contextWithOptions(options));
    }
}
