#pragma once

#include "platform/graphics/CGImage.h"

#include <QString>
#include <functional>
#include <memory>

class NSCGImage;

/// Work of a serial loading queue started early on a few worker threads. The queue still runs
/// one request at a time and hands results over in its own order; it just finds most of them
/// made already, with every core having taken part. Each piece of work runs exactly once: on a
/// worker when one reaches it first, else on the thread that finishes it.
class ThumbnailWorkAhead {
public:
    class Piece;
    using PiecePtr = std::shared_ptr<Piece>;

    /// Queues `work` for the workers, in the order of the calls. A worker passes over a piece
    /// that nobody holds any more, or whose `wanted` answers false by then (its request was
    /// cancelled); finish() still runs such a piece when it is called.
    static PiecePtr start(std::function<void()> work, std::function<bool()> wanted);
    /// Returns once the piece's work has run: here, when no worker has started it yet, else
    /// after waiting for the worker.
    static void finish(const PiecePtr& piece);

    /// How many workers run pieces ahead, by default one per core but one; 0 leaves every piece to
    /// finish(), which is how the loading worked before it was spread over the cores.
    static void setWidth(int workers);
    static int width();
};

/// Large thumbnails made while a file's small one was made, kept until the large slot is asked
/// for: a file whose picture must be decoded is decoded once for both, and the others' large
/// thumbnails are made ahead with the small ones. An entry is taken once, and only while the
/// file is unchanged; the oldest go first beyond a few screens' worth.
class ThumbnailDecodeShelf {
public:
    /// A file's size and modification time, read before its decode: a file saved again while
    /// it was being decoded then no longer matches, and its image is never handed out.
    struct FileStamp {
        qint64 size = -1;
        qint64 modified = -1;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& filePath);

    /// Keeps an image decoded from the file as it was at `stampBeforeDecode`.
    static void put(const QString& filePath, long slot, const std::shared_ptr<NSCGImage>& image,
                    const FileStamp& stampBeforeDecode);
    /// Keeps an image decoded from the file as it is now.
    static void put(const QString& filePath, long slot, const std::shared_ptr<NSCGImage>& image);
    /// A piece of work ahead that will put the image; take() waits for it, or runs it.
    static void putPending(const QString& filePath, long slot, const ThumbnailWorkAhead::PiecePtr& piece);
    static std::shared_ptr<NSCGImage> take(const QString& filePath, long slot);
    static void clear();
    /// On by default; off, nothing is kept and each slot is made by a decode of its own.
    static void setEnabled(bool enabled);
    static bool isEnabled();
};
