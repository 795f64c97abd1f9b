#pragma once

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QPainter;
class QTransform;
class QWidget;
class CALayer;
class CAAnimation;
using CALayerPtr = std::shared_ptr<CALayer>;
using CAAnimationPtr = std::shared_ptr<CAAnimation>;

/// What runs when a layer property changes: an animation, or anything else of the caller's.
class CAAction {
public:
    virtual ~CAAction() = default;
    /// `previous` is the property's value before the change (its presentation value while
    /// animating); invalid for events such as "onOrderIn" that carry no value.
    virtual void runActionForKey(const QString& key, CALayer& layer, const QVariant& previous) = 0;
};
using CAActionPtr = std::shared_ptr<CAAction>;

/// The optional services a layer asks of its delegate (not owned; it must outlive the layer
/// or be cleared first).
class CALayerDelegate {
public:
    virtual ~CALayerDelegate() = default;
    /// true when the delegate set the layer's contents itself; display then draws nothing.
    virtual bool displayLayer(CALayer&) { return false; }
    /// Draws into a y-up bitmap context whose user space is the layer's bounds.
    virtual void drawLayer(CALayer&, const CGContextRef&) {}
    virtual void layoutSublayersOfLayer(CALayer&) {}
    /// std::nullopt: no opinion, the search goes on; a null action: none at all (the platform's
    /// NSNull); otherwise the action to run.
    virtual std::optional<CAActionPtr> actionForLayer(CALayer&, const QString& /*key*/) { return std::nullopt; }
};

/// The view that shows a layer tree, told when the tree must be painted again.
class CALayerHost {
public:
    virtual ~CALayerHost() = default;
    virtual void layerTreeNeedsRepaint(CALayer& root) = 0;
    /// Only `rect` of the tree changed, in the root's own space; the whole by default.
    virtual void layerTreeNeedsRepaintInRect(CALayer& root, CGRect /*rect*/) { layerTreeNeedsRepaint(root); }
};

/// A layer whose pixels come from a widget of its own (an OpenGL or raster surface) instead of
/// painting: the hosting view parents the widget and keeps it at the layer's frame.
class CALayerWidgetContent {
public:
    virtual ~CALayerWidgetContent() = default;
    virtual QWidget* contentWidget() = 0;
};

inline const QString kCAGravityResize = QStringLiteral("resize");
inline const QString kCAGravityResizeAspect = QStringLiteral("resizeAspect");
inline const QString kCAGravityResizeAspectFill = QStringLiteral("resizeAspectFill");
inline const QString kCAGravityCenter = QStringLiteral("center");
inline const QString kCAGravityTop = QStringLiteral("top");
inline const QString kCAGravityBottom = QStringLiteral("bottom");
inline const QString kCAGravityLeft = QStringLiteral("left");
inline const QString kCAGravityRight = QStringLiteral("right");

/// A node of the layer tree. Geometry is y up in the superlayer: `position` is where the
/// anchor point (a fraction of the bounds, (0.5, 0.5) by default) lies in the superlayer, and
/// the bounds' origin is the coordinate of the layer's bottom-left corner in its own space.
/// Painting goes through QPainter inside the host view's paint; a layer that draws (through its
/// delegate or drawInContext) keeps a bitmap of contentsScale pixels a point, redrawn after
/// setNeedsDisplay. Property changes look up an action ("bounds", "opacity", custom keys, and
/// "onOrderIn", "onOrderOut", "sublayers" for tree changes); a standalone layer that has been
/// shown animates its geometry, colours and opacity implicitly unless the current transaction
/// disables actions.
/// Main thread only.
class CALayer : public std::enable_shared_from_this<CALayer> {
public:
    static CALayerPtr layer() { return std::make_shared<CALayer>(); }
    CALayer();
    virtual ~CALayer();
    CALayer(const CALayer&) = delete;
    CALayer& operator=(const CALayer&) = delete;

    // Geometry.
    CGRect bounds() const { return m_bounds; }
    void setBounds(CGRect bounds);
    CGPoint position() const { return m_position; }
    void setPosition(CGPoint position);
    CGPoint anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(CGPoint anchorPoint);
    /// The bounds placed in the superlayer (the bounding box when a transform is set).
    CGRect frame() const;
    /// Sets the bounds' size and the position; the bounds' origin is kept.
    void setFrame(CGRect frame);
    CGAffineTransform affineTransform() const { return m_transform; }
    /// Applied about the anchor point.
    void setAffineTransform(CGAffineTransform transform);
    /// Sublayers are laid out y down within the bounds.
    bool isGeometryFlipped() const { return m_geometryFlipped; }
    void setGeometryFlipped(bool flipped);

    // Appearance.
    CGImageRef contents() const { return m_contents; }
    void setContents(const CGImageRef& contents);
    QString contentsGravity() const { return m_contentsGravity; }
    void setContentsGravity(const QString& gravity);
    /// Pixels a point of the bitmap display() makes and of `contents`; 1 by default.
    CGFloat contentsScale() const { return m_contentsScale; }
    void setContentsScale(CGFloat scale);
    /// An invalid colour is none.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    CGFloat borderWidth() const { return m_borderWidth; }
    void setBorderWidth(CGFloat width);
    CGFloat cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(CGFloat radius);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    float opacity() const { return m_opacity; }
    void setOpacity(float opacity);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool needsDisplayOnBoundsChange() const { return m_needsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool needs) { m_needsDisplayOnBoundsChange = needs; }

    /// Any property by key, the built-in ones ("bounds", "position", "anchorPoint", "opacity",
    /// "hidden", "backgroundColor", "borderColor", "borderWidth", "cornerRadius", "contents",
    /// "contentsScale", "masksToBounds", "transform") included; other keys are kept as given.
    /// Setting one runs its action like the typed setters.
    virtual QVariant valueForKey(const QString& key) const;
    void setValue(const QVariant& value, const QString& key);
    /// Sets a value as an animation frame does: no action, no redisplay.
    void setValueWithoutActions(const QVariant& value, const QString& key);

    // Delegate and actions.
    CALayerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CALayerDelegate* delegate) { m_delegate = delegate; }
    /// A null action under a key switches that key's action off.
    const QHash<QString, CAActionPtr>& actions() const { return m_actions; }
    void setActions(const QHash<QString, CAActionPtr>& actions) { m_actions = actions; }
    /// The delegate's answer, else the actions dictionary's, else (once the layer has been
    /// shown) defaultActionForKey; a null result is no action.
    CAActionPtr actionForKey(const QString& key);
    /// The implicit animation of an animatable built-in key; none for the others.
    virtual CAActionPtr defaultActionForKey(const QString& key) const;
    /// Whether a change of `key`, or each animation frame of it, redraws the layer's bitmap.
    virtual bool needsDisplayForKey(const QString& key) const;

    // The tree.
    CALayer* superlayer() const { return m_superlayer; }
    const QList<CALayerPtr>& sublayers() const { return m_sublayers; }
    void setSublayers(const QList<CALayerPtr>& sublayers);
    void addSublayer(const CALayerPtr& layer);
    void insertSublayer(const CALayerPtr& layer, int index);
    void insertSublayerBelow(const CALayerPtr& layer, const CALayer* sibling);
    void insertSublayerAbove(const CALayerPtr& layer, const CALayer* sibling);
    void replaceSublayer(const CALayer* old, const CALayerPtr& replacement);
    void removeFromSuperlayer();

    // Drawing and layout.
    virtual void setNeedsDisplay();
    /// Only `rect` of the bounds needs drawing again: the next display draws the delegate
    /// clipped to the rectangles asked for since the last one, over the pixels it left, and
    /// the host repaints just those. A full setNeedsDisplay wins over any of them.
    virtual void setNeedsDisplayInRect(CGRect rect);
    bool needsDisplay() const { return m_needsDisplay; }
    void displayIfNeeded();
    /// Asks the delegate to display, else draws drawInContext into a new bitmap of the bounds'
    /// size at contentsScale and makes it the contents (no action runs for that).
    virtual void display();
    /// Draws the layer's own content; the default asks the delegate. Subclasses that draw
    /// override it and call setDrawsContent(true).
    virtual void drawInContext(const CGContextRef& context);
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    /// The default asks the delegate.
    virtual void layoutSublayers();

    // Animation.
    /// Adds a copy; one already under `key` is removed first (stopped, not finished). The
    /// animation starts when the current transaction commits.
    void addAnimation(const CAAnimationPtr& animation, const QString& key);
    void removeAnimationForKey(const QString& key);
    void removeAllAnimations();
    /// The copy the layer runs, or null.
    CAAnimationPtr animationForKey(const QString& key) const;
    QList<QString> animationKeys() const;
    /// A copy of the layer's properties as shown now, animations applied; without animations
    /// the layer itself. It has no sublayers and runs no actions.
    std::shared_ptr<const CALayer> presentationLayer() const;

    // Coordinates.
    CGPoint convertPointToLayer(CGPoint point, const CALayer* layer) const;
    CGPoint convertPointFromLayer(CGPoint point, const CALayer* layer) const;
    CGRect convertRectToLayer(CGRect rect, const CALayer* layer) const;
    bool containsPoint(CGPoint point) const;
    /// The deepest visible layer under `point` (in the superlayer's space), or null.
    CALayer* hitTest(CGPoint point);

    // Hosting.
    /// The root of a tree names its host; changes anywhere in the tree ask it to repaint.
    void setHost(CALayerHost* host) { m_host = host; }
    CALayerHost* host() const { return m_host; }
    /// Layers shown by a widget of their own answer it here.
    virtual CALayerWidgetContent* widgetContent() { return nullptr; }
    /// Lays out and displays what needs it, then paints the tree. `superlayerToDevice` maps
    /// the superlayer's space (y up, points) to the painter's coordinates.
    void renderInPainter(QPainter& painter, const QTransform& superlayerToDevice);
    /// Maps the layer's own space to its superlayer's.
    QTransform transformToSuperlayer() const;

protected:
    /// Makes a layer of the same class carrying this one's properties (not its tree).
    virtual CALayerPtr makeCopy() const;
    void copyPropertiesTo(CALayer& other) const;
    /// The animation a standalone layer runs for a change of `key`: the transaction's duration
    /// and timing, else the platform's default curve.
    static CAActionPtr implicitAnimation(const QString& key);
    /// Paints what the class draws itself (above contents, below sublayers), in the layer's
    /// own space.
    virtual void paintOwnContent(QPainter&) const {}
    void setDrawsContent(bool draws) { m_drawsContent = draws; }
    /// Stores a value without actions or notifications; answers false for keys the class does
    /// not know, which the base keeps in its custom values.
    virtual bool storeValue(const QString& key, const QVariant& value);
    /// What is shown now under `key`: the presentation value while animating, which is where a
    /// change's animation starts.
    QVariant shownValue(const QString& key) const;
    /// A built-in property changed from `previous`: runs its action, redisplays when the key
    /// asks for it and asks for a repaint.
    void propertyChanged(const QString& key, const QVariant& previous);
    void requestRepaint();
    /// Asks the root's host to repaint `rect` of this layer's space only.
    void requestRepaintInRect(CGRect rect);

public:
    /// Internal: one added animation's state.
    struct RunningAnimation;

private:
    friend struct CAAnimationTicker;

    void paintTree(QPainter& painter, const QTransform& toDevice, double inheritedOpacity) const;
    /// Draws the contents of `shown` (this layer or its presentation copy).
    void paintContents(QPainter& painter, const CALayer& shown, const QTransform& toDevice) const;
    void prepareTree();
    void runTreeAction(const QString& key);
    void detachSublayer(CALayer* layer);
    void attachSublayer(const CALayerPtr& layer, int index);
    void animationAdvanced(const QString& key);
    void animationEnded(const QString& key, bool finished);
    /// Draws the dirty rectangles of the last display's bitmap again; false when that bitmap
    /// is not the contents any more or no longer fits the bounds.
    bool displayDirtyRects(const QList<CGRect>& dirty, std::size_t width, std::size_t height);
    QTransform transformToAncestorOrRoot(const CALayer* ancestor) const;

    CGRect m_bounds = CGRectZero;
    CGPoint m_position = CGPointZero;
    CGPoint m_anchorPoint = {0.5, 0.5};
    CGAffineTransform m_transform = CGAffineTransformIdentity;
    bool m_geometryFlipped = false;
    CGImageRef m_contents;
    QString m_contentsGravity = kCAGravityResize;
    CGFloat m_contentsScale = 1;
    QColor m_backgroundColor;
    QColor m_borderColor = QColor(0, 0, 0);
    CGFloat m_borderWidth = 0;
    CGFloat m_cornerRadius = 0;
    bool m_masksToBounds = false;
    float m_opacity = 1;
    bool m_hidden = false;
    bool m_needsDisplayOnBoundsChange = false;
    bool m_drawsContent = false;
    bool m_needsDisplay = false;
    bool m_needsLayout = false;
    QString m_name;
    QHash<QString, QVariant> m_custom;
    QHash<QString, CAActionPtr> m_actions;
    CALayerDelegate* m_delegate = nullptr;
    CALayerHost* m_host = nullptr;
    CALayer* m_superlayer = nullptr;
    QList<CALayerPtr> m_sublayers;
    QList<std::shared_ptr<RunningAnimation>> m_animations;
    mutable bool m_presented = false;
    // The contents as a QImage, converted once per contents image, and scaled for the device.
    mutable QImage m_contentsImage;
    mutable std::weak_ptr<const CGImage> m_contentsImageSource;
    mutable QImage m_scaledContents;
    // The pixels display() draws into, kept for the next display while no image holds them.
    QByteArray m_displayPixels;
    // The rectangles asked for by setNeedsDisplayInRect since the last display, and what that
    // display drew: its contents image (by identity), bounds and scale.
    QList<CGRect> m_dirtyRects;
    std::weak_ptr<const CGImage> m_displayedContents;
    CGRect m_displayedBounds = CGRectZero;
    CGFloat m_displayedScale = 0;
};
