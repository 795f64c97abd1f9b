#pragma once

#include "platform/appkit/NSView.h"

/// The favourites outline's enclosing view. Flipped, so the 10 points above its top edge are
/// y −10…0 in its coordinates: the divider zone of the disk tab.
class FavoritesView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};
