// A folder of files whose headers declare huge pictures (progressive and baseline JPEG, PNG,
// TIFF, GIF), opened the way the browser and the viewer open files: a thumbnail and the full
// image of each, from three threads at once. The process's peak resident memory (VmHWM) is
// reported and must stay under 1 GB; the run fails otherwise.
// Run by hand: bench_imageio_hostile
#include "platform/graphics/CGColorSpace.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr qint64 kPeakLimitKB = 1024 * 1024;

qint64 peakResidentKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QByteArray libjpegFile(bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 256;
    cinfo.image_height = 256;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(256 * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < 256 * 3; ++x)
            row[size_t(x)] = static_cast<unsigned char>((x * 7) ^ int(cinfo.next_scanline));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray data(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return data;
}

QByteArray jpegDeclaring(bool progressive, int width, int height)
{
    QByteArray jpeg = libjpegFile(progressive);
    const qsizetype sof = jpeg.indexOf(QByteArray(progressive ? "\xFF\xC2" : "\xFF\xC0", 2));
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

QByteArray encoded(const QString& type)
{
    const size_t w = 64, h = 64;
    QByteArray pixels(w * h * 3, '\x60');
    CGImageRef image = CGImageCreateWithData(w, h, 8, 24, w * 3, CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                             kCGImageAlphaNone, pixels);
    QByteArray data;
    auto dest = CGImageDestinationCreateWithData(&data, type, 1);
    CGImageDestinationAddImage(dest, image, {});
    CGImageDestinationFinalize(dest);
    return data;
}

QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png = encoded(QStringLiteral("public.png"));
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    return png;
}

// A little-endian TIFF's first directory with its width and height tags set to the values.
QByteArray tiffDeclaring(quint32 width, quint32 height)
{
    QByteArray tiff = encoded(QStringLiteral("public.tiff"));
    const auto u16 = [&](qsizetype at) { return quint32(uchar(tiff[at])) | quint32(uchar(tiff[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    if (tiff.size() < 8 || tiff[0] != 'I')
        return tiff;
    const qsizetype ifd = u32(4);
    for (quint32 i = 0, n = u16(ifd); i < n; ++i) {
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        const quint32 tag = u16(entry);
        if (tag != 256 && tag != 257)
            continue;
        const quint32 value = tag == 256 ? width : height;
        tiff[entry + 2] = 4; // LONG
        tiff[entry + 3] = 0;
        for (int k = 0; k < 4; ++k)
            tiff[entry + 8 + k] = char(value >> (8 * k));
    }
    return tiff;
}

void writeFolder(const QString& folder)
{
    const QByteArray gif = QByteArray::fromHex("474946383961ffffffff800000ffffff0000002c00000000010001000002024401003b");
    const std::vector<std::pair<QString, QByteArray>> files{
        {QStringLiteral("progressive-65000.jpg"), jpegDeclaring(true, 65000, 65000)},
        {QStringLiteral("progressive-30000.jpg"), jpegDeclaring(true, 30000, 30000)},
        {QStringLiteral("progressive-16000x12000.jpg"), jpegDeclaring(true, 16000, 12000)},
        {QStringLiteral("baseline-65000.jpg"), jpegDeclaring(false, 65000, 65000)},
        {QStringLiteral("baseline-20000.jpg"), jpegDeclaring(false, 20000, 20000)},
        {QStringLiteral("huge.png"), pngDeclaring(60000, 60000)},
        {QStringLiteral("wide.png"), pngDeclaring(1u << 20, 2)},
        {QStringLiteral("huge.tif"), tiffDeclaring(60000, 60000)},
        {QStringLiteral("screen.gif"), gif},
    };
    for (const auto& [name, bytes] : files) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
}

void openLikeTheBrowser(const QString& path)
{
    auto source = CGImageSourceCreateWithURL(QUrl::fromLocalFile(path), {{kCGImageSourceShouldCache, false}});
    CGImageSourceCopyPropertiesAtIndex(source, 0);
    CGImageSourceCreateThumbnailAtIndex(source, 0, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                                    {kCGImageSourceThumbnailMaxPixelSize, 256},
                                                    {kCGImageSourceCreateThumbnailWithTransform, true}});
    CGImageSourceCreateImageAtIndex(source, 0, {{kCGImageSourceSubsampleFactor, 4}});
    CGImageSourceCreateImageAtIndex(source, 0);
}

void BM_HostileFolderPeakMemory(benchmark::State& state)
{
    QTemporaryDir folder;
    writeFolder(folder.path());
    const QStringList names = QDir(folder.path()).entryList(QDir::Files);
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < 3; ++t)
            workers.emplace_back([&, t] {
                for (qsizetype i = t; i < names.size() * 3; i += 3)
                    openLikeTheBrowser(QDir(folder.path()).filePath(names.at(i % names.size())));
            });
        for (auto& worker : workers)
            worker.join();
    }
    const qint64 peak = peakResidentKB();
    state.counters["files"] = double(names.size());
    state.counters["peak_rss_MB"] = double(peak) / 1024.0;
    if (peak < 0 || peak > kPeakLimitKB)
        state.SkipWithError("peak resident memory above 1 GB");
}
BENCHMARK(BM_HostileFolderPeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
