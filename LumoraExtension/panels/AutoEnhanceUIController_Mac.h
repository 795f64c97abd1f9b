#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <memory>

class AutoEnhance;
class AutoEnhanceAdjustment;

/// The first panel of the column, over the edit's stored automatic enhancement. The magic wand
/// runs the analysis and spreads its results over the other adjustments as one step, or takes
/// them out again while they are in force; a toggle switches the result's face balance; a
/// spinner turns while an interactive analysis runs (it runs a main-queue turn later, so the
/// spinner shows first). A run without a window (batch work) that finds nothing is logged for
/// the batch task instead of stopping it with an alert. Main thread only.
class AutoEnhanceUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(AutoEnhanceUIController_Mac)
public:
    static inline const QString kUnableMessage = QStringLiteral("Unable to auto enhance this image");

    AutoEnhanceUIController_Mac();
    ~AutoEnhanceUIController_Mac() override;

    std::shared_ptr<AutoEnhanceAdjustment> autoEnhanceAdjustment() const;

    void setupControls(const CIFilterPtr& rawFilter) override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void updateUI() override;
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    bool adjustmentIsAtDefaultValues() const override;
    /// The header's reset takes the results out, as the wand does.
    void reset() override;
    QString nibName() const override { return QStringLiteral("AutoEnhance"); }
    double expandedHeightForAdjustmentUI() const override { return 46; }
    QString adjustmentDisplayName() const override { return QStringLiteral("AutoEnhance"); }

    void autoEnhanceClicked(NSObject* sender);
    /// NO when a run without undo found nothing to apply (see performAutoEnhanceWithUndo).
    bool handleAutoEnhance(NSObject* sender, bool undo, bool allowReset);
    /// Whether the analysis found something, which is then applied.
    bool performAutoEnhanceWithUndo(bool undo);
    void applyAutoEnhanceWithAdjustment(const std::shared_ptr<AutoEnhanceAdjustment>& adjustment,
                                        const QList<AdjustmentPtr>& otherAdjustments, bool undo);
    void resetAutoEnhanceWithAdjustment(const std::shared_ptr<AutoEnhanceAdjustment>& adjustment);
    void redEyeClicked(NSObject* sender);
    void faceBalanceClicked(NSObject* sender);
    void applyRedEyeWithBool(bool flag, const QString& commandName);
    void applyFaceBalanceWithBool(bool flag, const QString& commandName);
    void undoManagerNotification();
    void undoManagerOtherNotification(const NSNotification& notification);

    /// An analysis found something to apply.
    static bool hasResult(const AutoEnhanceAdjustment& adjustment);

    // Outlets and state
    NSTextField* autoEnhanceTitle() const { return m_title.data(); }
    NSView* containerView() const { return m_container.data(); }
    NSButton* autoEnhanceButton() const { return m_wand.data(); }
    NSButton* redEyeButton() const { return m_redEye.data(); }
    NSButton* faceBalanceButton() const { return m_faceBalance.data(); }
    NSProgressIndicator* progressSpinner() const { return m_spinner.data(); }
    bool autoEnhanceRunning() const { return m_autoEnhanceRunning; }
    const CIFilterPtr& rawFilter() const { return m_rawFilter; }

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void applyFlag(bool faceBalance, bool flag, const QString& commandName);

    QPointer<NSTextField> m_title;
    QPointer<NSView> m_container;
    QPointer<NSButton> m_wand;
    QPointer<NSButton> m_redEye;
    QPointer<NSButton> m_faceBalance;
    QPointer<NSProgressIndicator> m_spinner;
    std::shared_ptr<AutoEnhance> m_autoEnhance;
    CIFilterPtr m_rawFilter;
    bool m_autoEnhanceRunning = false;
    /// Shared by the panel's copies: the undo observers are registered once.
    std::shared_ptr<QList<NSObserverToken>> m_undoObservers;
};
