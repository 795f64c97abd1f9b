#pragma once

#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"

#include <QString>
#include <memory>

/// Bitmap drawing contexts, drawn through QPainter. User space is y-up with the origin at
/// the bottom-left corner; memory rows run top to bottom as on the platform.
/// Supported memory layouts: 8-bit RGB with alpha premultiplied first or last (either byte
/// order), skip first or last, packed 24-bit RGB, 16-bit premultiplied last, 32-bit float
/// premultiplied last, and 8-bit grey or alpha-only. A context is used from one thread at a time.
class CGContext;
using CGContextRef = std::shared_ptr<CGContext>;

enum CGInterpolationQuality : int {
    kCGInterpolationDefault = 0,
    kCGInterpolationNone = 1,
    kCGInterpolationLow = 2,
    kCGInterpolationMedium = 4,
    kCGInterpolationHigh = 3,
};

enum CGBlendMode : int {
    kCGBlendModeNormal = 0,
    kCGBlendModeMultiply,
    kCGBlendModeScreen,
    kCGBlendModeOverlay,
    kCGBlendModeDarken,
    kCGBlendModeLighten,
    kCGBlendModeClear = 16,
    kCGBlendModeCopy = 17,
    kCGBlendModeSourceIn = 18,
    kCGBlendModeSourceOut = 19,
    kCGBlendModeSourceAtop = 20,
    kCGBlendModeDestinationOver = 21,
};

enum CGPathDrawingMode : int {
    kCGPathFill = 0,
    kCGPathEOFill = 1,
    kCGPathStroke = 2,
    kCGPathFillStroke = 3,
    kCGPathEOFillStroke = 4,
};

enum CGLineCap : int { kCGLineCapButt, kCGLineCapRound, kCGLineCapSquare };
enum CGLineJoin : int { kCGLineJoinMiter, kCGLineJoinRound, kCGLineJoinBevel };

/// A context over `data` (not owned; must outlive the context) or, when `data` is nullptr,
/// over zeroed memory of its own. `bytesPerRow` 0 lets the context choose (rows aligned to
/// 64 bytes). nullptr when the layout is not supported or the size is zero.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
    std::size_t bitsPerComponent, std::size_t bytesPerRow, const CGColorSpaceRef& space,
    CGBitmapInfo bitmapInfo);

void* CGBitmapContextGetData(const CGContextRef& context);
std::size_t CGBitmapContextGetWidth(const CGContextRef& context);
std::size_t CGBitmapContextGetHeight(const CGContextRef& context);
std::size_t CGBitmapContextGetBytesPerRow(const CGContextRef& context);
std::size_t CGBitmapContextGetBitsPerComponent(const CGContextRef& context);
std::size_t CGBitmapContextGetBitsPerPixel(const CGContextRef& context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef& context);
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(const CGContextRef& context);
CGColorSpaceRef CGBitmapContextGetColorSpace(const CGContextRef& context);
/// A copy of the current contents as an image; nullptr for nullptr.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);

void CGContextSaveGState(const CGContextRef& context);
void CGContextRestoreGState(const CGContextRef& context);
CGAffineTransform CGContextGetCTM(const CGContextRef& context);
void CGContextConcatCTM(const CGContextRef& context, CGAffineTransform transform);
void CGContextTranslateCTM(const CGContextRef& context, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(const CGContextRef& context, CGFloat sx, CGFloat sy);
void CGContextRotateCTM(const CGContextRef& context, CGFloat angle);

void CGContextSetInterpolationQuality(const CGContextRef& context, CGInterpolationQuality quality);
void CGContextSetBlendMode(const CGContextRef& context, CGBlendMode mode);
void CGContextSetAlpha(const CGContextRef& context, CGFloat alpha);
void CGContextSetShouldAntialias(const CGContextRef& context, bool antialias);
/// Colours are in the context's colour space (grey contexts read red).
void CGContextSetRGBFillColor(const CGContextRef& context, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetRGBStrokeColor(const CGContextRef& context, CGFloat r, CGFloat g, CGFloat b, CGFloat a);
void CGContextSetGrayFillColor(const CGContextRef& context, CGFloat gray, CGFloat a);
void CGContextSetLineWidth(const CGContextRef& context, CGFloat width);
void CGContextSetLineCap(const CGContextRef& context, CGLineCap cap);
void CGContextSetLineJoin(const CGContextRef& context, CGLineJoin join);

/// Sets the pixels of `rect` (user space) to transparent (zero).
void CGContextClearRect(const CGContextRef& context, CGRect rect);
void CGContextFillRect(const CGContextRef& context, CGRect rect);
void CGContextStrokeRect(const CGContextRef& context, CGRect rect);
void CGContextFillEllipseInRect(const CGContextRef& context, CGRect rect);
/// Clips later drawing to `rect` (intersected with the current clip; saved with the state).
void CGContextClipToRect(const CGContextRef& context, CGRect rect);

/// The current path, in user space at the time each element is added.
void CGContextBeginPath(const CGContextRef& context);
void CGContextMoveToPoint(const CGContextRef& context, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(const CGContextRef& context, CGFloat x, CGFloat y);
void CGContextAddCurveToPoint(const CGContextRef& context, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
    CGFloat cp2y, CGFloat x, CGFloat y);
void CGContextClosePath(const CGContextRef& context);
void CGContextAddRect(const CGContextRef& context, CGRect rect);
void CGContextAddPath(const CGContextRef& context, const CGPathRef& path);
/// Fill or stroke the current path, then clear it.
void CGContextFillPath(const CGContextRef& context);
void CGContextEOFillPath(const CGContextRef& context);
void CGContextStrokePath(const CGContextRef& context);
void CGContextDrawPath(const CGContextRef& context, CGPathDrawingMode mode);

/// Draws the image scaled into `rect` (user space), upright (its top row at the rectangle's
/// top), converted from its colour space into the context's.
void CGContextDrawImage(const CGContextRef& context, CGRect rect, const CGImageRef& image);

/// Text: family (fontconfig name, e.g. "DejaVu Sans") and size in user-space units.
void CGContextSelectFont(const CGContextRef& context, const QString& family, CGFloat size);
/// Draws the text with its baseline starting at (x, y), in the fill colour.
void CGContextShowTextAtPoint(const CGContextRef& context, CGFloat x, CGFloat y, const QString& text);

/// Drawing is immediate; Flush exists for code written against the platform.
void CGContextFlush(const CGContextRef& context);
