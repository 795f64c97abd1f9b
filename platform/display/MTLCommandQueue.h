#pragma once

#include "platform/coreimage/CIPixelTransfer.h"
#include "platform/display/MTLDevice.h"
#include "platform/graphics/CGColorSpace.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

/// Told of a texture's rows as a pass that writes the whole texture finishes them, while they
/// are still in the cache: a presenting layer converts them for the screen there instead of
/// reading the texture again. Its calls come from the thread running the pass and, for
/// rowsWritten, from the threads of its bands at once.
class MTLTextureFollower {
public:
    virtual ~MTLTextureFollower() = default;
    /// `words` are the pixels the pass writes, for reading its rows as they are told.
    virtual void passBegins(const MTLTexture& texture, const std::uint32_t* words) = 0;
    /// Rows [first, last) hold their final words; each row is told once in a pass.
    virtual void rowsWritten(int first, int last) = 0;
    /// `generation` is the texture's, which any later write changes.
    virtual void passEnds(std::uint64_t generation) = 0;

    /// Where a pass writing values in `space` may put the rows' screen pixels itself as it
    /// writes their words, and how to make them (from the values before their rounding to ten
    /// bits, within one of the words' own conversion): `pixels` holds the texture's rows,
    /// `pixelsPerRow` apart. False where the follower converts only words. Asked once, after
    /// passBegins.
    virtual bool screenRows(const CGColorSpaceRef& /*space*/, CIEngine::ScreenEncoding& /*encoding*/,
                            std::uint32_t*& /*pixels*/, std::size_t& /*pixelsPerRow*/)
    {
        return false;
    }
    /// Row `row` holds its final words, its pixels [first, last) already put on the screen
    /// rows by the pass; each row is told once in a pass, by this or rowsWritten.
    virtual void rowWritten(int row, int /*first*/, int /*last*/) { rowsWritten(row, row + 1); }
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
    /// The pixels, a fill still pending carried out first. Thread-safe. Writable pixels count
    /// as changed: a new generation.
    std::uint32_t* bytes()
    {
        settleFill();
        m_generation.fetch_add(1, std::memory_order_relaxed);
        return m_pixels.data();
    }
    const std::uint32_t* bytes() const
    {
        settleFill();
        return m_pixels.data();
    }
    /// Changes with every write: fills and writable bytes().
    std::uint64_t generation() const { return m_generation.load(std::memory_order_relaxed); }
    /// The follower told of whole-texture passes (FollowedPass), or none.
    void setFollower(std::shared_ptr<MTLTextureFollower> follower) { m_follower = std::move(follower); }

    /// A pass that writes the texture through `words` (taken from bytes() or takePendingFill()
    /// before it starts, nothing else writing meanwhile), telling the follower of its rows as
    /// they are done. The bands of the pass ask nothing of the texture itself.
    class FollowedPass {
    public:
        /// `space` is the space of the values the pass writes, when it may make screen pixels
        /// itself (screenRow).
        FollowedPass(MTLTexture& texture, const std::uint32_t* words, const CGColorSpaceRef& space = nullptr)
            : m_texture(texture)
            , m_follower(texture.m_follower.get())
        {
            if (!m_follower)
                return;
            m_follower->passBegins(texture, words);
            if (space && !m_follower->screenRows(space, m_encoding, m_screen, m_screenPerRow))
                m_screen = nullptr;
        }
        ~FollowedPass()
        {
            if (m_follower)
                m_follower->passEnds(m_texture.generation());
        }
        FollowedPass(const FollowedPass&) = delete;
        FollowedPass& operator=(const FollowedPass&) = delete;
        void rowsWritten(int first, int last) const
        {
            if (m_follower && first < last)
                m_follower->rowsWritten(first, last);
        }
        /// Where the pass puts row `row`'s screen pixels itself, or null: it then tells the row
        /// with rowWritten.
        std::uint32_t* screenRow(int row) const
        {
            return m_screen ? m_screen + std::size_t(row) * m_screenPerRow : nullptr;
        }
        bool makesScreenRows() const { return m_screen; }
        const CIEngine::ScreenEncoding& screenEncoding() const { return m_encoding; }
        void rowWritten(int row, int first, int last) const
        {
            if (m_follower)
                m_follower->rowWritten(row, first, last);
        }

    private:
        MTLTexture& m_texture;
        MTLTextureFollower* m_follower;
        CIEngine::ScreenEncoding m_encoding{};
        std::uint32_t* m_screen = nullptr;
        std::size_t m_screenPerRow = 0;
    };
    std::size_t bytesPerRow() const { return std::size_t(m_width) * 4; }
    std::uint32_t pixel(int x, int y) const { return bytes()[std::size_t(y) * m_width + x]; }

    /// Every pixel to one colour (components 0…1, stored as given, not premultiplied). The
    /// words are written when the pixels are next asked for, unless a writer that replaces
    /// them takes the fill over first.
    void fill(double red, double green, double blue, double alpha);
    /// For a writer that sets every pixel itself: the word of a fill still pending, which it
    /// writes wherever it draws nothing, and the pixels as they are without it (no fill then
    /// remains). False with no fill pending. Not with other writers at the same time.
    bool takePendingFill(std::uint32_t& word, std::uint32_t*& pixels);

    /// Packs and unpacks one pixel word.
    static std::uint32_t pack(float red, float green, float blue, float alpha);
    static void unpack(std::uint32_t word, float rgba[4]);

private:
    void settleFill() const
    {
        if (m_fillPending.load(std::memory_order_acquire))
            carryOutFill();
    }
    void carryOutFill() const;

    int m_width;
    int m_height;
    MTLPixelFormat m_format;
    // A clear pass is 16 MB of words on a screen-sized texture, mostly replaced at once by
    // the frame drawn over it: it waits for the first reader or a writer that takes it over.
    mutable std::vector<std::uint32_t> m_pixels;
    mutable std::atomic<bool> m_fillPending{false};
    mutable std::mutex m_fillMutex;
    std::uint32_t m_fillWord = 0;
    std::atomic<std::uint64_t> m_generation{0};
    std::shared_ptr<MTLTextureFollower> m_follower;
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
