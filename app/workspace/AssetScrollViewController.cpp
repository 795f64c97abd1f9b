#include "app/workspace/AssetScrollViewController.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSColor.h"

void AssetScrollViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("zoomIn:"), &AssetScrollViewController::zoomIn);
    table.action(SEL("zoomOut:"), &AssetScrollViewController::zoomOut);
    table.action(SEL("zoomToFit:"), &AssetScrollViewController::zoomToFit);
    table.action(SEL("zoomToActualSize:"), &AssetScrollViewController::zoomToActualSize);
}

AssetScrollViewController::AssetScrollViewController() : NSViewController(QStringLiteral("AssetScrollViewController")) {}

AssetScrollViewController::~AssetScrollViewController() = default;

void AssetScrollViewController::loadView()
{
    m_container = new AssetScrollContainerView(NSMakeRect(0, 0, 800, 600));
    setView(m_container);
}

void AssetScrollViewController::viewDidLoad()
{
    if (!m_backgroundColor)
        m_backgroundColor = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("One Up Background Color"));
    if (!m_backgroundColor)
        m_backgroundColor = NSColor::blackColor();
    const void* window = view()->window();
    auto& center = NSNotificationCenter::defaultCenter();
    m_observers << center.addObserverForName(QStringLiteral("In Crop Tool Started Notification"), window, nullptr,
                                             [this](const NSNotification&) {
                                                 if (AssetScrollView* scroll = scrollView())
                                                     scroll->setAllowTools(false);
                                             });
    m_observers << center.addObserverForName(QStringLiteral("In Crop Tool Ended Notification"), window, nullptr,
                                             [this](const NSNotification&) {
                                                 if (AssetScrollView* scroll = scrollView())
                                                     scroll->setAllowTools(true);
                                             });
}

AssetScrollView* AssetScrollViewController::scrollView() const
{
    return m_container ? m_container->scrollView() : nullptr;
}

void AssetScrollViewController::setImage(const NSCGImagePtr& image, const std::shared_ptr<PHAsset>& asset)
{
    view();
    m_image = image;
    m_container->setupScrollingEnvironment(image, asset, m_backgroundColor);
}

void AssetScrollViewController::clearImage()
{
    setImage(nullptr, nullptr);
}

void AssetScrollViewController::viewWillLayout()
{
    if (!m_container || !scrollView())
        return;
    const bool atFit = scrollView()->inZoomToFit();
    m_container->calculateZoomToFitScaleFactorAndUpdateView(false);
    if (atFit)
        m_container->calculateZoomToFitScaleFactorAndUpdateView(true);
}

void AssetScrollViewController::setBackgroundColor(const std::shared_ptr<NSColor>& color)
{
    m_backgroundColor = color;
    if (m_container)
        m_container->setScrollViewBackgroundColor(color);
}

void AssetScrollViewController::zoomIn(NSObject*)
{
    if (AssetScrollView* scroll = scrollView())
        scroll->zoomIn();
}

void AssetScrollViewController::zoomOut(NSObject*)
{
    if (AssetScrollView* scroll = scrollView())
        scroll->zoomOut();
}

void AssetScrollViewController::zoomToFit(NSObject*)
{
    if (AssetScrollView* scroll = scrollView())
        scroll->zoomToFit();
}

void AssetScrollViewController::zoomToActualSize(NSObject*)
{
    AssetScrollView* scroll = scrollView();
    if (!scroll)
        return;
    if (scroll->inZoomToFit())
        scroll->zoomToActualSize();
    else
        scroll->zoomToFit();
}

bool AssetScrollViewController::canZoomIn() const
{
    return scrollView() && scrollView()->canZoomIn();
}

bool AssetScrollViewController::canZoomOut() const
{
    return scrollView() && scrollView()->canZoomOut();
}

bool AssetScrollViewController::canZoomToActualSize() const
{
    return scrollView() && scrollView()->canZoomToActualSize();
}

bool AssetScrollViewController::canZoomToFit() const
{
    return scrollView() && scrollView()->canZoomToFit();
}

bool AssetScrollViewController::validateMenuItem(NSMenuItem* item)
{
    if (!item)
        return false;
    return validateZoomAction(item->action(), *this).value_or(true);
}
