// The first frame of a 1080p H.264 clip, as a thumbnail asks for it (a new asset, a private
// player, the upright frame as an image), and side by side with ffmpeg decoding the same frame
// to 8-bit BGRA in a process of its own. Run: bench_avfoundation --benchmark_counters_tabular=true

#include "platform/avfoundation/AVAssetImageGenerator.h"
#include "tests/support/Movies.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {
QString clip;

CGImageRef firstFrame()
{
    AVAssetImageGenerator generator(AVAsset::assetWithURL(QUrl::fromLocalFile(clip)));
    generator.setAppliesPreferredTrackTransform(true);
    generator.setRequestedTimeToleranceBefore(kCMTimeZero);
    generator.setRequestedTimeToleranceAfter(kCMTimeZero);
    return generator.copyCGImageAtTime(kCMTimeZero, nullptr, nullptr);
}

bool ffmpegFirstFrame()
{
    QProcess process;
    process.start(lumora::test::ffmpegProgram(),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), clip, QStringLiteral("-frames:v"),
            QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
            QStringLiteral("bgra"), QStringLiteral("-y"), QStringLiteral("/dev/null") });
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

/// With the argument 1 each iteration first waits, untimed, for the previous load's pipeline to
/// be taken down (which happens after the answer, on the load's thread): one thumbnail alone.
/// With 0 loads follow each other at once, as a grid filling up asks for them.
void BM_FirstFrame1080p(benchmark::State& state)
{
    for (auto _ : state) {
        if (state.range(0)) {
            state.PauseTiming();
            QThread::msleep(400);
            state.ResumeTiming();
        }
        const CGImageRef frame = firstFrame();
        if (!frame || CGImageGetWidth(frame) != 1920) {
            state.SkipWithError("no frame");
            return;
        }
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_FirstFrame1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

/// Both in each iteration, so that the machine's load falls on both alike; the iteration time
/// is ours, the counters give both means and their ratio (goal: at most 1).
void BM_FirstFrameAgainstFFmpeg(benchmark::State& state)
{
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const CGImageRef frame = firstFrame();
        const double oursNow = clock.nsecsElapsed() / 1e6;
        clock.restart();
        const bool ok = ffmpegFirstFrame();
        const double theirsNow = clock.nsecsElapsed() / 1e6;
        if (!frame || !ok) {
            state.SkipWithError("no frame");
            return;
        }
        ours += oursNow;
        theirs += theirsNow;
        state.SetIterationTime(oursNow / 1e3);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["ffmpeg_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_FirstFrameAgainstFFmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir folder;
    if (lumora::test::ffmpegProgram().isEmpty()) {
        fprintf(stderr, "ffmpeg is not installed: it makes the clip and is the reference\n");
        return 1;
    }
    clip = lumora::test::testPatternMovie(1920, 1080, 3, folder.path());
    if (clip.isEmpty()) {
        fprintf(stderr, "ffmpeg could not make the 1080p clip\n");
        return 1;
    }
    firstFrame(); // the media framework's one-time start (plug-in registry) is not measured
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
