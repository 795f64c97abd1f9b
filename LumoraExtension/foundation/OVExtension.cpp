/*
 * Collects independent helpers for button titles, images, dictionaries, strings and compressed
 * data. They share no state; most answer missing input with an early return, and the callers get a
 * null or nullopt result where there is one. Both compression wrappers lead into ov_compressData,
 * which drives one stream from set-up through a processing loop to its release, and tells failure
 * from an empty result by a null array.
 */
#include "LumoraExtension/foundation/OVExtension.h"

#include "platform/compression/CommonDigest.h"
#include "platform/foundation/NSLog.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/NSColor.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <memory>

void setButtonTitleColor(NSButton* button, const std::shared_ptr<NSColor>& color, bool center)
{
    if (!button || !color)
        return;
    // The new title is built from nothing but these three attributes, so the font has to be
    // carried over from the button.
    NSTextAttributes attributes;
    attributes.foregroundColor = color;
    attributes.font = button->font();
    attributes.alignment = center ? NSTextAlignmentCenter : NSTextAlignmentLeft;
    button->setAttributedTitle(NSAttributedString(button->title(), attributes));
}

std::shared_ptr<NSImage> imageTintedWithColor(const std::shared_ptr<NSImage>& image,
                                              const std::shared_ptr<NSColor>& color)
{
    if (!image)
        return nullptr;
    if (!color)
        return std::static_pointer_cast<NSImage>(image->copyObject());
    CGFloat rgba[4];
    color->getRGBA(rgba);
    // The handler runs when the image is drawn, so it holds the source image by shared pointer and
    // the colour as four plain numbers.
    return NSImage::imageWithSize(image->size(), false, [image, r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3]](
                                                            const CGContextRef& context, NSRect rect) {
        image->drawInRect(context, rect);
        // Source-in keeps the fill only in proportion to what is already drawn, so the image must
        // come first: opaque red over a pixel of alpha 0.5 leaves red at alpha 0.5.
        CGContextSetBlendMode(context, kCGBlendModeSourceIn);
        CGContextSetRGBFillColor(context, r, g, b, a);
        CGContextFillRect(context, CGRectMake(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
        return true;
    });
}

QImage imageWithAttributedString(const QTextDocument& text, const QColor& backgroundColor)
{
    const QSize size = text.size().toSize();
    // An empty document could give a zero size, and a null image cannot be painted on; the minimum
    // is therefore 1 x 1.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(backgroundColor.isValid() ? backgroundColor : QColor(Qt::transparent));
    QPainter painter(&image);
    // drawContents is not const, so a clone is drawn and the caller's document stays untouched.
    std::unique_ptr<QTextDocument> copy(text.clone());
    copy->drawContents(&painter);
    return image;
}

std::optional<QVariantMap> safeDictionaryWithObject(const QVariant& object, const QString& key)
{
    // Only a null key counts as missing; an empty but non-null key is accepted.
    if (!object.isValid() || key.isNull())
        return std::nullopt;
    return QVariantMap{{key, object}};
}

void safeSetObject(QVariantMap& dictionary, const QVariant& object, const QString& key)
{
    if (object.isValid() && !key.isNull())
        dictionary.insert(key, object);
}

QString MD5String(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return md5UppercaseHexString(bytes);
}

QString reversed(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each boundary ends one cluster, which goes to the front of the list. For "a", "e" and a
    // combining accent the boundaries are 1 and 3, so the accented letter comes out whole before
    // the "a".
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            clusters.prepend(text.mid(start, end - start));
        start = end;
    }
    return clusters.join(QString());
}

QByteArray ov_compressData(const QByteArray& data, bool encode, compression_algorithm algorithm, NSError*,
                           quint64 decodeLimit)
{
    compression_stream stream;
    if (compression_stream_init(&stream, encode ? COMPRESSION_STREAM_ENCODE : COMPRESSION_STREAM_DECODE, algorithm)
        != COMPRESSION_STATUS_OK) {
        NSLog(QStringLiteral("failure"));
        return QByteArray();
    }
    if (!encode && decodeLimit > 0)
        compression_stream_set_decode_limit(&stream, decodeLimit);
    constexpr size_t kBufferSize = 4096;
    uint8_t buffer[kBufferSize];
    stream.src_ptr = reinterpret_cast<const uint8_t*>(data.constData());
    stream.src_size = size_t(data.size());
    QByteArray result;
    compression_status status = COMPRESSION_STATUS_OK;
    // All input is present from the start, so each pass finalises and only the output buffer is
    // renewed. A 10,000-byte result that fills it each time arrives as 4096, 4096 and 1808 bytes.
    while (status == COMPRESSION_STATUS_OK) {
        stream.dst_ptr = buffer;
        stream.dst_size = kBufferSize;
        status = compression_stream_process(&stream, COMPRESSION_STREAM_FINALIZE);
        const size_t produced = kBufferSize - stream.dst_size;
        if (produced > 0)
            result.append(reinterpret_cast<const char*>(buffer), qsizetype(produced));
        // Input cut short could report OK forever without output; this turns it into an error and
        // ends the loop.
        if (status == COMPRESSION_STATUS_OK && produced == 0 && stream.src_size == 0) {
            status = COMPRESSION_STATUS_ERROR; // no progress: the stream cannot end
        }
    }
    compression_stream_destroy(&stream);
    // Output gathered before a failure is dropped, so callers never receive a partial result.
    if (status != COMPRESSION_STATUS_END) {
        NSLog(QStringLiteral("failure"));
        return QByteArray();
    }
    // An empty success must not be null, since null means failure here.
    if (result.isNull())
        result = QByteArray("", 0);
    return result;
}

QByteArray ov_compressedDataUsingAlgorithm(const QByteArray& data, compression_algorithm algorithm, NSError* error)
{
    return ov_compressData(data, true, algorithm, error);
}

QByteArray ov_decompressedDataUsingAlgorithm(const QByteArray& data, compression_algorithm algorithm, NSError* error,
                                             quint64 decodeLimit)
{
    return ov_compressData(data, false, algorithm, error, decodeLimit);
}
