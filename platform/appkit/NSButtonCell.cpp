#include "platform/appkit/NSButtonCell.h"

#include "platform/appkit/NSControl.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

NSButtonCell::NSButtonCell(const QString& title)
    : m_title(title)
{
    setBordered(true);
    setAlignment(NSTextAlignmentCenter);
}

void NSButtonCell::setTitle(const QString& title)
{
    m_title = NSAttributedString(title, m_title.attributes());
    update();
}

NSAttributedString NSButtonCell::attributedTitle() const
{
    if (m_attributedTitle)
        return m_title;
    return NSAttributedString(m_title.string(), ownAttributes());
}

void NSButtonCell::setAttributedTitle(const NSAttributedString& title)
{
    m_title = title;
    m_attributedTitle = true;
    update();
}

void NSButtonCell::setButtonType(NSButtonType type)
{
    m_type = type;
    if (isCheckLike())
        setAlignment(NSTextAlignmentLeft);
    update();
}

bool NSButtonCell::keepsState() const
{
    return m_type == NSButtonTypePushOnPushOff || m_type == NSButtonTypeToggle || m_type == NSButtonTypeSwitch
        || m_type == NSButtonTypeRadio || m_type == NSButtonTypeOnOff;
}

namespace {

QStyle* styleOf(NSView* view)
{
    return view ? view->style() : QApplication::style();
}

double indicatorWidth(NSView* view, bool radio)
{
    QStyle* style = styleOf(view);
    return style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, view)
        + style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr,
                             view);
}

} // namespace

NSSize NSButtonCell::cellSizeForBounds(const NSRect& bounds) const
{
    const QFontMetricsF metrics(font());
    double width = title().isEmpty() ? 0 : metrics.horizontalAdvance(title());
    double height = metrics.height();
    if (image() && image()->isValid() && m_imagePosition != NSNoImage) {
        const NSSize imageSize = image()->size();
        width = m_imagePosition == NSImageOnly ? imageSize.width : width + imageSize.width + 4;
        height = std::max(height, imageSize.height);
    }
    if (isCheckLike())
        width += indicatorWidth(controlView(), m_type == NSButtonTypeRadio);
    else if (isBordered())
        width += 24, height += 8;
    return {std::min(width, bounds.size.width), std::min(height, bounds.size.height)};
}

NSRect NSButtonCell::titleRectForBounds(const NSRect& bounds) const
{
    NSRect rect = bounds;
    if (isCheckLike()) {
        const double indicator = indicatorWidth(controlView(), m_type == NSButtonTypeRadio);
        rect.origin.x += indicator;
        rect.size.width = std::max(0.0, rect.size.width - indicator);
    } else if (isBordered()) {
        rect.origin.x += 6;
        rect.size.width = std::max(0.0, rect.size.width - 12);
    }
    // Titles sit in the middle of the height.
    const double lineHeight = QFontMetricsF(attributedTitle().attributes().font.value_or(font())).height();
    if (rect.size.height > lineHeight) {
        rect.origin.y += (rect.size.height - lineHeight) / 2;
        rect.size.height = lineHeight;
    }
    return rect;
}

void NSButtonCell::drawWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    if (isBordered() || isCheckLike())
        drawBezelWithFrame(cellFrame, controlView);
    drawInteriorWithFrame(cellFrame, controlView);
}

void NSButtonCell::drawBezelWithFrame(const NSRect& frame, NSView* controlView)
{
    QPainter* painter = currentPainter();
    if (!painter)
        return;
    QStyleOptionButton option;
    option.initFrom(controlView);
    option.rect = qtRect(frame).toAlignedRect();
    option.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange | QStyle::State_Sunken);
    if (!isEnabled())
        option.state &= ~QStyle::State_Enabled;
    const bool on = state() == NSControlStateValueOn;
    if (isCheckLike()) {
        option.state |= state() == NSControlStateValueMixed ? QStyle::State_NoChange
            : on                                            ? QStyle::State_On
                                                            : QStyle::State_Off;
        if (isHighlighted())
            option.state |= QStyle::State_Sunken;
        const bool radio = m_type == NSButtonTypeRadio;
        const QStyle::SubElement element = radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
        option.rect = styleOf(controlView)->subElementRect(element, &option, controlView);
        styleOf(controlView)->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox,
                                            &option, painter, controlView);
        return;
    }
    if (isHighlighted() || (keepsState() && on))
        option.state |= QStyle::State_Sunken | QStyle::State_On;
    else
        option.state |= QStyle::State_Raised;
    if (m_bezelStyle == NSBezelStyleTexturedRounded || m_bezelStyle == NSBezelStyleRecessed)
        option.features |= QStyleOptionButton::Flat;
    styleOf(controlView)->drawControl(QStyle::CE_PushButtonBevel, &option, painter, controlView);
    // A sunken bevel barely differs from a raised one in a dark palette, and styles differ in
    // how they draw it: a button that keeps its state (a picker waiting for its click on the
    // image) shows On under a wash of the highlight colour, whatever the style.
    if (keepsState() && on) {
        QColor wash = option.palette.color(QPalette::Highlight);
        wash.setAlpha(150);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(wash);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 3, 3);
        painter->restore();
    }
}

void NSButtonCell::drawImage(const NSImagePtr& imageObject, const NSRect& frame, NSView*)
{
    QPainter* painter = currentPainter();
    const QImage image = imageBitmap(imageObject);
    if (!painter || image.isNull())
        return;
    const QSizeF size(imageObject->size().width, imageObject->size().height);
    const QRectF target = qtRect(frame);
    const QRectF placed(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2,
                        size.width(), size.height());
    painter->save();
    if (!isEnabled())
        painter->setOpacity(0.5);
    painter->drawImage(placed, image);
    painter->restore();
}

QColor NSButtonCell::templateImageColor() const
{
    const QPalette palette = controlView() ? controlView()->palette() : QApplication::palette();
    // On, a bordered toggle lies under the highlight wash of its bezel, where the accent colour
    // would vanish: there it takes the colour drawn on the highlight.
    if (keepsState() && state() == NSControlStateValueOn && !isCheckLike())
        return palette.color(isBordered() ? QPalette::HighlightedText : QPalette::Highlight);
    if (textColor())
        return textColor()->qtColor();
    return palette.color(QPalette::ButtonText);
}

void NSButtonCell::drawTitle(const NSAttributedString& title, const NSRect& frame, NSView*)
{
    drawText(title.string(), title.attributes(), frame);
}

void NSButtonCell::drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    const bool alternate = keepsState() && state() == NSControlStateValueOn;
    const NSImagePtr shownImage = alternate && m_alternateImage ? m_alternateImage : image();
    NSAttributedString shownTitle = attributedTitle();
    if (alternate && !m_alternateTitle.isEmpty())
        shownTitle = NSAttributedString(m_alternateTitle, shownTitle.attributes());
    NSRect titleRect = titleRectForBounds(cellFrame);
    const bool hasImage = shownImage && shownImage->isValid()
        && (m_imagePosition != NSNoImage || shownTitle.string().isEmpty());
    if (hasImage) {
        const double imageWidth = shownImage->size().width;
        NSRect imageRect = cellFrame;
        if (!shownTitle.string().isEmpty() && m_imagePosition != NSImageOnly && m_imagePosition != NSImageOverlaps) {
            if (m_imagePosition == NSImageRight) {
                imageRect = NSMakeRect(titleRect.origin.x + titleRect.size.width - imageWidth, cellFrame.origin.y,
                                       imageWidth, cellFrame.size.height);
                titleRect.size.width -= imageWidth + 4;
            } else {
                imageRect = NSMakeRect(titleRect.origin.x, cellFrame.origin.y, imageWidth, cellFrame.size.height);
                titleRect.origin.x += imageWidth + 4;
                titleRect.size.width -= imageWidth + 4;
            }
        }
        drawImage(shownImage, imageRect, controlView);
        if (m_imagePosition == NSImageOnly)
            return;
    }
    drawTitle(shownTitle, titleRect, controlView);
}
