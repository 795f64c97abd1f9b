#include "app/shell/WelcomePanel.h"

#include "app/shell/AppDelegate.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSCell.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"

namespace {
constexpr double kWidth = 460;
constexpr double kHeight = 220;
constexpr double kMargin = 20;
constexpr double kButtonWidth = 200;
constexpr double kButtonHeight = 32;
} // namespace

void WelcomePanel::registerActions(NSActionTable& table)
{
    table.action("startWithPhotosLibrary:", &WelcomePanel::startWithPhotosLibrary);
    table.action("startWithFinderFolder:", &WelcomePanel::startWithFinderFolder);
    table.action("kindChosen:", &WelcomePanel::kindChosen);
}

WelcomePanel::WelcomePanel(AppDelegate& delegate)
    : m_delegate(delegate)
    // Its origin is moved up by a third when it is shown: start low enough to stay on screen.
    , m_panel(std::make_unique<NSPanel>(NSMakeRect(0, 240, kWidth, kHeight), NSWindowStyleMaskTitled))
{
    m_panel->setTitle(localizedString(QStringLiteral("Welcome to Lumora")));
    NSView* content = m_panel->contentView();

    auto* message = NSTextField::labelWithString(localizedString(QStringLiteral("Welcome Panel Message")));
    message->cell()->setWraps(true);
    message->setFrame(NSMakeRect(kMargin, 118, kWidth - 2 * kMargin, 60));
    content->addSubview(message);

    auto* popupLabel = NSTextField::labelWithString(localizedString(QStringLiteral("New windows show:")));
    popupLabel->setFrame(NSMakeRect(kMargin, 80, 150, 24));
    content->addSubview(popupLabel);
    m_popup = new NSPopUpButton(NSMakeRect(kMargin + 150, 78, kWidth - 2 * kMargin - 150, 26));
    m_popup->addItemWithTitle(localizedString(QStringLiteral("Folders")));
    m_popup->itemAtIndex(0)->setTag(0);
    m_popup->addItemWithTitle(localizedString(QStringLiteral("Photos Library")));
    m_popup->itemAtIndex(1)->setTag(1);
    m_popup->setTarget(this);
    m_popup->setAction(SEL("kindChosen:"));
    content->addSubview(m_popup);

    m_photosButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Start with Photos Library")), this,
                                               SEL("startWithPhotosLibrary:"));
    m_photosButton->setFrame(NSMakeRect(kMargin, kMargin, kButtonWidth, kButtonHeight));
    content->addSubview(m_photosButton);
    m_folderButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Start with Folders")), this,
                                               SEL("startWithFinderFolder:"));
    m_folderButton->setFrame(NSMakeRect(kWidth - kMargin - kButtonWidth, kMargin, kButtonWidth, kButtonHeight));
    content->addSubview(m_folderButton);

    delegate.setWelcomePanel(m_panel.get());
    delegate.setFinderOrPhotosPopup(m_popup);
}

WelcomePanel::~WelcomePanel()
{
    if (m_delegate.welcomePanel() == m_panel.get()) {
        m_delegate.setWelcomePanel(nullptr);
        m_delegate.setFinderOrPhotosPopup(nullptr);
    }
}

void WelcomePanel::startWithPhotosLibrary(NSObject* sender)
{
    m_delegate.startWithPhotosLibrary(sender);
}

void WelcomePanel::startWithFinderFolder(NSObject* sender)
{
    m_delegate.startWithFinderFolder(sender);
}

void WelcomePanel::kindChosen(NSObject*)
{
    const bool photos = m_popup->selectedTag() == 1;
    m_photosButton->setKeyEquivalent(photos ? QStringLiteral("\r") : QString());
    m_folderButton->setKeyEquivalent(photos ? QString() : QStringLiteral("\r"));
}
