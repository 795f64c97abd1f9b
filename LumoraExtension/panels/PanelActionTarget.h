#pragma once

#include "platform/appkit/NSResponder.h"

#include <QHash>
#include <functional>
#include <memory>

/// The target of a panel's pop-ups, segmented controls and menu items. Panels are not
/// responders, so their controls send actions here, which runs the handler registered for
/// the selector while its owner (the panel) lives. The target never keeps the panel alive.
class PanelActionTarget : public NSResponder {
    LM_RESPONDER_NO_ACTIONS(PanelActionTarget, NSResponder)
public:
    using Handler = std::function<void(NSObject* sender)>;

    void setHandler(SEL action, std::weak_ptr<void> owner, Handler handler);

    bool respondsToSelector(SEL selector) const override;
    bool performAction(SEL action, NSObject* sender) override;

private:
    struct Entry {
        std::weak_ptr<void> owner;
        Handler handler;
    };
    QHash<SEL, Entry> m_handlers;
};
