#include "platform/appkit/NSImage.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGImageForDisplay.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>

struct NSImage::Content {
    struct Bitmap {
        CGImageRef image;
        double scale; // pixels per point
    };
    QList<Bitmap> bitmaps; // by scale, smallest first
    DrawingHandler handler;
    /// A vector picture, rendered afresh for each pixel size so it stays sharp at any scale.
    std::shared_ptr<QSvgRenderer> vector;
    bool flipped = false;
    /// Rendered bitmaps of a drawn image by pixel size; drawing may be costly.
    mutable std::map<std::pair<long, long>, CGImageRef> rendered;
};

namespace {

const char* const kExtensions[] = { "png", "svg", "jpg", "jpeg", "tiff", "tif" };

bool isVectorPath(const QString& path) { return path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

/// A vector file as a picture: its size in points is the document's width and height.
/// Paint in "currentColor" makes it a template, its shape taken in black so that whoever
/// draws it can give it their own colour.
std::shared_ptr<NSImage::Content> loadVector(const QString& path, NSSize* size, bool* isTemplate, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return nullptr;
    }
    QByteArray data = file.readAll();
    *isTemplate = data.contains("currentColor");
    data.replace("currentColor", "#000000");
    auto renderer = std::make_shared<QSvgRenderer>(data);
    const QSize points = renderer->defaultSize();
    if (!renderer->isValid() || points.isEmpty()) {
        *why = QStringLiteral("not a readable vector picture");
        return nullptr;
    }
    auto content = std::make_shared<NSImage::Content>();
    content->vector = std::move(renderer);
    *size = NSMakeSize(points.width(), points.height());
    return content;
}

/// Reads one file as a bitmap; nullptr (and `why`) when it is missing or cannot be decoded.
CGImageRef readBitmap(const QString& path, QString* why)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        *why = reader.errorString();
        return nullptr;
    }
    return CGImageCreateWithQImage(image);
}

/// "<base>@2x.<ext>" beside "<base>.<ext>".
QString doubleScalePath(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("@2x")
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

/// The 1× and 2× bitmaps of a file that exists; `size` from the 1× one (half the 2× one's
/// when the 1× one is unreadable). Empty with `why` when neither can be read.
std::shared_ptr<NSImage::Content> loadFilePair(const QString& path, NSSize* size, QString* why)
{
    auto content = std::make_shared<NSImage::Content>();
    const CGImageRef one = readBitmap(path, why);
    QString ignored;
    const QString twoPath = doubleScalePath(path);
    const CGImageRef two = QFileInfo::exists(twoPath) ? readBitmap(twoPath, &ignored) : nullptr;
    if (one)
        content->bitmaps.append({ one, 1.0 });
    if (two)
        content->bitmaps.append({ two, 2.0 });
    if (content->bitmaps.isEmpty())
        return nullptr;
    const auto& first = content->bitmaps.first();
    *size = NSMakeSize(CGImageGetWidth(first.image) / first.scale, CGImageGetHeight(first.image) / first.scale);
    return content;
}

QString resolvedResource(const NSBundle& bundle, const QString& name)
{
    if (!QFileInfo(name).suffix().isEmpty()) {
        const QString path = bundle.pathForResource(name, QString());
        if (!path.isEmpty())
            return path;
    }
    for (const char* extension : kExtensions) {
        const QString path = bundle.pathForResource(name, QString::fromLatin1(extension));
        if (!path.isEmpty())
            return path;
    }
    // Only the 2× file: it still names the image.
    for (const char* extension : kExtensions) {
        const QString path = bundle.pathForResource(name + QStringLiteral("@2x"), QString::fromLatin1(extension));
        if (!path.isEmpty())
            return path.left(path.size() - qsizetype(std::strlen(extension)) - 4) + QLatin1Char('.')
                + QString::fromLatin1(extension);
    }
    return {};
}

double contextScale(const CGContextRef& context)
{
    const CGAffineTransform t = CGContextGetCTM(context);
    const double scale = std::sqrt(std::abs(t.a * t.d - t.b * t.c));
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace

NSImage::NSImage(NSSize size)
    : m_size(size)
{
}

NSImagePtr NSImage::imageNamed(const QString& name, const NSBundle* bundle)
{
    const NSBundle& source = bundle ? *bundle : NSBundle::mainBundle();
    static QHash<QString, NSImagePtr> cache;
    const QString key = source.resourcePath() + QChar(0) + name;
    if (const NSImagePtr cached = cache.value(key))
        return cached;

    auto image = std::make_shared<NSImage>();
    image->m_name = name;
    // No name is the caller's way of asking for no picture: an empty image, nothing to log.
    if (name.isEmpty())
        return image;
    const QString path = resolvedResource(source, name);
    QString why;
    if (path.isEmpty()) {
        NSLogf("NSImage: no image named \"%s\" in %s", qPrintable(name), qPrintable(source.resourcePath()));
    } else if (isVectorPath(path)) {
        if (!(image->m_content = loadVector(path, &image->m_size, &image->m_template, &why)))
            NSLogf("NSImage: the image named \"%s\" cannot be read (%s)", qPrintable(name), qPrintable(why));
    } else if (!(image->m_content = loadFilePair(path, &image->m_size, &why))) {
        NSLogf("NSImage: the image named \"%s\" cannot be read (%s)", qPrintable(name), qPrintable(why));
    }
    // The platform's naming rule for templates holds for bitmaps too.
    if (image->m_content && name.endsWith(QLatin1String("Template")))
        image->m_template = true;
    cache.insert(key, image);
    return image;
}

NSImagePtr NSImage::imageWithContentsOfFile(const QString& path)
{
    auto image = std::make_shared<NSImage>();
    QString why = QStringLiteral("no such file");
    const bool readable = QFileInfo(path).isFile()
        && (image->m_content = isVectorPath(path) ? loadVector(path, &image->m_size, &image->m_template, &why)
                                                   : loadFilePair(path, &image->m_size, &why));
    if (!readable) {
        NSLogf("NSImage: %s cannot be read (%s)", qPrintable(path), qPrintable(why));
        return nullptr;
    }
    return image;
}

NSImagePtr NSImage::imageWithCGImage(const CGImageRef& bitmap, NSSize size)
{
    auto image = std::make_shared<NSImage>(size);
    if (!bitmap)
        return image;
    const double width = double(CGImageGetWidth(bitmap));
    if (!(size.width > 0 && size.height > 0))
        image->m_size = NSMakeSize(width, double(CGImageGetHeight(bitmap)));
    auto content = std::make_shared<Content>();
    content->bitmaps.append({ bitmap, width / image->m_size.width });
    image->m_content = std::move(content);
    return image;
}

NSImagePtr NSImage::imageWithSize(NSSize size, bool flipped, DrawingHandler handler)
{
    auto image = std::make_shared<NSImage>(size);
    if (handler) {
        auto content = std::make_shared<Content>();
        content->handler = std::move(handler);
        content->flipped = flipped;
        image->m_content = std::move(content);
    }
    return image;
}

bool NSImage::isValid() const
{
    return m_content && (m_content->handler || m_content->vector || !m_content->bitmaps.isEmpty()) && m_size.width > 0
        && m_size.height > 0;
}

QList<CGImageRef> NSImage::representations() const
{
    QList<CGImageRef> list;
    if (m_content) {
        for (const auto& bitmap : m_content->bitmaps)
            list << bitmap.image;
    }
    return list;
}

CGImageRef NSImage::CGImageForProposedRect(NSRect* proposedRect, double scale) const
{
    if (proposedRect)
        *proposedRect = NSMakeRect(0, 0, m_size.width, m_size.height);
    if (!isValid())
        return nullptr;
    if (!(std::isfinite(scale) && scale > 0))
        scale = 1;
    if (!m_content->handler && !m_content->vector) {
        const double wanted = m_size.width * scale;
        for (const auto& bitmap : m_content->bitmaps) {
            if (double(CGImageGetWidth(bitmap.image)) >= wanted - 0.5)
                return bitmap.image;
        }
        return m_content->bitmaps.last().image;
    }
    const long width = std::max(1L, std::lround(m_size.width * scale));
    const long height = std::max(1L, std::lround(m_size.height * scale));
    if (width > 32768 || height > 32768) {
        NSLogf("NSImage: %ld × %ld pixels is too large to draw", width, height);
        return nullptr;
    }
    const auto key = std::make_pair(width, height);
    if (const auto found = m_content->rendered.find(key); found != m_content->rendered.end())
        return found->second;
    if (m_content->vector) {
        QImage pixels(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        QPainter painter(&pixels);
        painter.setRenderHint(QPainter::Antialiasing);
        m_content->vector->render(&painter, QRectF(0, 0, double(width), double(height)));
        painter.end();
        return m_content->rendered[key] = CGImageCreateWithQImage(pixels);
    }
    const CGContextRef context = CGBitmapContextCreate(nullptr, std::size_t(width), std::size_t(height), 8,
        0, CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    if (!context)
        return nullptr;
    CGContextScaleCTM(context, double(width) / m_size.width, double(height) / m_size.height);
    if (m_content->flipped) {
        CGContextTranslateCTM(context, 0, m_size.height);
        CGContextScaleCTM(context, 1, -1);
    }
    m_content->handler(context, NSMakeRect(0, 0, m_size.width, m_size.height));
    const CGImageRef bitmap = CGBitmapContextCreateImage(context);
    m_content->rendered[key] = bitmap;
    return bitmap;
}

QImage NSImage::qtImage(double scale) const
{
    const CGImageRef bitmap = CGImageForProposedRect(nullptr, scale);
    if (!bitmap)
        return {};
    QImage image = CGImageCopyQImageForDisplay(bitmap);
    image.setDevicePixelRatio(double(image.width()) / m_size.width);
    return image;
}

QImage NSImage::tintedBitmap(const QImage& image, const QColor& colour)
{
    if (image.isNull())
        return image;
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, tinted.width(), tinted.height()), colour);
    painter.end();
    tinted.setDevicePixelRatio(image.devicePixelRatio());
    return tinted;
}

QIcon NSImage::qtIcon() const
{
    QIcon icon;
    if (!isValid())
        return icon;
    QList<QImage> images;
    if (m_content->handler || m_content->vector) {
        images << qtImage(1) << qtImage(2);
    } else {
        for (const auto& bitmap : m_content->bitmaps) {
            QImage image = CGImageCopyQImageForDisplay(bitmap.image);
            image.setDevicePixelRatio(double(image.width()) / m_size.width);
            images << image;
        }
    }
    const QPalette palette = QGuiApplication::palette();
    for (const QImage& image : images) {
        if (!m_template) {
            icon.addPixmap(QPixmap::fromImage(image));
            continue;
        }
        icon.addPixmap(QPixmap::fromImage(tintedBitmap(image, palette.color(QPalette::ButtonText))), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(tintedBitmap(image, palette.color(QPalette::Highlight))), QIcon::Selected);
    }
    return icon;
}

void NSImage::drawInRect(const CGContextRef& context, NSRect rect) const
{
    if (!context || !isValid())
        return;
    const double pointsWide = m_size.width > 0 ? rect.size.width / m_size.width : 1;
    const CGImageRef bitmap = CGImageForProposedRect(nullptr, contextScale(context) * std::abs(pointsWide));
    if (bitmap)
        CGContextDrawImage(context, CGRectMake(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), bitmap);
}

NSObjectPtr NSImage::copyObject() const
{
    auto copy = std::make_shared<NSImage>(m_size);
    copy->m_content = m_content;
    copy->m_template = m_template;
    return copy;
}

QString NSImage::description() const
{
    return QStringLiteral("%1 \"%2\" %3 × %4 points, %5 bitmaps")
        .arg(NSObject::description(), m_name)
        .arg(m_size.width)
        .arg(m_size.height)
        .arg(m_content ? m_content->bitmaps.size() : 0);
}
