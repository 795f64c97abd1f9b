#pragma once

#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSUserInterfaceValidation.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSGeometry.h"

#include <QFont>
#include "platform/appkit/NSImage.h"
#include <QVariant>

class NSControl;
class NSText;
class NSView;
class QPainter;
class QRectF;

/// The value, text and drawing of a control. Controls keep one cell; subclasses of the cells
/// override the hooks below to draw or lay out differently. Geometry is in the control's
/// coordinates (y up unless the control is flipped).
///
/// Drawing happens inside the control's drawRect:, with `currentPainter()` open on the
/// control in Qt's orientation; `qtRect` converts a cell frame for it.
class NSCell {
public:
    NSCell() = default;
    explicit NSCell(const QString& text) : m_value(text) {}
    virtual ~NSCell() = default;
    NSCell(const NSCell&) = delete;
    NSCell& operator=(const NSCell&) = delete;

    NSControl* controlView() const { return m_controlView; }
    void setControlView(NSControl* control) { m_controlView = control; }

    // Value -----------------------------------------------------------------------------
    QVariant objectValue() const { return m_value; }
    virtual void setObjectValue(const QVariant& value);
    /// The value as text: through the formatter when there is one.
    QString stringValue() const;
    void setStringValue(const QString& string);
    double doubleValue() const;
    void setDoubleValue(double value) { setObjectValue(value); }
    int intValue() const { return int(doubleValue()); }
    void setIntValue(int value) { setObjectValue(value); }
    float floatValue() const { return float(doubleValue()); }
    void setFloatValue(float value) { setObjectValue(double(value)); }
    long integerValue() const { return long(doubleValue()); }
    void setIntegerValue(long value) { setObjectValue(qlonglong(value)); }
    /// The shown string with its attributes; a plain value gets the cell's own attributes.
    NSAttributedString attributedStringValue() const;
    void setAttributedStringValue(const NSAttributedString& string);
    bool hasAttributedStringValue() const { return m_hasAttributedValue; }
    virtual QString title() const { return stringValue(); }
    virtual void setTitle(const QString& title) { setStringValue(title); }

    NSFormatterPtr formatter() const { return m_formatter; }
    void setFormatter(NSFormatterPtr formatter);

    // Appearance --------------------------------------------------------------------------
    QFont font() const;
    void setFont(const QFont& font);
    NSTextAlignment alignment() const { return m_alignment; }
    void setAlignment(NSTextAlignment alignment);
    NSColorPtr textColor() const { return m_textColor; }
    void setTextColor(NSColorPtr color);
    NSImagePtr image() const { return m_image; }
    virtual void setImage(NSImagePtr image);
    /// The image's bitmap for the control's screen (device pixel ratio set), a template one
    /// in templateImageColor(); null without one.
    QImage imageBitmap(const NSImagePtr& image) const;
    /// The colour template images take: the text colour when set, else the control's label
    /// colour.
    virtual QColor templateImageColor() const;
    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    NSControlStateValue state() const { return m_state; }
    virtual void setState(NSControlStateValue state);
    bool allowsMixedState() const { return m_allowsMixedState; }
    void setAllowsMixedState(bool allows) { m_allowsMixedState = allows; }
    /// Off → on → (mixed →) off: what a click on an on/off or check box cell does.
    NSControlStateValue nextState() const;
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    bool isSelectable() const { return m_selectable || m_editable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool bordered);
    bool isBezeled() const { return m_bezeled; }
    void setBezeled(bool bezeled);
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool continuous) { m_continuous = continuous; }
    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    /// Text wraps at word boundaries within the cell's width instead of being cut.
    bool wraps() const { return m_wraps; }
    void setWraps(bool wraps) { m_wraps = wraps; update(); }

    // Layout and drawing hooks ------------------------------------------------------------
    /// The natural size of the content: the title in the cell's font plus the border.
    virtual NSSize cellSizeForBounds(const NSRect& bounds) const;
    NSSize cellSize() const { return cellSizeForBounds(NSMakeRect(0, 0, 1e6, 1e6)); }
    /// Where the title goes: the bounds less the border, text at the top.
    virtual NSRect titleRectForBounds(const NSRect& bounds) const;
    virtual NSRect drawingRectForBounds(const NSRect& bounds) const;
    /// The border or bezel, then drawInteriorWithFrame:inView:.
    virtual void drawWithFrame(const NSRect& cellFrame, NSView* controlView);
    /// The content: the title (with its attributes) in titleRectForBounds:.
    virtual void drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView);

    // Editing ---------------------------------------------------------------------------------
    /// Called when the field editor takes over the cell's text; the default gives it the
    /// cell's font, colour and alignment. Answers the editor.
    virtual NSText* setUpFieldEditorAttributes(NSText* textObject);
    /// Places the field editor over `rect` with the cell's text, selecting [start, start+length).
    virtual void selectWithFrame(const NSRect& rect, NSView* controlView, NSText* editor, NSObject* delegate,
                                 long selStart, long selLength);
    virtual void editWithFrame(const NSRect& rect, NSView* controlView, NSText* editor, NSObject* delegate);
    /// Editing ends: the cell takes the editor's text.
    virtual void endEditing(NSText* textObject);

    /// The painter of the drawing under way; nullptr outside a control's drawRect:.
    static QPainter* currentPainter();
    /// A cell rectangle in the control's Qt coordinates (y down).
    QRectF qtRect(const NSRect& rect) const;
    /// Draws `text` with `attributes` (the cell's font, colour and alignment where unset),
    /// vertically at the top of `rect` as the platform's text cells do.
    void drawText(const QString& text, const NSTextAttributes& attributes, const NSRect& rect) const;
    /// The colour text is drawn in: the attributes', else the cell's, else the palette's.
    QColor effectiveTextColor(const NSTextAttributes& attributes) const;

protected:
    /// Repaints the control after a change that shows.
    void update() const;
    NSTextAttributes ownAttributes() const;

private:
    NSControl* m_controlView = nullptr;
    QVariant m_value;
    NSAttributedString m_attributedValue;
    bool m_hasAttributedValue = false;
    NSFormatterPtr m_formatter;
    std::optional<QFont> m_font;
    NSTextAlignment m_alignment = NSTextAlignmentNatural;
    NSColorPtr m_textColor;
    NSImagePtr m_image;
    bool m_enabled = true;
    bool m_highlighted = false;
    NSControlStateValue m_state = NSControlStateValueOff;
    bool m_allowsMixedState = false;
    bool m_editable = false;
    bool m_selectable = false;
    bool m_bordered = false;
    bool m_bezeled = false;
    bool m_continuous = false;
    long m_tag = 0;
    bool m_wraps = false;

    friend class NSControl;
    static QPainter* s_painter;
};
