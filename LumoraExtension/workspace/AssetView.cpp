/*
 * Shows an asset's picture as the contents of one sublayer inside a root layer the view hosts
 * itself, and chooses the view class for an asset. Both constructors host the root layer first.
 * Each setImage then goes through takeImage, which stops running media and either refills the
 * picture sublayer or replaces it. setFrame keeps both layers at the view's bounds.
 */
#include "LumoraExtension/workspace/AssetView.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/workspace/AVView.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSEvent.h"

namespace {

// Keys whose implicit animations would make each new asset fade or slide in.
const QStringList kSilencedKeys{QStringLiteral("onOrderIn"),    QStringLiteral("onOrderOut"), QStringLiteral("sublayers"),
                                QStringLiteral("contents"),     QStringLiteral("bounds"),     QStringLiteral("position"),
                                QStringLiteral("border"),       QStringLiteral("cornerRadius"),
                                QStringLiteral("borderWidth")};

QHash<QString, CAActionPtr> silencedActions()
{
    QHash<QString, CAActionPtr> actions;
    for (const QString& key : kSilencedKeys)
        actions.insert(key, nullptr);
    return actions;
}

} // namespace

AssetView::AssetView(const NSRect& frame) : NSView(frame)
{
    hostLayer();
}

AssetView::AssetView(const NSRect& frame, const std::shared_ptr<PHAsset>& asset) : NSView(frame), m_asset(asset)
{
    hostLayer();
}

AssetView::~AssetView() = default;

AssetViewKind AssetView::assetViewClassForAsset(const std::shared_ptr<PHAsset>& asset)
{
    if (!asset)
        return AssetViewKind::Plain;
    // A file is decided by isMovie alone and returns here, so it never reaches the media type
    // switch and never yields None.
    if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()))
        return file->isMovie() ? AssetViewKind::AudioVideo : AssetViewKind::Image;
    switch (asset->mediaType()) {
    case PHAssetMediaTypeImage:
        return AssetViewKind::Image;
    case PHAssetMediaTypeVideo:
    case PHAssetMediaTypeAudio:
        return AssetViewKind::AudioVideo;
    default:
        return AssetViewKind::None;
    }
}

AssetView* AssetView::assetViewForAsset(const std::shared_ptr<PHAsset>& asset, const NSRect& frame)
{
    switch (assetViewClassForAsset(asset)) {
    case AssetViewKind::Plain:
        return new AssetView(frame, asset);
    case AssetViewKind::Image:
        return new ImageView(frame, asset);
    case AssetViewKind::AudioVideo:
        return new AVView(frame, asset);
    case AssetViewKind::None:
        break;
    }
    return nullptr;
}

void AssetView::hostLayer()
{
    // Keeps a layer that is already there, with whatever hangs on it.
    if (layer())
        return;
    auto root = CALayer::layer();
    root->setMasksToBounds(true);
    root->setFrame(NSRectToCGRect(bounds()));
    root->setActions(silencedActions());
    // The layer is set before setWantsLayer: in this order AppKit lets the view host the given
    // layer, in the other it would make a backing layer of its own.
    setLayer(root);
    setWantsLayer(true);
}

CALayerPtr AssetView::layerForImage(const NSCGImagePtr& image, const NSRect& viewBounds)
{
    auto layer = CALayer::layer();
    layer->setActions(silencedActions());
    layer->setContentsGravity(kCAGravityResizeAspect);
    layer->setFrame(NSRectToCGRect(viewBounds));
    if (image)
        layer->setContents(image->cgImage());
    return layer;
}

// A null image passes an empty reference, which clears the picture.
void AssetView::setImage(const NSCGImagePtr& image) { takeImage(image, image ? image->cgImage() : CGImageRef()); }

void AssetView::setImage(const NSCGImagePtr& image, const CGImageRef& shown) { takeImage(image, shown); }

void AssetView::takeImage(const NSCGImagePtr& image, const CGImageRef& shown)
{
    // Virtual, so a subclass that plays media stops it before the picture under it changes.
    deactivate();
    // A layer that only shows a picture takes the next one itself: grid cells change their
    // picture on every reuse, and a new layer each time was a good part of a scroll frame.
    if (m_assetLayer && m_assetLayer->sublayers().isEmpty() && m_assetLayer->superlayer() == layer().get()) {
        m_assetLayer->setContents(shown);
        m_assetLayer->setFrame(NSRectToCGRect(bounds()));
        m_image = image;
        return;
    }
    // A layer with sublayers, or one that hangs elsewhere, is taken out whole, so nothing put on
    // it for the last asset stays over the new picture.
    if (m_assetLayer)
        m_assetLayer->removeFromSuperlayer();
    m_assetLayer = layerForImage(image, bounds());
    // layerForImage has already set the image's own picture, so a second set is needed just when
    // another one is to be shown, or when there is no image to take it from.
    if (!image || shown != image->cgImage())
        m_assetLayer->setContents(shown);
    if (layer())
        layer()->addSublayer(m_assetLayer);
    m_image = image;
}

void AssetView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    if (layer())
        layer()->setFrame(NSRectToCGRect(bounds()));
    if (m_assetLayer)
        m_assetLayer->setFrame(NSRectToCGRect(bounds()));
}

void AssetView::mouseDown(NSEvent* event)
{
    // Control-click counts as a right click, as is usual on the Mac.
    if (event && (event->modifierFlags() & NSEventModifierFlagControl)) {
        rightMouseDown(event);
        return;
    }
    NSView::mouseDown(event);
}
