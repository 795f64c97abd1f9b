#pragma once

#include "LumoraExtension/render/Renderer.h"

class CGLContext;
class CGLPixelFormat;

/// The renderer of the OpenGL path: contexts on an OpenGL context of its own that shares
/// objects with the image view's, or on the processor.
class macOSRenderer : public Renderer {
    LM_OBJECT(macOSRenderer)
public:
    /// Screen and export contexts chosen by the system; no histogram contexts.
    macOSRenderer(const EditModelPtr& model, const QUrl& url, const QByteArray& rawImageData, const QString& uti,
                  bool minimalRenderer, bool forExport);
    /// The image view's form: every context on the renderer's own OpenGL context, or the
    /// histogram ones on the processor when "useCPUForHistogram" is set.
    macOSRenderer(const EditModelPtr& model, const QUrl& url, const std::shared_ptr<const CGLContext>& cglContext,
                  const std::shared_ptr<const CGLPixelFormat>& pixelFormat, const QVariantMap& options,
                  const QByteArray& rawImageData, const QString& uti, bool minimalRenderer, bool forExport);
    /// Screen and export contexts on a Core Graphics context (null: chosen by the system).
    macOSRenderer(const EditModelPtr& model, const QUrl& url, const CGContextRef& cgContext,
                  const QByteArray& rawImageData, const QString& uti, bool minimalRenderer, bool forExport);

    /// Null unless made by the OpenGL form (or when making it failed).
    const std::shared_ptr<const CGLContext>& cglContext() const { return m_cglContext; }

private:
    std::shared_ptr<const CGLContext> m_cglContext;
};
