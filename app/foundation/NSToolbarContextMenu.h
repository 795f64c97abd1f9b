#pragma once

class NSToolbar;

/// Removes the text-only choice (action "changeToolbarDisplayMode:", tag 3) from the
/// toolbar's display-mode menu; a menu without it is left alone.
void disableTextOnlyMode(NSToolbar* toolbar);
