#pragma once

#include "LumoraExtension/render/Renderer.h"

class MTLDevice;

/// The renderer of the Metal path: its screen, export and (unless minimal) two
/// low-priority histogram contexts are made on one Metal device.
class MetalRenderer : public Renderer {
    LM_OBJECT(MetalRenderer)
public:
    /// On MetalSupport's device, without extra options.
    MetalRenderer(const EditModelPtr& model, const QUrl& url, const QByteArray& rawImageData, const QString& uti,
                  bool minimalRenderer, bool forExport);
    /// `options` are laid over the P3 output and linear sRGB working spaces.
    MetalRenderer(const EditModelPtr& model, const QUrl& url, std::shared_ptr<const MTLDevice> metalDevice,
                  const QVariantMap& options, const QByteArray& rawImageData, const QString& uti,
                  bool minimalRenderer, bool forExport);
};
