#pragma once

#include "platform/appkit/NSTextField.h"

#include <functional>

/// The About panel's web-address label: a click opens the maker's web site and goes no
/// further.
class AboutURLTextField : public NSTextField {
    LM_RESPONDER_NO_ACTIONS(AboutURLTextField, NSTextField)
public:
    using NSTextField::NSTextField;
    /// What a click opens; set by the owner of the panel.
    void setOpenHandler(std::function<void()> handler) { m_open = std::move(handler); }
    void mouseDown(NSEvent* event) override;

private:
    std::function<void()> m_open;
};
