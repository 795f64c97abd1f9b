#include "LumoraExtension/panels/AdjustmentHelpTableViewCell.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSTextField.h"

#include <memory>

AdjustmentHelpTableViewCell::AdjustmentHelpTableViewCell(const NSRect& frame) : NSTableCellView(frame)
{
    setIdentifier(QStringLiteral("tableViewCellForHelp"));
    auto* container = new NSView(NSMakeRect(6, 6, 248, 58));
    auto* text = NSTextField::labelWithString(localizedString(QStringLiteral("Adjustment Help Text")));
    text->setFrame(NSMakeRect(6, 6, 210, 46));
    if (NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
        text->setTextColor(color);
    container->addSubview(text);
    auto* close = new PanelButton(NSMakeRect(222, 34, 20, 20));
    close->setTitle(QStringLiteral("×"));
    close->setBordered(false);
    // The cell outlives no table; a shared token ties the handler to this cell's life.
    static const auto token = std::make_shared<int>(0);
    QPointer<AdjustmentHelpTableViewCell> self(this);
    close->setClickHandler(token, [self] {
        if (self)
            self->closeHelp();
    });
    container->addSubview(close);
    addSubview(container);
    m_container = container;
    setTextField(text);
}

void AdjustmentHelpTableViewCell::closeHelp()
{
    NSNotificationCenter::defaultCenter().postNotificationName(kHideAdjustmentNotification);
}
