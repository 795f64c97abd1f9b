/*
 * Records the sender's highlight state at each click, so tests can check how often and in what
 * state actions arrive.
 */
#include "ShellTestSupport.h"

#include "platform/appkit/NSControl.h"

namespace shell_test {

void Clicks::clicked(NSObject* sender)
{
    ++count;
    const auto* control = dynamic_cast<const NSControl*>(sender);
    highlighted << (control && control->isHighlighted());
}

void Clicks::registerActions(NSActionTable& table)
{
    table.action("clicked:", &Clicks::clicked);
}

} // namespace shell_test
