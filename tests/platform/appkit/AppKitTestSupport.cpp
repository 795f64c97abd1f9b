#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenuItem.h"

namespace appkit_test {

BeepCounter::BeepCounter()
{
    NSApplication::setBeepHandler([this] { ++m_count; });
}

BeepCounter::~BeepCounter() { NSApplication::setBeepHandler({}); }

void Recorder::registerActions(NSActionTable& table)
{
    table.action("copy:", &Recorder::copy);
    table.action("paste:", &Recorder::paste);
    table.action("hideThumbnailsPicked:", &Recorder::hideThumbnailsPicked);
    table.answers("validateMenuItem:");
}

bool Recorder::validateMenuItem(NSMenuItem* item)
{
    ++validations;
    return enabled.value(NSStringFromSelector(item->action()), true);
}

} // namespace appkit_test
