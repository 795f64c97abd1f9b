#pragma once

#include <QPointer>

class ImageView2;
class SingleAdjustmentUIController;
class ToolOverlayView;

/// For panels with an on-image tool: the editor's image view (the column's) and the tool
/// overlay view inside it, each looked up only while not set yet.
void findEditorViews(const SingleAdjustmentUIController& panel, QPointer<ImageView2>& imageView,
                     QPointer<ToolOverlayView>& toolOverlayView);
