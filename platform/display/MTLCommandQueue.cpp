// Ahead of every Qt header: Qt's `emit` macro breaks oneTBB's headers.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "platform/display/MTLCommandQueue.h"

#include "platform/display/CAMetalLayer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Clamps to 0…1 and rounds to the nearest step of `scale`: 0.5 at scale 1023 is 511.5 and gives
// 512, at scale 3 it is 1.5 and gives 2. NaN and both infinities become 0, so positive infinity
// packs as 0, not as full scale.
std::uint32_t toBits(float value, float scale)
{
    const float v = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
    return std::uint32_t(std::lround(v * scale));
}

/// The stand-in GPU: one thread, started on first use, running jobs in order.
class Worker {
public:
    static Worker& shared()
    {
        static Worker* worker = new Worker; // never destroyed: buffers may complete at exit
        return *worker;
    }

    void submit(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        // One wake-up is enough, as the worker thread is the only one that waits here.
        m_wake.notify_one();
    }

    // Holds are counted, so the queue moves again only when the last one is released. A job
    // already taken from the queue runs on to its end.
    void hold(bool on)
    {
        {
            std::lock_guard lock(m_mutex);
            m_holds += on ? 1 : -1;
        }
        m_wake.notify_one();
    }

private:
    Worker()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_holds == 0 && !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so a job can itself submit another, as a completed handler
            // does when it commits a buffer.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_holds = 0;
};

} // namespace

// Textures ---------------------------------------------------------------------------------

MTLTexture::MTLTexture(int width, int height, MTLPixelFormat format)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_format(format)
    , m_pixels(std::size_t(m_width) * std::size_t(m_height), 0)
{
}

// Only notes the word: a second fill before anyone reads simply replaces the first. The generation
// moves on now, although the pixels in memory are still the old ones.
void MTLTexture::fill(double red, double green, double blue, double alpha)
{
    std::lock_guard lock(m_fillMutex);
    m_fillWord = pack(float(red), float(green), float(blue), float(alpha));
    m_fillPending.store(true, std::memory_order_release);
    m_generation.fetch_add(1, std::memory_order_relaxed);
}

void MTLTexture::carryOutFill() const
{
    std::lock_guard lock(m_fillMutex);
    // Another reader may have carried the fill out between settleFill's unlocked check and this
    // lock.
    if (!m_fillPending.load(std::memory_order_relaxed))
        return;
    // A screen-sized clear is 16 MB: in bands on the worker threads. The first reader may be
    // a band of a parallel pass itself: isolated, this thread runs only the fill's own bands
    // while it waits for them, never another band of that pass, which would ask for the
    // pixels again and wait for the lock it holds.
    const std::uint32_t word = m_fillWord;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m_pixels.size(), 1 << 16),
                          [&](const tbb::blocked_range<std::size_t>& part) {
                              std::fill(m_pixels.begin() + std::ptrdiff_t(part.begin()),
                                        m_pixels.begin() + std::ptrdiff_t(part.end()), word);
                          });
    });
    // Cleared only after every band is written: a reader that sees false in settleFill skips the
    // lock and relies on this release to see the new words.
    m_fillPending.store(false, std::memory_order_release);
}

// `pixels` is set and the generation changed either way, since the caller is about to write. On
// true the memory still holds the words from before the fill, so the caller must set every pixel;
// on false `word` is left untouched.
bool MTLTexture::takePendingFill(std::uint32_t& word, std::uint32_t*& pixels)
{
    std::lock_guard lock(m_fillMutex);
    pixels = m_pixels.data();
    m_generation.fetch_add(1, std::memory_order_relaxed);
    if (!m_fillPending.load(std::memory_order_relaxed))
        return false;
    word = m_fillWord;
    m_fillPending.store(false, std::memory_order_release);
    return true;
}

std::uint32_t MTLTexture::pack(float red, float green, float blue, float alpha)
{
    return toBits(red, 1023) | toBits(green, 1023) << 10 | toBits(blue, 1023) << 20 | toBits(alpha, 3) << 30;
}

void MTLTexture::unpack(std::uint32_t word, float rgba[4])
{
    rgba[0] = float(word & 0x3ff) / 1023.0f;
    rgba[1] = float(word >> 10 & 0x3ff) / 1023.0f;
    rgba[2] = float(word >> 20 & 0x3ff) / 1023.0f;
    // The shift leaves only alpha's two bits, so no mask is needed.
    rgba[3] = float(word >> 30) / 3.0f;
}

// Command buffers --------------------------------------------------------------------------

struct MTLCommandBuffer::State {
    // Guards the status and both lists, which the encoding threads share with the worker.
    std::mutex mutex;
    std::condition_variable done;
    MTLCommandBufferStatus status = MTLCommandBufferStatusNotEnqueued;
    std::vector<std::function<void()>> work;
    std::vector<std::function<void(MTLCommandBuffer&)>> completed;
};

MTLCommandBuffer::MTLCommandBuffer()
    : m_state(std::make_shared<State>())
{
}

MTLCommandBuffer::~MTLCommandBuffer() = default;

void MTLCommandBuffer::encodeRenderPass(const MTLRenderPassDescriptor& pass)
{
    if (!pass.texture || pass.loadAction != MTLLoadActionClear || pass.storeAction != MTLStoreActionStore)
        return; // a pass without draws changes nothing else
    // Texture and colour are copied into the step, so the descriptor may change or go away before
    // the buffer runs.
    encode([texture = pass.texture, c = pass.clearColor] { texture->fill(c.red, c.green, c.blue, c.alpha); });
}

// Work that arrives after the commit is dropped without a word, because the worker already has its
// list.
void MTLCommandBuffer::encode(std::function<void()> work)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->status == MTLCommandBufferStatusNotEnqueued)
        m_state->work.push_back(std::move(work));
}

void MTLCommandBuffer::presentDrawable(const CAMetalDrawablePtr& drawable)
{
    if (drawable)
        encode([drawable] { drawable->presentFromWorker(); });
}

void MTLCommandBuffer::addCompletedHandler(std::function<void(MTLCommandBuffer&)> handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->completed.push_back(std::move(handler));
}

// The status change and the taking of the work share one lock, so a step is either in the
// committed list or refused. The buffer must be owned by a shared_ptr, or shared_from_this throws.
void MTLCommandBuffer::commit()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->status != MTLCommandBufferStatusNotEnqueued)
            return;
        m_state->status = MTLCommandBufferStatusCommitted;
        work.swap(m_state->work);
    }
    // The job keeps the buffer alive until it ran, as the platform's queue does.
    Worker::shared().submit([self = shared_from_this(), work = std::move(work)] {
        for (const auto& step : work)
            step();
        std::vector<std::function<void(MTLCommandBuffer&)>> handlers;
        {
            std::lock_guard lock(self->m_state->mutex);
            self->m_state->status = MTLCommandBufferStatusCompleted;
            // Taken at completion rather than at commit, so handlers added while the buffer was
            // queued or running are called too.
            handlers.swap(self->m_state->completed);
        }
        self->m_state->done.notify_all();
        // Called on the worker with the lock released and the status already completed, so a
        // handler may query this buffer. Waiters were woken first and may go on before the
        // handlers have run.
        for (const auto& handler : handlers)
            handler(*self);
    });
}

void MTLCommandBuffer::waitUntilCompleted()
{
    std::unique_lock lock(m_state->mutex);
    // Passes for a buffer never committed as well as for a completed one. A step of the same
    // buffer must not call this: it would block the one thread that can complete it.
    m_state->done.wait(lock, [this] { return m_state->status != MTLCommandBufferStatusCommitted; });
}

MTLCommandBufferStatus MTLCommandBuffer::status() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

MTLCommandQueuePtr MTLCommandQueue::newCommandQueueWithDevice(const MTLDeviceRef& device)
{
    return device ? std::make_shared<MTLCommandQueue>(device) : nullptr;
}

MTLStandInGPUHold::MTLStandInGPUHold()
{
    Worker::shared().hold(true);
}

MTLStandInGPUHold::~MTLStandInGPUHold()
{
    Worker::shared().hold(false);
}
