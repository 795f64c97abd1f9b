/*
 * Shows a centred link that is underlined while the pointer is over it and opens on mouse down.
 * Enter and exit events flip m_mouseInView and rebuild the text. setStringValue reads that flag,
 * so a title changed during hovering is underlined too.
 */
#include "LumoraExtension/shell/URLTextField.h"

#include "platform/appkit/NSTrackingArea.h"
#include "platform/appkit/NSWorkspace.h"

URLTextField::URLTextField(const NSRect& frame)
    : NSTextField(frame)
{
    setEditable(false);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
}

void URLTextField::awakeFromNib()
{
    NSTextField::awakeFromNib();
    // Guards against adding a second tracking area if the view awakes again.
    if (!m_trackingArea) {
        // NSTrackingInVisibleRect keeps the area matched to the visible part, so later resizing
        // needs no update here.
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
    // Setting the same string again recomputes its attributes from the new hover state.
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
    NSWorkspace::sharedWorkspace().openURL(m_urlToOpen);
}
