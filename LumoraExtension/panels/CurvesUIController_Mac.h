#pragma once

#include "LumoraExtension/model/CurvePoint.h"
#include "LumoraExtension/panels/PickerNotifications.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "platform/appkit/NSMenu.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QPointer>
#include <array>
#include <memory>

class CurvesBlackWhitePointView_Mac;
class CurvesView_Mac;
class HistogramView;
class ImageView2;
class LevelsCurvesAdjustment;
class NSPopUpButton;
class PanelActionTarget;
class PanelButton;
class Renderer;
class TextButton;

/// The curves panel: four tone curves (master, red, green, blue) edited through a curve
/// editor, a black and white point strip, auto curves, two mode switches and four colour
/// pickers. Every change of knots passes through the operations below, which check the knot
/// rules on a deep copy (the stored points are shared and never written through), register
/// exactly one undo step per gesture and post the change. The levels panel derives from it
/// and changes names, histogram kind and the strips through the overridable operations.
///
/// Knot rules: at most 18 knots; every visible knot is clamped into 0..1; consecutive
/// visible knots at least 0.02 apart in x; at least two visible, active knots (a curve
/// through one knot reads 0 and would turn the channel black). Main thread only.
class CurvesUIController_Mac : public SingleAdjustmentUIController, public NSMenuDelegate {
    LM_OBJECT(CurvesUIController_Mac)
public:
    static constexpr int kMostKnots = 18;
    static constexpr double kLeastKnotStep = 0.02;
    using KnotLists = QList<CurvePointArray>;

    CurvesUIController_Mac();
    ~CurvesUIController_Mac() override;

    std::shared_ptr<LevelsCurvesAdjustment> levelsCurvesAdjustment() const;

    // Panel base --------------------------------------------------------------------------
    QString nibName() const override { return QStringLiteral("Curves"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("Curves"); }
    double expandedHeightForAdjustmentUI() const override { return 376; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// The knot lists equal the default lists; the modes do not count.
    bool adjustmentIsAtDefaultValues() const override;
    bool needsAutoCalculation() const override;
    void runAutoCalculation() override;
    void toggleDisclosure() override;
    void appliedHit() override;
    void reset() override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;
    void updateUI() override;
    /// Controls disabled while the original shows.
    void showOriginalChanged(bool showOriginal);

    // Overridable names and parts ------------------------------------------------------------
    virtual QString insertPointCommandName() const { return QStringLiteral("Add Point to Curve"); }
    virtual QString resetCommandName() const { return QStringLiteral("Reset Curves"); }
    virtual qint32 whichHistogramImage() const { return 1; }
    virtual void setNeedsDisplayForBlackAndWhitePointView();
    virtual void doAutoBlack();
    virtual void doAutoRGB();
    virtual void updateHistogramChannelDisplayForSampler(PanelButton* sampler) { Q_UNUSED(sampler); }
    /// Loading of the interface: histogram, insets, popup delegate.
    virtual void awakeFromNib();

    // Knot operations ------------------------------------------------------------------------
    /// The knot rules on `knots` itself (visible knots are clamped in place): pass a deep copy.
    static bool _validateKnots(const CurvePointArray& knots);
    bool _changeKnots(const CurvePointArray& knots, int channel, const QString& commandName, qint32 autoAlgorithm);
    bool _changeKnotsForAllChannels(const KnotLists& knots, const QString& commandName, bool undo,
                                    qint32 autoAlgorithm);
    void insertKnot(const CurvePointPtr& knot, long location, int channel);
    bool changeKnotWithoutUndo(long index, NSPoint newPosition, int channel, qint32 autoAlgorithm);
    bool changeKnot(long index, NSPoint newPosition, int channel, const CurvePointArray& oldKnots, bool oldApplied,
                    const QString& commandName, qint32 oldAuto);
    void deleteKnot(long index, int channel, const CurvePointArray& oldKnots, bool oldApplied);
    void resetCurrentChannelCurve();
    /// Where a knot at `point` would go in the channel's list; -1 when it cannot.
    long insertLocation(NSPoint point, int channel) const;
    /// First and last visible knot (the same for one; none without).
    void blackPoint(CurvePointPtr* black, CurvePointPtr* white, int channel) const;
    /// With the mid point: knot 2 of a five-knot list, else a computed inactive knot at the
    /// curve's crossing of 0.5.
    void blackPoint(CurvePointPtr* black, CurvePointPtr* white, CurvePointPtr* mid, int channel) const;
    CurvePointPtr oneQuarterPointForChannel(int channel) const;
    CurvePointPtr midPointForChannel(int channel) const;
    CurvePointPtr threeQuarterPointForChannel(int channel) const;

    // Channels ----------------------------------------------------------------------------
    /// The popup's selected tag.
    int currentChannel() const;
    /// The channel remembered when the menu opened or a choice was made.
    int storedChannel() const { return m_storedChannel; }
    void setCurrentChannel(int channel) { m_storedChannel = channel; }
    int currentChannelForKnots() const;
    /// A deep copy of the channel's list (empty for an unknown channel).
    CurvePointArray channelKnots(int channel) const;
    CurvePointArray channelKnotsForCurrentChannel() const { return channelKnots(currentChannelForKnots()); }
    /// The popup's action: the sender's tag when it is a menu item, else the popup's.
    void channelPopupChanged(NSObject* sender);
    void changeChannelTo(int channel);
    bool hideOverlays() const { return m_hideOverlays; }

    // NSMenuDelegate of the channel menu.
    void menuWillOpen(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;
    void menuDidClose(NSMenu* menu) override;

    // Modes and auto -------------------------------------------------------------------------
    void luminanceGrayButton();
    void linearGammaButton();
    void autoBlackHit();
    void autoRGBHit();
    void executeWhenHistogramReadyAutoBlack(bool autoBlack);
    QString autoBlackImageName() const { return m_autoBlackImageName; }
    QString autoRGBImageName() const { return m_autoRGBImageName; }

    // Pickers -------------------------------------------------------------------------------
    void blackPointSamplerHit();
    void grayPointSamplerHit();
    void whitePointSamplerHit();
    void arbitraryPointSamplerHit();
    void _samplerHit(PanelButton* button);
    bool _isCurvePicker(const void* button) const;
    void pickerStarted(const NSNotification& notification);
    void pickerEnded(const NSNotification& notification);
    void pickerCoordinatePicked(const NSNotification& notification);
    /// One pick (red, green, blue 0..1) as the given picker, previewed without undo.
    void _updateCurveWithPicker(const std::array<double, 4>& color, PanelButton* eyeDropper);
    PanelButton* currentEyeDropper() const;
    const KnotLists& saveCurvePoints() const { return m_saveCurvePoints; }
    QString samplingCommandName() const { return m_samplingCommandName; }

    // Workspace -----------------------------------------------------------------------------
    ImageView2* imageView() const;
    void setImageView(ImageView2* view);
    std::shared_ptr<Renderer> renderer() const { return m_renderer.lock(); }
    void setRenderer(const std::shared_ptr<Renderer>& renderer);

    // Outlets ---------------------------------------------------------------------------------
    NSPopUpButton* channelNSPopup() const;
    HistogramView* histogramView() const;
    CurvesView_Mac* curvesView() const;
    CurvesBlackWhitePointView_Mac* blackWhitePointView() const;
    NSButton* luminanceGrayTextButton() const;
    NSButton* linearGammaTextButton() const;
    PanelButton* autoBlackButton() const;
    PanelButton* autoRGBButton() const;
    PanelButton* blackEyeDropper() const;
    PanelButton* grayEyeDropper() const;
    PanelButton* whiteEyeDropper() const;
    PanelButton* targetEyeDropper() const;

    static constexpr double kHistogramInsetX = 12;
    static constexpr double kHistogramInsetY = 4;
    /// Where the 256-point value axis of the plot and of the point strips starts in the body:
    /// half a strip triangle in, so that the triangles at 0 and at 1 show whole.
    static constexpr double kValueAxisX = 6;
    /// The body of both panels: the axis with half a triangle beyond either end, wider than
    /// the other panels' 260 points (the column has the room).
    static constexpr double kBodyWidth = 256 + 2 * kValueAxisX;

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;
    /// The popup of the channel tags `tags` (titles by tag) at `frame` of `body`.
    NSPopUpButton* makeChannelPopup(NSView* body, const NSRect& frame, const QList<int>& tags);
    /// The mode, auto and picker controls along `y` of `body`, shared by both panels.
    void makeModeButtons(NSView* body, double y);
    void makeAutoAndPickerRow(NSView* body, double y);
    void setHistogramView(HistogramView* view);
    void setBlackWhitePointView(CurvesBlackWhitePointView_Mac* view);
    void _appliedChanged(bool applied);
    void _setTextButtonStrings();
    void _updateOverlays();
    /// Redraws whatever shows knots.
    void redrawKnotViews();
    NSWindow* panelWindow() const;

private:
    /// One channel's list, as `_changeKnots` does it; the undo path skips the rules so a
    /// stored list that breaks them comes back as it was.
    bool changeKnotsChecked(const CurvePointArray& knots, int channel, const QString& commandName,
                            qint32 autoAlgorithm, bool validate);
    bool changeAllChecked(const KnotLists& knots, const QString& commandName, bool undo, qint32 autoAlgorithm,
                          bool validate);
    /// The step that brings back all four lists with the applied state and auto algorithm.
    void registerAllChannelsUndo(const KnotLists& previous, bool oldApplied, qint32 oldAuto, const QString& name);
    void _reset(const KnotLists& knots, bool operateOnGray, bool gammaCorrected, qint32 autoAlgorithm);
    /// Applies the adjustment, posts, and redraws the knot views.
    void applyPostAndRedraw();
    void registerPanelUndo(const QString& name, std::function<void(CurvesUIController_Mac&)> handler);
    void clearCurveSelection();
    CurvePointArray autoList(double low, double high) const;

    QPointer<ImageView2> m_imageView;
    std::weak_ptr<Renderer> m_renderer;
    bool m_hideOverlays = false;
    int m_storedChannel = 0;
    // A choice from the channel menu reaches the popup after the menu has closed.
    bool m_menuChoiceMade = false;
    QPointer<PanelButton> m_currentEyeDropper;
    KnotLists m_saveCurvePoints;
    // The previews of a pass switch the adjustment on and clear auto; its step restores both.
    bool m_savePickerApplied = false;
    qint32 m_savePickerAuto = 0;
    QString m_samplingCommandName;
    // Samples answered after their pass has ended are dropped by this count.
    quint64 m_pickerPass = 0;
    // Samples asked for and not yet answered: a pass's end waits for them.
    int m_pickerSamplesInFlight = 0;
    // The pass that has been ended and waits for its step (0: none); a new pass starting
    // makes it at once, with the samples that have landed.
    quint64 m_pickerPassEnding = 0;
    void _finishPickerPass(quint64 pass);
    QString m_autoBlackImageName = QStringLiteral("auto-black");
    QString m_autoRGBImageName = QStringLiteral("auto-rgb");

    QPointer<NSPopUpButton> m_channelPopup;
    QPointer<HistogramView> m_histogramView;
    QPointer<CurvesView_Mac> m_curvesView;
    QPointer<CurvesBlackWhitePointView_Mac> m_blackWhitePointView;
    QPointer<NSButton> m_luminanceGrayButton;
    QPointer<NSButton> m_linearGammaButton;
    QPointer<PanelButton> m_autoBlackButton;
    QPointer<PanelButton> m_autoRGBButton;
    QPointer<TextButton> m_autoText;
    QPointer<TextButton> m_showText;
    QPointer<TextButton> m_samplersText;
    QPointer<PanelButton> m_blackEyeDropper;
    QPointer<PanelButton> m_grayEyeDropper;
    QPointer<PanelButton> m_whiteEyeDropper;
    QPointer<PanelButton> m_targetEyeDropper;
    std::shared_ptr<PanelActionTarget> m_menuTarget;
    QList<NSObserverToken> m_observers;
};
