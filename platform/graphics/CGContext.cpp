/*
 * Draws rectangles, paths, images and text into a caller's or self-owned pixel buffer through a
 * QPainter on a QImage. Geometry is carried through the current transform into a y-up space as it
 * is supplied, and flip() then turns it into Qt's y-down pixels at drawing time. Drawing goes
 * through paint(), which loads the buffer into the surface, applies the graphics state, runs the
 * drawing step and stores the result back; only opaque whole-pixel image moves skip the painter.
 * When Qt can use the buffer's layout directly, the surface is the buffer itself and both copies
 * fall away. The graphics state is saved and restored as one value, while the current path lives
 * outside it.
 */
#include "platform/graphics/CGContext.h"

#include "platform/graphics/CGBitmapFormat.h"

#include "platform/foundation/NSLog.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copied whole by CGContextSaveGState and put back whole by CGContextRestoreGState, so a setting
// added here is saved and restored without further code.
struct GState {
    CGAffineTransform ctm = CGAffineTransformIdentity;
    float fill[4] = { 0, 0, 0, 1 };
    float stroke[4] = { 0, 0, 0, 1 };
    CGFloat lineWidth = 1;
    CGLineCap cap = kCGLineCapButt;
    CGLineJoin join = kCGLineJoinMiter;
    CGBlendMode blend = kCGBlendModeNormal;
    // Applied as painter opacity on top of a colour's own alpha: a fill alpha of 0.5 under an
    // alpha of 0.5 covers with 0.25.
    CGFloat alpha = 1;
    bool antialias = true;
    CGInterpolationQuality interpolation = kCGInterpolationDefault;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    CGFloat fontSize = 12;
    // While this is false paint() sets no clip at all, so an empty `clip` path does not yet mean
    // that everything is cut away.
    bool hasClip = false;
    QPainterPath clip; // device coordinates
};

// Both types multiply row vectors (x' = a·x + c·y + tx), so the six numbers carry over in the same
// order without transposing.
QTransform toQt(const CGAffineTransform& t)
{
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

QPainter::CompositionMode compositionFor(CGBlendMode mode)
{
    switch (mode) {
    case kCGBlendModeMultiply:
        return QPainter::CompositionMode_Multiply;
    case kCGBlendModeScreen:
        return QPainter::CompositionMode_Screen;
    case kCGBlendModeOverlay:
        return QPainter::CompositionMode_Overlay;
    case kCGBlendModeDarken:
        return QPainter::CompositionMode_Darken;
    case kCGBlendModeLighten:
        return QPainter::CompositionMode_Lighten;
    case kCGBlendModeClear:
        return QPainter::CompositionMode_Clear;
    case kCGBlendModeCopy:
        return QPainter::CompositionMode_Source;
    case kCGBlendModeSourceIn:
        return QPainter::CompositionMode_SourceIn;
    case kCGBlendModeSourceOut:
        return QPainter::CompositionMode_SourceOut;
    case kCGBlendModeSourceAtop:
        return QPainter::CompositionMode_SourceAtop;
    case kCGBlendModeDestinationOver:
        return QPainter::CompositionMode_DestinationOver;
    // kCGBlendModeNormal comes here, and so does any mode without a case above, which is then
    // drawn as normal source-over.
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

/// A QImage format whose memory layout equals the bitmap's, or Format_Invalid.
QImage::Format nativeFormat(const CGBitmapLayout& l, const cgbitmap::Format& f)
{
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(l.bitmapInfo & kCGBitmapAlphaInfoMask);
    const CGBitmapInfo order = l.bitmapInfo & kCGBitmapByteOrderMask;
    // Gray and alpha-only layouts stop here, which sends setUp() to its hand-copied planar
    // surface.
    if (f.colorComponents != 3)
        return QImage::Format_Invalid;
    if (l.bitsPerComponent == 8 && !f.isFloat) {
        // Qt defines the ARGB32 and RGB32 formats as 32-bit words with alpha or filler in the top
        // byte, so they match an alpha-first layout read as little-endian words (bytes B, G, R, A
        // in memory).
        if (order == kCGBitmapByteOrder32Little && alpha == kCGImageAlphaPremultipliedFirst)
            return QImage::Format_ARGB32_Premultiplied;
        if (order == kCGBitmapByteOrder32Little && alpha == kCGImageAlphaNoneSkipFirst)
            return QImage::Format_RGB32;
        // The RGBA8888 formats are defined by byte order in memory, R first, which is what a
        // default or big-endian order with alpha last gives.
        if (order == kCGBitmapByteOrderDefault || order == kCGBitmapByteOrder32Big) {
            if (alpha == kCGImageAlphaPremultipliedLast)
                return QImage::Format_RGBA8888_Premultiplied;
            if (alpha == kCGImageAlphaNoneSkipLast)
                return QImage::Format_RGBX8888;
            // The 24-bit test keeps RGB888 to tightly packed three-byte pixels.
            if (alpha == kCGImageAlphaNone && l.bitsPerPixel == 24)
                return QImage::Format_RGB888;
        }
    } else if (l.bitsPerComponent == 16 && order == kCGBitmapByteOrder16Little) {
        if (alpha == kCGImageAlphaPremultipliedLast)
            return QImage::Format_RGBA64_Premultiplied;
        if (alpha == kCGImageAlphaNoneSkipLast)
            return QImage::Format_RGBX64;
    } else if (f.isFloat && order == kCGBitmapByteOrder32Little) {
        if (alpha == kCGImageAlphaPremultipliedLast)
            return QImage::Format_RGBA32FPx4_Premultiplied;
        if (alpha == kCGImageAlphaNoneSkipLast)
            return QImage::Format_RGBX32FPx4;
    }
    // Layouts with straight alpha end here too, since the formats returned above are either
    // premultiplied or without alpha; setUp() gives them a separate surface.
    return QImage::Format_Invalid;
}

} // namespace

// `data` is the memory callers see and `surface` is what Qt draws on. They are the same memory
// when `native` is set; otherwise pull() and push() keep them in step around each draw.
class CGContext {
public:
    CGBitmapLayout layout;
    cgbitmap::Format format;
    // Points either at the caller's buffer, which is not owned, or into `owned`. In the second
    // case `owned` must not be resized or reassigned, or this pointer and a native surface would
    // dangle.
    std::uint8_t* data = nullptr;
    QByteArray owned;
    bool native = false;
    /// Gray and alpha-only bitmaps are drawn on an RGB surface and copied back by hand.
    bool planar = false;
    QImage surface;
    /// Pixels rearranged for a flipped or turned draw, kept for the next one of the same
    /// size: a context drawing photo after photo upright does not allocate (and fault in)
    /// a photo-sized buffer each time.
    QImage moved;
    CGBitmapLayout surfaceLayout; // the surface's memory described in the context's space
    GState state;
    std::vector<GState> saved;
    QPainterPath path; // current path, CTM applied when each element was added

    // Needs `layout`, `format` and `data` filled in first. Chooses the surface and then describes
    // its memory in `surfaceLayout`, so that the colour converter can read and write it. Returns
    // false when no usable surface can be made.
    bool setUp()
    {
        const QImage::Format qf = nativeFormat(layout, format);
        const int w = int(layout.width), h = int(layout.height);
        if (qf != QImage::Format_Invalid) {
            native = true;
            // This QImage constructor wraps the memory without copying, so painting changes `data`
            // in place. Keep no second QImage sharing this surface: bits() or scanLine() would
            // then detach, and drawing would land in a private copy.
            surface = QImage(data, w, h, qsizetype(layout.bytesPerRow), qf);
        } else {
            planar = format.colorComponents != 3;
            // The shadow keeps the component depth of the bitmap, so 16-bit and float contexts are
            // not squeezed through 8 bits while drawing.
            const QImage::Format shadow = format.isFloat ? QImage::Format_RGBA32FPx4_Premultiplied
                : layout.bitsPerComponent == 16          ? QImage::Format_RGBA64_Premultiplied
                                                         : QImage::Format_ARGB32_Premultiplied;
            // The planar loops in pull() and push() read and write single bytes per component, so
            // deeper gray or alpha-only bitmaps are refused.
            if (planar && (layout.bitsPerComponent != 8 || format.isFloat))
                return false;
            surface = QImage(w, h, shadow);
        }
        if (surface.isNull())
            return false;
        // 72 dots per inch: a point of text is one user-space unit.
        surface.setDotsPerMeterX(2835);
        // Qt takes dots per metre: 72 / 0.0254 = 2834.6, rounded to 2835.
        surface.setDotsPerMeterY(2835);
        // The row length comes from the QImage and not from `layout`, because a shadow surface has
        // its own row padding. The colour space is the context's, so conversion between the two
        // only rearranges and rescales components.
        surfaceLayout.width = layout.width;
        surfaceLayout.height = layout.height;
        surfaceLayout.bytesPerRow = std::size_t(surface.bytesPerLine());
        surfaceLayout.bitsPerPixel = std::size_t(surface.depth());
        surfaceLayout.colorSpace = layout.colorSpace;
        switch (surface.format()) {
        case QImage::Format_ARGB32_Premultiplied:
            surfaceLayout.bitsPerComponent = 8;
            surfaceLayout.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
            break;
        case QImage::Format_RGB32:
            surfaceLayout.bitsPerComponent = 8;
            surfaceLayout.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst;
            break;
        case QImage::Format_RGBA8888_Premultiplied:
            surfaceLayout.bitsPerComponent = 8;
            surfaceLayout.bitmapInfo = kCGImageAlphaPremultipliedLast;
            break;
        case QImage::Format_RGBX8888:
            surfaceLayout.bitsPerComponent = 8;
            surfaceLayout.bitmapInfo = kCGImageAlphaNoneSkipLast;
            break;
        case QImage::Format_RGB888:
            surfaceLayout.bitsPerComponent = 8;
            surfaceLayout.bitmapInfo = kCGImageAlphaNone;
            break;
        case QImage::Format_RGBA64_Premultiplied:
            surfaceLayout.bitsPerComponent = 16;
            surfaceLayout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaPremultipliedLast;
            break;
        case QImage::Format_RGBX64:
            surfaceLayout.bitsPerComponent = 16;
            surfaceLayout.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaNoneSkipLast;
            break;
        case QImage::Format_RGBA32FPx4_Premultiplied:
            surfaceLayout.bitsPerComponent = 32;
            surfaceLayout.bitmapInfo
                = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaPremultipliedLast;
            break;
        case QImage::Format_RGBX32FPx4:
            surfaceLayout.bitsPerComponent = 32;
            surfaceLayout.bitmapInfo
                = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaNoneSkipLast;
            break;
        // A format added to nativeFormat() or to the shadow choice needs a case above as well, or
        // creating the context fails here.
        default:
            return false;
        }
        return true;
    }

    /// Memory to surface before drawing (callers may have written the memory directly).
    void pull()
    {
        if (native)
            return;
        // Each gray pixel becomes an ARGB word with red, green and blue equal. Without an alpha
        // byte it counts as opaque; without a colour byte, only the alpha carries information.
        if (planar) {
            for (std::size_t y = 0; y < layout.height; ++y) {
                const std::uint8_t* s = data + y * layout.bytesPerRow;
                auto* d = reinterpret_cast<std::uint32_t*>(surface.scanLine(int(y)));
                for (std::size_t x = 0; x < layout.width; ++x) {
                    const std::uint8_t* p = s + x * format.bytesPerPixel;
                    const std::uint32_t a = format.alphaIndex >= 0 ? p[format.alphaIndex] : 255;
                    std::uint32_t g = format.colorComponents ? p[format.colorIndex[0]] : 0;
                    // Straight gray is premultiplied with rounding, as the surface needs: gray 200
                    // at alpha 128 gives (25600 + 127) / 255 = 100. At alpha 255 the value is
                    // unchanged.
                    if (format.colorComponents && !format.premultiplied)
                        g = (g * a + 127) / 255;
                    d[x] = (a << 24) | (g << 16) | (g << 8) | g;
                }
            }
            return;
        }
        CGColorConvertBitmap(data, layout, surface.bits(), surfaceLayout);
    }

    /// Surface back to memory after drawing.
    void push()
    {
        if (native)
            return;
        // Gray is read back from the red byte alone, which relies on drawing with equal red, green
        // and blue as color() and CGContextDrawImage provide.
        if (planar) {
            for (std::size_t y = 0; y < layout.height; ++y) {
                const auto* s = reinterpret_cast<const std::uint32_t*>(surface.constScanLine(int(y)));
                std::uint8_t* d = data + y * layout.bytesPerRow;
                for (std::size_t x = 0; x < layout.width; ++x) {
                    std::uint8_t* p = d + x * format.bytesPerPixel;
                    const std::uint32_t a = s[x] >> 24;
                    std::uint32_t g = (s[x] >> 16) & 0xFF;
                    // Undoes the premultiplying: surface gray 100 at alpha 128 gives (25500 + 64)
                    // / 128 = 199, so a straight value of 200 can come back one lower after a
                    // round trip. Alpha 0 stores gray 0, which also avoids dividing by zero.
                    if (format.colorComponents && !format.premultiplied)
                        g = a ? std::min<std::uint32_t>(255, (g * 255 + a / 2) / a) : 0;
                    if (format.colorComponents)
                        p[format.colorIndex[0]] = std::uint8_t(g);
                    if (format.alphaIndex >= 0)
                        p[format.alphaIndex] = std::uint8_t(a);
                    // The filler byte is rewritten as 255 for the whole bitmap, whatever the
                    // caller had stored in it.
                    if (format.skipIndex >= 0)
                        p[format.skipIndex] = 255;
                }
            }
            return;
        }
        CGColorConvertBitmap(surface.constBits(), surfaceLayout, data, layout);
    }

    // Maps y to height - y: in a bitmap 100 high, y = 0 becomes the bottom edge at 100 and y = 100
    // becomes the top edge at 0. It is applied after the CTM.
    QTransform flip() const { return QTransform(1, 0, 0, -1, 0, qreal(layout.height)); }

    /// Runs `draw` with a painter set up for the current state; `flip` maps user space.
    template <typename Draw> void paint(Draw&& draw)
    {
        pull();
        {
            // The inner scope ends the painter before push() reads the surface, so that drawing is
            // complete by then.
            QPainter painter(&surface);
            painter.setRenderHint(QPainter::Antialiasing, state.antialias);
            painter.setRenderHint(QPainter::TextAntialiasing, state.antialias);
            painter.setRenderHint(
                QPainter::SmoothPixmapTransform, state.interpolation != kCGInterpolationNone);
            painter.setCompositionMode(compositionFor(state.blend));
            painter.setOpacity(state.alpha);
            // Set while the painter still has its identity transform, because the clip is already
            // in device coordinates. A transform set before this line would move it.
            if (state.hasClip)
                painter.setClipPath(state.clip);
            draw(painter);
        }
        push();
    }

    // Converts a stored state colour for Qt. With one colour component all three channels take
    // c[0], so the red byte that push() reads back holds the gray.
    QColor color(const float c[4]) const
    {
        if (format.colorComponents == 1)
            return QColor::fromRgbF(c[0], c[0], c[0], c[3]);
        return QColor::fromRgbF(c[0], c[1], c[2], c[3]);
    }

    void addPoint(bool move, CGFloat x, CGFloat y)
    {
        // The CTM is applied now and the result stored, so a later change of the CTM leaves points
        // already in the path where they are.
        const CGPoint p = CGPointApplyAffineTransform({ x, y }, state.ctm);
        // A line without a current point starts a subpath at its own end. QPainterPath would
        // otherwise draw it from (0, 0).
        if (move || path.elementCount() == 0)
            path.moveTo(p.x, p.y);
        else
            path.lineTo(p.x, p.y);
    }

    QPen pen() const
    {
        // Paths reach the painter with the CTM already applied, so the painter cannot scale the
        // pen and the width is scaled here by the square root of the area factor. With a CTM
        // scaling by 3 both ways, sqrt(9) = 3 and a width of 2 becomes 6. A width of 0 gives Qt's
        // cosmetic pen, one pixel wide.
        const CGFloat scale = std::sqrt(std::fabs(state.ctm.a * state.ctm.d - state.ctm.b * state.ctm.c));
        QPen p(color(state.stroke), state.lineWidth * scale);
        p.setCapStyle(state.cap == kCGLineCapRound ? Qt::RoundCap
                : state.cap == kCGLineCapSquare    ? Qt::SquareCap
                                                   : Qt::FlatCap);
        p.setJoinStyle(state.join == kCGLineJoinRound ? Qt::RoundJoin
                : state.join == kCGLineJoinBevel      ? Qt::BevelJoin
                                                      : Qt::MiterJoin);
        return p;
    }

    // Consumes the current path: it is cleared even when there is nothing to draw, so a following
    // path starts fresh.
    void drawPath(CGPathDrawingMode mode)
    {
        QPainterPath p = path;
        path = QPainterPath();
        if (p.isEmpty())
            return;
        p.setFillRule(
            mode == kCGPathEOFill || mode == kCGPathEOFillStroke ? Qt::OddEvenFill : Qt::WindingFill);
        // Fill and stroke share one paint() call, so the surface is loaded and stored once and the
        // stroke lies on top of the fill.
        paint([&](QPainter& painter) {
            painter.setTransform(flip());
            if (mode != kCGPathStroke)
                painter.fillPath(p, color(state.fill));
            if (mode == kCGPathStroke || mode == kCGPathFillStroke || mode == kCGPathEOFillStroke)
                painter.strokePath(p, pen());
        });
    }
};

namespace {

// Returns a path and not a rectangle because a rotating or skewing CTM turns the rectangle into a
// slanted shape. The result is in the same y-up space as the current path, so callers still apply
// flip(). An infinite rectangle gives an empty path, which is why filling and clearing test for
// that case themselves.
QPainterPath userRect(const CGAffineTransform& ctm, CGRect rect)
{
    // The infinite rectangle overflows the rasteriser: any area well past the bitmap will do.
    if (CGRectIsInfinite(rect))
        return QPainterPath();
    // Turns negative widths and heights into positive ones, so a rectangle given from its opposite
    // corner covers the same area.
    rect = CGRectStandardize(rect);
    QPainterPath p;
    p.addRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    return toQt(ctm).map(p);
}

// The comparison is exact: a coefficient such as 6e-17, which cos(π/2) yields in double precision,
// does not count as 0, and the image is then drawn through the painter with its full transform.
bool isUnitOrZero(qreal v) { return v == 0 || v == 1 || v == -1; }
bool isWhole(qreal v) { return std::abs(v - std::round(v)) < 1e-9; }

/// How a flip or quarter turn onto whole device pixels (an orientation) moves an image:
/// device pixel (x, y) of `target` shows image pixel (u0 + ux·x + uy·y, v0 + vx·x + vy·y),
/// x and y counted from the target's corner.
struct PixelMove {
    // In device pixels, and it may reach outside the surface; callers check that before writing
    // straight into it.
    QRect target;
    // For an image 4 wide and 3 high turned upside down, u0 = 0, v0 = 2, ux = 1, vy = -1 and the
    // others are 0: device row 0 shows image row 2, and device row 2 shows image row 0.
    int u0 = 0, v0 = 0, ux = 0, vx = 0, uy = 0, vy = 0;
};

/// The move for `toDevice`, when each image pixel lands on exactly one device pixel; false
/// for any other transform (and for a plain shift, which draws as it is).
bool pixelMoveFor(const QImage& image, const QTransform& toDevice, PixelMove* move)
{
    if (toDevice.type() <= QTransform::TxTranslate || !toDevice.isAffine())
        return false;
    if (!isUnitOrZero(toDevice.m11()) || !isUnitOrZero(toDevice.m12()) || !isUnitOrZero(toDevice.m21())
        || !isUnitOrZero(toDevice.m22()) || std::abs(toDevice.determinant()) != 1 || !isWhole(toDevice.dx())
        || !isWhole(toDevice.dy()))
        return false;
    const int w = image.width(), h = image.height();
    const QRect target = toDevice.mapRect(QRectF(0, 0, w, h)).toAlignedRect();
    const bool turned = toDevice.m11() == 0;
    // Unit coefficients with determinant ±1 also fit a shear, for example m11 = m12 = m22 = 1 and
    // m21 = 0. Its bounding box is w by w + h, so this size test turns it away.
    if (target.width() != (turned ? h : w) || target.height() != (turned ? w : h))
        return false;
    const QTransform back = toDevice.inverted();
    // Pixel centres are mapped back, because corners fall on pixel edges. In a mirrored image 4
    // wide, the centre 0.5 maps to 3.5 and floors to column 3, while the corner 0 would map to 4,
    // outside the image. The neighbours one pixel right and one pixel down give the steps.
    const QPointF c = back.map(QPointF(target.left() + 0.5, target.top() + 0.5));
    const QPointF ex = back.map(QPointF(target.left() + 1.5, target.top() + 0.5)) - c;
    const QPointF ey = back.map(QPointF(target.left() + 0.5, target.top() + 1.5)) - c;
    PixelMove m;
    m.target = target;
    m.u0 = int(std::floor(c.x()));
    m.v0 = int(std::floor(c.y()));
    m.ux = int(std::lround(ex.x()));
    m.vx = int(std::lround(ex.y()));
    m.uy = int(std::lround(ey.x()));
    m.vy = int(std::lround(ey.y()));
    const auto inside = [&](int x, int y) {
        const int u = m.u0 + m.ux * x + m.uy * y, v = m.v0 + m.vx * x + m.vy * y;
        return u >= 0 && u < w && v >= 0 && v < h;
    };
    const int tw = target.width(), th = target.height();
    // The mapping is linear, so if the four corners fall inside the image, every pixel between
    // them does too. movePixels() has no bounds checks and depends on this.
    if (!inside(0, 0) || !inside(tw - 1, 0) || !inside(0, th - 1) || !inside(tw - 1, th - 1))
        return false;
    *move = m;
    return true;
}

/// Writes the moved pixels of `image` into `dest` (same format) with the target's corner at
/// `at`: whole pixels rearranged, nothing resampled, so they come out bit for bit.
void movePixels(const QImage& image, const PixelMove& m, QImage& dest, QPoint at)
{
    // Assumes whole bytes per pixel, which holds for the 32, 64 and 128-bit formats that
    // CGContextDrawImage passes in.
    const std::size_t bpp = std::size_t(image.depth() / 8);
    const uchar* src = image.constBits();
    const qsizetype srcRow = image.bytesPerLine();
    const int tw = m.target.width(), th = m.target.height();
    // Source step per result pixel along a row, in bytes. A flip reads and writes whole rows;
    // a quarter turn reads columns, so it goes in blocks that stay within the cache.
    const qsizetype step = qsizetype(m.ux) * qsizetype(bpp) + qsizetype(m.vx) * srcRow;
    // In a flip vx is 0 and the step is plus or minus one pixel; in a quarter turn ux is 0 and the
    // step is plus or minus a whole source row.
    const bool turned = m.vx != 0;
    const int blockW = turned ? 64 : tw, blockH = turned ? 64 : th;
    for (int by = 0; by < th; by += blockH) {
        for (int bx = 0; bx < tw; bx += blockW) {
            const int y1 = std::min(by + blockH, th), x1 = std::min(bx + blockW, tw);
            for (int y = by; y < y1; ++y) {
                // The source position is worked out afresh for each row of a block from the
                // block's left column, so no position carries over between blocks. `dest` must
                // hold the whole target at `at`, since nothing is cut off here.
                uchar* d = dest.scanLine(at.y() + y) + qsizetype(at.x() + bx) * qsizetype(bpp);
                const uchar* s = src + qsizetype(m.v0 + m.vx * bx + m.vy * y) * srcRow
                    + qsizetype(m.u0 + m.ux * bx + m.uy * y) * qsizetype(bpp);
                // The common 32-bit case has its own loop so that the copy size is a constant.
                if (bpp == 4) {
                    for (int x = bx; x < x1; ++x, d += 4, s += step)
                        std::memcpy(d, s, 4);
                } else {
                    for (int x = bx; x < x1; ++x, d += bpp, s += step)
                        std::memcpy(d, s, bpp);
                }
            }
        }
    }
}

} // namespace

// Returns null for a zero or oversized dimension, a missing colour space, a layout that does not
// parse, or a surface that cannot be made. A `bytesPerRow` of 0 asks for a computed one.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
    std::size_t bitsPerComponent, std::size_t bytesPerRow, const CGColorSpaceRef& space,
    CGBitmapInfo bitmapInfo)
{
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return nullptr;
    auto context = std::make_shared<CGContext>();
    CGBitmapLayout& l = context->layout;
    l.width = width;
    l.height = height;
    l.bitsPerComponent = bitsPerComponent;
    l.bitmapInfo = bitmapInfo;
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    // An alpha-only mask has no colours, so any space passed with it is dropped; every other
    // layout must bring one.
    l.colorSpace = alpha == kCGImageAlphaOnly ? nullptr : space;
    if (alpha != kCGImageAlphaOnly && !space)
        return nullptr;
    // Skipped alpha takes up room in the pixel as real alpha does: RGB with either kind has 3 + 1
    // = 4 channels, which at 8 bits makes 32 bits per pixel.
    const std::size_t channels
        = CGColorSpaceGetNumberOfComponents(l.colorSpace) + (alpha == kCGImageAlphaNone ? 0 : 1);
    l.bitsPerPixel = channels * bitsPerComponent;
    const std::size_t bytesPerPixel = l.bitsPerPixel / 8;
    // Rounds up to a multiple of 64 bytes: 10 pixels of 4 bytes need 40 and get 64, 17 pixels need
    // 68 and get 128.
    l.bytesPerRow = bytesPerRow ? bytesPerRow : (width * bytesPerPixel + 63) / 64 * 64;
    if (!cgbitmap::parse(l, &context->format, nullptr))
        return nullptr;
    // The caller's buffer is used in place, so it must hold bytesPerRow * height bytes and outlive
    // the context.
    if (data) {
        context->data = static_cast<std::uint8_t*>(data);
    } else {
        // Zero-filled, so a self-owned bitmap with alpha starts out transparent.
        context->owned = QByteArray(qsizetype(l.bytesPerRow * height), '\0');
        context->data = reinterpret_cast<std::uint8_t*>(context->owned.data());
    }
    // Comes after `data` is set, because a native surface wraps that pointer.
    if (!context->setUp())
        return nullptr;
    return context;
}

// The memory is up to date whenever no draw is running, as drawing calls store their result before
// they return. Pixels written through this pointer are picked up by the next draw.
void* CGBitmapContextGetData(const CGContextRef& c)
{
    return c ? c->data : nullptr;
}

std::size_t CGBitmapContextGetWidth(const CGContextRef& c)
{
    return c ? c->layout.width : 0;
}

std::size_t CGBitmapContextGetHeight(const CGContextRef& c)
{
    return c ? c->layout.height : 0;
}

std::size_t CGBitmapContextGetBytesPerRow(const CGContextRef& c)
{
    return c ? c->layout.bytesPerRow : 0;
}

std::size_t CGBitmapContextGetBitsPerComponent(const CGContextRef& c)
{
    return c ? c->layout.bitsPerComponent : 0;
}

std::size_t CGBitmapContextGetBitsPerPixel(const CGContextRef& c)
{
    return c ? c->layout.bitsPerPixel : 0;
}

CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef& c)
{
    return c ? c->layout.bitmapInfo : 0;
}

CGImageAlphaInfo CGBitmapContextGetAlphaInfo(const CGContextRef& c)
{
    return CGImageAlphaInfo(CGBitmapContextGetBitmapInfo(c) & kCGBitmapAlphaInfoMask);
}

// An alpha-only context answers null even if it was created with a space.
CGColorSpaceRef CGBitmapContextGetColorSpace(const CGContextRef& c)
{
    return c ? c->layout.colorSpace : nullptr;
}

CGImageRef CGBitmapContextCreateImage(const CGContextRef& c)
{
    if (!c)
        return nullptr;
    const CGBitmapLayout& l = c->layout;
    // A deep copy of all rows, padding included, so later drawing does not change the image
    // already handed out.
    QByteArray copy(reinterpret_cast<const char*>(c->data), qsizetype(l.bytesPerRow * l.height));
    return CGImageCreate(l.width, l.height, l.bitsPerComponent, l.bitsPerPixel, l.bytesPerRow, l.colorSpace,
        l.bitmapInfo, CGDataProviderCreateWithData(copy));
}

// The current path is not part of the state, so it survives both saving and restoring.
void CGContextSaveGState(const CGContextRef& c)
{
    if (c)
        c->saved.push_back(c->state);
}

// Restoring without a matching save does nothing. Since clipping only narrows the region, this is
// also how a wider clip is brought back.
void CGContextRestoreGState(const CGContextRef& c)
{
    if (c && !c->saved.empty()) {
        c->state = c->saved.back();
        c->saved.pop_back();
    }
}

CGAffineTransform CGContextGetCTM(const CGContextRef& c)
{
    return c ? c->state.ctm : CGAffineTransformIdentity;
}

// `t` goes first in the product, so it acts on user coordinates before the transforms already in
// place.
void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform t)
{
    if (c)
        c->state.ctm = CGAffineTransformConcat(t, c->state.ctm);
}

// The shift is measured in current user units: under a CTM that scales by 2, moving by 10 shifts
// the origin 20 units in the bitmap.
void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty)
{
    if (c)
        c->state.ctm = CGAffineTransformTranslate(c->state.ctm, tx, ty);
}

void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy)
{
    if (c)
        c->state.ctm = CGAffineTransformScale(c->state.ctm, sx, sy);
}

void CGContextRotateCTM(const CGContextRef& c, CGFloat angle)
{
    if (c)
        c->state.ctm = CGAffineTransformRotate(c->state.ctm, angle);
}

// paint() only distinguishes kCGInterpolationNone from the rest; every other quality turns on Qt's
// smooth scaling.
void CGContextSetInterpolationQuality(const CGContextRef& c, CGInterpolationQuality quality)
{
    if (c)
        c->state.interpolation = quality;
}

void CGContextSetBlendMode(const CGContextRef& c, CGBlendMode mode)
{
    if (c)
        c->state.blend = mode;
}

// Clamping also means that an alpha above 1 becomes exactly 1, the value CGContextDrawImage
// compares with before copying pixels directly.
void CGContextSetAlpha(const CGContextRef& c, CGFloat alpha)
{
    if (c)
        c->state.alpha = std::clamp(alpha, CGFloat(0), CGFloat(1));
}

void CGContextSetShouldAntialias(const CGContextRef& c, bool antialias)
{
    if (c)
        c->state.antialias = antialias;
}

namespace {

// Keeps components within 0 to 1, the range QColor::fromRgbF expects when color() passes them on.
void setColor(float* target, CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    target[0] = float(std::clamp(r, CGFloat(0), CGFloat(1)));
    target[1] = float(std::clamp(g, CGFloat(0), CGFloat(1)));
    target[2] = float(std::clamp(b, CGFloat(0), CGFloat(1)));
    target[3] = float(std::clamp(a, CGFloat(0), CGFloat(1)));
}

} // namespace

void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    if (c)
        setColor(c->state.fill, r, g, b, a);
}

void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    if (c)
        setColor(c->state.stroke, r, g, b, a);
}

void CGContextSetGrayFillColor(const CGContextRef& c, CGFloat gray, CGFloat a)
{
    if (c)
        setColor(c->state.fill, gray, gray, gray, a);
}

// Negative widths become 0, which pen() turns into a one-pixel line.
void CGContextSetLineWidth(const CGContextRef& c, CGFloat width)
{
    if (c)
        c->state.lineWidth = std::max(CGFloat(0), width);
}

void CGContextSetLineCap(const CGContextRef& c, CGLineCap cap)
{
    if (c)
        c->state.cap = cap;
}

void CGContextSetLineJoin(const CGContextRef& c, CGLineJoin join)
{
    if (c)
        c->state.join = join;
}

void CGContextClearRect(const CGContextRef& c, CGRect rect)
{
    if (!c || CGRectIsNull(rect))
        return;
    const bool everything = CGRectIsInfinite(rect);
    const QPainterPath area = userRect(c->state.ctm, rect);
    c->paint([&](QPainter& painter) {
        // Replaces the opacity and blend mode that paint() took from the state: with an opacity of
        // 0.5 the area would only be half cleared. The clip and antialiasing still apply.
        painter.setOpacity(1);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // The painter has no transform yet, so the surface rectangle is in plain device pixels and
        // covers the bitmap whatever the CTM is.
        if (everything) {
            painter.fillRect(c->surface.rect(), Qt::transparent);
            return;
        }
        painter.setTransform(c->flip());
        painter.fillPath(area, Qt::transparent);
    });
}

// Draws from its own path and leaves the current path alone, unlike CGContextFillEllipseInRect.
// The state's alpha, blend mode and clip all apply.
void CGContextFillRect(const CGContextRef& c, CGRect rect)
{
    if (!c || CGRectIsNull(rect))
        return;
    const bool everything = CGRectIsInfinite(rect);
    const QPainterPath area = userRect(c->state.ctm, rect);
    c->paint([&](QPainter& painter) {
        if (everything) {
            painter.fillRect(c->surface.rect(), c->color(c->state.fill));
            return;
        }
        painter.setTransform(c->flip());
        painter.fillPath(area, c->color(c->state.fill));
    });
}

void CGContextStrokeRect(const CGContextRef& c, CGRect rect)
{
    if (!c || CGRectIsNull(rect))
        return;
    const QPainterPath area = userRect(c->state.ctm, rect);
    c->paint([&](QPainter& painter) {
        painter.setTransform(c->flip());
        painter.strokePath(area, c->pen());
    });
}

// Built from the path functions, so a path under construction is discarded and the current path is
// empty afterwards.
void CGContextFillEllipseInRect(const CGContextRef& c, CGRect rect)
{
    if (!c || CGRectIsNull(rect))
        return;
    CGContextBeginPath(c);
    CGContextAddPath(c, CGPathCreateWithEllipseInRect(rect, nullptr));
    CGContextFillPath(c);
}

void CGContextClipToRect(const CGContextRef& c, CGRect rect)
{
    if (!c)
        return;
    // The flip is applied here because the clip is stored in device coordinates; later CTM changes
    // therefore do not move it. A null rectangle becomes a zero-sized one instead of being
    // ignored. Further calls intersect, so the region never grows.
    const QPainterPath area = c->flip().map(userRect(c->state.ctm, CGRectIsNull(rect) ? CGRectZero : rect));
    if (c->state.hasClip) {
        c->state.clip = c->state.clip.intersected(area);
    } else {
        c->state.clip = area;
        c->state.hasClip = true;
    }
}

void CGContextBeginPath(const CGContextRef& c)
{
    if (c)
        c->path = QPainterPath();
}

void CGContextMoveToPoint(const CGContextRef& c, CGFloat x, CGFloat y)
{
    if (c)
        c->addPoint(true, x, y);
}

void CGContextAddLineToPoint(const CGContextRef& c, CGFloat x, CGFloat y)
{
    if (c)
        c->addPoint(false, x, y);
}

// Transforming the control points is enough, since an affine map of a Bézier curve is the curve of
// the mapped points.
void CGContextAddCurveToPoint(
    const CGContextRef& c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x, CGFloat cp2y, CGFloat x, CGFloat y)
{
    if (!c)
        return;
    const CGPoint a = CGPointApplyAffineTransform({ cp1x, cp1y }, c->state.ctm);
    const CGPoint b = CGPointApplyAffineTransform({ cp2x, cp2y }, c->state.ctm);
    const CGPoint e = CGPointApplyAffineTransform({ x, y }, c->state.ctm);
    // Without a current point the curve starts at its first control point, in place of the (0, 0)
    // QPainterPath would use.
    if (c->path.elementCount() == 0)
        c->path.moveTo(a.x, a.y);
    c->path.cubicTo(a.x, a.y, b.x, b.y, e.x, e.y);
}

void CGContextClosePath(const CGContextRef& c)
{
    if (c)
        c->path.closeSubpath();
}

void CGContextAddRect(const CGContextRef& c, CGRect rect)
{
    if (c && !CGRectIsNull(rect))
        c->path.addPath(userRect(c->state.ctm, rect));
}

void CGContextAddPath(const CGContextRef& c, const CGPathRef& path)
{
    if (c && path)
        c->path.addPath(toQt(c->state.ctm).map(CGPathCopyQPainterPath(path)));
}

void CGContextFillPath(const CGContextRef& c)
{
    if (c)
        c->drawPath(kCGPathFill);
}

void CGContextEOFillPath(const CGContextRef& c)
{
    if (c)
        c->drawPath(kCGPathEOFill);
}

void CGContextStrokePath(const CGContextRef& c)
{
    if (c)
        c->drawPath(kCGPathStroke);
}

void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode)
{
    if (c)
        c->drawPath(mode);
}

// Converts the image to the context's colour space, builds the transform to device pixels, then
// takes one of three routes: copy pixels straight into the surface, rearrange them and let the
// painter place them, or let the painter apply the full transform. Empty rectangles and failed
// conversions draw nothing.
void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image)
{
    if (!c || !image || CGRectIsNull(rect) || CGRectIsEmpty(rect))
        return;
    rect = CGRectStandardize(rect);
    const CGBitmapLayout& il = image->layout();

    // The image in the context's space, laid out like the drawing surface (premultiplied).
    QImage converted;
    if (c->planar) {
        CGBitmapLayout gray;
        gray.width = il.width;
        gray.height = il.height;
        gray.bitsPerComponent = 8;
        // Two bytes per pixel, gray then alpha, or a single alpha byte for an alpha-only context;
        // the loop below indexes the buffer to match.
        gray.bitsPerPixel = c->format.colorComponents ? 16 : 8;
        gray.bytesPerRow = il.width * (gray.bitsPerPixel / 8);
        gray.bitmapInfo = c->format.colorComponents ? kCGImageAlphaPremultipliedLast : kCGImageAlphaOnly;
        gray.colorSpace = c->format.colorComponents ? c->layout.colorSpace : nullptr;
        std::vector<std::uint8_t> buffer(gray.bytesPerRow * gray.height);
        if (!CGColorConvertBitmap(image->data(), il, buffer.data(), gray))
            return;
        converted = QImage(int(il.width), int(il.height), QImage::Format_ARGB32_Premultiplied);
        for (std::size_t y = 0; y < il.height; ++y) {
            auto* d = reinterpret_cast<std::uint32_t*>(converted.scanLine(int(y)));
            const std::uint8_t* s = buffer.data() + y * gray.bytesPerRow;
            for (std::size_t x = 0; x < il.width; ++x) {
                // Gray goes into all three colour bytes, so gray 80 (0x50) at alpha 255 becomes
                // 0xFF505050, the form pull() also produces.
                const std::uint32_t g = c->format.colorComponents ? s[2 * x] : 0;
                const std::uint32_t a = c->format.colorComponents ? s[2 * x + 1] : s[x];
                d[x] = (a << 24) | (g << 16) | (g << 8) | g;
            }
        }
    } else {
        QImage::Format qf;
        // Starts from the surface's layout to keep the context's colour space. The pixel format is
        // then replaced by one with alpha even if the surface has none, so that transparent parts
        // of the image still blend.
        CGBitmapLayout target = c->surfaceLayout;
        switch (c->surface.format()) {
        case QImage::Format_RGBA64_Premultiplied:
        case QImage::Format_RGBX64:
            qf = QImage::Format_RGBA64_Premultiplied;
            target.bitsPerComponent = 16;
            target.bitsPerPixel = 64;
            target.bitmapInfo = kCGBitmapByteOrder16Little | kCGImageAlphaPremultipliedLast;
            break;
        case QImage::Format_RGBA32FPx4_Premultiplied:
        case QImage::Format_RGBX32FPx4:
            qf = QImage::Format_RGBA32FPx4_Premultiplied;
            target.bitsPerComponent = 32;
            target.bitsPerPixel = 128;
            target.bitmapInfo
                = kCGBitmapByteOrder32Little | kCGBitmapFloatComponents | kCGImageAlphaPremultipliedLast;
            break;
        default:
            qf = QImage::Format_ARGB32_Premultiplied;
            target.bitsPerComponent = 8;
            target.bitsPerPixel = 32;
            target.bitmapInfo = kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst;
            break;
        }
        converted = QImage(int(il.width), int(il.height), qf);
        if (converted.isNull())
            return;
        target.width = il.width;
        target.height = il.height;
        target.bytesPerRow = std::size_t(converted.bytesPerLine());
        if (!CGColorConvertBitmap(image->data(), il, converted.bits(), target))
            return;
    }

    // Image pixel (u, v), v down from the top row, to user space, then device space.
    const QTransform local(rect.size.width / qreal(il.width), 0, 0, -rect.size.height / qreal(il.height),
        rect.origin.x, rect.origin.y + rect.size.height);
    // Qt applies the factors from left to right: image to user space, CTM, then flip. With an
    // identity CTM, a 200 by 100 image in a 100 by 50 rectangle at the origin puts v = 0 at user y
    // = 50 and v = 100 at y = 0; flip() turns that over again, so the image stands upright.
    const QTransform toDevice = local * toQt(c->state.ctm) * c->flip();
    // Flips and quarter turns onto whole pixels (a photo drawn upright) move pixels rather than
    // resample them, so that they keep their exact values.
    PixelMove move;
    bool moves = pixelMoveFor(converted, toDevice, &move);
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(il.bitmapInfo & kCGBitmapAlphaInfoMask);
    const bool opaque = alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNoneSkipFirst;
    // Each condition rules out something a plain copy cannot do: blending, fading, clipping,
    // converting the format or cutting off at the surface edge. An image that fails one can still
    // use the rearranged route below.
    if (moves && opaque && !c->planar && c->state.blend == kCGBlendModeNormal && c->state.alpha == 1
        && !c->state.hasClip && c->surface.format() == converted.format()
        && c->surface.rect().contains(move.target)) {
        // Opaque pixels drawn over anything are themselves: straight into the surface.
        c->pull();
        // The surface is loaded beforehand because push() stores all of it; without that, a shadow
        // surface would overwrite pixels the caller had changed outside the target.
        movePixels(converted, move, c->surface, move.target.topLeft());
        c->push();
        return;
    }
    if (moves) {
        // Old contents of the reused buffer do not matter, as movePixels() writes every pixel of
        // it. If the allocation fails, the painter draws `converted` with the full transform
        // instead.
        QImage& moved = c->moved;
        if (moved.size() != move.target.size() || moved.format() != converted.format())
            moved = QImage(move.target.size(), converted.format());
        if (!moved.isNull())
            movePixels(converted, move, moved, QPoint(0, 0));
        else
            moves = false;
    }
    c->paint([&](QPainter& painter) {
        if (moves) {
            // Only a whole-pixel shift is left for the painter, so nothing is resampled, while the
            // state's clip, alpha and blend mode still take effect.
            painter.setTransform(QTransform::fromTranslate(move.target.left(), move.target.top()));
            painter.drawImage(QRectF(0, 0, qreal(c->moved.width()), qreal(c->moved.height())), c->moved);
            return;
        }
        painter.setTransform(toDevice);
        painter.drawImage(QRectF(0, 0, qreal(il.width), qreal(il.height)), converted);
    });
}

void CGContextSelectFont(const CGContextRef& c, const QString& family, CGFloat size)
{
    if (!c)
        return;
    c->state.fontFamily = family;
    // A size of zero or below falls back to 12, the initial size; QFont does not accept point
    // sizes that are not positive.
    c->state.fontSize = size > 0 ? size : 12;
}

// (x, y) is the start of the baseline in user space. The text takes the fill colour, and the
// current path is not touched.
void CGContextShowTextAtPoint(const CGContextRef& c, CGFloat x, CGFloat y, const QString& text)
{
    if (!c || text.isEmpty())
        return;
    // Fonts need the GUI application object; without it text is skipped, not a crash.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        NSLog(QStringLiteral("CGContextShowTextAtPoint: no GUI application, text not drawn"));
        return;
    }
    QFont font(c->state.fontFamily);
    font.setPointSizeF(c->state.fontSize);
    // Qt lays out glyphs with y down, so they are turned over before the CTM and flip() turns them
    // back. With an identity CTM and a height of 100, text at y = 20 has its baseline on device
    // row 80, and a point 10 above the baseline lands on row 70.
    const QTransform toDevice = QTransform(1, 0, 0, -1, x, y) * toQt(c->state.ctm) * c->flip();
    c->paint([&](QPainter& painter) {
        painter.setTransform(toDevice);
        painter.setFont(font);
        // QPainter draws text with the pen, so the fill colour is set there and not as a brush.
        painter.setPen(c->color(c->state.fill));
        painter.drawText(QPointF(0, 0), text);
    });
}

// Nothing is ever pending, because each draw stores its result in the bitmap before returning.
void CGContextFlush(const CGContextRef&)
{
}
