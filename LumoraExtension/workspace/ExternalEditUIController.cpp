/*
 * Builds a panel body holding an explanatory label and one button, and turns a click into a
 * notification. The panel column travels as the notification's object, and nothing is reverted
 * here directly. The adjustment it hands out is a newly made default one, whatever filter is
 * passed in.
 */
#include "LumoraExtension/workspace/ExternalEditUIController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/ExternalEditAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSNotificationCenter.h"

AdjustmentPtr ExternalEditUIController::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<ExternalEditAdjustment>();
}

void ExternalEditUIController::revertAndReload()
{
    // The column is the object: only the viewer whose editor owns it reverts.
    const auto column = adjustmentUIController();
    NSNotificationCenter::defaultCenter().postNotificationName(kForceRevertOfCurrentAssetNotification, column.get());
}

void ExternalEditUIController::buildBody(NSView* body)
{
    auto* text = NSTextField::labelWithString(localizedString(QStringLiteral("External Edit Explanation")));
    text->setFrame(NSMakeRect(10, 48, 240, 18));
    if (NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
        text->setTextColor(color);
    body->addSubview(text);
    auto* button = new PanelButton(NSMakeRect(10, 10, 180, 24));
    button->setTitle(localizedString(QStringLiteral("Revert to Original")));
    // The lambda holds a bare this, so a weak reference to the controller goes with it; being
    // weak, it does not make the button an owner of the controller.
    button->setClickHandler(weak_from_this(), [this] { revertAndReload(); });
    body->addSubview(button);
    m_revertButton = button;
}
