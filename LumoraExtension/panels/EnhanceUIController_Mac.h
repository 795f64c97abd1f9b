#pragma once

#include "LumoraExtension/panels/SliderRowsUIController.h"

class EnhanceAdjustment;

/// The enhance panel: definition, deepen and lighten. The adjustment's overlay has no row: it
/// counts for the defaults, and no control or reset touches it.
class EnhanceUIController_Mac : public SliderRowsUIController {
    LM_OBJECT(EnhanceUIController_Mac)
public:
    QString nibName() const override { return QStringLiteral("Enhance"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Enhance"); }
    double expandedHeightForAdjustmentUI() const override { return 104; }
    const QList<Row>& rows() const override;
    QString resetUndoName() const override { return QStringLiteral("Reset Enhance"); }
    std::shared_ptr<EnhanceAdjustment> enhanceAdjustment() const;

protected:
    AdjustmentPtr makeAdjustment() const override;
    QList<QPair<QString, double>> extraDefaults() const override;
};
