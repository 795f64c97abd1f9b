#pragma once

#include "platform/coreimage/CIContext.h"
#include "platform/display/MTLCommandQueue.h"

#include <atomic>
#include <memory>

/// Where a Core Image render lands on the stand-in GPU: a texture, filled when the command
/// buffer runs. The destination's coordinates are y up from the texture's bottom row.
class CIRenderDestination {
public:
    CIRenderDestination(MTLTexturePtr texture, MTLCommandBufferPtr commandBuffer)
        : m_texture(std::move(texture))
        , m_commandBuffer(std::move(commandBuffer))
    {
    }
    const MTLTexturePtr& texture() const { return m_texture; }
    const MTLCommandBufferPtr& commandBuffer() const { return m_commandBuffer; }
    /// The space the values are written in; nil writes the working values unmatched.
    const CGColorSpaceRef& colorSpace() const { return m_colorSpace; }
    void setColorSpace(const CGColorSpaceRef& space) { m_colorSpace = space; }

private:
    MTLTexturePtr m_texture;
    MTLCommandBufferPtr m_commandBuffer;
    CGColorSpaceRef m_colorSpace;
};
using CIRenderDestinationPtr = std::shared_ptr<CIRenderDestination>;

/// A started render: done once its command buffer has run.
class CIRenderTask {
public:
    explicit CIRenderTask(MTLCommandBufferPtr commandBuffer) : m_commandBuffer(std::move(commandBuffer)) {}
    /// Blocks until the render ran; at once when the buffer was never committed. Answers
    /// whether the render wrote pixels (false for a failed render, which is not reported
    /// otherwise).
    bool waitUntilCompleted() const;
    /// Internal: set by the render on the worker.
    void setSucceeded(bool succeeded) { m_succeeded = succeeded; }

private:
    MTLCommandBufferPtr m_commandBuffer;
    std::atomic<bool> m_succeeded{false};
};
using CIRenderTaskPtr = std::shared_ptr<CIRenderTask>;

/// A rectangle a frame can be drawn from or into: finite, bounded, and at least half a pixel
/// on each side.
bool CGRectIsDrawable(const CGRect& rect);

/// The Metal renders of a Core Image context. Both encode the render into the command buffer,
/// so the pixels are written on the worker when it runs; the image is rendered on the processor
/// and packed into the texture's format, rows converted to top-down once here.

/// Renders `fromRect` of the image into the destination with the rectangle's bottom-left
/// corner at `atPoint`, source over the texture's pixels (where the image is clear the
/// texture shows through); what falls outside the texture is dropped. nullptr (nothing encoded)
/// for a missing context, image or destination, or an empty or unbounded rectangle.
CIRenderTaskPtr CIContextStartTaskToRender(const CIContextPtr& context, const CIImagePtr& image,
                                           const CGRect& fromRect, const CIRenderDestinationPtr& destination,
                                           CGPoint atPoint);

/// Renders `bounds` of the image over the whole texture (the bounds' origin at the texture's
/// bottom-left corner), replacing its pixels, in `colorSpace` (nil: the context's output space). False, with
/// nothing encoded, for bad arguments.
bool CIContextRenderToMTLTexture(const CIContextPtr& context, const CIImagePtr& image, const MTLTexturePtr& texture,
                                 const MTLCommandBufferPtr& commandBuffer, const CGRect& bounds,
                                 const CGColorSpaceRef& colorSpace);

/// Renders `image` moved by `offset` over the opaque `background` across the whole texture in
/// `colorSpace`, the origin at the texture's bottom-left corner, replacing its pixels: what
/// CIContextRenderToMTLTexture gives for that composite, with a screen render's pixel buffer
/// written straight into the texture and the background around it filled with its one value.
/// False, encoding nothing, where the image is not a half-float pixel buffer or the image
/// does not land on whole pixels: the caller renders the composite instead.
bool CIContextRenderOverBackgroundToMTLTexture(const CIContextPtr& context, const CIImagePtr& image, CGPoint offset,
                                               const CIImagePtr& background, const MTLTexturePtr& texture,
                                               const MTLCommandBufferPtr& commandBuffer,
                                               const CGColorSpaceRef& colorSpace);
