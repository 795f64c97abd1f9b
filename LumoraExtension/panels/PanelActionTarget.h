#pragma once

#include "platform/appkit/NSResponder.h"

#include <QHash>
#include <functional>
#include <memory>

/// A responder that answers a few actions on behalf of a panel (panels are not responders),
/// so menu items and pop-up buttons can target it. A handler runs only while its owner lives.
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
