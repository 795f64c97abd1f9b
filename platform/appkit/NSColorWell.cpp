/*
 * Paints a framed swatch and lets a click replace its colour through a modal dialog. A chosen
 * colour is stored and announced by the action, whereas setColor() only stores and repaints.
 */
#include "platform/appkit/NSColorWell.h"

#include <QColorDialog>
#include <QPainter>

NSColorWell::NSColorWell(const NSRect& frame)
    : NSControl(frame)
{
}

void NSColorWell::setColor(NSColorPtr color)
{
    m_color = color ? std::move(color) : NSColor::whiteColor();
    setNeedsDisplay(true);
}

void NSColorWell::takeColorFromChooser(NSColorPtr color)
{
    if (!color)
        return;
    setColor(std::move(color));
    // With no explicit target, sendAction() falls back to the control's own.
    sendAction(action(), nullptr);
}

void NSColorWell::clickFinished()
{
    const QColor chosen = QColorDialog::getColor(qColorFromNSColor(m_color.get()), this, QString(),
                                                 QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
    // A cancelled dialog returns an invalid colour; the old one then stays and nothing is sent.
    if (chosen.isValid())
        takeColorFromChooser(NSColor::colorWithSRGBRed(chosen.redF(), chosen.greenF(), chosen.blueF(), chosen.alphaF()));
}

void NSColorWell::drawRect(const NSRect&)
{
    QPainter* painter = NSCell::currentPainter();
    if (!painter)
        return;
    // The half-unit inset keeps the outline inside the widget's edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(palette().color(QPalette::Mid));
    painter->setBrush(palette().color(QPalette::Button));
    painter->drawRoundedRect(area, 3, 3);
    painter->fillRect(area.adjusted(4, 4, -4, -4), qColorFromNSColor(m_color.get()));
}
