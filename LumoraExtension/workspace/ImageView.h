#pragma once

#include "platform/appkit/NSView.h"

#include <memory>

class NSCGImage;
class PHAsset;

/// A view that shows one still image aspect-fit over its bounds through an image layer: the
/// grid's cells and badges use it. Setting an image replaces the layer; none removes it.
class ImageView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ImageView, NSView)
public:
    explicit ImageView(const NSRect& frame = {});
    ~ImageView() override;

    std::shared_ptr<NSCGImage> image() const { return m_image; }
    /// A new image layer showing the image's bitmap; an image without bitmap shows nothing.
    void setImage(const std::shared_ptr<NSCGImage>& image);
    CALayerPtr assetLayer() const { return m_assetLayer; }
    void setAssetLayer(const CALayerPtr& layer);
    std::shared_ptr<PHAsset> asset() const { return m_asset; }
    void setAsset(const std::shared_ptr<PHAsset>& asset) { m_asset = asset; }

    void setFrame(const NSRect& frame) override;
    void setFrameSize(const NSSize& size) override;

private:
    void fitAssetLayer();

    std::shared_ptr<NSCGImage> m_image;
    CALayerPtr m_assetLayer;
    std::shared_ptr<PHAsset> m_asset;
};
