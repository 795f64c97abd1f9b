#include "platform/appkit/NSAlert.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSBundle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QStyle>

/// Receives the alert's button actions.
class NSAlertButtonTarget : public NSResponder {
    LM_RESPONDER(NSAlertButtonTarget, NSResponder)
public:
    explicit NSAlertButtonTarget(NSAlert* alert) : m_alert(alert) {}
    void alertButtonPressed(NSObject* sender) { m_alert->buttonPressed(dynamic_cast<NSButton*>(sender)); }
    void alertHelpPressed(NSObject*) { m_alert->helpPressed(); }

private:
    NSAlert* m_alert;
};

void NSAlertButtonTarget::registerActions(NSActionTable& table)
{
    table.action(SEL("alertButtonPressed:"), &NSAlertButtonTarget::alertButtonPressed);
    table.action(SEL("alertHelpPressed:"), &NSAlertButtonTarget::alertHelpPressed);
}

namespace {

constexpr double kWidth = 440;
constexpr double kMargin = 20;
constexpr double kIconSize = 64;
constexpr double kButtonHeight = 28;
constexpr double kButtonMinWidth = 84;
constexpr double kGap = 12;

QString cancelTitle()
{
    return QStringLiteral("Cancel");
}

} // namespace

NSAlert::NSAlert()
    : m_panel(new NSPanel(NSMakeRect(0, 0, kWidth, 160), NSWindowStyleMaskTitled | NSWindowStyleMaskDocModalWindow))
    , m_target(std::make_unique<NSAlertButtonTarget>(this))
{
    m_panelGuard = m_panel;
    NSView* content = m_panel->contentView();
    m_messageField = NSTextField::labelWithString(QString());
    QFont bold = m_messageField->font();
    bold.setBold(true);
    m_messageField->setFont(bold);
    m_messageField->cell()->setWraps(true);
    m_informativeField = NSTextField::labelWithString(QString());
    m_informativeField->cell()->setWraps(true);
    m_iconView = new NSImageView(NSMakeRect(0, 0, kIconSize, kIconSize));
    m_iconView->setImageScaling(NSImageScaleProportionallyUpOrDown);
    content->addSubview(m_iconView);
    content->addSubview(m_messageField);
    content->addSubview(m_informativeField);
}

NSAlert::~NSAlert()
{
    if (m_sheetParent && m_panelGuard)
        m_sheetParent->endSheet(m_panel, NSModalResponseCancel);
    if (!m_panelGuard)
        return;
    // The alert is often let go of from its own completion handler, while the key or click
    // that answered it is still being delivered to the panel: the panel goes once that event
    // is over, answering nothing more meanwhile.
    for (NSButton* button : m_buttons)
        button->setAction(SEL());
    if (m_helpButton)
        m_helpButton->setAction(SEL());
    m_panel->orderOut(nullptr);
    m_panel->deleteLater();
}

std::unique_ptr<NSAlert> NSAlert::alertWithError(const NSError& error)
{
    auto alert = std::make_unique<NSAlert>();
    alert->setMessageText(error.localizedDescription());
    alert->setInformativeText(error.userInfo().value(NSLocalizedFailureReasonErrorKey).toString());
    alert->addButtonWithTitle(QStringLiteral("OK"));
    return alert;
}

void NSAlert::setMessageText(const QString& text)
{
    m_messageText = text;
    m_messageField->setStringValue(text);
}

void NSAlert::setInformativeText(const QString& text)
{
    m_informativeText = text;
    m_informativeField->setStringValue(text);
}

void NSAlert::setIcon(NSImagePtr icon)
{
    m_icon = icon;
    m_iconView->setImage(std::move(icon));
}

NSButton* NSAlert::addButtonWithTitle(const QString& title)
{
    auto* button = NSButton::buttonWithTitle(title, m_target.get(), SEL("alertButtonPressed:"));
    button->setTag(NSAlertFirstButtonReturn + m_buttons.size());
    if (m_buttons.isEmpty())
        button->setKeyEquivalent(QStringLiteral("\r"));
    else if (title == cancelTitle() || title == NSBundle::mainBundle().localizedStringForKey(cancelTitle(), QString(), QStringLiteral("Common")))
        button->setKeyEquivalent(QString(QChar(0x1b)));
    m_buttons << button;
    m_panel->contentView()->addSubview(button);
    return button;
}

NSModalResponse NSAlert::responseForButton(const NSButton* button) const
{
    const qsizetype index = m_buttons.indexOf(const_cast<NSButton*>(button));
    return index < 0 ? NSModalResponseCancel : NSAlertFirstButtonReturn + NSModalResponse(index);
}

void NSAlert::setShowsSuppressionButton(bool shows)
{
    m_showsSuppression = shows;
    if (shows)
        suppressionButton();
    else if (m_suppressionButton)
        m_suppressionButton->setHidden(true);
}

NSButton* NSAlert::suppressionButton()
{
    if (!m_suppressionButton) {
        m_suppressionButton = NSButton::checkboxWithTitle(QStringLiteral("Do not show this message again"), nullptr, SEL());
        m_panel->contentView()->addSubview(m_suppressionButton);
        m_suppressionButton->setHidden(!m_showsSuppression);
    }
    return m_suppressionButton;
}

void NSAlert::setAccessoryView(NSView* view)
{
    if (m_accessoryView == view)
        return;
    if (m_accessoryView)
        m_accessoryView->removeFromSuperview();
    m_accessoryView = view;
    if (view)
        m_panel->contentView()->addSubview(view);
}

void NSAlert::layout()
{
    if (m_buttons.isEmpty())
        addButtonWithTitle(QStringLiteral("OK"));
    const bool hasIcon = m_icon && m_icon->isValid();
    const double textX = hasIcon ? kMargin + kIconSize + 16 : kMargin;
    const double textWidth = kWidth - textX - kMargin;
    const auto heightOf = [&](NSTextField* field) {
        if (field->stringValue().isEmpty())
            return 0.0;
        return field->cell()->cellSizeForBounds(NSMakeRect(0, 0, textWidth, 1e6)).height;
    };
    const double messageHeight = heightOf(m_messageField);
    const double informativeHeight = heightOf(m_informativeField);
    const bool showsSuppression = m_showsSuppression && m_suppressionButton;
    const double suppressionHeight = showsSuppression ? m_suppressionButton->frame().size.height : 0;
    const double accessoryHeight = m_accessoryView ? m_accessoryView->frame().size.height : 0;

    // From the bottom up: buttons, suppression box, accessory, informative text, message.
    double y = kMargin;
    double buttonsHeight = kButtonHeight;
    double right = kWidth - kMargin;
    for (NSButton* button : m_buttons) {
        button->sizeToFit();
        const double width = std::max(kButtonMinWidth, button->frame().size.width);
        right -= width;
        button->setFrame(NSMakeRect(right, y, width, kButtonHeight));
        right -= 8;
    }
    if (m_showsHelp && !m_helpButton) {
        m_helpButton = NSButton::buttonWithTitle(QStringLiteral("?"), m_target.get(), SEL("alertHelpPressed:"));
        m_helpButton->setBezelStyle(NSBezelStyleHelpButton);
        m_panel->contentView()->addSubview(m_helpButton);
    }
    if (m_helpButton) {
        m_helpButton->setHidden(!m_showsHelp);
        m_helpButton->setFrame(NSMakeRect(kMargin, y, 28, kButtonHeight));
    }
    y += buttonsHeight + kGap + 4;
    if (showsSuppression) {
        m_suppressionButton->setHidden(false);
        m_suppressionButton->setFrameOrigin(NSMakePoint(textX, y));
        y += suppressionHeight + kGap;
    }
    if (m_accessoryView) {
        m_accessoryView->setFrameOrigin(NSMakePoint(textX, y));
        y += accessoryHeight + kGap;
    }
    if (informativeHeight > 0) {
        m_informativeField->setFrame(NSMakeRect(textX, y, textWidth, informativeHeight));
        y += informativeHeight + 8;
    }
    m_informativeField->setHidden(informativeHeight <= 0);
    m_messageField->setFrame(NSMakeRect(textX, y, textWidth, messageHeight));
    y += messageHeight + kMargin;
    const double height = std::max(y, kMargin + buttonsHeight + kGap + (hasIcon ? kIconSize : 0) + kMargin);
    m_iconView->setHidden(!hasIcon);
    m_iconView->setFrame(NSMakeRect(kMargin, height - kMargin - kIconSize, kIconSize, kIconSize));
    if (height > y) { // the texts hang from the top
        const double shift = height - y;
        for (NSView* view : {static_cast<NSView*>(m_messageField), static_cast<NSView*>(m_informativeField)}) {
            NSRect frame = view->frame();
            frame.origin.y += shift;
            view->setFrame(frame);
        }
    }
    m_panel->setContentSize(NSMakeSize(kWidth, height));
    m_panel->setTitle(m_messageText);
}

NSModalResponse NSAlert::runModal()
{
    layout();
    m_modal = true;
    m_sheetParent = nullptr;
    m_panel->center();
    const NSModalResponse response = NSApplication::sharedApplication()->runModalForWindow(m_panel);
    m_modal = false;
    m_panel->orderOut(nullptr);
    return response;
}

void NSAlert::beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> handler)
{
    if (!window) {
        const NSModalResponse response = runModal();
        if (handler)
            handler(response);
        return;
    }
    layout();
    m_sheetParent = window;
    window->beginSheet(m_panel, [this, handler = std::move(handler)](NSModalResponse response) {
        m_sheetParent = nullptr;
        if (handler)
            handler(response);
    });
}

void NSAlert::buttonPressed(NSButton* button)
{
    const NSModalResponse response = responseForButton(button);
    if (m_sheetParent)
        m_sheetParent->endSheet(m_panel, response);
    else if (m_modal)
        NSApplication::sharedApplication()->stopModalWithCode(response);
    else
        m_panel->orderOut(nullptr);
}

void NSAlert::helpPressed()
{
    if (m_delegate)
        m_delegate->alertShowHelp(this);
}
