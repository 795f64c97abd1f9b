#pragma once

#include "platform/appkit/NSTextField.h"

/// A label that acts as a button: a press sends its action at once. A title too wide for the
/// bounds is drawn up to 2 points smaller than the button's own size, never smaller, however
/// often the title is set again.
class TextButton : public NSTextField {
    LM_RESPONDER_NO_ACTIONS(TextButton, NSTextField)
public:
    explicit TextButton(const NSRect& frame = {});

    /// The text colour becomes "Text Button Color".
    void awakeFromNib() override;
    /// Also "Text Button Color" when enabled, "Disabled Text Button Color" when not.
    void setEnabled(bool enabled) override;
    void setStringValue(const QString& value) override;
    /// The first frame change fits the title once.
    void setFrame(const NSRect& frame) override;
    void mouseDown(NSEvent* event) override;

    /// The width of the string drawn in the button's font.
    double widthOfString(const QString& string) const;
    /// Shrinks a title wider than the bounds by 1 point, then once more if it still does
    /// not fit; always starting from the button's own size.
    void handleLongStrings();
    bool checkedStringLength() const { return m_checkedStringLength; }

private:
    bool m_checkedStringLength = false;
    double m_ownSize = 0; // the size the font had before any fitting
    double m_fittedSize = 0; // the size fitting last set
};
