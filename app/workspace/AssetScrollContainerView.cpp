#include "app/workspace/AssetScrollContainerView.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PhotoLibraryCache.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "app/workspace/AssetClipView.h"
#include "app/workspace/AssetScrollView.h"
#include "platform/display/CALayer.h"
#include "platform/graphics/NSColor.h"

#include <QColor>
#include <algorithm>

AssetScrollContainerView::AssetScrollContainerView(const NSRect& frame) : NSView(frame)
{
    setAutoresizesSubviews(true);
}

double AssetScrollContainerView::calculateZoomToFitScaleFactor(CGSize imageSize) const
{
    if (imageSize.width <= 0 || imageSize.height <= 0)
        return 0;
    return std::min(bounds().size.width / imageSize.width, bounds().size.height / imageSize.height);
}

void AssetScrollContainerView::calculateZoomToFitScaleFactorAndUpdateView(bool update)
{
    if (!m_scrollView || !m_assetView || !m_assetView->image())
        return;
    const double factor = calculateZoomToFitScaleFactor(m_assetView->image()->size());
    // An empty image or an empty container has no fit; keep what is shown.
    if (factor <= 0)
        return;
    m_scrollView->setZoomToFitScaleFactor(factor);
    if (!update)
        return;
    m_scrollView->setMinMagnification(0.01);
    m_scrollView->setMaxMagnification(std::max(factor, 8.0));
    m_scrollView->setMinMagnification(factor);
    m_scrollView->setMagnification(m_scrollView->minMagnification());
}

void AssetScrollContainerView::setupScrollingEnvironment(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset,
                                                         const std::shared_ptr<NSColor>& backgroundColor)
{
    const CGSize size = image ? image->size() : CGSizeZero;
    const NSRect frame = NSMakeRect(0, 0, size.width, size.height);
    setAutoresizesSubviews(true);

    // Clearing keeps the view and its magnification: without an image there is no fit to
    // compute, and a new empty view would start from a meaningless one.
    const bool reuse = m_scrollView && m_assetView
                       && (!image || m_assetView->kind() == AssetView::assetViewClassForAsset(asset));
    if (reuse) {
        m_assetView->setImage(image);
        m_assetView->setAsset(asset);
        m_assetView->setFrame(frame);
        calculateZoomToFitScaleFactorAndUpdateView(true);
    } else {
        if (asset)
            if (const auto info = PhotoLibraryCache::sharedLibraryCache().assetInfoForAsset(asset, false))
                info->removeAudioVideoFile();
        if (m_assetView)
            m_assetView->deactivate();
        AssetView* view = AssetView::assetViewForAsset(asset, frame);
        if (view)
            view->setImage(image);

        auto* scroll = new AssetScrollView(bounds());
        scroll->setHasVerticalScroller(false);
        scroll->setHasHorizontalScroller(false);
        scroll->setAutohidesScrollers(true);
        scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        auto* clip = new AssetClipView(scroll->frame());
        clip->setCentersDocumentView(true);
        scroll->setContentView(clip);
        scroll->setDocumentView(view);
        scroll->setAllowsMagnification(true);

        if (AssetScrollView* old = m_scrollView) {
            old->removeFromSuperview();
            old->setDocumentView(nullptr);
            old->deleteLater();
        }
        m_scrollView = scroll;
        m_assetView = view;
        calculateZoomToFitScaleFactorAndUpdateView(true);
        addSubview(scroll);
    }

    if (NSClipView* clip = m_scrollView->contentView(); clip && m_assetView) {
        const NSRect document = m_assetView->frame();
        const NSSize clipSize = clip->boundsSize();
        clip->scrollToPoint({(document.origin.x + document.size.width - clipSize.width) / 2,
                             (document.origin.y + document.size.height - clipSize.height) / 2});
        m_scrollView->reflectScrolledClipView(clip);
    }
    setScrollViewBackgroundColor(backgroundColor);
}

void AssetScrollContainerView::setScrollViewBackgroundColor(const std::shared_ptr<NSColor>& color)
{
    const QColor qt = color ? color->qtColor() : QColor();
    setWantsLayer(true);
    if (layer())
        layer()->setBackgroundColor(qt);
    if (!m_scrollView)
        return;
    m_scrollView->setWantsLayer(true);
    if (m_scrollView->layer())
        m_scrollView->layer()->setBackgroundColor(qt);
    if (NSClipView* clip = m_scrollView->contentView()) {
        clip->setWantsLayer(true);
        if (clip->layer())
            clip->layer()->setBackgroundColor(qt);
    }
    if (m_assetView && m_assetView->layer())
        m_assetView->layer()->setBackgroundColor(qt);
}

void AssetScrollContainerView::setFrame(const NSRect& frame)
{
    NSView::setFrame(frame);
    // The fit follows the window; a zoomed-in view keeps its magnification.
    if (!m_scrollView)
        return;
    const bool atFit = m_scrollView->inZoomToFit();
    calculateZoomToFitScaleFactorAndUpdateView(false);
    if (atFit)
        calculateZoomToFitScaleFactorAndUpdateView(true);
}
