#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CVPixelBuffer.h"
#include "platform/imageio/CGImageSource.h"

#include <QColor>
#include <QString>
#include <array>

/// The damaged mark's fill and edge (sRGB), amber on near black.
inline const QColor kDamagedMarkColour = QColor(255, 170, 0);
inline const QColor kDamagedMarkOutline = QColor(40, 24, 0);

/// Orientation, display images and thumbnails from image sources, upright redraws, pixel
/// helpers, image writing and image comparison for diagnostics. Only renderImage keeps
/// state (its cached context, on "Utilities Render Queue"); everything else is safe on any
/// thread.

// Orientation ------------------------------------------------------------------------------
/// The matrix that draws an image of pixel size w × h with EXIF orientation o upright;
/// identity for 1 and for values outside 2…8.
CGAffineTransform transformForOrientation(int orientation, double width, double height);
/// True when one orientation is in 1…4 and the other in 5…8.
bool orientationRotatedFromOrientation(int a, int b);
/// The image-source subsample factor for showing `imageSize` at `targetSize`: the smaller
/// per-axis quotient, truncated and halved, picks 1, 2, 4, 4, 8, 8, 8, 8; beyond that, and
/// for a target of zero size, 16.
int subsampleFactorForSizes(CGSize imageSize, CGSize targetSize);

// Display images and thumbnails --------------------------------------------------------------
/// The first image of the source for display; nullptr only for a null source. A failed
/// decode gives an NSCGImage without a cgImage. `sizeOut` (may be null) gets the oriented
/// image size divided by the subsample factor.
NSCGImagePtr imageForImageSourceForDisplay(const CGImageSourceRef& source, bool fullImage, CGSize* sizeOut,
    bool fromImageAlways, int orientationToApply, double maxPixelSize, double targetWidth, double targetHeight);
/// A new image drawn upright from the image's own orientation property (8-bit Display P3).
NSCGImagePtr renderImage(const NSCGImagePtr& image);
/// The image itself for orientation 1; otherwise the image turned upright by Core Image.
CGImageRef newRotatedImage(const CGImageRef& image, int orientation);
/// TIFF model "TG-5", "E-PL10" or "KP" (white space trimmed).
bool mustApplyOrientationToThumbnailWithProperties(const QVariantMap& properties);
/// An upright thumbnail of the first image; nullptr for a null source. With `shortSide` the
/// maximum is read as a minimum for the shorter side. An embedded thumbnail smaller than
/// asked is replaced by one made from the image. When the decoder says the picture came
/// through only in part (a file cut short or corrupt), the thumbnail carries the damaged mark:
/// a triangle of kDamagedMarkColour edged with kDamagedMarkOutline in its top right corner.
NSCGImagePtr thumbnailImageForImageSource(const CGImageSourceRef& source, double maxPixelSize, bool shortSide);

// Pixels -----------------------------------------------------------------------------------
/// The image drawn at that pixel size in 8-bit Display P3, premultiplied alpha first.
CGImageRef scaleImage(const CGImageRef& image, double width, double height);
/// Per byte position of the context's 4-byte pixels (memory order): the median over all
/// pixels, divided by 255 (even counts: the mean of the two middle values). Zeros for a
/// context that is not 8-bit, 32-bit pixels.
std::array<double, 4> averagePixelValueFromBitmapContext(const CGContextRef& context);
/// The same over the pixels that show something, for colour pickers: pixels with alpha 0
/// (outside the image, or transparent) are left out and the others unpremultiplied first.
/// With `visibleOnly` NO this is the form above. `anyPixel` (optional) tells whether a pixel
/// counted; without one every place is 0.
std::array<double, 4> averagePixelValueFromBitmapContext(const CGContextRef& context, bool visibleOnly,
                                                         bool* anyPixel);
struct HSLColor {
    double h = 0, s = 0, l = 0;
};
/// Red, green, blue in 0…1 to hue in degrees (0 up to 360), saturation and lightness.
HSLColor rgb2hsl(double r, double g, double b);
/// Back to red, green, blue and an alpha of 1.
std::array<double, 4> hsl2rgb(double h, double s, double l);
/// An image of a 32-bit BGRA (little-endian, alpha first) buffer; nullptr with a log line
/// on failure.
CGImageRef imageFromPixelBuffer(const CVPixelBufferRef& pixelBuffer);

// Writing images (debugging output) -------------------------------------------------------
bool imageToFile(const CGImageRef& image, const QString& path, const QString& type);
bool imageToJPEGFile(const CGImageRef& image, const QString& path);
bool imageToPNGFile(const CGImageRef& image, const QString& path);
bool imageToFileInPictures(const CGImageRef& image, const QString& name, bool unique, const QString& type);
bool imageToJPEGFileInPictures(const CGImageRef& image, const QString& name, bool unique);
bool imageToPNGFileInPictures(const CGImageRef& image, const QString& name, bool unique);
bool imageToPNGInDirectory(const QString& directory, const CGImageRef& image, const QString& name);
bool imageDataToTIFFInHomeDirectory(const QByteArray& data, const QString& typeHint, const QString& name);
/// "~/Documents" of the sandbox home.
QString documentsDirectory();
CGImageRef fileToImage(const QString& path);
/// The movie's frame shown at exactly `seconds`, upright. Logs "failed to generate image for
/// url '…', error = …" and answers nullptr when there is none, and logs "didn't pull the
/// requested time" when the frame given is not the one at that time (past the end: the last).
/// Blocks for at most the media load time-out; any thread.
CGImageRef frameFromMovie(const QString& path, double seconds);

// Diagnostics -----------------------------------------------------------------------------
CGContextRef bitmapContextForImage(const CGImageRef& image);
void LogContextParameters(const CGContextRef& context);
bool compareImages(const CGImageRef& image1, const CGImageRef& image2);
bool compareContexts(const CGContextRef& c1, const CGContextRef& c2);
bool compareContexts_pixelData(const CGContextRef& c1, const CGContextRef& c2);
bool compareContextsDeltaE(const CGContextRef& c1, const CGContextRef& c2, double threshold);
/// sRGB 0…255 to CIE L*a*b* (D65) and back.
std::array<double, 3> rgb2lab(double r, double g, double b);
std::array<double, 3> lab2rgb(double L, double a, double b);
bool testLABConversion(const CGContextRef& context);
int byteCompare(unsigned char a, unsigned char b);
