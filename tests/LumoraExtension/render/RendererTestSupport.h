#pragma once

#include "LumoraExtension/model/EditModel.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <vector>

namespace rendertest {

/// A PNG of the given size in a temporary folder, filled by `fill(x, y)` (y down).
template <typename Fill>
QUrl writePNG(const QTemporaryDir& dir, const QString& name, int width, int height, Fill fill)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, fill(x, y));
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return QUrl::fromLocalFile(path);
}

inline QUrl writeGreyPNG(const QTemporaryDir& dir, int width = 64, int height = 48)
{
    return writePNG(dir, QStringLiteral("grey.png"), width, height, [](int, int) { return QColor(128, 128, 128); });
}

inline EditModelPtr modelFor(const QUrl& url) { return std::make_shared<EditModel>(url); }

/// RGBA float pixels of `rect` (rows top to bottom) in the working space.
inline std::vector<float> renderFloats(const CIImagePtr& image, CGRect rect)
{
    const auto context = CIContext::contextWithOptions({});
    const int w = int(rect.size.width), h = int(rect.size.height);
    std::vector<float> pixels(std::size_t(w) * std::size_t(h) * 4, -1.f);
    if (image)
        context->render(image, pixels.data(), std::ptrdiff_t(w) * 16, rect, kCIFormatRGBAf, nullptr);
    return pixels;
}

/// A disparity map of `width` × `height` that rises from 0.2 at the left to 0.8 at the right,
/// in red only (as a decoded one-channel map arrives).
inline CIImagePtr rampDisparityMap(int width, int height)
{
    QByteArray data(width * height * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = float(0.2 + 0.6 * x / (width - 1));
            p[1] = p[2] = 0.f;
            p[3] = 1.f;
        }
    return CIImage::imageWithBitmapData(data, std::size_t(width) * 16, CGSizeMake(width, height), kCIFormatRGBAf, nullptr);
}

} // namespace rendertest
