#include "LumoraExtension/shell/LabelTextField.h"

#include "LumoraExtension/shell/ThemeDrawing.h"

LabelTextField::LabelTextField(const NSRect& frame)
    : NSTextField(frame)
{
    setEditable(false);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
}

void LabelTextField::awakeFromNib()
{
    NSTextField::awakeFromNib();
    setTextColor(ThemeDrawing::color(QStringLiteral("Label Text Field Text Color")));
}
