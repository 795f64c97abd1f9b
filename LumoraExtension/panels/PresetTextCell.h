#pragma once

#include "LumoraExtension/shell/DarkTextFieldCell.h"

/// The name cell of the presets table: its text sits 2 points higher in a frame 2 points
/// shorter, level with the row's other cells.
class PresetTextCell : public DarkTextFieldCell {
public:
    void drawInteriorWithFrame(const NSRect& cellFrame, NSView* controlView) override;
    /// The frame the text is drawn in (table coordinates, flipped).
    static NSRect textFrame(const NSRect& cellFrame);
};
