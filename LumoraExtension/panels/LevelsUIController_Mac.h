#pragma once

#include "LumoraExtension/panels/CurvesUIController_Mac.h"

class LevelsAdjustment;
class LevelsLineView;

/// The levels panel: the curves panel's knot model shown as levels. An input strip moves
/// each channel's black, mid and white knots in x, a mirrored upper strip moves them in y,
/// guide lines join each knot's two positions, and numeric fields show the input values
/// while the panel is open. No curve editor: knots change through the strips, the fields,
/// auto levels and the pickers. The histogram shows the image entering the levels step,
/// all channels at once by default (channel 10).
class LevelsUIController_Mac : public CurvesUIController_Mac {
    LM_OBJECT(LevelsUIController_Mac)
public:
    LevelsUIController_Mac();
    ~LevelsUIController_Mac() override;

    std::shared_ptr<LevelsAdjustment> levelsAdjustment() const;

    QString nibName() const override { return QStringLiteral("Levels"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Levels"); }
    double expandedHeightForAdjustmentUI() const override { return 240; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    QString insertPointCommandName() const override { return QStringLiteral("Set Midpoint of Levels"); }
    QString resetCommandName() const override { return QStringLiteral("Reset Levels"); }
    qint32 whichHistogramImage() const override { return 2; }
    void awakeFromNib() override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void toggleDisclosure() override;
    void updateUI() override;
    void setNeedsDisplayForBlackAndWhitePointView() override { updateUI(); }
    void doAutoBlack() override;
    void doAutoRGB() override;
    void updateHistogramChannelDisplayForSampler(PanelButton* sampler) override;

    void switchToChannel(int channel) { changeChannelTo(channel); }
    void showHideForView(CurvesBlackWhitePointView_Mac* strip);
    void quarterTonesSelected();
    bool showQuarterTones() const { return m_showQuarterTones; }

    CurvesBlackWhitePointView_Mac* upperBlackWhitePointView() const;
    LevelsLineView* levelLinesView() const;
    NSView* textFieldView() const;
    NSButton* quarterTonesButton() const;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    void switchUnlessShown(std::initializer_list<int> shown, int to);

    QPointer<CurvesBlackWhitePointView_Mac> m_upperStrip;
    QPointer<LevelsLineView> m_lineView;
    QPointer<NSView> m_textFieldView;
    QPointer<NSButton> m_quarterTonesButton;
    bool m_showQuarterTones = false;
};
