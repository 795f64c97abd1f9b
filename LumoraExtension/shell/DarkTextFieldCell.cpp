#include "LumoraExtension/shell/DarkTextFieldCell.h"

#include "LumoraExtension/shell/ThemeDrawing.h"
#include "platform/appkit/NSControl.h"

void DarkTextFieldCell::awakeFromNib()
{
    m_saveColor = textColor();
}

NSText* DarkTextFieldCell::setUpFieldEditorAttributes(NSText* textObject)
{
    NSText* editor = TextButtonCell::setUpFieldEditorAttributes(textObject);
    const NSColorPtr text = ThemeDrawing::color(QStringLiteral("Dark Text Field Text Color"));
    if (editor) {
        editor->setBackgroundColor(ThemeDrawing::color(QStringLiteral("Dark Text Field Background Color")));
        editor->setDrawsBackground(true);
        editor->setTextColor(text);
    }
    setTextColor(text);
    return editor;
}

void DarkTextFieldCell::endEditing(NSText* textObject)
{
    TextButtonCell::endEditing(textObject);
    setTextColor(m_saveColor);
}

void DarkTextFieldCell::drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView)
{
    NSRect moved = cellFrame;
    const bool flipped = controlView && controlView->isFlipped();
    moved.origin.y += flipped ? -3 : 3;
    TextButtonCell::drawInteriorWithFrame(moved, controlView);
}
