#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QPointer>
#include <QStringList>

class NSTextField;
class PanelButton;
class RFTAdjustment;


/// The RAW processing panel: the decoder version of the edit and the RAW filter's own inputs
/// (noise reduction and its detail, moiré, bias, boost, local tone mapping, gamut mapping,
/// lens correction). Which rows show follows the keys the filter offers for this photo and
/// decoder, the running system and whether the photo is ProRAW on an older system. The panel
/// only writes into the adjustment's `rawKeys`; the renderer configures its RAW filter from
/// them at every render. Main thread only.
class RFTUIController_Mac : public SingleAdjustmentUIController {
    LM_OBJECT(RFTUIController_Mac)
public:
    /// The eleven slider rows, in the order the layout walks them.
    enum Row {
        LocalToneMapping,
        Moire,
        LumaNoise,
        ColorNoise,
        Sharpening,
        Contrast,
        Detail,
        Bias,
        Boost,
        ShadowBoost,
        NoiseReduction,
        RowCount
    };
    struct RowInfo {
        const char* key;       // the adjustment's property
        const char* filterKey; // the RAW filter's input
        const char* title;
        const char* undoName;
        double minimum;
        double maximum;
    };
    static const RowInfo& rowInfo(int row);

    RFTUIController_Mac();
    ~RFTUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("RFT"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("RAW Processing"); }
    /// activeRows × 25 + 26.
    double expandedHeightForAdjustmentUI() const override { return double(m_activeRows) * 25 + 26; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// At defaults for a photo that is not RAW; else every value at its slider's default and
    /// both switches off.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void updateUI() override;
    /// The header menu's reset: one undoable step "Reset RAW Processing".
    void reset() override { resetWithUndo(true); }
    void resetWithUndo(bool undo);
    void conformAdjustment(const AdjustmentPtr& adjustment, const CIFilterPtr& rawFilter) override;
    void applyAdjustmentData(const AdjustmentPtr& adjustment) override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;

    /// Keeps the filter and settles the decoder version (an unsupported one becomes the newest).
    void setupWithRAWFilter(const CIFilterPtr& rawFilter);
    /// The keys whose values survive a change of decoder version or filter.
    static QStringList supportedRAWKeys();
    std::shared_ptr<RFTAdjustment> rftAdjustment() const;

    // Actions
    void sliderChanged(int row);
    void enableGamutMap() { _changeDisableGamutMap(false, true); }
    void disableGamutMap() { _changeDisableGamutMap(true, true); }
    void toggleLensCorrection();
    void reprocess();
    void boostHelpPressed();
    void gamutMapHelpPressed();
    /// The original shows (`shown`): the eleven rows' controls are disabled, else all enabled.
    void showOriginalChanged(bool shown);

    void _changeDisableGamutMap(bool disable, bool apply);
    void _changeDisableLensCorrection(bool disable, bool apply);
    void _reprocess(const QString& newVersion, const QString& oldVersion);

    // State
    const CIFilterPtr& savedRAWFilter() const { return m_savedRAWFilter; }
    const QString& latestRAWVersion() const { return m_latestRAWVersion; }
    bool reprocessingAvailable() const { return m_reprocessingAvailable; }
    qint64 activeRows() const { return m_activeRows; }

    // Outlets
    AdjustmentSlider* slider(int row) const;
    NSTextField* field(int row) const { return row >= 0 && row < RowCount ? m_fields[row].data() : nullptr; }
    NSTextField* label(int row) const { return row >= 0 && row < RowCount ? m_labels[row].data() : nullptr; }
    /// Whether the row takes space (bias never hides).
    bool rowShown(int row) const;
    NSButton* gamutMapOn() const;
    NSButton* gamutMapOff() const;
    NSTextField* gamutMapLabel() const { return m_gamutMapLabel.data(); }
    NSButton* lensCorrectionCheckbox() const;
    NSTextField* lensCorrectionLabel() const { return m_lensCorrectionLabel.data(); }
    NSTextField* noLensCorrectionMessage() const { return m_noLensCorrectionMessage.data(); }
    NSButton* reprocessButton() const;
    NSButton* boostHelp() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void _setupRFTControls();
    /// The body's rows stacked from the top, hidden ones taking no place.
    void layoutRows();
    void syncSwitches();
    void changeSwitch(const QString& key, const QString& commandName, bool disable, bool apply);

    CIFilterPtr m_savedRAWFilter;
    QString m_latestRAWVersion;
    bool m_reprocessingAvailable = false;
    qint64 m_activeRows = 0;
    bool m_rowHidden[RowCount] = {};

    QPointer<AdjustmentSlider> m_sliders[RowCount];
    QPointer<NSTextField> m_fields[RowCount];
    QPointer<NSTextField> m_labels[RowCount];
    QPointer<NSTextField> m_gamutMapLabel;
    QPointer<PanelButton> m_gamutMapOn;
    QPointer<PanelButton> m_gamutMapOff;
    QPointer<NSTextField> m_lensCorrectionLabel;
    QPointer<PanelButton> m_lensCorrectionCheckbox;
    QPointer<NSTextField> m_noLensCorrectionMessage;
    QPointer<PanelButton> m_reprocessButton;
    QPointer<PanelButton> m_boostHelp;
    NSObserverToken m_showOriginalObserver;
};
