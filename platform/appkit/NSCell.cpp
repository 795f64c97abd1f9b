#include "platform/appkit/NSCell.h"

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSTextView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

QPainter* NSCell::s_painter = nullptr;

QPainter* NSCell::currentPainter()
{
    return s_painter;
}

void NSCell::update() const
{
    if (m_controlView)
        m_controlView->setNeedsDisplay(true);
}

void NSCell::setObjectValue(const QVariant& value)
{
    m_value = value;
    m_hasAttributedValue = false;
    update();
}

QString NSCell::stringValue() const
{
    if (m_hasAttributedValue)
        return m_attributedValue.string();
    if (m_formatter && m_value.isValid() && m_value.typeId() != QMetaType::QString)
        return m_formatter->stringForObjectValue(m_value);
    return m_value.toString();
}

void NSCell::setStringValue(const QString& string)
{
    QVariant value = string;
    if (m_formatter) {
        QVariant parsed;
        if (m_formatter->getObjectValue(&parsed, string, nullptr))
            value = parsed;
    }
    setObjectValue(value);
}

double NSCell::doubleValue() const
{
    if (m_value.typeId() == QMetaType::QString || m_hasAttributedValue)
        return stringValue().trimmed().toDouble();
    return m_value.toDouble();
}

NSTextAttributes NSCell::ownAttributes() const
{
    NSTextAttributes attributes;
    attributes.foregroundColor = m_textColor;
    attributes.font = font();
    attributes.alignment = m_alignment;
    return attributes;
}

NSAttributedString NSCell::attributedStringValue() const
{
    if (m_hasAttributedValue)
        return m_attributedValue;
    return NSAttributedString(stringValue(), ownAttributes());
}

void NSCell::setAttributedStringValue(const NSAttributedString& string)
{
    m_value = string.string();
    m_attributedValue = string;
    m_hasAttributedValue = true;
    update();
}

void NSCell::setFormatter(NSFormatterPtr formatter)
{
    m_formatter = std::move(formatter);
    update();
}

QFont NSCell::font() const
{
    if (m_font)
        return *m_font;
    return m_controlView ? m_controlView->QWidget::font() : QApplication::font();
}

void NSCell::setFont(const QFont& font)
{
    m_font = font;
    update();
}

void NSCell::setAlignment(NSTextAlignment alignment)
{
    m_alignment = alignment;
    update();
}

void NSCell::setTextColor(NSColorPtr color)
{
    m_textColor = std::move(color);
    update();
}

QImage NSCell::imageBitmap(const NSImagePtr& image) const
{
    if (!image || !image->isValid())
        return QImage();
    const QImage bitmap = image->qtImage(m_controlView ? m_controlView->devicePixelRatioF() : 1.0);
    return image->isTemplate() ? NSImage::tintedBitmap(bitmap, templateImageColor()) : bitmap;
}

QColor NSCell::templateImageColor() const
{
    if (m_textColor)
        return m_textColor->qtColor();
    return (m_controlView ? m_controlView->palette() : QApplication::palette()).color(QPalette::WindowText);
}

void NSCell::setImage(NSImagePtr image)
{
    m_image = std::move(image);
    update();
}

void NSCell::setEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
}

void NSCell::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void NSCell::setState(NSControlStateValue state)
{
    if (state == NSControlStateValueMixed && !m_allowsMixedState)
        state = NSControlStateValueOn;
    m_state = state < NSControlStateValueMixed ? NSControlStateValueMixed
        : state > NSControlStateValueOn        ? NSControlStateValueOn
                                               : state;
    update();
}

NSControlStateValue NSCell::nextState() const
{
    switch (m_state) {
    case NSControlStateValueOff:
        return NSControlStateValueOn;
    case NSControlStateValueOn:
        return m_allowsMixedState ? NSControlStateValueMixed : NSControlStateValueOff;
    default:
        return NSControlStateValueOff;
    }
}

void NSCell::setBordered(bool bordered)
{
    m_bordered = bordered;
    update();
}

void NSCell::setBezeled(bool bezeled)
{
    m_bezeled = bezeled;
    update();
}

namespace {
constexpr double kBorderInset = 2;
}

NSSize NSCell::cellSizeForBounds(const NSRect& bounds) const
{
    const QFontMetricsF metrics(font());
    const double inset = (m_bordered || m_bezeled) ? 2 * kBorderInset : 0;
    double width = metrics.horizontalAdvance(stringValue()) + inset + 4;
    double height = metrics.height() + inset;
    if (m_wraps && width > bounds.size.width) {
        const QRectF wrapped = metrics.boundingRect(QRectF(0, 0, std::max(1.0, bounds.size.width - inset - 4), 1e6),
                                                    Qt::TextWordWrap, stringValue());
        width = bounds.size.width;
        height = wrapped.height() + inset;
    }
    if (m_image && m_image->isValid()) {
        width = std::max(width, m_image->size().width + inset);
        height = std::max(height, m_image->size().height + inset);
    }
    return {std::min(width, bounds.size.width), std::min(height, bounds.size.height)};
}

NSRect NSCell::drawingRectForBounds(const NSRect& bounds) const
{
    const double inset = (m_bordered || m_bezeled) ? kBorderInset : 0;
    return NSMakeRect(bounds.origin.x + inset, bounds.origin.y + inset, std::max(0.0, bounds.size.width - 2 * inset),
                      std::max(0.0, bounds.size.height - 2 * inset));
}

NSRect NSCell::titleRectForBounds(const NSRect& bounds) const
{
    NSRect rect = drawingRectForBounds(bounds);
    // A little air on the sides, as text cells leave it.
    rect.origin.x += 2;
    rect.size.width = std::max(0.0, rect.size.width - 4);
    return rect;
}

QRectF NSCell::qtRect(const NSRect& rect) const
{
    if (!m_controlView || m_controlView->isFlipped())
        return QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    const double height = m_controlView->bounds().size.height;
    return QRectF(rect.origin.x, height - rect.origin.y - rect.size.height, rect.size.width, rect.size.height);
}

QColor NSCell::effectiveTextColor(const NSTextAttributes& attributes) const
{
    QColor color = qColorFromNSColor(attributes.foregroundColor.get());
    if (!color.isValid())
        color = qColorFromNSColor(m_textColor.get());
    if (!color.isValid()) {
        const QPalette palette = m_controlView ? m_controlView->palette() : QApplication::palette();
        color = palette.color(m_enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    }
    return color;
}

void NSCell::drawText(const QString& text, const NSTextAttributes& attributes, const NSRect& rect) const
{
    QPainter* painter = currentPainter();
    if (!painter || text.isEmpty())
        return;
    QFont drawFont = attributes.font ? *attributes.font : font();
    drawFont.setUnderline(attributes.underlineStyle != NSUnderlineStyleNone);
    const NSTextAlignment alignment = attributes.alignment ? *attributes.alignment : m_alignment;
    int flags = Qt::AlignTop | (m_wraps ? Qt::TextWordWrap : Qt::TextSingleLine);
    flags |= alignment == NSTextAlignmentCenter ? Qt::AlignHCenter
        : alignment == NSTextAlignmentRight     ? Qt::AlignRight
                                                : Qt::AlignLeft;
    painter->save();
    painter->setFont(drawFont);
    QColor color = effectiveTextColor(attributes);
    if (!m_enabled)
        color.setAlphaF(color.alphaF() * 0.5f);
    painter->setPen(color);
    painter->drawText(qtRect(rect), flags, text);
    painter->restore();
}

void NSCell::drawWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    QPainter* painter = currentPainter();
    if (painter && (m_bordered || m_bezeled)) {
        painter->save();
        const QPalette palette = controlView ? controlView->palette() : QApplication::palette();
        painter->setPen(palette.color(QPalette::Mid));
        painter->setBrush(m_bezeled ? palette.color(QPalette::Base) : Qt::NoBrush);
        painter->drawRect(qtRect(cellFrame).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
    drawInteriorWithFrame(cellFrame, controlView);
}

void NSCell::drawInteriorWithFrame(const NSRect& cellFrame, NSView*)
{
    const NSAttributedString text = attributedStringValue();
    drawText(text.string(), text.attributes(), titleRectForBounds(cellFrame));
}

NSText* NSCell::setUpFieldEditorAttributes(NSText* textObject)
{
    if (!textObject)
        return nullptr;
    textObject->setFont(font());
    textObject->setAlignment(m_alignment);
    textObject->setTextColor(m_textColor);
    return textObject;
}

void NSCell::selectWithFrame(const NSRect& rect, NSView* controlView, NSText* editor, NSObject*, long selStart,
                             long selLength)
{
    if (!editor || !controlView)
        return;
    setUpFieldEditorAttributes(editor);
    editor->setString(stringValue());
    editor->placeOver(controlView, rect);
    editor->setSelectedRange(selStart, selLength);
}

void NSCell::editWithFrame(const NSRect& rect, NSView* controlView, NSText* editor, NSObject* delegate)
{
    selectWithFrame(rect, controlView, editor, delegate, 0, long(stringValue().size()));
}

void NSCell::endEditing(NSText* textObject)
{
    if (textObject)
        setStringValue(textObject->string());
}
