#include "platform/display/CALayer.h"

#include "platform/display/CALayerPrivate.h"

#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGImageForDisplay.h"

#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

QTransform toQt(const CGAffineTransform& t)
{
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

QRectF toQt(CGRect r)
{
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Maps a y-up space onto itself turned over inside `rect`: what draws an image upright
// there, and what lays out the sublayers of a flipped layer.
QTransform flipWithin(const QRectF& rect)
{
    return QTransform(1, 0, 0, -1, 0, 2 * rect.y() + rect.height());
}

QPainterPath boundsPath(const QRectF& rect, CGFloat radius)
{
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

// Where contents of `imageSize` points go inside `bounds` (y up) for a gravity.
QRectF gravityRect(const QString& gravity, const QRectF& bounds, QSizeF imageSize)
{
    if (gravity == kCAGravityResize || imageSize.isEmpty())
        return bounds;
    if (gravity == kCAGravityResizeAspect || gravity == kCAGravityResizeAspectFill) {
        const double sx = bounds.width() / imageSize.width();
        const double sy = bounds.height() / imageSize.height();
        const double s = gravity == kCAGravityResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        imageSize *= s;
    }
    double x = bounds.x() + (bounds.width() - imageSize.width()) / 2;
    double y = bounds.y() + (bounds.height() - imageSize.height()) / 2;
    if (gravity == kCAGravityTop)
        y = bounds.y() + bounds.height() - imageSize.height();
    else if (gravity == kCAGravityBottom)
        y = bounds.y();
    else if (gravity == kCAGravityLeft)
        x = bounds.x();
    else if (gravity == kCAGravityRight)
        x = bounds.x() + bounds.width() - imageSize.width();
    return QRectF(QPointF(x, y), imageSize);
}

// Whether `rect` stays inside `bounds` with its rounded corners, so no clip is needed.
bool withinBounds(const CGRect& r, const QRectF& bounds, CGFloat radius)
{
    const QRectF rect(r.origin.x, r.origin.y, r.size.width, r.size.height);
    if (!bounds.contains(rect))
        return false;
    if (radius <= 0)
        return true;
    const bool nearX = rect.left() < bounds.left() + radius || rect.right() > bounds.right() - radius;
    const bool nearY = rect.top() < bounds.top() + radius || rect.bottom() > bounds.bottom() - radius;
    return !(nearX && nearY);
}

bool withinBounds(const QRectF& rect, const QRectF& bounds, CGFloat radius)
{
    return withinBounds(CGRect{{rect.x(), rect.y()}, {rect.width(), rect.height()}}, bounds, radius);
}

const QSet<QString>& animatableKeys()
{
    static const QSet<QString> keys{"bounds",      "position",     "anchorPoint", "opacity",
                                    "backgroundColor", "borderColor", "borderWidth", "cornerRadius",
                                    "transform"};
    return keys;
}

} // namespace

CALayer::CALayer() = default;

CALayer::~CALayer()
{
    for (const CALayerPtr& sublayer : std::as_const(m_sublayers))
        sublayer->m_superlayer = nullptr;
}

// Properties -------------------------------------------------------------------------------

#define LM_LAYER_SETTER(member, key, value)                                                               \
    do {                                                                                                  \
        if (member == value)                                                                              \
            return;                                                                                       \
        const QVariant previous = shownValue(key);                                                        \
        member = value;                                                                                   \
        propertyChanged(key, previous);                                                                   \
    } while (false)

void CALayer::setBounds(CGRect bounds)
{
    LM_LAYER_SETTER(m_bounds, QStringLiteral("bounds"), bounds);
}

void CALayer::setPosition(CGPoint position)
{
    LM_LAYER_SETTER(m_position, QStringLiteral("position"), position);
}

void CALayer::setAnchorPoint(CGPoint anchorPoint)
{
    LM_LAYER_SETTER(m_anchorPoint, QStringLiteral("anchorPoint"), anchorPoint);
}

void CALayer::setAffineTransform(CGAffineTransform transform)
{
    LM_LAYER_SETTER(m_transform, QStringLiteral("transform"), transform);
}

void CALayer::setGeometryFlipped(bool flipped)
{
    LM_LAYER_SETTER(m_geometryFlipped, QStringLiteral("geometryFlipped"), flipped);
}

void CALayer::setContents(const CGImageRef& contents)
{
    LM_LAYER_SETTER(m_contents, QStringLiteral("contents"), contents);
}

void CALayer::setContentsGravity(const QString& gravity)
{
    LM_LAYER_SETTER(m_contentsGravity, QStringLiteral("contentsGravity"), gravity);
}

void CALayer::setContentsScale(CGFloat scale)
{
    if (!(scale > 0))
        scale = 1;
    LM_LAYER_SETTER(m_contentsScale, QStringLiteral("contentsScale"), scale);
}

void CALayer::setBackgroundColor(const QColor& color)
{
    LM_LAYER_SETTER(m_backgroundColor, QStringLiteral("backgroundColor"), color);
}

void CALayer::setBorderColor(const QColor& color)
{
    LM_LAYER_SETTER(m_borderColor, QStringLiteral("borderColor"), color);
}

void CALayer::setBorderWidth(CGFloat width)
{
    LM_LAYER_SETTER(m_borderWidth, QStringLiteral("borderWidth"), width);
}

void CALayer::setCornerRadius(CGFloat radius)
{
    LM_LAYER_SETTER(m_cornerRadius, QStringLiteral("cornerRadius"), radius);
}

void CALayer::setMasksToBounds(bool masks)
{
    LM_LAYER_SETTER(m_masksToBounds, QStringLiteral("masksToBounds"), masks);
}

void CALayer::setOpacity(float opacity)
{
    LM_LAYER_SETTER(m_opacity, QStringLiteral("opacity"), opacity);
}

void CALayer::setHidden(bool hidden)
{
    LM_LAYER_SETTER(m_hidden, QStringLiteral("hidden"), hidden);
}

#undef LM_LAYER_SETTER

CGRect CALayer::frame() const
{
    const CGRect local{{-m_anchorPoint.x * m_bounds.size.width, -m_anchorPoint.y * m_bounds.size.height},
                       m_bounds.size};
    CGRect placed = CGAffineTransformIsIdentity(m_transform) ? local : CGRectApplyAffineTransform(local, m_transform);
    placed.origin.x += m_position.x;
    placed.origin.y += m_position.y;
    return placed;
}

void CALayer::setFrame(CGRect frame)
{
    setBounds({m_bounds.origin, frame.size});
    setPosition({frame.origin.x + m_anchorPoint.x * frame.size.width,
                 frame.origin.y + m_anchorPoint.y * frame.size.height});
}

QVariant CALayer::valueForKey(const QString& key) const
{
    if (key == QLatin1String("bounds"))
        return QVariant::fromValue(m_bounds);
    if (key == QLatin1String("position"))
        return QVariant::fromValue(m_position);
    if (key == QLatin1String("anchorPoint"))
        return QVariant::fromValue(m_anchorPoint);
    if (key == QLatin1String("opacity"))
        return double(m_opacity);
    if (key == QLatin1String("hidden"))
        return m_hidden;
    if (key == QLatin1String("backgroundColor"))
        return m_backgroundColor;
    if (key == QLatin1String("borderColor"))
        return m_borderColor;
    if (key == QLatin1String("borderWidth"))
        return m_borderWidth;
    if (key == QLatin1String("cornerRadius"))
        return m_cornerRadius;
    if (key == QLatin1String("contents"))
        return QVariant::fromValue(m_contents);
    if (key == QLatin1String("contentsGravity"))
        return m_contentsGravity;
    if (key == QLatin1String("contentsScale"))
        return m_contentsScale;
    if (key == QLatin1String("masksToBounds"))
        return m_masksToBounds;
    if (key == QLatin1String("geometryFlipped"))
        return m_geometryFlipped;
    if (key == QLatin1String("transform"))
        return QVariant::fromValue(m_transform);
    return m_custom.value(key);
}

bool CALayer::storeValue(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("bounds"))
        m_bounds = value.value<CGRect>();
    else if (key == QLatin1String("position"))
        m_position = value.value<CGPoint>();
    else if (key == QLatin1String("anchorPoint"))
        m_anchorPoint = value.value<CGPoint>();
    else if (key == QLatin1String("opacity"))
        m_opacity = value.toFloat();
    else if (key == QLatin1String("hidden"))
        m_hidden = value.toBool();
    else if (key == QLatin1String("backgroundColor"))
        m_backgroundColor = value.value<QColor>();
    else if (key == QLatin1String("borderColor"))
        m_borderColor = value.value<QColor>();
    else if (key == QLatin1String("borderWidth"))
        m_borderWidth = value.toDouble();
    else if (key == QLatin1String("cornerRadius"))
        m_cornerRadius = value.toDouble();
    else if (key == QLatin1String("contents"))
        m_contents = value.value<CGImageRef>();
    else if (key == QLatin1String("contentsGravity"))
        m_contentsGravity = value.toString();
    else if (key == QLatin1String("contentsScale"))
        m_contentsScale = value.toDouble() > 0 ? value.toDouble() : 1;
    else if (key == QLatin1String("masksToBounds"))
        m_masksToBounds = value.toBool();
    else if (key == QLatin1String("geometryFlipped"))
        m_geometryFlipped = value.toBool();
    else if (key == QLatin1String("transform"))
        m_transform = value.value<CGAffineTransform>();
    else
        return false;
    return true;
}

QVariant CALayer::shownValue(const QString& key) const
{
    return m_animations.isEmpty() ? valueForKey(key) : presentationLayer()->valueForKey(key);
}

void CALayer::setValue(const QVariant& value, const QString& key)
{
    const QVariant previous = shownValue(key);
    if (!storeValue(key, value)) {
        if (m_custom.value(key) == value && m_custom.contains(key))
            return;
        m_custom.insert(key, value);
    }
    propertyChanged(key, previous);
}

void CALayer::setValueWithoutActions(const QVariant& value, const QString& key)
{
    if (!storeValue(key, value))
        m_custom.insert(key, value);
}

// Actions -----------------------------------------------------------------------------------

CAActionPtr CALayer::actionForKey(const QString& key)
{
    if (m_delegate) {
        if (std::optional<CAActionPtr> answer = m_delegate->actionForLayer(*this, key))
            return *answer;
    }
    const auto found = m_actions.constFind(key);
    if (found != m_actions.constEnd())
        return found.value();
    // A layer that was never shown has nothing to animate from.
    return m_presented ? defaultActionForKey(key) : nullptr;
}

CAActionPtr CALayer::defaultActionForKey(const QString& key) const
{
    return animatableKeys().contains(key) ? implicitAnimation(key) : nullptr;
}

CAActionPtr CALayer::implicitAnimation(const QString& key)
{
    auto animation = CABasicAnimation::animationWithKeyPath(key);
    animation->setTimingFunction(CATransaction::animationTimingFunction()
                                     ? CATransaction::animationTimingFunction()
                                     : CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionDefault));
    return animation;
}

bool CALayer::needsDisplayForKey(const QString&) const
{
    return false;
}

void CALayer::propertyChanged(const QString& key, const QVariant& previous)
{
    if (m_needsDisplayOnBoundsChange && key == QLatin1String("bounds"))
        setNeedsDisplay();
    if (needsDisplayForKey(key))
        setNeedsDisplay();
    if (!CATransaction::disableActions()) {
        if (CAActionPtr action = actionForKey(key))
            action->runActionForKey(key, *this, previous);
    }
    requestRepaint();
}

void CALayer::runTreeAction(const QString& key)
{
    if (CATransaction::disableActions())
        return;
    if (CAActionPtr action = actionForKey(key))
        action->runActionForKey(key, *this, QVariant());
}

void CALayer::requestRepaint()
{
    CALayer* root = this;
    while (root->m_superlayer)
        root = root->m_superlayer;
    if (root->m_host)
        root->m_host->layerTreeNeedsRepaint(*root);
}

void CALayer::requestRepaintInRect(CGRect rect)
{
    CALayer* root = this;
    while (root->m_superlayer)
        root = root->m_superlayer;
    if (root->m_host)
        root->m_host->layerTreeNeedsRepaintInRect(*root, root == this ? rect : convertRectToLayer(rect, root));
}

// The tree ----------------------------------------------------------------------------------

void CALayer::detachSublayer(CALayer* layer)
{
    for (qsizetype i = 0; i < m_sublayers.size(); ++i) {
        if (m_sublayers[i].get() == layer) {
            CALayerPtr keep = m_sublayers[i]; // alive until its action has run
            m_sublayers.removeAt(i);
            keep->m_superlayer = nullptr;
            keep->runTreeAction(QStringLiteral("onOrderOut"));
            runTreeAction(QStringLiteral("sublayers"));
            return;
        }
    }
}

void CALayer::attachSublayer(const CALayerPtr& layer, int index)
{
    if (!layer || layer.get() == this)
        return;
    for (const CALayer* ancestor = this; ancestor; ancestor = ancestor->m_superlayer) {
        if (ancestor == layer.get()) {
            NSLog("CALayer: a layer cannot become a sublayer of its own sublayer");
            return;
        }
    }
    CALayerPtr keep = layer;
    if (keep->m_superlayer)
        keep->m_superlayer->detachSublayer(keep.get());
    index = std::clamp<int>(index, 0, int(m_sublayers.size()));
    m_sublayers.insert(index, keep);
    keep->m_superlayer = this;
    keep->runTreeAction(QStringLiteral("onOrderIn"));
    runTreeAction(QStringLiteral("sublayers"));
    setNeedsLayout();
    requestRepaint();
}

void CALayer::setSublayers(const QList<CALayerPtr>& sublayers)
{
    while (!m_sublayers.isEmpty())
        detachSublayer(m_sublayers.back().get());
    for (const CALayerPtr& layer : sublayers)
        attachSublayer(layer, int(m_sublayers.size()));
    requestRepaint();
}

void CALayer::addSublayer(const CALayerPtr& layer)
{
    attachSublayer(layer, int(m_sublayers.size()) + (layer && layer->m_superlayer == this ? -1 : 0));
}

void CALayer::insertSublayer(const CALayerPtr& layer, int index)
{
    attachSublayer(layer, index);
}

void CALayer::insertSublayerBelow(const CALayerPtr& layer, const CALayer* sibling)
{
    if (!layer)
        return;
    CALayerPtr keep = layer;
    if (keep->m_superlayer == this)
        detachSublayer(keep.get());
    int index = 0;
    for (qsizetype i = 0; i < m_sublayers.size(); ++i)
        if (m_sublayers[i].get() == sibling)
            index = int(i);
    attachSublayer(keep, sibling ? index : 0);
}

void CALayer::insertSublayerAbove(const CALayerPtr& layer, const CALayer* sibling)
{
    if (!layer)
        return;
    CALayerPtr keep = layer;
    if (keep->m_superlayer == this)
        detachSublayer(keep.get());
    int index = int(m_sublayers.size());
    for (qsizetype i = 0; i < m_sublayers.size(); ++i)
        if (m_sublayers[i].get() == sibling)
            index = int(i) + 1;
    attachSublayer(keep, index);
}

void CALayer::replaceSublayer(const CALayer* old, const CALayerPtr& replacement)
{
    for (qsizetype i = 0; i < m_sublayers.size(); ++i) {
        if (m_sublayers[i].get() == old) {
            detachSublayer(m_sublayers[i].get());
            attachSublayer(replacement, int(i));
            return;
        }
    }
}

void CALayer::removeFromSuperlayer()
{
    if (m_superlayer) {
        CALayer* parent = m_superlayer;
        parent->detachSublayer(this);
        parent->requestRepaint();
    }
}

// Drawing and layout ------------------------------------------------------------------------

void CALayer::setNeedsDisplay()
{
    m_needsDisplay = true;
    m_dirtyRects.clear();
    requestRepaint();
}

void CALayer::setNeedsDisplayInRect(CGRect rect)
{
    // Past a handful of rectangles the whole is drawn again: clipping to each costs more.
    constexpr qsizetype kMostDirtyRects = 16;
    rect = CGRectIntersection(rect, m_bounds);
    if (CGRectIsNull(rect) || CGRectIsEmpty(rect))
        return;
    if (!m_needsDisplay) {
        m_needsDisplay = true;
        m_dirtyRects = {rect};
    } else if (!m_dirtyRects.isEmpty()) {
        if (m_dirtyRects.size() < kMostDirtyRects)
            m_dirtyRects.append(rect);
        else
            m_dirtyRects.clear();
    }
    if (m_dirtyRects.isEmpty())
        requestRepaint();
    else
        requestRepaintInRect(rect);
}

void CALayer::displayIfNeeded()
{
    if (m_needsDisplay)
        display();
}

void CALayer::display()
{
    m_needsDisplay = false;
    const QList<CGRect> dirty = std::exchange(m_dirtyRects, {});
    if (m_delegate && m_delegate->displayLayer(*this)) {
        requestRepaint();
        return;
    }
    if (!m_delegate && !m_drawsContent)
        return;
    const auto width = std::size_t(std::ceil(m_bounds.size.width * m_contentsScale));
    const auto height = std::size_t(std::ceil(m_bounds.size.height * m_contentsScale));
    if (!dirty.isEmpty() && displayDirtyRects(dirty, width, height))
        return;
    m_displayedContents.reset();
    // A layer drawn at every pointer move (a crop frame) would otherwise make a new bitmap,
    // copy it into its image and convert that again for painting, each frame. The last
    // display's pixels are drawn over once nothing else holds them, and painted as they are.
    m_contents.reset();
    m_contentsImage = QImage();
    m_scaledContents = QImage();
    m_contentsImageSource.reset();
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        m_displayPixels = QByteArray();
        requestRepaint();
        return;
    }
    static const CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    constexpr CGBitmapInfo info = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
    const std::size_t bytesPerRow = width * 4;
    const auto bytes = qsizetype(bytesPerRow * height);
    if (m_displayPixels.size() == bytes && m_displayPixels.isDetached())
        std::memset(m_displayPixels.data(), 0, std::size_t(bytes));
    else
        m_displayPixels = QByteArray(bytes, '\0');
    if (CGContextRef context = CGBitmapContextCreate(m_displayPixels.data(), width, height, 8, bytesPerRow, space, info)) {
        CGContextScaleCTM(context, m_contentsScale, m_contentsScale);
        CGContextTranslateCTM(context, -m_bounds.origin.x, -m_bounds.origin.y);
        drawInContext(context);
        m_contents = CGImageCreateWithData(width, height, 8, 32, bytesPerRow, space, info, m_displayPixels);
        // Device RGB premultiplied BGRA is what the painter takes: no conversion to make.
        m_contentsImage = QImage(reinterpret_cast<const uchar*>(m_displayPixels.constData()), int(width), int(height),
                                 qsizetype(bytesPerRow), QImage::Format_ARGB32_Premultiplied);
        m_contentsImageSource = m_contents;
        m_displayedContents = m_contents;
        m_displayedBounds = m_bounds;
        m_displayedScale = m_contentsScale;
    }
    requestRepaint();
}

bool CALayer::displayDirtyRects(const QList<CGRect>& dirty, std::size_t width, std::size_t height)
{
    const std::size_t bytesPerRow = width * 4;
    if (!m_contents || m_contents != m_displayedContents.lock() || !CGRectEqualToRect(m_bounds, m_displayedBounds)
        || m_contentsScale != m_displayedScale || m_displayPixels.size() != qsizetype(bytesPerRow * height))
        return false;
    m_contents.reset();
    m_contentsImage = QImage();
    m_scaledContents = QImage();
    m_contentsImageSource.reset();
    // Written in place; an image made from the last display elsewhere keeps its own copy.
    uchar* const bits = reinterpret_cast<uchar*>(m_displayPixels.data());
    static const CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    constexpr CGBitmapInfo info = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
    const CGContextRef context = CGBitmapContextCreate(bits, width, height, 8, bytesPerRow, space, info);
    if (!context)
        return false;
    const double s = m_contentsScale;
    CGContextScaleCTM(context, s, s);
    CGContextTranslateCTM(context, -m_bounds.origin.x, -m_bounds.origin.y);
    for (const CGRect& rect : dirty) {
        // Whole pixels, so that the clip takes each pixel fully or not at all and the pixels
        // inside come out as a full display draws them. Rows run from the top (y up above).
        const auto left = std::clamp(std::floor((rect.origin.x - m_bounds.origin.x) * s), 0.0, double(width));
        const auto right = std::clamp(std::ceil((CGRectGetMaxX(rect) - m_bounds.origin.x) * s), 0.0, double(width));
        const auto bottom = std::clamp(std::floor((rect.origin.y - m_bounds.origin.y) * s), 0.0, double(height));
        const auto top = std::clamp(std::ceil((CGRectGetMaxY(rect) - m_bounds.origin.y) * s), 0.0, double(height));
        if (right <= left || top <= bottom)
            continue;
        for (auto row = std::size_t(double(height) - top); row < std::size_t(double(height) - bottom); ++row)
            std::memset(bits + row * bytesPerRow + std::size_t(left) * 4, 0, std::size_t(right - left) * 4);
        CGContextSaveGState(context);
        CGContextClipToRect(context, CGRectMake(m_bounds.origin.x + left / s, m_bounds.origin.y + bottom / s,
                                                (right - left) / s, (top - bottom) / s));
        drawInContext(context);
        CGContextRestoreGState(context);
    }
    m_contents = CGImageCreateWithData(width, height, 8, 32, bytesPerRow, space, info, m_displayPixels);
    m_contentsImage = QImage(reinterpret_cast<const uchar*>(m_displayPixels.constData()), int(width), int(height),
                             qsizetype(bytesPerRow), QImage::Format_ARGB32_Premultiplied);
    m_contentsImageSource = m_contents;
    m_displayedContents = m_contents;
    for (const CGRect& rect : dirty)
        requestRepaintInRect(rect);
    return true;
}

void CALayer::drawInContext(const CGContextRef& context)
{
    if (m_delegate)
        m_delegate->drawLayer(*this, context);
}

void CALayer::setNeedsLayout()
{
    m_needsLayout = true;
    requestRepaint();
}

void CALayer::layoutIfNeeded()
{
    if (!m_needsLayout)
        return;
    m_needsLayout = false;
    layoutSublayers();
}

void CALayer::layoutSublayers()
{
    if (m_delegate)
        m_delegate->layoutSublayersOfLayer(*this);
}

// Animation ---------------------------------------------------------------------------------

void CALayer::addAnimation(const CAAnimationPtr& animation, const QString& key)
{
    if (!animation)
        return;
    removeAnimationForKey(key);
    auto running = std::make_shared<RunningAnimation>();
    running->key = key;
    running->animation = animation->copyAnimation();
    if (running->animation->duration() <= 0)
        running->animation->setDuration(CATransaction::animationDuration());
    if (!running->animation->timingFunction())
        running->animation->setTimingFunction(
            CATransaction::animationTimingFunction()
                ? CATransaction::animationTimingFunction()
                : CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear));
    if (auto* property = dynamic_cast<CAPropertyAnimation*>(running->animation.get()); property && property->keyPath().isEmpty())
        property->setKeyPath(key);
    running->layer = this;
    m_animations.append(running);
    CATransactionPrivate::enqueue(running);
    requestRepaint();
}

void CALayer::removeAnimationForKey(const QString& key)
{
    for (qsizetype i = 0; i < m_animations.size(); ++i) {
        if (m_animations[i]->key == key) {
            std::shared_ptr<RunningAnimation> removed = m_animations.takeAt(i);
            if (removed->started && !removed->ended && removed->animation->delegate())
                removed->animation->delegate()->animationDidStop(*removed->animation, false);
            requestRepaint();
            return;
        }
    }
}

void CALayer::removeAllAnimations()
{
    while (!m_animations.isEmpty())
        removeAnimationForKey(m_animations.front()->key);
}

CAAnimationPtr CALayer::animationForKey(const QString& key) const
{
    for (const auto& running : m_animations)
        if (running->key == key)
            return running->animation;
    return nullptr;
}

QList<QString> CALayer::animationKeys() const
{
    QList<QString> keys;
    for (const auto& running : m_animations)
        keys.append(running->key);
    return keys;
}

void CALayer::animationAdvanced(const QString& key)
{
    for (const auto& running : std::as_const(m_animations)) {
        if (running->key != key)
            continue;
        const auto* property = dynamic_cast<const CAPropertyAnimation*>(running->animation.get());
        if (property && needsDisplayForKey(property->keyPath()))
            display();
        break;
    }
    requestRepaint();
}

void CALayer::animationEnded(const QString& key, bool finished)
{
    for (qsizetype i = 0; i < m_animations.size(); ++i) {
        if (m_animations[i]->key != key)
            continue;
        std::shared_ptr<RunningAnimation> ended = m_animations[i];
        ended->ended = true;
        if (ended->animation->isRemovedOnCompletion())
            m_animations.removeAt(i);
        // A final frame for layers that redraw with the animated value.
        const auto* property = dynamic_cast<const CAPropertyAnimation*>(ended->animation.get());
        if (property && needsDisplayForKey(property->keyPath()))
            display();
        if (ended->animation->delegate())
            ended->animation->delegate()->animationDidStop(*ended->animation, finished);
        ended->group.reset();
        requestRepaint();
        return;
    }
}

std::shared_ptr<const CALayer> CALayer::presentationLayer() const
{
    if (m_animations.isEmpty())
        return std::shared_ptr<const CALayer>(shared_from_this());
    CALayerPtr presentation = makeCopy();
    for (const auto& running : m_animations)
        if (running->started)
            running->animation->applyToPresentation(*this, *presentation, running->progress());
    return presentation;
}

CALayerPtr CALayer::makeCopy() const
{
    CALayerPtr copy = std::make_shared<CALayer>();
    copyPropertiesTo(*copy);
    return copy;
}

void CALayer::copyPropertiesTo(CALayer& other) const
{
    other.m_bounds = m_bounds;
    other.m_position = m_position;
    other.m_anchorPoint = m_anchorPoint;
    other.m_transform = m_transform;
    other.m_geometryFlipped = m_geometryFlipped;
    other.m_contents = m_contents;
    other.m_contentsGravity = m_contentsGravity;
    other.m_contentsScale = m_contentsScale;
    other.m_backgroundColor = m_backgroundColor;
    other.m_borderColor = m_borderColor;
    other.m_borderWidth = m_borderWidth;
    other.m_cornerRadius = m_cornerRadius;
    other.m_masksToBounds = m_masksToBounds;
    other.m_opacity = m_opacity;
    other.m_hidden = m_hidden;
    other.m_name = m_name;
    other.m_custom = m_custom;
}

// Coordinates -------------------------------------------------------------------------------

QTransform CALayer::transformToSuperlayer() const
{
    const double ax = m_bounds.origin.x + m_anchorPoint.x * m_bounds.size.width;
    const double ay = m_bounds.origin.y + m_anchorPoint.y * m_bounds.size.height;
    QTransform t = QTransform::fromTranslate(-ax, -ay);
    if (!CGAffineTransformIsIdentity(m_transform))
        t *= toQt(m_transform);
    t *= QTransform::fromTranslate(m_position.x, m_position.y);
    if (m_superlayer && m_superlayer->m_geometryFlipped)
        t *= flipWithin(toQt(m_superlayer->m_bounds));
    return t;
}

QTransform CALayer::transformToAncestorOrRoot(const CALayer* ancestor) const
{
    QTransform t;
    for (const CALayer* layer = this; layer && layer != ancestor; layer = layer->m_superlayer) {
        if (!layer->m_superlayer && ancestor)
            break; // not an ancestor: the root's space stands in
        t *= layer->transformToSuperlayer();
    }
    return t;
}

CGPoint CALayer::convertPointToLayer(CGPoint point, const CALayer* layer) const
{
    const QTransform toRoot = transformToAncestorOrRoot(nullptr);
    const QTransform otherToRoot = layer ? layer->transformToAncestorOrRoot(nullptr) : QTransform();
    const QPointF p = (toRoot * otherToRoot.inverted()).map(QPointF(point.x, point.y));
    return {p.x(), p.y()};
}

CGPoint CALayer::convertPointFromLayer(CGPoint point, const CALayer* layer) const
{
    if (!layer) {
        const QPointF p = transformToAncestorOrRoot(nullptr).inverted().map(QPointF(point.x, point.y));
        return {p.x(), p.y()};
    }
    return layer->convertPointToLayer(point, this);
}

CGRect CALayer::convertRectToLayer(CGRect rect, const CALayer* layer) const
{
    const QTransform toRoot = transformToAncestorOrRoot(nullptr);
    const QTransform otherToRoot = layer ? layer->transformToAncestorOrRoot(nullptr) : QTransform();
    const QRectF r = (toRoot * otherToRoot.inverted()).mapRect(toQt(rect));
    return {{r.x(), r.y()}, {r.width(), r.height()}};
}

bool CALayer::containsPoint(CGPoint point) const
{
    return CGRectContainsPoint(m_bounds, point);
}

CALayer* CALayer::hitTest(CGPoint point)
{
    if (m_hidden || m_opacity <= 0)
        return nullptr;
    bool invertible = false;
    const QPointF local = transformToSuperlayer().inverted(&invertible).map(QPointF(point.x, point.y));
    if (!invertible)
        return nullptr;
    const CGPoint p{local.x(), local.y()};
    if (m_masksToBounds && !containsPoint(p))
        return nullptr;
    for (qsizetype i = m_sublayers.size() - 1; i >= 0; --i)
        if (CALayer* hit = m_sublayers[i]->hitTest(p))
            return hit;
    return containsPoint(p) ? this : nullptr;
}

// Painting ----------------------------------------------------------------------------------

void CALayer::prepareTree()
{
    layoutIfNeeded();
    displayIfNeeded();
    for (const CALayerPtr& sublayer : std::as_const(m_sublayers))
        sublayer->prepareTree();
}

void CALayer::renderInPainter(QPainter& painter, const QTransform& superlayerToDevice)
{
    prepareTree();
    const QTransform saved = painter.transform();
    const double opacity = painter.opacity();
    paintTree(painter, superlayerToDevice, opacity);
    painter.setTransform(saved);
    painter.setOpacity(opacity);
}

void CALayer::paintTree(QPainter& painter, const QTransform& superToDevice, double inheritedOpacity) const
{
    std::shared_ptr<const CALayer> shown;
    if (!m_animations.isEmpty())
        shown = presentationLayer();
    const CALayer& v = shown ? *shown : *this;
    m_presented = true;
    if (v.m_hidden)
        return;
    const double opacity = inheritedOpacity * std::clamp(double(v.m_opacity), 0.0, 1.0);
    if (opacity <= 0)
        return;

    // The presentation copy has no superlayer, so the flip of ours is applied here.
    QTransform local = v.transformToSuperlayer();
    if (m_superlayer && m_superlayer->m_geometryFlipped && !v.m_superlayer)
        local *= flipWithin(toQt(m_superlayer->m_bounds));
    const QTransform toDevice = local * superToDevice;
    const QRectF bounds = toQt(v.m_bounds);
    const bool rounded = v.m_cornerRadius > 0;

    painter.setTransform(toDevice);
    painter.setOpacity(opacity);
    if (v.m_backgroundColor.isValid() && v.m_backgroundColor.alpha() > 0) {
        if (rounded)
            painter.fillPath(boundsPath(bounds, v.m_cornerRadius), v.m_backgroundColor);
        else
            painter.fillRect(bounds, v.m_backgroundColor);
    }
    if (v.m_contents && !const_cast<CALayer*>(this)->widgetContent())
        paintContents(painter, v, toDevice);
    painter.setTransform(toDevice);
    v.paintOwnContent(painter);

    // Clipping costs more than anything else here: only when a sublayer reaches outside.
    bool clipSublayers = false;
    if (v.m_masksToBounds) {
        for (const CALayerPtr& sublayer : m_sublayers) {
            if (!sublayer->m_hidden && !withinBounds(sublayer->frame(), bounds, v.m_cornerRadius) ) {
                clipSublayers = true;
                break;
            }
        }
    }
    if (clipSublayers) {
        painter.save();
        if (rounded)
            painter.setClipPath(boundsPath(bounds, v.m_cornerRadius), Qt::IntersectClip);
        else
            painter.setClipRect(bounds, Qt::IntersectClip);
    }
    for (const CALayerPtr& sublayer : m_sublayers)
        sublayer->paintTree(painter, toDevice, opacity);
    if (clipSublayers)
        painter.restore();

    if (v.m_borderWidth > 0 && v.m_borderColor.isValid() && v.m_borderColor.alpha() > 0) {
        painter.setTransform(toDevice);
        painter.setOpacity(opacity);
        const double inset = v.m_borderWidth / 2;
        const QRectF line = bounds.adjusted(inset, inset, -inset, -inset);
        QPen pen(v.m_borderColor, v.m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (rounded)
            painter.drawRoundedRect(line, std::max(0.0, v.m_cornerRadius - inset), std::max(0.0, v.m_cornerRadius - inset));
        else
            painter.drawRect(line);
    }
}

void CALayer::paintContents(QPainter& painter, const CALayer& v, const QTransform& toDevice) const
{
    // Held weakly: a layer given a new image at the address of a freed one must not keep
    // the old pixels.
    if (m_contentsImageSource.lock() != v.m_contents) {
        m_contentsImage = CGImageCopyQImageForDisplay(v.m_contents);
        // Scaling and drawing a premultiplied image take Qt's fast paths; unpremultiplied
        // pixels went through a painter on every rescale.
        if (m_contentsImage.format() == QImage::Format_ARGB32)
            m_contentsImage = std::as_const(m_contentsImage).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        m_contentsImageSource = v.m_contents;
        m_scaledContents = QImage();
    }
    if (m_contentsImage.isNull())
        return;
    const QRectF bounds = toQt(v.m_bounds);
    const QSizeF size(m_contentsImage.width() / v.m_contentsScale, m_contentsImage.height() / v.m_contentsScale);
    const QRectF target = gravityRect(v.m_contentsGravity, bounds, size);
    const bool clip = v.m_masksToBounds && !withinBounds(target, bounds, v.m_cornerRadius);

    // Upright on a y-down device without rotation: scale once for the device and blit.
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() < 0) {
        const QRectF device = toDevice.mapRect(target);
        const QPoint origin(qRound(device.x()), qRound(device.y()));
        const QSize pixels(qRound(device.right()) - origin.x(), qRound(device.bottom()) - origin.y());
        if (pixels.isEmpty())
            return;
        if (m_scaledContents.size() != pixels)
            m_scaledContents = m_contentsImage.size() == pixels
                ? m_contentsImage
                : m_contentsImage.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.setTransform(QTransform());
        if (!clip) {
            painter.drawImage(origin, m_scaledContents);
        } else if (v.m_cornerRadius > 0) {
            const QPainterPath shape = toDevice.map(boundsPath(bounds, v.m_cornerRadius));
            QBrush brush(m_scaledContents);
            brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
            QPainterPath area;
            area.addRect(QRectF(origin, pixels));
            painter.fillPath(target.contains(bounds) ? shape : shape.intersected(area), brush);
        } else {
            const QRectF visible = QRectF(origin, pixels).intersected(toDevice.mapRect(bounds));
            painter.drawImage(visible, m_scaledContents, visible.translated(-origin));
        }
        return;
    }
    if (clip) {
        painter.save();
        painter.setTransform(toDevice);
        if (v.m_cornerRadius > 0)
            painter.setClipPath(boundsPath(bounds, v.m_cornerRadius), Qt::IntersectClip);
        else
            painter.setClipRect(bounds, Qt::IntersectClip);
    }
    painter.setTransform(flipWithin(target) * toDevice);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, m_contentsImage);
    if (clip)
        painter.restore();
}
