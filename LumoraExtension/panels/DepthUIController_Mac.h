#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include <QPointer>

class DepthAdjustment;
class PanelButton;
class TextButton;

/// The depth panel: six tone sliders for the subject and the background of a photo with a
/// disparity map, and the blur switch. The column offers it only when the renderer can
/// apply depth; the panel itself never asks.
class DepthUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(DepthUIController_Mac)
public:
    /// One slider row: its key, default, undo name and the clipping display it asks for.
    struct Row {
        const char* key;
        const char* title;
        double minimum;
        double maximum;
        double defaultValue;
        const char* commandName;
        int hotPixelsType;
    };
    static const Row kRows[6];

    QString nibName() const override { return QStringLiteral("Depth"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Depth"); }
    double expandedHeightForAdjustmentUI() const override { return 154; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// Every value at its default, the blur off and the adjustment not applied.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// The six sliders back to their defaults as one step "Reset Depth"; the blur switch stays.
    void reset() override;

    std::shared_ptr<DepthAdjustment> depthAdjustment() const;
    /// The action of the row's slider (0 blur effect … 5 background shadows).
    void sliderChanged(int row);
    void applyBlurChanged();

    AdjustmentSlider* slider(int row) const;
    NSTextField* field(int row) const;
    PanelButton* applyBlurCheckbox() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    QPointer<AdjustmentSlider> m_sliders[6];
    QPointer<NSTextField> m_fields[6];
    QPointer<PanelButton> m_applyBlurCheckbox;
};
