#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include <QPointer>

class ChromaticAberrationAdjustment;

/// The chromatic aberration panel: red/cyan and blue/yellow fringe correction. The purple
/// fringe rows only show the adjustment's values; the panel never changes them.
class ChromaticAberrationUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(ChromaticAberrationUIController_Mac)
public:
    enum Row { RedCyan, BlueYellow, PurpleFringeHue, PurpleFringeAmount };

    QString nibName() const override { return QStringLiteral("ChromaticAberration"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Chromatic Aberration"); }
    double expandedHeightForAdjustmentUI() const override { return 79; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// All four values 0, applied or not.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    /// Red/cyan and blue/yellow back to 0 and off, as one step.
    void reset() override;

    std::shared_ptr<ChromaticAberrationAdjustment> chromaticAberrationAdjustment() const;
    void redCyanChanged();
    void blueYellowChanged();

    AdjustmentSlider* slider(Row row) const;
    NSTextField* sliderValue(Row row) const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void amountChanged(Row row);

    QPointer<AdjustmentSlider> m_sliders[4];
    QPointer<NSTextField> m_fields[4];
};
