#pragma once

#include "LumoraExtension/shell/TextButtonCell.h"

/// A centred text cell that edits dark on light: while the field editor is up it draws the
/// theme's light background and dark text, and afterwards the cell's own colour returns.
class DarkTextFieldCell : public TextButtonCell {
public:
    /// Remembers the text colour to restore after editing; the owning field calls it when
    /// it awakes.
    void awakeFromNib();
    NSColorPtr saveColor() const { return m_saveColor; }

    NSText* setUpFieldEditorAttributes(NSText* textObject) override;
    void endEditing(NSText* textObject) override;
    /// Drawn 3 points higher than the centred rectangle (y up); selection keeps it unmoved.
    void drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView) override;

private:
    NSColorPtr m_saveColor;
};
