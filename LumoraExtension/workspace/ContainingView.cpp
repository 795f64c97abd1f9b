/*
 * Turns keys that reach the editor's root view into a held show-original action and into zoom
 * commands. keyDown looks for the compare key first, then lets handleCommandKey map the zoom keys
 * to selectors for the edit controller, and hands what is left to NSView. Two notifications,
 * observed from awakeFromNib on, set and clear the modal flag that stops all of this.
 */
#include "LumoraExtension/workspace/ContainingView.h"

#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSWindow.h"

namespace {

const QString kEnteringModalState = QStringLiteral("entering modal state");
const QString kExitingModalState = QStringLiteral("exiting modal state");
const QString kCompareKey = QStringLiteral("m");

} // namespace

ContainingView::ContainingView(const NSRect& frame) : NSView(frame) {}

ContainingView::~ContainingView() = default;

MomentaryImageButton* ContainingView::showOriginalButton() const
{
    return m_showOriginalButton.data();
}

void ContainingView::setShowOriginalButton(MomentaryImageButton* button)
{
    m_showOriginalButton = button;
}

void ContainingView::awakeFromNib()
{
    // A second call would register both observers again.
    if (!m_observers.isEmpty())
        return;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_observers.append(center.addObserverForName(kEnteringModalState, nullptr, nullptr,
                                                 [this](const NSNotification& n) { enteringModalState(n); }));
    m_observers.append(center.addObserverForName(kExitingModalState, nullptr, nullptr,
                                                 [this](const NSNotification& n) { exitingModalState(n); }));
}

void ContainingView::enteringModalState(const NSNotification& notification)
{
    // The observers hear every sender, so a sheet on another window must not block the keys here.
    // A view without a window ignores both notifications.
    if (window() && notification.object == static_cast<const void*>(window()))
        m_inModalState = true;
}

void ContainingView::exitingModalState(const NSNotification& notification)
{
    if (window() && notification.object == static_cast<const void*>(window()))
        m_inModalState = false;
}

void ContainingView::keyDown(NSEvent* event)
{
    if (!event || m_inModalState) {
        NSView::keyDown(event);
        return;
    }
    // The platform's characters: with Control held Qt's text is a control code.
    if (event->characters() == kCompareKey) {
        // Consumed either way, so that the key's repeats change nothing while it is held.
        if (!m_alreadyKeyDown) {
            // Set even without a button, so that the matching release is taken by keyUp too.
            m_alreadyKeyDown = true;
            if (m_showOriginalButton)
                m_showOriginalButton->performMomentaryAction(true);
        }
        return;
    }
    if (!handleCommandKey(event))
        NSView::keyDown(event);
}

void ContainingView::keyUp(NSEvent* event)
{
    // A release counts when its press was taken here; one whose press went elsewhere is passed on.
    if (event && !m_inModalState && m_alreadyKeyDown && event->characters() == kCompareKey) {
        if (m_showOriginalButton)
            m_showOriginalButton->performMomentaryAction(false);
        m_alreadyKeyDown = false;
        return;
    }
    NSView::keyUp(event);
}

bool ContainingView::handleCommandKey(NSEvent* event)
{
    if (m_inModalState || !event)
        return false;
    const QString characters = event->characters();
    // Stays null unless a key matches, and the isNull test below turns that into false.
    SEL command;
    // With Command held, "z" is not looked at, so Command-Z goes on to NSView and does not zoom.
    if (event->modifierFlags() & NSEventModifierFlagCommand) {
        if (characters == QLatin1String("="))
            command = SEL("zoomIn:");
        else if (characters == QLatin1String("-"))
            command = SEL("zoomOut:");
        else if (characters == QLatin1String("0"))
            command = SEL("zoomToFit:");
    } else if (characters == QLatin1String("z")) {
        command = SEL("zoomToActualSize:");
    }
    if (command.isNull())
        return false;
    // The key counts as handled even when no controller is set, so keyDown does not pass it on.
    if (m_editController)
        m_editController->performAction(command, this);
    return true;
}
