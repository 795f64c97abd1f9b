#pragma once

#include "LumoraExtension/panels/SliderRowsUIController.h"

class SharpenAdjustment;

/// The sharpen panel: one sharpening amount, clamped to 0…1.
class SharpenUIController_Mac : public SliderRowsUIController {
    LM_OBJECT(SharpenUIController_Mac)
public:
    QString nibName() const override { return QStringLiteral("Sharpen"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Sharpen"); }
    double expandedHeightForAdjustmentUI() const override { return 54; }
    const QList<Row>& rows() const override;
    QString resetUndoName() const override { return QStringLiteral("Reset Sharpen"); }
    std::shared_ptr<SharpenAdjustment> sharpenAdjustment() const;

protected:
    AdjustmentPtr makeAdjustment() const override;
};
