#pragma once

#include "platform/appkit/NSImageView.h"

/// The delete-column image of the presets tables. It takes no part in the image of dragged
/// rows: the table hides it while that image is taken.
class PresetImageCell : public NSImageView {
    LM_RESPONDER_NO_ACTIONS(PresetImageCell, NSImageView)
public:
    using NSImageView::NSImageView;
};
