#pragma once

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/foundation/NSGeometry.h"

/// Pure geometry on rectangles, points and sizes (y up). No function changes its arguments.

/// The view layer's rectangles and the graphics layer's are the same numbers in two types.
inline CGRect NSRectToCGRect(const NSRect& r) { return CGRectMake(r.origin.x, r.origin.y, r.size.width, r.size.height); }
inline NSRect NSRectFromCGRect(const CGRect& r) { return NSMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height); }

CGRect CGRectMakeWithOriginAndSize(CGPoint origin, CGSize size);
CGRect CGRectMakeWithSize(CGSize size);
CGRect rectFromSize(CGSize size);
/// (0, 0, pixel width, pixel height); the zero rectangle for no image.
CGRect CGImageGetRect(const CGImageRef& image);
CGPoint centerOfRect(CGRect rect);
/// width / height.
CGFloat aspectRatioForRect(CGRect rect);
CGFloat radians(CGFloat degrees);
CGFloat distanceBetweenPoints(CGPoint p, CGPoint q);
CGRect scaleRect(CGRect rect, CGFloat factor);
CGPoint scalePoint(CGPoint point, CGFloat factor);
CGSize scaleSize(CGSize size, CGFloat factor);
CGPoint addPoint(CGPoint p, CGPoint q);
CGPoint translatePoint(CGPoint p, CGFloat dx, CGFloat dy);
CGPoint subtractPoint(CGPoint p, CGPoint q);
CGSize addCGSize(CGSize a, CGSize b);
CGSize subtractSize(CGSize a, CGSize b);
CGSize swapSize(CGSize size);
CGPoint swapPoint(CGPoint point);
/// Origin rounded (halves away from zero, in single precision), size truncated toward zero.
CGRect truncateRect(CGRect rect);
CGPoint truncatePoint(CGPoint point);
CGPoint roundPoint(CGPoint point);
CGRect alignRectToHalfPixel(CGRect rect);
CGRect roundRectToHalfPixel(CGRect rect);
CGRect centerRectAroundPoint(CGPoint center, CGSize halfSize);
/// Moves rect1 (never resizes it) inside rect2; a rect1 wider than rect2 ends at its right edge.
CGRect pinRect1InsideRect2(CGRect rect1, CGRect rect2);
CGRect centerRect1OnTopOfRect2WithoutChangingSize(CGRect rect1, CGRect rect2);
CGRect alignRect1ToBottomRightOfRect2WithoutChangingSize(CGRect rect1, CGRect rect2);
/// Fits rect1's shape inside rect2, centred, never enlarging rect1.
CGRect centerRect1InsideRect2PreservingRect1AspectRatio(CGRect rect1, CGRect rect2);
/// Scales rect1's shape up or down to touch rect2's limiting sides, centred.
CGRect centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(CGRect rect1, CGRect rect2);
/// Bounding box of the rect after the transform is applied about `center`.
CGRect transformRect(CGPoint center, CGRect rect, CGAffineTransform transform);
/// How much a rectangle of that size must shrink so that, rotated about its centre, it fits
/// its own unrotated bounds.
CGFloat scaleFactorWhenRectRotatedByDegrees(CGFloat degrees, CGSize size);

/// The crop rectangle in the straightened image, kept inside the rotated image; origin at the
/// lower-left corner of the rotated image's bounding box.
CGRect constrainRectToRectWithAngle(CGFloat degrees, CGRect cropRect, CGRect imageRect, CGRect referenceRect);
/// A crop of the image `extent` turned by `degrees` about its centre is stored unturned: its
/// centre turns with the image while its sides stay upright. This answers `rect` moved, and
/// shrunk about its centre keeping its shape only where it cannot fit, so that the turned image
/// covers it with `margin` pixels to spare; origin rounded, size truncated. At 0 degrees that
/// is `rect` kept inside `extent`. An empty extent answers `rect` unchanged.
CGRect keepRectInsideTurnedImage(CGFloat degrees, CGRect rect, CGRect extent, CGFloat margin);
/// Moves (never resizes) the rectangle until its corners lie inside the quadrilateral
/// P1 (lower left) P2 (upper left) P3 (upper right) P4 (lower right); at most 20 passes.
CGRect constrainRect1ToRotatedRect2WithPoints(CGPoint p1, CGPoint p2, CGPoint p3, CGPoint p4, CGRect rect);
