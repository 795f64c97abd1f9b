/*
 * Sends the action on mouse down and keeps the title within the width by lowering the font size.
 * Setting the title refits it each time, while setFrame does so on its first call only.
 * handleLongStrings remembers both the original and the fitted size, so repeated fitting does not
 * shrink the text further.
 */
#include "LumoraExtension/shell/TextButton.h"

#include "LumoraExtension/shell/ThemeDrawing.h"

#include <QFontMetricsF>

namespace {

double sizeOf(const QFont& font)
{
    // Qt reports a pixel size of -1 for a font specified in points.
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
}

QFont withSize(QFont font, double size)
{
    // setPixelSize takes an int, so a fractional size such as 12.5 has to go through the point
    // size.
    if (size == double(int(size)))
        font.setPixelSize(int(size));
    else
        font.setPointSizeF(size);
    return font;
}

} // namespace

TextButton::TextButton(const NSRect& frame)
    : NSTextField(frame)
{
    setEditable(false);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
}

void TextButton::awakeFromNib()
{
    NSTextField::awakeFromNib();
    setTextColor(ThemeDrawing::color(QStringLiteral("Text Button Color")));
}

void TextButton::setEnabled(bool enabled)
{
    NSTextField::setEnabled(enabled);
    setTextColor(ThemeDrawing::color(enabled ? QStringLiteral("Text Button Color")
                                             : QStringLiteral("Disabled Text Button Color")));
}

void TextButton::setStringValue(const QString& value)
{
    NSTextField::setStringValue(value);
    handleLongStrings();
}

void TextButton::setFrame(const NSRect& frame)
{
    NSTextField::setFrame(frame);
    if (!m_checkedStringLength) {
        handleLongStrings();
        m_checkedStringLength = true;
    }
}

void TextButton::mouseDown(NSEvent*)
{
    if (!isEnabled())
        return;
    sendAction(action(), target());
    setStringValue(stringValue());
}

double TextButton::widthOfString(const QString& string) const
{
    return QFontMetricsF(font()).horizontalAdvance(string);
}

void TextButton::handleLongStrings()
{
    const double current = sizeOf(font());
    // A size fitting did not set is the button's own (the interface file's or a caller's).
    if (m_ownSize <= 0 || current != m_fittedSize)
        m_ownSize = current;
    const QString title = stringValue();
    const double width = bounds().size.width;
    double size = m_ownSize;
    // With an own size of 13, it measures at 13 and 12; if both are too wide it settles on 11
    // without measuring again.
    for (int step = 0; step < 2 && size > 1; ++step) {
        if (QFontMetricsF(withSize(font(), size)).horizontalAdvance(title) <= width)
            break;
        size -= 1;
    }
    m_fittedSize = size;
    if (size != current)
        setFont(withSize(font(), size));
}
