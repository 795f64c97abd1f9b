#pragma once

#include "LumoraExtension/render/DisplayLayerImageView.h"
#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CIImage.h"

#include <QList>
#include <QString>
#include <array>
#include <cmath>

/// The image view as the layers see it: it answers what it is given and records their calls.
class ImageViewDouble : public DisplayLayerImageView {
public:
    struct Zoom {
        double scale;
        CGPoint location;
        bool needsDisplay;
    };

    std::shared_ptr<EditModel> editModel() const override { return model; }
    std::shared_ptr<CIImage> placeholderImage() const override { return placeholder; }
    void drawImage(const std::shared_ptr<CIContext>& context) override
    {
        ++draws;
        if (onDraw)
            onDraw(context);
    }
    void contextEstablished(const std::shared_ptr<const CGLContext>&, const std::shared_ptr<const CGLPixelFormat>&) override
    {
        ++established;
    }
    void doZoom(double scale, CGPoint location, bool needsDisplay) override { zooms.append({scale, location, needsDisplay}); }

    std::shared_ptr<EditModel> model;
    CIImagePtr placeholder;
    std::function<void(const std::shared_ptr<CIContext>&)> onDraw;
    int draws = 0;
    int established = 0;
    QList<Zoom> zooms;
};

/// A rectangle of one sRGB colour.
inline CIImagePtr solidImage(double r, double g, double b, CGRect rect)
{
    return CIImage::imageWithColor(CIColor::colorWithRed(r, g, b, 1))->imageByCroppingToRect(rect);
}

/// The sRGB transfer curve and its inverse, written out here to check the conversions.
inline double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
inline double linearToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

/// The Display P3 encoding of an sRGB colour (same curve, other primaries; both D65).
inline std::array<double, 3> p3Encoding(double r, double g, double b)
{
    static constexpr double kSRGBToP3[9] = {0.822462, 0.177538, 0.0, 0.033194, 0.966806, 0.0, 0.017083, 0.072397, 0.910520};
    const double lin[3] = {srgbToLinear(r), srgbToLinear(g), srgbToLinear(b)};
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = linearToSrgb(kSRGBToP3[i * 3] * lin[0] + kSRGBToP3[i * 3 + 1] * lin[1] + kSRGBToP3[i * 3 + 2] * lin[2]);
    return out;
}

/// Where the test pictures go when LUMORA_SCREENSHOT_DIR names a folder.
void saveScreenshot(const class QImage& image, const QString& name);
