// The application's help browser lists all of its pages; the editing extension links its own,
// shorter list (extension/). Nothing else lives here, so the extension's link never pulls this
// source in.
#include "LumoraExtension/shell/GuidedTour2.h"

void GuidedTour2::awakeFromNib()
{
    // The owner may have set a list before loading; keep it.
    if (m_pageStrings.isEmpty())
        m_pageStrings = applicationPageStrings();
}
