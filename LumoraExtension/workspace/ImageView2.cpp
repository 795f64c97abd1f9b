#include "LumoraExtension/workspace/ImageView2.h"

#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSTrackingArea.h"

void ImageView2::registerActions(NSActionTable&) {}

ImageView2::ImageView2(const NSRect& frame) : NSView(frame), m_alive(std::make_shared<bool>(true)) {}

ImageView2::~ImageView2()
{
    *m_alive = false;
}

void ImageView2::awakeFromNib() {}
void ImageView2::mouseDown(NSEvent*) {}
void ImageView2::mouseDragged(NSEvent*) {}
void ImageView2::scrollWheel(NSEvent*) {}
void ImageView2::mouseEntered(NSEvent*) {}
void ImageView2::mouseExited(NSEvent*) {}
bool ImageView2::gestureRecognizerShouldAttemptToRecognizeWithEvent(NSGestureRecognizer*, NSEvent*)
{
    return false;
}
void ImageView2::animationDidStart(CAAnimation&) {}
void ImageView2::animationDidStop(CAAnimation&, bool) {}
void ImageView2::setFrameSize(const NSSize& size)
{
    NSView::setFrameSize(size);
}
void ImageView2::layout()
{
    NSView::layout();
}
void ImageView2::viewDidEndLiveResize() {}
void ImageView2::viewDidMoveToWindow() {}
void ImageView2::drawRect(const NSRect&) {}
