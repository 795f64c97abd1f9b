#pragma once

#include "platform/appkit/NSView.h"
#include "platform/graphics/NSColor.h"

enum NSBoxType : int { NSBoxPrimary = 0, NSBoxSeparator = 2, NSBoxCustom = 4 };
enum NSTitlePosition : int { NSNoTitle = 0, NSAboveTop = 1, NSAtTop = 2 };

/// A titled frame around its content view, a separator line, or (custom) a filled
/// rectangle with a border colour and width.
class NSBox : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSBox, NSView)
public:
    explicit NSBox(const NSRect& frame = {});

    NSBoxType boxType() const { return m_type; }
    void setBoxType(NSBoxType type) { m_type = type; update(); }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; update(); }
    NSTitlePosition titlePosition() const { return m_titlePosition; }
    void setTitlePosition(NSTitlePosition position) { m_titlePosition = position; update(); }
    NSColorPtr borderColor() const { return m_borderColor; }
    void setBorderColor(NSColorPtr color) { m_borderColor = std::move(color); update(); }
    NSColorPtr fillColor() const { return m_fillColor; }
    void setFillColor(NSColorPtr color) { m_fillColor = std::move(color); update(); }
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width) { m_borderWidth = width; update(); }
    bool isTransparent() const { return m_transparent; }
    void setTransparent(bool transparent) { m_transparent = transparent; update(); }
    /// The view inside the border, made with the box.
    NSView* contentView() const { return m_contentView; }
    void setContentView(NSView* view);

    void drawRect(const NSRect& dirtyRect) override;
    void layout() override;
    /// The content view's frame inside the box.
    NSRect contentRect() const;

private:
    NSBoxType m_type = NSBoxPrimary;
    QString m_title;
    NSTitlePosition m_titlePosition = NSAtTop;
    NSColorPtr m_borderColor;
    NSColorPtr m_fillColor;
    double m_borderWidth = 1;
    bool m_transparent = false;
    NSView* m_contentView = nullptr;
};
