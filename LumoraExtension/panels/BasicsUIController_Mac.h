#pragma once

#include "LumoraExtension/panels/SliderRowsUIController.h"

class BasicsAdjustment;

/// The basics panel: brightness, contrast, saturation and vibrancy, each clamped to its range
/// before the change.
class BasicsUIController_Mac : public SliderRowsUIController {
    LM_OBJECT(BasicsUIController_Mac)
public:
    QString nibName() const override { return QStringLiteral("Basics"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Basics"); }
    double expandedHeightForAdjustmentUI() const override { return 129; }
    const QList<Row>& rows() const override;
    QString resetUndoName() const override { return QStringLiteral("Reset Basics"); }
    std::shared_ptr<BasicsAdjustment> basicsAdjustment() const;

protected:
    AdjustmentPtr makeAdjustment() const override;
};
