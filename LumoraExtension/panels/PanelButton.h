#pragma once

#include "platform/appkit/NSButton.h"

#include <functional>
#include <memory>

/// A button of a panel or of the column: its click runs a handler while the handler's owner
/// lives (panels are not responders, and a button never keeps its panel alive).
class PanelButton : public NSButton {
    LM_RESPONDER_NO_ACTIONS(PanelButton, NSButton)
public:
    explicit PanelButton(const NSRect& frame = {});
    void setClickHandler(std::weak_ptr<void> owner, std::function<void()> handler);

protected:
    void clickFinished() override;

private:
    std::weak_ptr<void> m_owner;
    std::function<void()> m_handler;
};
