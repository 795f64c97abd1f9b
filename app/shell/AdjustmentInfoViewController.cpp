#include "app/shell/AdjustmentInfoViewController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSBox.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/graphics/NSColor.h"

#include <initializer_list>

AdjustmentInfoViewController::AdjustmentInfoViewController() = default;
AdjustmentInfoViewController::~AdjustmentInfoViewController() = default;

NSTextField* AdjustmentInfoViewController::infoLabel() const { return m_infoLabel.data(); }
NSBox* AdjustmentInfoViewController::dividerLine() const { return m_dividerLine.data(); }
NSBox* AdjustmentInfoViewController::dividerLine2() const { return m_dividerLine2.data(); }

void AdjustmentInfoViewController::loadView()
{
    auto* view = new NSView(NSMakeRect(0, 0, 260, 44));
    auto* top = new NSBox(NSMakeRect(0, 42, 260, 1));
    auto* bottom = new NSBox(NSMakeRect(0, 1, 260, 1));
    auto* label = NSTextField::labelWithString(localizedString(QStringLiteral("Adjustment Info")));
    label->setFrame(NSMakeRect(10, 12, 240, 20));
    // The label and its lines stay in the middle of the view when it is made taller, clear of
    // what the editor's column shows first at its top.
    for (NSView* part : std::initializer_list<NSView*>{top, label, bottom})
        part->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin | NSViewMaxYMargin);
    view->addSubview(top);
    view->addSubview(label);
    view->addSubview(bottom);
    m_dividerLine = top;
    m_dividerLine2 = bottom;
    m_infoLabel = label;
    setView(view);
}

void AdjustmentInfoViewController::viewDidLoad()
{
    NSViewController::viewDidLoad();
    const ThemeManager& theme = ThemeManager::sharedThemeManager();
    // Opaque, so that it covers what lies under it.
    if (NSView* own = view()) {
        own->setWantsLayer(true);
        if (const NSColorPtr background = theme.colorForKey(QStringLiteral("General Background Color")))
            if (own->layer())
                own->layer()->setBackgroundColor(background->qtColor());
    }
    if (m_infoLabel) {
        m_infoLabel->setWantsLayer(true);
        m_infoLabel->setTextColor(theme.colorForKey(QStringLiteral("Label Text Field Text Color")));
    }
    if (m_dividerLine)
        m_dividerLine->setBorderColor(theme.colorForKey(QStringLiteral("Box Border Color")));
    if (m_dividerLine2)
        m_dividerLine2->setBorderColor(theme.colorForKey(QStringLiteral("Box Highlight Color")));
}
