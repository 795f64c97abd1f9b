#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/appkit/NSViewController.h"
#include "platform/foundation/NSNotificationCenter.h"

#include "platform/appkit/NSSelector.h"

#include <QList>
#include <memory>
#include <optional>

class AssetScrollContainerView;
class AssetScrollView;
class NSColor;
class NSMenuItem;
class PHAsset;

/// The answer to the four zoom commands of anything with the four zoom tests; none for another
/// action.
template <typename Zoomable>
std::optional<bool> validateZoomAction(SEL action, const Zoomable& zoomable)
{
    if (action == SEL("zoomIn:"))
        return zoomable.canZoomIn();
    if (action == SEL("zoomOut:"))
        return zoomable.canZoomOut();
    if (action == SEL("zoomToFit:"))
        return zoomable.canZoomToFit();
    if (action == SEL("zoomToActualSize:"))
        return zoomable.canZoomToActualSize();
    return std::nullopt;
}

/// The browsing viewer the one-up viewer drives: shows an image or a movie's still for an
/// asset, fitted, and answers the zoom commands. Main thread.
class AssetScrollViewController : public NSViewController {
    LM_RESPONDER(AssetScrollViewController, NSViewController)
public:
    AssetScrollViewController();
    ~AssetScrollViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayout() override;

    AssetScrollContainerView* imageScrollContainerView() const { return m_container; }
    AssetScrollView* scrollView() const;
    const NSCGImagePtr& image() const { return m_image; }
    void setImage(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset);
    void clearImage();
    const std::shared_ptr<NSColor>& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const std::shared_ptr<NSColor>& color);

    void zoomIn(NSObject* sender);
    void zoomOut(NSObject* sender);
    void zoomToFit(NSObject* sender);
    /// Toggles: at fit to actual size, otherwise back to fit.
    void zoomToActualSize(NSObject* sender);
    bool canZoomIn() const;
    bool canZoomOut() const;
    bool canZoomToActualSize() const;
    bool canZoomToFit() const;
    bool validateMenuItem(NSMenuItem* item) override;

private:
    AssetScrollContainerView* m_container = nullptr;
    NSCGImagePtr m_image;
    std::shared_ptr<NSColor> m_backgroundColor;
    QList<NSObserverToken> m_observers;
};
