/*
 * Runs a stored handler after NSButton's own click handling, provided its owner can still be
 * locked.
 */
#include "LumoraExtension/panels/PanelButton.h"

PanelButton::PanelButton(const NSRect& frame) : NSButton(frame) {}

void PanelButton::setClickHandler(std::weak_ptr<void> owner, std::function<void()> handler)
{
    m_owner = std::move(owner);
    m_handler = std::move(handler);
}

void PanelButton::clickFinished()
{
    NSButton::clickFinished();
    const std::shared_ptr<void> owner = m_owner.lock();
    if (owner && m_handler) {
        // Copied so that the handler may call setClickHandler without destroying itself mid-call.
        const std::function<void()> handler = m_handler;
        handler();
    }
}
