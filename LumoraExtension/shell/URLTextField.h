#pragma once

#include "platform/appkit/NSTextField.h"

#include <QUrl>
#include <memory>

class NSTrackingArea;

/// A link label: centred text, underlined while the pointer is over it; a click opens its
/// URL through the workspace.
class URLTextField : public NSTextField {
    LM_RESPONDER_NO_ACTIONS(URLTextField, NSTextField)
public:
    explicit URLTextField(const NSRect& frame = {});

    QUrl urlToOpen() const { return m_urlToOpen; }
    void setUrlToOpen(const QUrl& url) { m_urlToOpen = url; }
    bool mouseInView() const { return m_mouseInView; }

    /// Adds a tracking area for entering and leaving, active in the key window and following
    /// the visible rectangle.
    void awakeFromNib() override;
    const std::shared_ptr<NSTrackingArea>& trackingArea() const { return m_trackingArea; }
    /// The text, centred.
    void setStringValue(const QString& value) override;
    void mouseEntered(NSEvent* event) override;
    void mouseExited(NSEvent* event) override;
    void mouseDown(NSEvent* event) override;

private:
    void rebuildText();

    QUrl m_urlToOpen;
    bool m_mouseInView = false;
    std::shared_ptr<NSTrackingArea> m_trackingArea;
};
