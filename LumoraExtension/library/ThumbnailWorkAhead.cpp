#include "LumoraExtension/library/ThumbnailWorkAhead.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/dispatch/Dispatch.h"

#include <QDateTime>
#include <QFileInfo>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

class ThumbnailWorkAhead::Piece {
public:
    enum State { Waiting, Running, Done };

    std::function<void()> work;
    std::function<bool()> wanted;
    std::mutex mutex;
    std::condition_variable finished;
    State state = Waiting;

    /// Claims the piece for the calling thread; false when another has it.
    bool claim()
    {
        std::lock_guard lock(mutex);
        if (state != Waiting)
            return false;
        state = Running;
        return true;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        state = Waiting;
    }
    void run()
    {
        try {
            work();
        } catch (...) {
            // A failed piece leaves its result empty; the request shows the placeholder.
        }
        work = nullptr;
        wanted = nullptr;
        std::lock_guard lock(mutex);
        state = Done;
        finished.notify_all();
    }
};

namespace {

struct Workers {
    std::mutex mutex;
    std::deque<std::weak_ptr<ThumbnailWorkAhead::Piece>> waiting;
    int running = 0;
    // The loading queue's own thread takes part too: together one decode per core.
    int width = std::max(1, int(std::thread::hardware_concurrency()) - 1);
};

Workers& workers()
{
    static Workers* shared = new Workers; // outlives worker threads still running at exit
    return *shared;
}

void drain()
{
    Workers& w = workers();
    for (;;) {
        std::shared_ptr<ThumbnailWorkAhead::Piece> piece;
        {
            std::lock_guard lock(w.mutex);
            while (!piece && !w.waiting.empty() && w.running <= w.width) {
                piece = w.waiting.front().lock();
                w.waiting.pop_front();
            }
            if (!piece) {
                --w.running;
                return;
            }
        }
        if (!piece->claim())
            continue;
        if (piece->wanted && !piece->wanted()) {
            piece->release();
            continue;
        }
        piece->run();
    }
}

} // namespace

ThumbnailWorkAhead::PiecePtr ThumbnailWorkAhead::start(std::function<void()> work, std::function<bool()> wanted)
{
    auto piece = std::make_shared<Piece>();
    piece->work = std::move(work);
    piece->wanted = std::move(wanted);
    Workers& w = workers();
    bool spawn = false;
    {
        std::lock_guard lock(w.mutex);
        if (w.width == 0)
            return piece;
        w.waiting.push_back(piece);
        if (w.running < w.width) {
            ++w.running;
            spawn = true;
        }
    }
    if (spawn)
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY), drain);
    return piece;
}

void ThumbnailWorkAhead::finish(const PiecePtr& piece)
{
    if (!piece)
        return;
    if (piece->claim()) {
        piece->run();
        return;
    }
    std::unique_lock lock(piece->mutex);
    piece->finished.wait(lock, [&] { return piece->state == Piece::Done; });
}

void ThumbnailWorkAhead::setWidth(int count)
{
    Workers& w = workers();
    std::lock_guard lock(w.mutex);
    w.width = std::max(0, count);
    if (w.width == 0)
        w.waiting.clear();
}

int ThumbnailWorkAhead::width()
{
    Workers& w = workers();
    std::lock_guard lock(w.mutex);
    return w.width;
}

// ---- the shelf ------------------------------------------------------------------------------------

namespace {

/// Two screens' worth of requests; each image is a few hundred kilobytes.
constexpr std::size_t kShelfEntries = 120;

struct ShelfEntry {
    QString filePath;
    long slot = 0;
    ThumbnailDecodeShelf::FileStamp stamp;
    std::shared_ptr<NSCGImage> image;
    ThumbnailWorkAhead::PiecePtr pending;
};

struct Shelf {
    std::mutex mutex;
    bool enabled = true;
    std::list<ShelfEntry> entries; // oldest first

    std::list<ShelfEntry>::iterator find(const QString& filePath, long slot)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const ShelfEntry& e) { return e.slot == slot && e.filePath == filePath; });
    }
    void add(ShelfEntry entry)
    {
        if (!enabled)
            return;
        if (const auto it = find(entry.filePath, entry.slot); it != entries.end())
            entries.erase(it);
        entries.push_back(std::move(entry));
        while (entries.size() > kShelfEntries)
            entries.pop_front();
    }
};

Shelf& shelf()
{
    static Shelf* shared = new Shelf;
    return *shared;
}

} // namespace

ThumbnailDecodeShelf::FileStamp ThumbnailDecodeShelf::stampOf(const QString& filePath)
{
    struct stat info {};
    if (::stat(fileSystemRepresentation(filePath).constData(), &info) != 0)
        return {};
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

void ThumbnailDecodeShelf::put(const QString& filePath, long slot, const std::shared_ptr<NSCGImage>& image)
{
    put(filePath, slot, image, stampOf(filePath));
}

void ThumbnailDecodeShelf::put(const QString& filePath, long slot, const std::shared_ptr<NSCGImage>& image,
                               const FileStamp& stampBeforeDecode)
{
    if (filePath.isEmpty() || !image || !image->cgImage())
        return;
    ShelfEntry entry{filePath, slot, stampBeforeDecode, image, nullptr};
    Shelf& s = shelf();
    std::lock_guard lock(s.mutex);
    s.add(std::move(entry));
}

void ThumbnailDecodeShelf::putPending(const QString& filePath, long slot, const ThumbnailWorkAhead::PiecePtr& piece)
{
    if (filePath.isEmpty() || !piece)
        return;
    ShelfEntry entry{filePath, slot, stampOf(filePath), nullptr, piece};
    Shelf& s = shelf();
    std::lock_guard lock(s.mutex);
    s.add(std::move(entry));
}

std::shared_ptr<NSCGImage> ThumbnailDecodeShelf::take(const QString& filePath, long slot)
{
    Shelf& s = shelf();
    ShelfEntry found;
    for (;;) {
        ThumbnailWorkAhead::PiecePtr pending;
        {
            std::lock_guard lock(s.mutex);
            const auto it = s.find(filePath, slot);
            if (it == s.entries.end())
                return nullptr;
            if (!it->image) {
                pending = it->pending;
                // Whatever happens to the piece, it is waited for once only.
                s.entries.erase(it);
            } else {
                found = std::move(*it);
                s.entries.erase(it);
                break;
            }
        }
        ThumbnailWorkAhead::finish(pending);
    }
    return stampOf(filePath) == found.stamp ? found.image : nullptr;
}

void ThumbnailDecodeShelf::clear()
{
    Shelf& s = shelf();
    std::lock_guard lock(s.mutex);
    s.entries.clear();
}

void ThumbnailDecodeShelf::setEnabled(bool enabled)
{
    Shelf& s = shelf();
    std::lock_guard lock(s.mutex);
    s.enabled = enabled;
    if (!enabled)
        s.entries.clear();
}

bool ThumbnailDecodeShelf::isEnabled()
{
    Shelf& s = shelf();
    std::lock_guard lock(s.mutex);
    return s.enabled;
}
