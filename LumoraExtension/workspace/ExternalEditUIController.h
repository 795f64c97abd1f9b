#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include <QPointer>
#include <QString>

class PanelButton;

/// Posted when the user asks to throw away an outside edit of a RAW photo; object: the panel
/// column. The viewer owning that column leaves edit mode with a forced revert to the original.
inline const QString kForceRevertOfCurrentAssetNotification = QStringLiteral("Force Revert of Current Asset");

/// The column's panel for a RAW photo edited by another program: it explains the situation and
/// offers one button, which reverts the photo to its original and reloads it.
class ExternalEditUIController : public SingleAdjustmentUIController {
    LM_OBJECT(ExternalEditUIController)
public:
    QString nibName() const override { return QStringLiteral("ExternalEdit"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("ExternalEdit"); }
    double expandedHeightForAdjustmentUI() const override { return 123.0; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    bool adjustmentIsAtDefaultValues() const override { return true; }

    /// The button's action.
    void revertAndReload();
    PanelButton* revertButton() const { return m_revertButton.data(); }

protected:
    void buildBody(NSView* body) override;

private:
    QPointer<PanelButton> m_revertButton;
};
