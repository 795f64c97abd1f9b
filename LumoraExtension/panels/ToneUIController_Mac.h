#pragma once

#include "LumoraExtension/panels/SliderRowsUIController.h"

class ToneAdjustment;

/// The tone panel: exposure, highlights, shadows and highlight recovery. The sliders pass any
/// value through; moving one with Ctrl held shows the clipped pixels of its side.
class ToneUIController_Mac : public SliderRowsUIController {
    LM_OBJECT(ToneUIController_Mac)
public:
    QString nibName() const override { return QStringLiteral("Tone"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Tone"); }
    double expandedHeightForAdjustmentUI() const override { return 129; }
    const QList<Row>& rows() const override;
    QString resetUndoName() const override { return QStringLiteral("Reset Tone"); }
    std::shared_ptr<ToneAdjustment> toneAdjustment() const;

protected:
    AdjustmentPtr makeAdjustment() const override;
};
