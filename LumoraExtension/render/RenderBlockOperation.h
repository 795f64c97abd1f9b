#pragma once

#include "LumoraExtension/render/RendererBlockOperation.h"
#include "platform/graphics/CGGeometry.h"

#include <atomic>
#include <mutex>

/// A render: its output size, and the skip mark that a newer render of the same size sets
/// from the requesting thread while this one waits or runs.
class RenderBlockOperation : public RendererBlockOperation {
public:
    CGSize renderSize() const;
    void setRenderSize(CGSize size);
    bool skip() const { return m_skip.load(); }
    void setSkip(bool skip) { m_skip.store(skip); }
    /// The base description, then "; size = {w, h}".
    QString description() const override;
    QString className() const override { return QStringLiteral("RenderBlockOperation"); }

private:
    mutable std::mutex m_sizeMutex;
    CGSize m_renderSize = CGSizeZero;
    std::atomic<bool> m_skip{false};
};
