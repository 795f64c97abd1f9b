// The extension's help browser: only the pages about editing inside the host.
#include "LumoraExtension/shell/GuidedTour2.h"

void GuidedTour2::awakeFromNib()
{
    if (m_pageStrings.isEmpty())
        m_pageStrings = extensionPageStrings();
}
