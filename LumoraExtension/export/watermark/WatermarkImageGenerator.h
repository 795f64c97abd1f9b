#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGText.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class WatermarkModel;
class CALayer;

/// Draws the custom watermark of a WatermarkModel into a transparent sRGB bitmap sized for a
/// background image, places it, and composites it over finished export images. Sizes are
/// pixels of the background. One thread at a time: the bitmap context is cached and reused
/// while the requested size stays the same; each export makes its own generator.
class WatermarkImageGenerator : public NSObject {
    LM_OBJECT(WatermarkImageGenerator)
public:
    explicit WatermarkImageGenerator(std::shared_ptr<WatermarkModel> model);
    static std::shared_ptr<WatermarkImageGenerator> initWithModel(std::shared_ptr<WatermarkModel> model)
    {
        return std::make_shared<WatermarkImageGenerator>(std::move(model));
    }

    /// The watermark name the export asked for; empty means this export wants none.
    const QString& watermarkToUse() const { return m_watermarkToUse; }
    void setWatermarkToUse(const QString& name) { m_watermarkToUse = name; }
    const std::shared_ptr<WatermarkModel>& watermarkModel() const { return m_watermarkModel; }
    void setWatermarkModel(std::shared_ptr<WatermarkModel> model) { m_watermarkModel = std::move(model); }

    /// The export render's entry: a new image with the watermark over `image`, in the image's
    /// own layout and colour space, when a watermark name is set; otherwise `image` itself.
    CGImageRef compositeWatermarkOverImage(const CGImageRef& image);
    /// The watermark composited over the image (blended in linear light), clipped to it;
    /// only the pixels the watermark covers change. `image` itself when the model is not
    /// valid or nothing could be drawn (missing picture, font-less process, …).
    CGImageRef compositeCustomWatermarkOverImage(const CGImageRef& image);

    /// The watermark bitmap for a background of that size, or nullptr.
    CGImageRef renderImageForBackgroundImagePixelSize(CGSize size, CGFloat scaleFactor);
    /// The text and its attributes: font size max(W, H) × scale × size / 8, the fill colour
    /// at the model's opacity, and an outline of 3 % of the font size when asked for.
    /// None when the model is not valid.
    std::optional<CGAttributedText> watermarkAttributedStringForPixelSize(CGSize size, CGFloat scaleFactor);
    /// The text drawn into a bitmap of its measured size (whole pixels), or nullptr.
    CGImageRef drawAttributedStringWithBackgroundImagePixelSize(CGSize size, CGFloat scaleFactor);
    /// The picture's pixel rectangle scaled to fit within `size` times the background in
    /// both directions, keeping its aspect ratio.
    CGRect scaledImagePixelRect(CGRect rect, CGSize backgroundImagePixelSize) const;
    /// The watermark rectangle's corner nearest the coordinate origin (y up with `flipY`):
    /// its edge nearest the image border lies on the position's anchor; position 6 centres it.
    CGPoint topLeftOriginForBackgroundPixelSize(
        CGSize backgroundPixelSize, CGSize watermarkImagePixelSize, bool flipY) const;
    /// The cached 8-bit premultiplied RGBA sRGB context, made anew when the size (in whole
    /// pixels) differs; nullptr for an empty request or one beyond 65535 pixels a side or
    /// 2^28 pixels in all.
    CGContextRef bitmapContextForPixelSize(CGSize size);

    /// The editor preview's position dots: replaces `sublayers` with a grey dot for each
    /// position 0…6 except `skipPosition`, laid out in `bounds` inset by 10 points.
    void drawDotsInLayer(CALayer& layer, int skipPosition) const;

private:
    CGImageRef drawPicture(CGSize size, CGFloat scaleFactor);

    std::shared_ptr<WatermarkModel> m_watermarkModel;
    QString m_watermarkToUse;
    CGContextRef m_bitmapContext;
    CGSize m_bitmapContextSize { 0, 0 };
};
