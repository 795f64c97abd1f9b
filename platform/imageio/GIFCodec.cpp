#include "platform/imageio/ImageCodec.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace lumora::imageio {

namespace {
bool openReader(QBuffer* buffer, QImageReader* reader, QString* error)
{
    buffer->open(QIODevice::ReadOnly);
    reader->setDevice(buffer);
    reader->setFormat("gif");
    reader->setDecideFormatFromContent(false);
    if (!reader->canRead()) {
        if (error)
            *error = QStringLiteral("GIF: %1").arg(reader->errorString());
        return false;
    }
    return true;
}
// The reader paints every frame onto a canvas of the logical screen's size (bytes 6 to 9,
// little-endian), which its answer for the size does not always show.
QSize canvasSize(const QByteArray& data, QImageReader& reader)
{
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    const int width = data.size() >= 10 ? b[6] | (b[7] << 8) : 0;
    const int height = data.size() >= 10 ? b[8] | (b[9] << 8) : 0;
    return reader.size().expandedTo(QSize(width, height));
}
} // namespace

bool gifReadHeader(const QByteArray& data, ImageHeader* header, QString* error)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    QImageReader reader;
    if (!openReader(&buffer, &reader, error))
        return false;
    const QSize size = canvasSize(data, reader);
    header->width = size.width();
    header->height = size.height();
    header->channels = 4;
    header->bitsPerComponent = 8;
    header->colorModel = QStringLiteral("RGB");
    header->frameCount = std::max(1, reader.imageCount());
    return header->width > 0 && header->height > 0;
}

bool gifDecode(const QByteArray& data, int frame, RasterImage* out, QString* error)
{
    QByteArray copy = data;
    QBuffer buffer(&copy);
    QImageReader reader;
    if (!openReader(&buffer, &reader, error))
        return false;
    const QSize size = canvasSize(data, reader);
    if (!fitsDecodeBudget(size.width(), size.height(), 4, 8, qint64(size.width()) * size.height() * 4, error)) {
        if (error)
            *error = QStringLiteral("GIF: %1").arg(*error);
        return false;
    }
    // Frames build on one another, so the reader walks up to the one asked for.
    QImage image;
    for (int i = 0; i <= frame; ++i) {
        if (!reader.read(&image)) {
            if (error)
                *error = QStringLiteral("GIF: %1").arg(reader.errorString());
            return false;
        }
    }
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull() || !allocateRaster(out, image.width(), image.height(), 4, 8, error))
        return false;
    for (int y = 0; y < out->height; ++y)
        std::memcpy(out->row(y), image.constScanLine(y), size_t(out->bytesPerRow()));
    return true;
}

} // namespace lumora::imageio
