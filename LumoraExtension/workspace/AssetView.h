#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/appkit/NSView.h"
#include "platform/display/CALayer.h"

#include <memory>

class PHAsset;

/// Which view shows an asset: none (a Photos asset of an unknown media type), the plain base
/// view (no asset), a still image, or a movie or sound.
enum class AssetViewKind { None, Plain, Image, AudioVideo };

/// Shows one asset as a layer's contents (aspect fit) in a layer-hosting view with implicit
/// animations off, so that zooming is the scroll view's magnification of that layer and the
/// view never draws the picture itself. Main thread.
class AssetView : public NSView {
    LM_RESPONDER_NO_ACTIONS(AssetView, NSView)
public:
    explicit AssetView(const NSRect& frame = {});
    AssetView(const NSRect& frame, const std::shared_ptr<PHAsset>& asset);
    ~AssetView() override;

    /// No asset: Plain; a file: AudioVideo for a movie, else Image; a Photos asset by media
    /// type: 1 Image, 2 and 3 AudioVideo, anything else None.
    static AssetViewKind assetViewClassForAsset(const std::shared_ptr<PHAsset>& asset);
    /// A new view of the asset's kind; nullptr for None.
    static AssetView* assetViewForAsset(const std::shared_ptr<PHAsset>& asset, const NSRect& frame);
    virtual AssetViewKind kind() const { return AssetViewKind::Plain; }

    const NSCGImagePtr& image() const { return m_image; }
    virtual void setImage(const NSCGImagePtr& image);
    /// Takes the image with `shown` (a picture made from it for the size shown, or what the
    /// layer shows until the caller has one) as the layer's contents in its place.
    void setImage(const NSCGImagePtr& image, const CGImageRef& shown);
    const std::shared_ptr<PHAsset>& asset() const { return m_asset; }
    virtual void setAsset(const std::shared_ptr<PHAsset>& asset) { m_asset = asset; }
    const CALayerPtr& assetLayer() const { return m_assetLayer; }

    /// Stops whatever the view runs for its asset; nothing for still images.
    virtual void deactivate() {}

    void setFrame(const NSRect& frame) override;
    void mouseDown(NSEvent* event) override;

protected:
    static CALayerPtr layerForImage(const NSCGImagePtr& image, const NSRect& viewBounds);

private:
    void hostLayer();
    void takeImage(const NSCGImagePtr& image, const CGImageRef& shown);

    NSCGImagePtr m_image;
    std::shared_ptr<PHAsset> m_asset;
    CALayerPtr m_assetLayer;
};
