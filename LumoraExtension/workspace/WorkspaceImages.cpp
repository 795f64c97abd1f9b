/*
 * Makes small pictures from drawing code. A name goes first to a cache; on a miss it becomes a
 * recipe, a point size plus a closure, and the closure is wrapped in an image that runs it with a
 * context and a rectangle. The closures measure in fractions of that rectangle, so the recipe's
 * size sets proportions and not detail. The cache is a plain static hash without a lock, so
 * lookups have to stay on one thread.
 */
#include "LumoraExtension/workspace/WorkspaceImages.h"

#include "platform/appkit/NSImage.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGPath.h"

#include <QHash>

namespace {

using Drawing = std::function<void(const CGContextRef&, NSRect)>;

// Fills with the context's current fill colour, so the caller sets that first. The first point
// moves the pen and the later ones add edges; closing the path joins the last point to the first.
void polygon(const CGContextRef& c, std::initializer_list<CGPoint> points)
{
    CGContextBeginPath(c);
    bool first = true;
    for (const CGPoint& p : points) {
        if (first)
            CGContextMoveToPoint(c, p.x, p.y);
        else
            CGContextAddLineToPoint(c, p.x, p.y);
        first = false;
    }
    CGContextClosePath(c);
    CGContextFillPath(c);
}

void roundedRect(const CGContextRef& c, CGRect r, double radius)
{
    CGContextBeginPath(c);
    CGContextAddPath(c, CGPathCreateWithRoundedRect(r, radius, radius, nullptr));
    CGContextFillPath(c);
}

// What a name resolves to. An empty `draw` marks an unknown name.
struct Recipe {
    NSSize size;
    Drawing draw;
};

Recipe recipeFor(const QString& name)
{
    if (name == QLatin1String("avPlay"))
        return {{20, 20}, [](const CGContextRef& c, NSRect r) {
                    CGContextSetGrayFillColor(c, 0.9, 1);
                    // In a 20 by 20 rectangle the corners are (5, 3), (5, 17) and (17, 10), a
                    // triangle pointing right.
                    polygon(c, {{r.size.width * 0.25, r.size.height * 0.15},
                                {r.size.width * 0.25, r.size.height * 0.85},
                                {r.size.width * 0.85, r.size.height * 0.5}});
                }};
    if (name == QLatin1String("avPause"))
        return {{20, 20}, [](const CGContextRef& c, NSRect r) {
                    CGContextSetGrayFillColor(c, 0.9, 1);
                    // At 20 points wide the bars run from 4.4 to 8.4 and from 11.6 to 15.6,
                    // mirrored about the centre at 10.
                    CGContextFillRect(c, CGRectMake(r.size.width * 0.22, r.size.height * 0.15, r.size.width * 0.2, r.size.height * 0.7));
                    CGContextFillRect(c, CGRectMake(r.size.width * 0.58, r.size.height * 0.15, r.size.width * 0.2, r.size.height * 0.7));
                }};
    if (name == QLatin1String("largeOpenFolder"))
        return {{128, 128}, [](const CGContextRef& c, NSRect r) {
                    const double w = r.size.width, h = r.size.height;
                    CGContextSetRGBFillColor(c, 0.33, 0.6, 0.86, 1);
                    // The tab goes first: it spans 0.62 to 0.76 of the height and the body reaches
                    // 0.70, so the body covers the tab's lower rounded corners.
                    roundedRect(c, CGRectMake(w * 0.08, h * 0.62, w * 0.36, h * 0.14), w * 0.03);
                    roundedRect(c, CGRectMake(w * 0.08, h * 0.18, w * 0.84, h * 0.52), w * 0.05);
                    CGContextSetRGBFillColor(c, 0.47, 0.72, 0.94, 1);
                    polygon(c, {{w * 0.16, h * 0.56}, {w * 0.98, h * 0.56}, {w * 0.88, h * 0.18}, {w * 0.08, h * 0.18}});
                }};
    if (name == QLatin1String("unsupportedImage"))
        return {{128, 128}, [](const CGContextRef& c, NSRect r) {
                    const double w = r.size.width, h = r.size.height;
                    CGContextSetGrayFillColor(c, 0.75, 1);
                    roundedRect(c, CGRectMake(w * 0.18, h * 0.08, w * 0.64, h * 0.84), w * 0.05);
                    CGContextSetRGBFillColor(c, 0.8, 0.2, 0.2, 1);
                    CGContextSetRGBStrokeColor(c, 0.8, 0.2, 0.2, 1);
                    CGContextSetLineWidth(c, w * 0.07);
                    // Both diagonals are separate subpaths of one path, so a single stroke draws
                    // the cross.
                    CGContextBeginPath(c);
                    CGContextMoveToPoint(c, w * 0.32, h * 0.3);
                    CGContextAddLineToPoint(c, w * 0.68, h * 0.7);
                    CGContextMoveToPoint(c, w * 0.68, h * 0.3);
                    CGContextAddLineToPoint(c, w * 0.32, h * 0.7);
                    CGContextStrokePath(c);
                }};
    if (name == QLatin1String("toolbar_edit") || name == QLatin1String("toolbar_editSelected")) {
        // Both names share one drawing and differ only in the gray level. The flag is captured by
        // value because the closure outlives this call.
        const bool selected = name.endsWith(QLatin1String("Selected"));
        return {{24, 24}, [selected](const CGContextRef& c, NSRect r) {
                    const double w = r.size.width, h = r.size.height;
                    CGContextSetGrayFillColor(c, selected ? 1.0 : 0.7, 1);
                    for (int i = 0; i < 3; ++i) {
                        // Three slider rows at 0.25, 0.5 and 0.75 of the height, so 6, 12 and 18
                        // in a 24 point picture. Track and knob are both centred on `y`; the
                        // middle knob sits to the right, the others to the left.
                        const double y = h * (0.25 + 0.25 * i);
                        CGContextFillRect(c, CGRectMake(w * 0.15, y - h * 0.03, w * 0.7, h * 0.06));
                        const double x = w * (i == 1 ? 0.62 : 0.35);
                        CGContextFillEllipseInRect(c, CGRectMake(x - w * 0.09, y - h * 0.09, w * 0.18, h * 0.18));
                    }
                }};
    }
    return {{0, 0}, {}};
}

} // namespace

std::shared_ptr<NSImage> workspaceImageNamed(const QString& name)
{
    static QHash<QString, std::shared_ptr<NSImage>> images;
    // Stored images are never null, so a null value can only mean that the name has not been asked
    // for yet.
    if (auto found = images.value(name))
        return found;
    const Recipe recipe = recipeFor(name);
    std::shared_ptr<NSImage> image;
    if (recipe.draw) {
        const Drawing draw = recipe.draw;
        image = NSImage::imageWithSize(recipe.size, false, [draw](const CGContextRef& context, NSRect rect) {
            draw(context, rect);
            return true;
        });
    } else {
        image = std::make_shared<NSImage>();
    }
    // Unknown names are stored too, so asking again returns the same empty image.
    images.insert(name, image);
    return image;
}
