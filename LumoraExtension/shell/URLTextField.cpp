#include "LumoraExtension/shell/URLTextField.h"

#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSWorkspace.h"

namespace {

URLTextField::Opener& opener()
{
    static URLTextField::Opener installed;
    return installed;
}

} // namespace

URLTextField::URLTextField(const NSRect& frame)
    : NSTextField(frame)
{
    setEditable(false);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
}

URLTextField::Opener URLTextField::setOpener(Opener replacement)
{
    Opener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

void URLTextField::awakeFromNib()
{
    NSTextField::awakeFromNib();
    if (!m_trackingArea) {
        m_trackingArea = NSTrackingArea::make(bounds(), NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow
                                                            | NSTrackingInVisibleRect, this);
        addTrackingArea(m_trackingArea);
    }
}

void URLTextField::setStringValue(const QString& value)
{
    NSTextAttributes attributes;
    attributes.alignment = NSTextAlignmentCenter;
    attributes.underlineStyle = m_mouseInView ? NSUnderlineStyleSingle : NSUnderlineStyleNone;
    setAttributedStringValue(NSAttributedString(value, attributes));
}

void URLTextField::rebuildText()
{
    setStringValue(stringValue());
    setNeedsDisplay(true);
}

void URLTextField::mouseEntered(NSEvent*)
{
    m_mouseInView = true;
    rebuildText();
}

void URLTextField::mouseExited(NSEvent*)
{
    m_mouseInView = false;
    rebuildText();
}

void URLTextField::mouseDown(NSEvent*)
{
    if (m_urlToOpen.isEmpty())
        return;
    if (opener())
        opener()(m_urlToOpen);
    else
        NSWorkspace::sharedWorkspace().openURL(m_urlToOpen);
}
