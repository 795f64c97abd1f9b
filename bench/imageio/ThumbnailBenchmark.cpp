// A 512-pixel thumbnail of a 24-megapixel camera JPEG, ours beside vipsthumbnail on the same
// file. Run by hand: bench_imageio [--benchmark_repetitions=5]
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include "LumoraBuildPaths.h"

extern char** environ;

namespace {

QString sonyPath()
{
    const QString path = QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
    return QFileInfo::exists(path) ? path : QString();
}

const QVariantMap kThumbnailOptions{{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                    {kCGImageSourceThumbnailMaxPixelSize, 512},
                                    {kCGImageSourceCreateThumbnailWithTransform, true}};

CGImageRef thumbnail(const QString& path)
{
    auto source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path), {{kCGImageSourceShouldCache, false}});
    return CGImageSourceCreateThumbnailAtIndex(source, 0, kThumbnailOptions);
}

void BM_Thumbnail512(benchmark::State& state)
{
    const QString path = sonyPath();
    if (path.isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present");
        return;
    }
    for (auto _ : state) {
        CGImageRef image = thumbnail(path);
        if (!image || CGImageGetWidth(image) != 512) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Thumbnail512)->Unit(benchmark::kMillisecond)->UseRealTime();

// What vipsthumbnail does end to end: read, shrink, write a JPEG file.
void BM_Thumbnail512ToJPEGFile(benchmark::State& state)
{
    const QString path = sonyPath();
    if (path.isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present");
        return;
    }
    const QString out = QDir::temp().filePath(QStringLiteral("lumora-bench-thumb.jpg"));
    for (auto _ : state) {
        auto dest = CGImageDestinationCreateWithURL(QUrl::fromLocalFile(out), QStringLiteral("public.jpeg"), 1);
        CGImageDestinationAddImage(dest, thumbnail(path), {{kCGImageDestinationLossyCompressionQuality, 0.75}});
        if (!CGImageDestinationFinalize(dest)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    QFile::remove(out);
}
BENCHMARK(BM_Thumbnail512ToJPEGFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int runProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Peer_vipsthumbnail512(benchmark::State& state)
{
    const QString path = sonyPath();
    if (path.isEmpty()) {
        state.SkipWithError("fixture jpeg/sony-a6000.jpg not present");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/vipsthumbnail"))) {
        state.SkipWithError("vipsthumbnail not installed (Debian package libvips-tools)");
        return;
    }
    const std::string out = QDir::temp().filePath(QStringLiteral("lumora-bench-vips.jpg")).toStdString();
    for (auto _ : state) {
        if (runProgram({"/usr/bin/vipsthumbnail", path.toStdString(), "--size", "512", "-o", out + "[Q=75]"}) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return;
        }
    }
    QFile::remove(QString::fromStdString(out));
}
BENCHMARK(BM_Peer_vipsthumbnail512)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
