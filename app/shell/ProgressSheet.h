#pragma once

#include "platform/appkit/NSWindow.h"

#include <QPointer>

class NSButton;
class NSProgressIndicator;
class NSTextField;

/// A sheet with a progress bar, a text and a Cancel button. Cancel only marks the sheet
/// cancelled: the caller polls cancelled() and ends its work, and closes the sheet itself.
class ProgressSheet : public NSWindow {
    LM_RESPONDER(ProgressSheet, NSWindow)
public:
    /// Builds the bar (0 to 100), the text and the Cancel button.
    ProgressSheet();
    ~ProgressSheet() override;

    NSProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    NSTextField* progressTextField() const { return m_progressTextField; }
    NSButton* cancelButton() const { return m_cancelButton; }
    bool cancelled() const { return m_cancelled; }

    void reset();
    void setIndeterminate(bool indeterminate);
    void setProgressPercentage(double percentage);
    /// Already localized by the caller.
    void setLocalizedProgressString(const QString& text);
    void cancelHit(NSObject* sender);

private:
    QPointer<NSProgressIndicator> m_progressIndicator;
    QPointer<NSTextField> m_progressTextField;
    QPointer<NSButton> m_cancelButton;
    bool m_cancelled = false;
};
