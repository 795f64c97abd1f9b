#include "app/shell/ProgressSheet.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"

void ProgressSheet::registerActions(NSActionTable& table) { table.action("cancelHit:", &ProgressSheet::cancelHit); }

ProgressSheet::ProgressSheet() : NSWindow(NSMakeRect(0, 0, 420, 110), NSWindowStyleMaskTitled)
{
    NSView* content = contentView();
    m_progressTextField = NSTextField::labelWithString(QString());
    m_progressTextField->setFrame(NSMakeRect(20, 72, 380, 18));
    content->addSubview(m_progressTextField);
    m_progressIndicator = new NSProgressIndicator(NSMakeRect(20, 48, 380, 16));
    m_progressIndicator->setMinValue(0);
    m_progressIndicator->setMaxValue(100);
    m_progressIndicator->setIndeterminate(false);
    content->addSubview(m_progressIndicator);
    m_cancelButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Cancel")), this, "cancelHit:");
    m_cancelButton->setFrame(NSMakeRect(310, 10, 90, 28));
    content->addSubview(m_cancelButton);
}

ProgressSheet::~ProgressSheet() = default;

void ProgressSheet::reset()
{
    m_cancelled = false;
    m_progressIndicator->setDoubleValue(0);
    m_progressTextField->setStringValue(QString());
}

void ProgressSheet::setIndeterminate(bool indeterminate) { m_progressIndicator->setIndeterminate(indeterminate); }

void ProgressSheet::setProgressPercentage(double percentage) { m_progressIndicator->setDoubleValue(percentage); }

void ProgressSheet::setLocalizedProgressString(const QString& text) { m_progressTextField->setStringValue(text); }

void ProgressSheet::cancelHit(NSObject*) { m_cancelled = true; }
