#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/workspace/ToolOverlayDrawingProtocol.h"
#include "platform/graphics/CGGeometry.h"

#include <QPointer>

class HSLColorAdjustment;
class HSLColorTargetOverlay;
class ImageView2;
class NSCursor;
class NSSegmentedControl;
class PanelActionTarget;
class ToolOverlayView;

inline const QString kHSLSelectedPotKey = QStringLiteral("Selected Pot");
inline const QString kTargetHSLSegmentedControlDefaultParameterKey
    = QStringLiteral("Target HSL Segmented Control Default Parameter");

/// The HSL colour panel: nine hue pots, each with hue, saturation, lightness and range
/// amounts edited by four rows for the selected pot, and on-image target picking: a press
/// samples the colour under the pointer, picks the two pots whose centres enclose its hue,
/// and a horizontal or vertical drag shifts hue, saturation or lightness of both, shared by
/// where the hue lies between them. A whole press is one undo step. Main thread only.
class HSLColorUIController_Mac : public SingleAdjustmentUIController, public ToolOverlayDrawingProtocol {
    LM_OBJECT(HSLColorUIController_Mac)
public:
    static constexpr long kTargetSegmentTag = 9;
    struct HSLValue {
        float hue = 0, sat = 0, light = 0;
    };

    HSLColorUIController_Mac();
    ~HSLColorUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("HSLColor"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("HSL Color"); }
    double expandedHeightForAdjustmentUI() const override { return 166; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void updateUI() override;
    /// Every pot back to its defaults as one step "Reset HSL Color"; target picking ends.
    void reset() override;

    std::shared_ptr<HSLColorAdjustment> hslColorAdjustment() const;
    static QString stringForColorPot(long pot);
    /// The image a pot's segment shows now ("pot_red", "pot_red_selected", "pot_red_active"…).
    QString imageNameForPot(long pot) const;
    void setSliderForName(const QString& name);
    void updateUIDueToColorPotChange();
    void setupGradientSliders();

    // Actions
    void hueChanged() { changeSliderWithPrefix(QStringLiteral("hue"), m_selectedPotIndex, QStringLiteral("Hue")); }
    void saturationChanged()
    {
        changeSliderWithPrefix(QStringLiteral("saturation"), m_selectedPotIndex, QStringLiteral("Saturation"));
    }
    void lightnessChanged()
    {
        changeSliderWithPrefix(QStringLiteral("lightness"), m_selectedPotIndex, QStringLiteral("Luminance"));
    }
    void rangeChanged() { changeSliderWithPrefix(QStringLiteral("range"), m_selectedPotIndex, QStringLiteral("Range")); }
    void changeSliderWithPrefix(const QString& name, long potIndex, const QString& commandSuffix);
    void colorPotSegmentChanged();
    void targetHSLSegmentChanged();
    void doResetWithAdjustment(const std::shared_ptr<HSLColorAdjustment>& adjustment);

    // Target picking
    void activateToolOverlay(bool flag);
    void closestHueIndicesToTargetHue(double hue);
    void changeHSLForTargetHue(double hue, double totalDistance, bool undo);
    void changeLowerHue(double lowerHue, double lowerSaturation, double lowerLuminance, long lowerHueIndex,
                        double upperHue, double upperSaturation, double upperLuminance, long upperHueIndex, bool applied,
                        bool undo);
    /// A sample of the press point arrived (success NO, or a transparent pixel, changes nothing).
    void targetSampleArrived(bool success, double red, double green, double blue, double alpha);

    // ToolOverlayDrawingProtocol
    unsigned toolMethods() const override
    {
        return DrawRect | MouseDown | MouseDragged | MouseUp | MouseEntered | MouseExited;
    }
    void toolDrawRect(CGRect rect, double scaleFactor, const std::shared_ptr<CIContext>& context, double cropScale,
                      CGRect imageExtent) override;
    void toolMouseDown(NSEvent* event) override;
    void toolMouseDragged(NSEvent* event) override;
    void toolMouseUp(NSEvent* event) override;
    void toolMouseEntered(NSEvent* event) override;
    void toolMouseExited(NSEvent* event) override;

    // Views and state
    ImageView2* imageView() const;
    void setImageView(ImageView2* view);
    ToolOverlayView* toolOverlayView() const;
    void setToolOverlayView(ToolOverlayView* view);
    NSSegmentedControl* colorPotSegmentedControl() const;
    NSSegmentedControl* targetHSLSegmentedControl() const;
    NSView* targetControlView() const { return m_targetControlView.data(); }
    NSView* rowsView() const { return m_rowsView.data(); }
    AdjustmentSlider* sliderForName(const QString& name) const;
    NSTextField* fieldForName(const QString& name) const;
    long selectedPotIndex() const { return m_selectedPotIndex; }
    bool showingTargetPot() const { return m_showingTargetPot; }
    HSLColorTargetOverlay* currentOverlay() const { return m_currentOverlay.get(); }
    long lowerHueIndex() const { return m_lowerHueIndex; }
    long upperHueIndex() const { return m_upperHueIndex; }
    double proportionOfLowerHueToApply() const { return m_proportionOfLowerHueToApply; }
    bool hasTargetPixelValue() const { return m_hasTargetPixelValue; }
    HSLValue targetPixelHSLValue() const { return m_targetPixelHSLValue; }
    CGPoint startDragPoint() const { return m_startDragPoint; }
    CGPoint endDragPoint() const { return m_endDragPoint; }
    bool constrainHorizontal() const { return m_constrainHorizontal; }
    std::shared_ptr<NSCursor> targetCursor() const { return m_targetCursor; }
    bool mouseInView() const { return m_mouseInView; }

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void findEditorViews();
    CGPoint overlayPointOfEvent(const NSEvent* event) const;
    void redisplayImage();

    QPointer<NSSegmentedControl> m_colorPotSegmentedControl;
    QPointer<NSSegmentedControl> m_targetHSLSegmentedControl;
    QPointer<NSView> m_targetControlView;
    QPointer<NSView> m_rowsView;
    QPointer<AdjustmentSlider> m_sliders[4];
    QPointer<NSTextField> m_fields[4];
    QPointer<ImageView2> m_imageView;
    QPointer<ToolOverlayView> m_toolOverlayView;
    std::shared_ptr<PanelActionTarget> m_actionTarget;
    std::shared_ptr<HSLColorTargetOverlay> m_currentOverlay;
    std::shared_ptr<HSLColorAdjustment> m_savedAdjustment;
    std::shared_ptr<NSCursor> m_targetCursor;
    std::shared_ptr<NSCursor> m_lastCursor;

    long m_selectedPotIndex = 0;
    bool m_showingTargetPot = false;
    CGPoint m_startDragPoint = CGPointZero;
    CGPoint m_endDragPoint = CGPointZero;
    bool m_constrained = false;
    bool m_constrainHorizontal = false;
    bool m_hasTargetPixelValue = false;
    HSLValue m_targetPixelHSLValue;
    long m_lowerHueIndex = 0;
    long m_upperHueIndex = 1;
    double m_proportionOfLowerHueToApply = 1;
    double m_targetOffset = 0;
    bool m_targetHueWasChanged = false;
    bool m_targetShouldUpdatePots = false;
    bool m_mouseInView = false;
    /// Bumped by each press, so that a late sample of an earlier press is dropped.
    quint64 m_pressCount = 0;
};
