#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/workspace/ToolOverlayDrawingProtocol.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QPointer>

class ImageView2;
class InteractiveSlider;
class PerspectiveAdjustment;
class ToolOverlayView;
class ViewerOverlay;

/// The perspective panel: vertical and horizontal keystone and the scale. While one of its
/// sliders is held the panel is the image's tool and draws an alignment grid over the fitted
/// image, so that verticals and horizontals can be judged as the correction changes.
class PerspectiveUIController_Mac : public SingleAdjustmentUIController, public ToolOverlayDrawingProtocol {
    LM_OBJECT(PerspectiveUIController_Mac)
public:
    PerspectiveUIController_Mac();
    ~PerspectiveUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("Perspective"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Perspective"); }
    double expandedHeightForAdjustmentUI() const override { return 104; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// No tilt and scale 1; the applied flag does not count.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// The three sliders back to their defaults (0, 0, 1) and off, as one step.
    void reset() override;
    void viewWillAppearInWindow(NSWindow* window) override;

    std::shared_ptr<PerspectiveAdjustment> perspectiveAdjustment() const;
    void verticalChanged();
    void horizontalChanged();
    void scaleChanged();

    void interactiveSliderStarted();
    void interactiveSliderEnded();
    /// On: the panel is the tool of the image and overlay views and the grid draws at fit.
    void activateToolOverlay(bool on);

    // ToolOverlayDrawingProtocol: the grid only; events go on as without a tool.
    unsigned toolMethods() const override { return DrawRect; }
    void toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>& context, double cropScale,
                      CGRect imageExtent) override;

    /// The editor's views, handed over at set-up (found through the column's image view when
    /// not set).
    ImageView2* imageView() const;
    void setImageView(ImageView2* view);
    ToolOverlayView* toolOverlayView() const;
    void setToolOverlayView(ToolOverlayView* view);
    ViewerOverlay* currentOverlay() const { return m_currentOverlay.get(); }

    InteractiveSlider* verticalSlider() const;
    InteractiveSlider* horizontalSlider() const;
    InteractiveSlider* scaleSlider() const;
    NSTextField* sliderValue(int row) const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void rowChanged(int row);
    void findEditorViews();

    QPointer<InteractiveSlider> m_sliders[3];
    QPointer<NSTextField> m_fields[3];
    QPointer<ImageView2> m_imageView;
    QPointer<ToolOverlayView> m_toolOverlayView;
    std::shared_ptr<ViewerOverlay> m_currentOverlay;
    QList<NSObserverToken> m_observers;
};
