#include "LumoraExtension/shell/LogoView.h"

#include "platform/foundation/NSFormatter.h"

LogoView::LogoView(const NSRect& frame)
    : NSView(frame)
{
    setWantsLayer(true);
}

void LogoView::setLogoImage(NSImagePtr image)
{
    m_logoImage = std::move(image);
    setNeedsDisplay(true);
}

void LogoView::awakeFromNib()
{
    NSView::awakeFromNib();
    setLogoImage(NSImage::imageNamed(QStringLiteral("logo")));
}

void LogoView::updateLayer()
{
    if (!layer())
        return;
    const double scale = devicePixelRatioF();
    NSRect proposed;
    layer()->setContents(m_logoImage ? m_logoImage->CGImageForProposedRect(&proposed, scale) : nullptr);
}

void LogoView::mouseUp(NSEvent*)
{
    NSBeep();
}
