#pragma once

#include "platform/appkit/NSTextField.h"

/// The title rectangle of a text cell centred vertically: the inherited rectangle with the
/// cell's natural height, moved by half the difference. Shared by the centring cells.
NSRect verticallyCentredTitleRect(const NSCell& cell, const NSRect& inheritedRect, const NSRect& bounds);

/// A text cell whose title sits in the middle of its height.
class TextButtonCell : public NSTextFieldCell {
public:
    NSRect titleRectForBounds(const NSRect& bounds) const override;
};
