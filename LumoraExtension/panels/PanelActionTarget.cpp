/*
 * Maps selectors to handlers, each tied to a weakly held owner; selectors without an entry go to
 * NSResponder.
 */
#include "LumoraExtension/panels/PanelActionTarget.h"

void PanelActionTarget::setHandler(SEL action, std::weak_ptr<void> owner, Handler handler)
{
    // Setting the same action again replaces its earlier entry.
    m_handlers.insert(action, Entry { std::move(owner), std::move(handler) });
}

bool PanelActionTarget::respondsToSelector(SEL selector) const
{
    const auto it = m_handlers.constFind(selector);
    return (it != m_handlers.constEnd() && !it->owner.expired()) || NSResponder::respondsToSelector(selector);
}

bool PanelActionTarget::performAction(SEL action, NSObject* sender)
{
    const auto it = m_handlers.constFind(action);
    if (it == m_handlers.constEnd())
        return NSResponder::performAction(action, sender);
    // The lock keeps the owner alive until the handler returns, even if the handler drops the last
    // other reference.
    const auto owner = it->owner.lock();
    if (!owner)
        return false;
    // A copy: the handler may replace the table's entries.
    const Handler handler = it->handler;
    handler(sender);
    return true;
}
