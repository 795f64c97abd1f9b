#pragma once

#include "platform/appkit/NSTextField.h"

/// A plain text cell centred vertically as TextButtonCell is.
class VerticalTextFieldCell : public NSTextFieldCell {
public:
    NSRect titleRectForBounds(const NSRect& bounds) const override;
};
