#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "app/workspace/AssetScrollView.h"
#include "platform/appkit/NSView.h"

#include <QPointer>
#include <memory>

class AssetScrollView;
class AssetView;
class NSColor;
class PHAsset;

/// Holds the browsing viewer's scroll view and asset view, builds them per asset and reuses
/// both while consecutive assets need the same kind of asset view. Main thread.
class AssetScrollContainerView : public NSView {
    LM_RESPONDER_NO_ACTIONS(AssetScrollContainerView, NSView)
public:
    explicit AssetScrollContainerView(const NSRect& frame = {});

    AssetScrollView* scrollView() const { return m_scrollView; }
    AssetView* assetView() const { return m_assetView; }

    void setupScrollingEnvironment(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset,
                                   const std::shared_ptr<NSColor>& backgroundColor);
    /// min(width ratio, height ratio) of the bounds to the image; 0 for an empty size.
    double calculateZoomToFitScaleFactor(CGSize imageSize) const;
    /// Stores the fit factor of the asset view's image and, when asked, makes it the range's
    /// low end (high end max(fit, 8)) and goes to it. Without an image nothing changes, so
    /// the magnification stays what it was.
    void calculateZoomToFitScaleFactorAndUpdateView(bool update);
    void setScrollViewBackgroundColor(const std::shared_ptr<NSColor>& color);

    void setFrame(const NSRect& frame) override;

private:
    QPointer<AssetScrollView> m_scrollView;
    QPointer<AssetView> m_assetView;
};
