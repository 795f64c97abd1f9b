// Compositing the watermark over a 24-megapixel export image, text and picture, against a
// plain copy of the image's bytes (the least any compositing into a new image costs).
// Run: QT_QPA_PLATFORM=offscreen bench_watermark --benchmark_counters_tabular=true

#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"

#include "platform/graphics/CGColorSpace.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>

namespace {

constexpr std::size_t kWidth = 6000;
constexpr std::size_t kHeight = 4000;

// Makes a uniform grey image with four components per pixel. At 8 bits a row is 6000 * 32 / 8 =
// 24,000 bytes and the image 96,000,000; 16 bits doubles both. Filling every byte with 0x60 gives
// the same shade at either depth, as 0x6060 / 0xFFFF equals 0x60 / 0xFF. The fourth component is
// skipped, so its 0x60 is not taken as alpha.
CGImageRef exportImage(std::size_t bitsPerComponent)
{
    const std::size_t bpp = bitsPerComponent * 4;
    const std::size_t bpr = kWidth * bpp / 8;
    QByteArray bytes(qsizetype(bpr * kHeight), char(0x60));
    const CGBitmapInfo info = bitsPerComponent == 8 ? CGBitmapInfo(kCGImageAlphaNoneSkipLast)
                                                    : (kCGImageAlphaNoneSkipLast | kCGBitmapByteOrder16Little);
    return CGImageCreateWithData(kWidth, kHeight, bitsPerComponent, bpp, bpr,
        CGColorSpaceCreateWithName(kCGColorSpaceSRGB), info, bytes);
}

std::shared_ptr<WatermarkImageGenerator> generator(bool picture)
{
    auto model = std::make_shared<WatermarkModel>();
    model->setPosition(3);
    model->setOutlineTextOption(1);
    model->setOpacity(0.8);
    if (picture) {
        QImage logo(800, 400, QImage::Format_ARGB32);
        logo.fill(qRgba(255, 255, 255, 200));
        // The logo is written into the model's own directory because the model is given only the
        // leaf name below. The two names must stay the same.
        const QString path = QDir(WatermarkModel::watermarkModelDirectoryURL().toLocalFile()).filePath("logo.png");
        logo.save(path, "PNG");
        model->setUseImage(true);
        model->setImageLeafFileName(QStringLiteral("logo.png"));
        model->setSize(0.3);
    } else {
        model->setWatermarkText(QStringLiteral("© Lumora 2026"));
        model->setWatermarkTextFamilyName(QStringLiteral("DejaVu Sans"));
        model->setWatermarkTextFontName(QStringLiteral("DejaVuSans-Bold"));
        model->setSize(0.5);
    }
    auto g = WatermarkImageGenerator::initWithModel(model);
    g->setWatermarkToUse(QStringLiteral("Default"));
    return g;
}

void BM_CopyOnly(benchmark::State& state)
{
    const CGImageRef image = exportImage(std::size_t(state.range(0)));
    for (auto _ : state) {
        // The buffer is allocated inside the loop because compositing also has to produce a new
        // image each time. Leaving it uninitialized avoids a fill that would write every byte
        // twice.
        QByteArray copy(qsizetype(CGImageGetBytesPerRow(image) * kHeight), Qt::Uninitialized);
        std::memcpy(copy.data(), CGImageGetDataPointer(image), std::size_t(copy.size()));
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_Composite(benchmark::State& state, bool picture)
{
    const CGImageRef image = exportImage(std::size_t(state.range(0)));
    // The generator and the source image are made once, before timing, so writing the logo file
    // and setting up the model are not measured. Releasing each result is, since it happens at the
    // end of the loop body.
    const auto g = generator(picture);
    for (auto _ : state) {
        const CGImageRef result = g->compositeWatermarkOverImage(image);
        benchmark::DoNotOptimize(result.get());
    }
}

BENCHMARK(BM_CopyOnly)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
// The captured name tells the two variants apart in the report, and the argument is the bits per
// component given to exportImage. With real time, work done on other threads would count towards
// the result too.
BENCHMARK_CAPTURE(BM_Composite, text, false)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Composite, picture, true)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A platform chosen by the caller is kept; offscreen is only the default, and it must be set
    // before the application is constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, so the directory is removed only after the application has
    // been destroyed.
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toUtf8());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
