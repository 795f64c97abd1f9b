#pragma once

#include "platform/display/MTLDevice.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MTLTexture;
class MTLCommandBuffer;
class MTLCommandQueue;
class CAMetalDrawable;
using MTLTexturePtr = std::shared_ptr<MTLTexture>;
using MTLCommandBufferPtr = std::shared_ptr<MTLCommandBuffer>;
using MTLCommandQueuePtr = std::shared_ptr<MTLCommandQueue>;
using CAMetalDrawablePtr = std::shared_ptr<CAMetalDrawable>;

/// The pixel formats the stand-in stores. Only 10-bit RGB with 2-bit alpha is kept in memory:
/// one 32-bit word a pixel, red in the low ten bits, then green, blue and alpha (Qt's
/// QImage::Format_A2BGR30_Premultiplied, so a widget can wrap the bytes).
enum MTLPixelFormat : int {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatBGRA8Unorm = 80,
    MTLPixelFormatRGB10A2Unorm = 90,
    MTLPixelFormatRGBA16Float = 115,
};

/// A texture in processor memory; rows run top down. Written by the stand-in GPU worker while
/// a command buffer runs: read it only once that buffer has completed.
class MTLTexture {
public:
    /// Empty (0 × 0) for a negative size.
    MTLTexture(int width, int height, MTLPixelFormat format = MTLPixelFormatRGB10A2Unorm);

    int width() const { return m_width; }
    int height() const { return m_height; }
    MTLPixelFormat pixelFormat() const { return m_format; }
    std::uint32_t* bytes() { return m_pixels.data(); }
    const std::uint32_t* bytes() const { return m_pixels.data(); }
    std::size_t bytesPerRow() const { return std::size_t(m_width) * 4; }
    std::uint32_t pixel(int x, int y) const { return m_pixels[std::size_t(y) * m_width + x]; }

    /// Every pixel to one colour (components 0…1, stored as given, not premultiplied).
    void fill(double red, double green, double blue, double alpha);

    /// Packs and unpacks one pixel word.
    static std::uint32_t pack(float red, float green, float blue, float alpha);
    static void unpack(std::uint32_t word, float rgba[4]);

private:
    int m_width;
    int m_height;
    MTLPixelFormat m_format;
    std::vector<std::uint32_t> m_pixels;
};

/// The one colour attachment of a render pass, with what happens at its start and end.
enum MTLLoadAction { MTLLoadActionDontCare, MTLLoadActionLoad, MTLLoadActionClear };
enum MTLStoreAction { MTLStoreActionDontCare, MTLStoreActionStore };
struct MTLClearColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
};
struct MTLRenderPassDescriptor {
    MTLTexturePtr texture;
    MTLLoadAction loadAction = MTLLoadActionLoad;
    MTLStoreAction storeAction = MTLStoreActionStore;
    MTLClearColor clearColor;
};

enum MTLCommandBufferStatus {
    MTLCommandBufferStatusNotEnqueued,
    MTLCommandBufferStatusCommitted,
    MTLCommandBufferStatusCompleted,
};

/// Work encoded for the stand-in GPU: one serial worker thread runs committed buffers in commit
/// order, so a commit returns at once and waitUntilCompleted blocks until the buffer ran.
class MTLCommandBuffer : public std::enable_shared_from_this<MTLCommandBuffer> {
public:
    MTLCommandBuffer();
    ~MTLCommandBuffer();

    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }

    /// Encodes a render pass that only loads, clears and stores (no draws): the clear pass.
    void encodeRenderPass(const MTLRenderPassDescriptor& pass);
    /// Encodes work of the caller's (Core Image renders), run on the worker in order.
    void encode(std::function<void()> work);
    /// Hands the drawable to its layer's widget once everything encoded before has run.
    void presentDrawable(const CAMetalDrawablePtr& drawable);
    void addCompletedHandler(std::function<void(MTLCommandBuffer&)> handler);

    /// Queues the buffer on the worker; a second commit does nothing.
    void commit();
    /// Blocks until the buffer ran; returns at once when it never was committed.
    void waitUntilCompleted();
    MTLCommandBufferStatus status() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    QString m_label;
};

class MTLCommandQueue {
public:
    explicit MTLCommandQueue(MTLDeviceRef device) : m_device(std::move(device)) {}
    /// nullptr without a device, as a nil device makes no queue.
    static MTLCommandQueuePtr newCommandQueueWithDevice(const MTLDeviceRef& device);

    const MTLDeviceRef& device() const { return m_device; }
    MTLCommandBufferPtr commandBuffer() const { return std::make_shared<MTLCommandBuffer>(); }

private:
    MTLDeviceRef m_device;
};

/// Holds the stand-in GPU worker while alive: committed buffers wait until it is released.
/// For tests that show what returns before the GPU is done.
class MTLStandInGPUHold {
public:
    MTLStandInGPUHold();
    ~MTLStandInGPUHold();
    MTLStandInGPUHold(const MTLStandInGPUHold&) = delete;
    MTLStandInGPUHold& operator=(const MTLStandInGPUHold&) = delete;
};
