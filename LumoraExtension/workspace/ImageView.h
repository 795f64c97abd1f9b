#pragma once

#include "LumoraExtension/workspace/AssetView.h"

/// The asset view of still images.
class ImageView : public AssetView {
    LM_RESPONDER_NO_ACTIONS(ImageView, AssetView)
public:
    using AssetView::AssetView;
    AssetViewKind kind() const override { return AssetViewKind::Image; }
};
