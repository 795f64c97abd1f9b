#pragma once

#include "platform/appkit/NSTextField.h"

/// A label in the theme's label colour.
class LabelTextField : public NSTextField {
    LM_RESPONDER_NO_ACTIONS(LabelTextField, NSTextField)
public:
    explicit LabelTextField(const NSRect& frame = {});
    void awakeFromNib() override;
};
