// Feeds arbitrary bytes to every image-source entry point a browser or editor calls on a file.
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageCodec.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // Keep forged dimensions far below the fuzzer's memory limit.
    lumora::imageio::setMaxDecodedBytes(qint64(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto source = CGImageSourceCreateWithData(bytes, {{kCGImageSourceShouldCache, false}});
    if (!source)
        return 0;
    CGImageSourceGetType(source);
    const size_t count = std::min<size_t>(CGImageSourceGetCount(source), 2);
    for (size_t i = 0; i < count; ++i) {
        CGImageSourceCopyPropertiesAtIndex(source, i);
        CGImageSourceCreateImageAtIndex(source, i, {{kCGImageSourceSubsampleFactor, 8}});
        CGImageSourceCreateThumbnailAtIndex(source, i, {{kCGImageSourceCreateThumbnailFromImageIfAbsent, true},
                                                        {kCGImageSourceThumbnailMaxPixelSize, 32},
                                                        {kCGImageSourceCreateThumbnailWithTransform, true}});
        CGImageSourceCopyAuxiliaryDataInfoAtIndex(source, i, kCGImageAuxiliaryDataTypeDisparity);
    }
    return 0;
}
