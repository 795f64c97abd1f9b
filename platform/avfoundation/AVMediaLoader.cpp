#include "platform/avfoundation/AVMediaLoader.h"

#include "platform/avfoundation/AVError.h"
#include "platform/foundation/NSURLError.h"

#include <QCoreApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> loadTimeout { 10000 };
/// How long a loaded file without a duration may take to tell it.
constexpr int kDurationGraceMs = 1000;

/// Load threads still taking their pipelines down; the application waits for them as it
/// ends, so that none outlives the Qt objects it uses.
std::mutex liveLoadsLock;
std::condition_variable liveLoadsDone;
int liveLoads = 0;

void waitForLoadThreads()
{
    std::unique_lock<std::mutex> guard(liveLoadsLock);
    liveLoadsDone.wait_for(guard, std::chrono::seconds(5), [] { return liveLoads == 0; });
}

NSError mediaError(qint64 code, const QString& description, const QString& reason)
{
    return NSError(AVFoundationErrorDomain, code,
        { { NSLocalizedDescriptionKey, description }, { NSLocalizedFailureReasonErrorKey, reason } });
}

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

/// Walks the top-level boxes of an ISO base media file. Other files pass: the pipeline
/// judges them itself.
NSError isoMediaStructureError(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::uint64_t size = std::uint64_t(file.size());
    unsigned char header[16];
    if (file.read(reinterpret_cast<char*>(header), 8) != 8)
        return {};
    static const char* const kFirstBoxes[] = { "ftyp", "moov", "mdat", "wide", "free", "skip", "pnot" };
    if (std::none_of(std::begin(kFirstBoxes), std::end(kFirstBoxes),
            [&](const char* type) { return std::memcmp(header + 4, type, 4) == 0; }))
        return {};
    const NSError incomplete = mediaError(AVErrorFileFailedToParse, QStringLiteral("Cannot Open"),
        QStringLiteral("This file is incomplete and cannot be played."));
    bool hasMovie = false;
    std::uint64_t offset = 0;
    // Real files have a handful of top-level boxes; the bound keeps a crafted one cheap.
    for (int boxes = 0; offset + 8 <= size && boxes < 100000; ++boxes) {
        if (!file.seek(qint64(offset)) || file.read(reinterpret_cast<char*>(header), 16) < 8)
            return incomplete;
        std::uint64_t boxSize = bigEndian(header, 4);
        std::uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (offset + 16 > size)
                return incomplete;
            boxSize = bigEndian(header + 8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = size - offset; // runs to the end of the file
        }
        if (boxSize < headerSize || boxSize > size - offset)
            return incomplete;
        hasMovie = hasMovie || std::memcmp(header + 4, "moov", 4) == 0;
        offset += boxSize;
    }
    if (!hasMovie)
        return mediaError(AVErrorFileFailedToParse, QStringLiteral("Cannot Open"),
            QStringLiteral("The file has no movie header."));
    return {};
}

/// The frame as stored: Qt would otherwise turn it by the container's rotation itself.
QImage storedImage(const QVideoFrame& frame)
{
    QVideoFrame copy(frame);
    copy.setRotationAngle(QVideoFrame::Rotation0);
    copy.setMirrored(false);
    return copy.toImage();
}

/// One load on the calling thread, which must not be the main thread: its event loop would
/// otherwise run the caller's queued work in the middle of a synchronous call.
void runLoad(const QUrl& url, bool wantFrame, std::int64_t frameTimeUs, int timeoutMs, bool withSound,
    const std::function<void(AVMediaLoadResult&&)>& publish)
{
    AVMediaLoadResult result;
    QEventLoop loop; // first: it gives this thread its event dispatcher
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QAudioOutput sound;
    if (withSound) {
        sound.setMuted(true);
        player.setAudioOutput(&sound);
    }
    QTimer timer;
    timer.setSingleShot(true);

    enum class Phase { Loading, Duration, Prerolling, Seeking, Done } phase = Phase::Loading;
    std::int64_t offsetUs = 0; // the first frame's stamp: some containers start the clock late
    std::int64_t targetUs = 0;
    auto finish = [&](const NSError& error) {
        if (phase == Phase::Done)
            return;
        phase = Phase::Done;
        if (error)
            result.error = error;
        loop.quit();
    };
    auto take = [&](const QVideoFrame& frame) {
        result.frame = storedImage(frame);
        result.frameStartUs = std::max<std::int64_t>(0, frame.startTime() - offsetUs);
        result.frameEndUs = frame.endTime() >= 0 ? frame.endTime() - offsetUs : -1;
        if (result.naturalSize.isEmpty())
            result.naturalSize = frame.size();
        if (result.rotation == 0)
            result.rotation = int(frame.rotationAngle());
        finish(result.frame.isNull()
                ? mediaError(AVErrorDecodeFailed, QStringLiteral("Cannot Decode"),
                    QStringLiteral("The video frame could not be converted."))
                : NSError());
    };

    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { finish(AVLoadTimeoutError(timeoutMs)); });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop,
        [&](QMediaPlayer::Error, const QString&) { finish(AVErrorFromPlayer(player)); });
    QVideoFrame early; // a frame may come before the player says it has loaded
    auto propertiesKnown = [&] {
        if (phase != Phase::Duration)
            return;
        result.durationUs = std::max<qint64>(0, player.duration()) * 1000;
        finish(wantFrame ? mediaError(AVErrorNoImageAtTime, QStringLiteral("Cannot Open"),
                               QStringLiteral("The media has no video track."))
                         : NSError());
    };
    auto firstFrame = [&](const QVideoFrame& frame) {
        phase = Phase::Prerolling;
        offsetUs = std::max<std::int64_t>(0, frame.startTime());
        const std::int64_t endUs = frame.endTime() >= 0 ? frame.endTime() - offsetUs : 1;
        if (targetUs < endUs) {
            take(frame);
            return;
        }
        phase = Phase::Seeking;
        // Not from inside the frame's delivery: a seek there breaks the stream. Qt positions
        // are whole milliseconds; rounding down stays inside the frame.
        QTimer::singleShot(0, &loop, [&] { player.setPosition(targetUs / 1000); });
    };
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) {
            finish(AVErrorFromPlayer(player));
            return;
        }
        if (status != QMediaPlayer::LoadedMedia || phase != Phase::Loading)
            return;
        result.hasVideo = player.hasVideo();
        result.hasAudio = player.hasAudio();
        result.naturalSize = player.metaData().value(QMediaMetaData::Resolution).toSize();
        result.rotation = AVRotationFromPlayer(player);
        if (!wantFrame || !result.hasVideo) {
            // Sound-only files may learn their duration just after loading.
            phase = Phase::Duration;
            if (player.duration() > 0)
                propertiesKnown();
            else
                QTimer::singleShot(kDurationGraceMs, &loop, propertiesKnown);
            return;
        }
        result.durationUs = player.duration() * 1000;
        targetUs = std::clamp<std::int64_t>(frameTimeUs, 0, std::max<std::int64_t>(0, result.durationUs - 1000));
        if (early.isValid())
            firstFrame(early);
        else
            phase = Phase::Prerolling;
    });
    QObject::connect(&player, &QMediaPlayer::durationChanged, &loop, [&](qint64 duration) {
        if (phase == Phase::Duration && duration > 0)
            propertiesKnown();
    });
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        if (phase == Phase::Loading) {
            if (!early.isValid())
                early = frame;
        } else if (phase == Phase::Prerolling) {
            firstFrame(frame);
        } else if (phase == Phase::Seeking) {
            const std::int64_t startUs = frame.startTime() - offsetUs;
            const std::int64_t endUs = frame.endTime() >= 0 ? frame.endTime() - offsetUs : startUs + 1;
            // Frames still queued from before the seek end before the target.
            if (endUs > targetUs || startUs >= targetUs - 1000)
                take(frame);
        }
    });

    timer.start(timeoutMs);
    player.setSource(url);
    // Paused from the start, the pipeline prerolls: the first frame comes without playing and
    // without waiting for the loaded status first.
    if (wantFrame)
        player.pause();
    if (phase != Phase::Done)
        loop.exec();
    // The answer goes out before the pipeline is taken down, which takes a while.
    publish(std::move(result));
    player.stop();
}
} // namespace

void AVSelectMediaBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
        qAddPostRoutine(waitForLoadThreads);
    });
}

int AVMediaLoadTimeoutMilliseconds()
{
    return loadTimeout.load();
}

void AVSetMediaLoadTimeoutMilliseconds(int milliseconds)
{
    loadTimeout = std::max(1, milliseconds);
}

NSError AVFileOpenError(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return NSError::withDescription(NSURLErrorDomain, NSURLErrorUnsupportedURL, QStringLiteral("unsupported URL"));
    if (!url.isLocalFile())
        return {};
    const QFileInfo info(url.toLocalFile());
    if (!info.exists() || info.isDir())
        return NSError(NSURLErrorDomain, NSURLErrorFileDoesNotExist,
            { { NSLocalizedDescriptionKey, QStringLiteral("The requested URL was not found on this server.") },
                { NSURLErrorKey, url } });
    if (!info.isReadable())
        return NSError(NSURLErrorDomain, NSURLErrorNoPermissionsToReadFile,
            { { NSLocalizedDescriptionKey, QStringLiteral("You do not have permission to access the requested resource.") },
                { NSURLErrorKey, url } });
    return isoMediaStructureError(info.filePath());
}

NSError AVLoadTimeoutError(int milliseconds)
{
    return mediaError(AVErrorUnknown, QStringLiteral("The operation could not be completed"),
        QStringLiteral("The media did not load within %1 ms.").arg(milliseconds));
}

NSError AVErrorFromPlayer(const QMediaPlayer& player)
{
    const NSError access = AVFileOpenError(player.source());
    if (access)
        return access;
    const QString reason = player.errorString().isEmpty() ? QStringLiteral("The media could not be loaded.")
                                                          : player.errorString();
    switch (player.error()) {
    case QMediaPlayer::FormatError:
        return mediaError(AVErrorFileFormatNotRecognized, QStringLiteral("Cannot Open"), reason);
    case QMediaPlayer::ResourceError:
        return mediaError(AVErrorFileFailedToParse, QStringLiteral("Cannot Open"), reason);
    default:
        return mediaError(AVErrorUnknown, QStringLiteral("The operation could not be completed"), reason);
    }
}

int AVRotationFromPlayer(const QMediaPlayer& player)
{
    const QVariant value = player.metaData().value(QMediaMetaData::Orientation);
    bool isNumber = false;
    int degrees = value.toInt(&isNumber);
    if (!isNumber) {
        // GStreamer's image-orientation tag: "rotate-90"; mirrored forms are not turned.
        const QString text = value.toString();
        if (!text.startsWith(QLatin1String("rotate-")))
            return 0;
        degrees = text.mid(7).toInt();
    }
    degrees = ((degrees % 360) + 360) % 360;
    return degrees % 90 == 0 ? degrees : 0;
}

AVMediaLoadResult AVLoadMedia(const QUrl& url, bool wantFrame, std::int64_t frameTimeUs)
{
    AVMediaLoadResult failed;
    failed.error = AVFileOpenError(url);
    if (failed.error)
        return failed;
    if (!QCoreApplication::instance()) {
        failed.error = mediaError(AVErrorUnknown, QStringLiteral("The operation could not be completed"),
            QStringLiteral("Media needs the application object."));
        return failed;
    }
    AVSelectMediaBackend();

    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        AVMediaLoadResult result;
    };
    auto shared = std::make_shared<Shared>();
    const int timeoutMs = AVMediaLoadTimeoutMilliseconds();
    // A thread of its own: any caller may wait, and a wedged pipeline strands only it.
    {
        std::lock_guard<std::mutex> guard(liveLoadsLock);
        ++liveLoads;
    }
    std::thread([shared, url, wantFrame, frameTimeUs, timeoutMs] {
        auto publish = [&shared](AVMediaLoadResult&& result) {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->result = std::move(result);
            shared->finished = true;
            shared->done.notify_all();
        };
        QElapsedTimer clock;
        clock.start();
        bool again = false;
        // Without a sound output the pipeline fails a sound-only file just after loading it,
        // before it knows the duration; such a file is loaded once more with a muted one.
        // Movies are not given one: opening a sound device for a picture costs time.
        runLoad(url, wantFrame, frameTimeUs, timeoutMs, false, [&](AVMediaLoadResult&& result) {
            again = result.error && result.hasAudio && !result.hasVideo;
            if (!again)
                publish(std::move(result));
        });
        if (again)
            runLoad(url, wantFrame, frameTimeUs, std::max(1, timeoutMs - int(clock.elapsed())), true, publish);
        std::lock_guard<std::mutex> guard(liveLoadsLock);
        --liveLoads;
        liveLoadsDone.notify_all();
    }).detach();

    std::unique_lock<std::mutex> guard(shared->lock);
    // The load's own timer ends it; the margin covers a pipeline that will not even stop.
    if (!shared->done.wait_for(guard, std::chrono::milliseconds(timeoutMs + 2000), [&] { return shared->finished; })) {
        failed.error = AVLoadTimeoutError(timeoutMs);
        return failed;
    }
    return std::move(shared->result);
}
