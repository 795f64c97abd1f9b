#include "LumoraExtension/library/ThumbnailWorkAhead.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/graphics/CGImage.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

/// Restores the default width after a test that changes it.
struct WidthGuard {
    const int width = ThumbnailWorkAhead::width();
    ~WidthGuard() { ThumbnailWorkAhead::setWidth(width); }
};

std::shared_ptr<NSCGImage> solidImage(int width)
{
    QImage image(width, 10, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return NSCGImage::imageWithCGImage(CGImageCreateWithQImage(image));
}

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(lumora::test::testHome()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

} // namespace

TEST(ThumbnailWorkAhead, EveryPieceRunsOnceSpreadOverWorkersAndFinishesInAnyOrder)
{
    const WidthGuard guard;
    ThumbnailWorkAhead::setWidth(4);
    constexpr int kPieces = 24;
    std::vector<std::atomic<int>> runs(kPieces);
    std::atomic<int> running{0};
    std::atomic<int> widest{0};
    std::vector<ThumbnailWorkAhead::PiecePtr> pieces;
    for (int i = 0; i < kPieces; ++i)
        pieces.push_back(ThumbnailWorkAhead::start([&, i] {
            const int now = ++running;
            int seen = widest.load();
            while (now > seen && !widest.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(10ms);
            ++runs[i];
            --running;
        }, [] { return true; }));
    // The queue's thread finishes them in its own order, taking over those not started yet.
    for (int i = kPieces - 1; i >= 0; i -= 2)
        ThumbnailWorkAhead::finish(pieces[i]);
    for (int i = 0; i < kPieces; i += 2)
        ThumbnailWorkAhead::finish(pieces[i]);
    for (int i = 0; i < kPieces; ++i)
        EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_GT(widest.load(), 1);
    EXPECT_LE(widest.load(), 4 + 1); // the workers and the finishing thread
}

TEST(ThumbnailWorkAhead, UnwantedOrUnstartedWorkRunsOnTheFinishingThread)
{
    const WidthGuard guard;
    struct Case {
        const char* name;
        int width;
        bool wanted;
    };
    for (const Case& c : {Case{"a cancelled request", 4, false}, Case{"no workers", 0, true}}) {
        ThumbnailWorkAhead::setWidth(c.width);
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        const bool wanted = c.wanted;
        auto piece = ThumbnailWorkAhead::start([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        }, [wanted] { return wanted; });
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(runs.load(), 0) << c.name;
        ThumbnailWorkAhead::finish(piece);
        EXPECT_EQ(runs.load(), 1) << c.name;
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << c.name;
    }
}

TEST(ThumbnailDecodeShelf, AnImageIsTakenOnceAndOnlyForTheUnchangedFile)
{
    ThumbnailDecodeShelf::clear();
    const QString path = writeFile("shelf-photo.jpg", "first contents");
    const QString other = writeFile("shelf-other.jpg", "other contents");
    const auto image = solidImage(48);

    ThumbnailDecodeShelf::put(path, 480, image);
    EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 160)) << "another slot";
    EXPECT_FALSE(ThumbnailDecodeShelf::take(other, 480)) << "another file";
    EXPECT_EQ(ThumbnailDecodeShelf::take(path, 480), image);
    EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 480)) << "taken twice";

    ThumbnailDecodeShelf::put(path, 480, image);
    writeFile("shelf-photo.jpg", "the file was saved again, longer now");
    EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 480)) << "a changed file";

    ThumbnailDecodeShelf::setEnabled(false);
    ThumbnailDecodeShelf::put(path, 480, image);
    ThumbnailDecodeShelf::setEnabled(true);
    EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 480)) << "kept while off";
}

TEST(ThumbnailDecodeShelf, TakingAPendingImageWaitsForItsWork)
{
    const WidthGuard guard;
    ThumbnailDecodeShelf::clear();
    const QString path = writeFile("shelf-pending.jpg", "contents");
    const auto image = solidImage(64);
    for (int width : {4, 0}) {
        ThumbnailWorkAhead::setWidth(width);
        auto piece = ThumbnailWorkAhead::start([&] {
            std::this_thread::sleep_for(30ms);
            ThumbnailDecodeShelf::put(path, 480, image);
        }, nullptr);
        ThumbnailDecodeShelf::putPending(path, 480, piece);
        EXPECT_EQ(ThumbnailDecodeShelf::take(path, 480), image) << width;
        EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 480)) << width;
    }
    // Work that makes nothing leaves nothing to take.
    ThumbnailDecodeShelf::putPending(path, 480, ThumbnailWorkAhead::start([] {}, nullptr));
    EXPECT_FALSE(ThumbnailDecodeShelf::take(path, 480));
}
