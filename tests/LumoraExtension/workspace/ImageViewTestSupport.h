#pragma once

#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/ImageViewEditController.h"
#include "LumoraExtension/workspace/ImageViewPanelColumn.h"
#include "tests/LumoraExtension/workspace/ImageViewOnScreen.h"

#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

class EditModel;
class NSWindow;
class PHAsset;
class NSEvent;
class ToneAdjustment;

/// The edit controller as the view meets it: reduction allowed unless told otherwise.
class EditControllerDouble : public ImageViewEditController {
public:
    bool okayToReduceResolutionWhenRendering() const override { return !exporting && !hotPixels; }
    bool hotPixelsEnabled() const override { return hotPixels; }
    qint32 hotPixelsLuminanceMode() const override { return 0; }
    qint32 hotPixelsMultichannelMode() const override { return multichannelMode; }
    bool exporting = false;
    bool hotPixels = false;
    qint32 multichannelMode = 1;
};

/// A slider of the editor's window, driven by the pointer as the panels' sliders are: a press
/// enters interactive mode, each move sets the exposure (0 at the left, 2 EV at the right)
/// and asks the view to render again, the release leaves interactive mode.
class ExposureSlider : public NSView {
public:
    ExposureSlider(const NSRect& frame, ImageView2* view, std::shared_ptr<ToneAdjustment> tone);
    void mouseDown(NSEvent* event) override;
    void mouseDragged(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    int steps = 0;

private:
    void follow(NSEvent* event);
    ImageView2* m_view;
    std::shared_ptr<ToneAdjustment> m_tone;
};

/// One editor window: the image view filling it above a slider strip, on the OpenGL path or
/// the stand-in Metal device, showing a photo opened through its file edit document.
class ImageViewTest : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kViewWidth = 600, kViewHeight = 400, kSliderHeight = 24;

    void SetUp() override;
    void TearDown() override;
    bool metal() const { return GetParam(); }

    /// Opens the fixture (skipping when absent) and waits for its first image.
    bool open(const QString& fixture, const std::function<void(EditModel&)>& prepare = {});
    /// Names of the view's notifications in the order they came.
    QStringList notifications;
    /// The drawn frame as shown on screen.
    QImage frame() const;
    /// Lets the main queue and the event loop run until `done` or the time is up.
    static bool waitFor(const std::function<bool()>& done, int milliseconds = 20000);
    /// Called on every turn of waitFor: to watch the view while it loads.
    static std::function<void()> eachTurn;
    /// Waits until no render is under way and the view has drawn what it has.
    void settle();

    NSWindow* window = nullptr;
    ImageView2* view = nullptr;
    ExposureSlider* slider = nullptr;
    std::shared_ptr<ToneAdjustment> tone;
    std::shared_ptr<EditModel> model;
    std::shared_ptr<PHAsset> asset;
    EditControllerDouble controller;
    QList<NSObserverToken> observers;
    int initialImageDrawn = 0;
};

void saveScreenshot(const QImage& image, const QString& name);

