/*
 * Builds the body of the levels panel and keeps its views in step with the adjustment, on top of
 * what the curves base class does. buildBody creates the histogram, the strips, the guide lines
 * and the number fields, then calls awakeFromNib to set their display options. Later refreshes go
 * through updateUI, which runs the base class first and then redraws strips and lines. The view
 * members are QPointers, which turn null when a view is deleted, so they are tested before use.
 * Automatic channel changes go through switchUnlessShown, which leaves a suitable channel alone.
 */
#include "LumoraExtension/panels/LevelsUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/panels/CurvesBlackWhitePointView_Mac.h"
#include "LumoraExtension/panels/LevelsLineView.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"

LevelsUIController_Mac::LevelsUIController_Mac() = default;
LevelsUIController_Mac::~LevelsUIController_Mac() = default;

// Null when there is no adjustment or it is of another type, so callers must test the result.
std::shared_ptr<LevelsAdjustment> LevelsUIController_Mac::levelsAdjustment() const
{
    return std::dynamic_pointer_cast<LevelsAdjustment>(adjustment());
}

AdjustmentPtr LevelsUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<LevelsAdjustment>();
}

// Turns on the mid handle and turns off the gradient. awakeFromNib calls it for both strips, and
// null is accepted because a strip may not exist.
void LevelsUIController_Mac::showHideForView(CurvesBlackWhitePointView_Mac* strip)
{
    if (!strip)
        return;
    strip->setShowMidPoint(true);
    strip->setHideGradient(true);
}

// Needs the views in place, which is why buildBody calls it last: a view not yet stored would be
// skipped by the null tests and miss these settings.
void LevelsUIController_Mac::awakeFromNib()
{
    CurvesUIController_Mac::awakeFromNib();
    showHideForView(blackWhitePointView());
    showHideForView(m_upperStrip.data());
    if (m_upperStrip) {
        m_upperStrip->setShowingOutputValues(true);
        m_upperStrip->setFlip(true);
    }
    // buildBody creates and wires this button, yet it starts hidden; quarterTonesSelected can
    // still be called directly.
    if (m_quarterTonesButton)
        m_quarterTonesButton->setHidden(true);
    // Histogram and popup start on the same channel, 10, so the popup agrees with what the
    // histogram has on top.
    if (HistogramView* histogram = histogramView()) {
        histogram->setTopmostChannel(10);
        histogram->setOnlyDrawTopmostChannel(false);
    }
    if (channelNSPopup())
        channelNSPopup()->selectItemWithTag(10);
}

void LevelsUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    CurvesUIController_Mac::setupControls(rawFilter);
    // The fields follow the disclosure state from the outset, so a closed panel does not show
    // them.
    if (m_textFieldView && adjustment())
        m_textFieldView->setHidden(!adjustment()->disclosed());
    if (m_upperStrip)
        m_upperStrip->setAdjustmentUIController(adjustmentUIController());
}

void LevelsUIController_Mac::toggleDisclosure()
{
    // Base class first: disclosed() is read afterwards, so the fields follow the state the toggle
    // leaves behind.
    CurvesUIController_Mac::toggleDisclosure();
    if (m_textFieldView && adjustment())
        m_textFieldView->setHidden(!adjustment()->disclosed());
}

void LevelsUIController_Mac::updateUI()
{
    CurvesUIController_Mac::updateUI();
    for (CurvesBlackWhitePointView_Mac* strip : {m_upperStrip.data(), blackWhitePointView()})
        if (strip) {
            // Both strips get the flag on each refresh, so quarterTonesSelected only has to flip
            // it and call updateUI.
            strip->setShowQuarters(m_showQuarterTones);
            strip->setNeedsDisplay(true);
        }
    if (m_lineView)
        m_lineView->setNeedsDisplay(true);
}

// Switches to channel `to` unless the topmost channel is listed in `shown`. With {1, 2, 3} and 1,
// topmost 2 stays at 2, while topmost 10 goes to 1. Without a histogram view the panel's current
// channel is judged instead.
void LevelsUIController_Mac::switchUnlessShown(std::initializer_list<int> shown, int to)
{
    const int topmost = histogramView() ? histogramView()->topmostChannel() : currentChannel();
    for (int channel : shown)
        if (channel == topmost)
            return;
    switchToChannel(to);
}

void LevelsUIController_Mac::doAutoBlack()
{
    CurvesUIController_Mac::doAutoBlack();
    switchUnlessShown({10, 0}, 10);
}

void LevelsUIController_Mac::doAutoRGB()
{
    CurvesUIController_Mac::doAutoRGB();
    switchUnlessShown({1, 2, 3}, 1);
}

void LevelsUIController_Mac::updateHistogramChannelDisplayForSampler(PanelButton*)
{
    switchUnlessShown({1, 2, 3}, 1);
}

void LevelsUIController_Mac::quarterTonesSelected()
{
    m_showQuarterTones = !m_showQuarterTones;
    updateUI();
}

void LevelsUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    CurvesUIController_Mac::copyExtraStateTo(copy);
    auto* other = dynamic_cast<LevelsUIController_Mac*>(&copy);
    if (!other)
        return;
    // Only pointers are copied, so both controllers then refer to the same views.
    other->m_upperStrip = m_upperStrip;
    other->m_lineView = m_lineView;
    other->m_textFieldView = m_textFieldView;
    other->m_quarterTonesButton = m_quarterTonesButton;
    other->m_showQuarterTones = m_showQuarterTones;
}

void LevelsUIController_Mac::buildBody(NSView* body)
{
    // The "Levels" interface: channel popup and modes, the histogram, the output strip, the
    // guide lines, the input strip, the numeric fields, then auto levels and the pickers.
    body->setFrameSize(NSMakeSize(kBodyWidth, body->frame().size.height));
    // Positions are measured down from the top edge. The histogram spans top - 110 to top - 30,
    // the upper strip starts at top - 122, the lines at top - 146 and the input strip at top -
    // 158.
    const double top = body->frame().size.height;
    makeChannelPopup(body, NSMakeRect(4, top - 26, 112, 22), {10, 0, 1, 2, 3});
    makeModeButtons(body, top - 26);
    const double handle = CurvesBlackWhitePointView_Mac::kHandleWidth;
    const NSRect histogramFrame
        = NSMakeRect(kValueAxisX - kHistogramInsetX, top - 30 - 80, 256 + 2 * kHistogramInsetX, 80);
    auto* histogram = new HistogramView(histogramFrame);
    body->addSubview(histogram);
    setHistogramView(histogram);
    const double upperY = histogramFrame.origin.y - 12;
    auto* upper = new CurvesBlackWhitePointView_Mac(NSMakeRect(kValueAxisX - handle, upperY, 256 + 2 * handle, 12));
    upper->setController(this);
    upper->awakeFromNib();
    body->addSubview(upper);
    m_upperStrip = upper;
    // The lines join the handles' centres: the value axis starts at the strips' handle width.
    auto* lines = new LevelsLineView(NSMakeRect(kValueAxisX, upperY - 24, 256, 24));
    lines->setController(this);
    body->addSubview(lines);
    m_lineView = lines;
    // Same x and width as the upper strip, so equal values line up. Its top edge, upperY - 36 +
    // 12, meets the lower edge of the lines at upperY - 24.
    auto* input = new CurvesBlackWhitePointView_Mac(NSMakeRect(kValueAxisX - handle, upperY - 36, 256 + 2 * handle, 12));
    input->setController(this);
    input->awakeFromNib();
    body->addSubview(input);
    setBlackWhitePointView(input);

    auto* fields = new NSView(NSMakeRect(0, 30, 260, 22));
    auto field = [fields](double x) {
        auto* f = new NSTextField(NSMakeRect(x, 0, 50, 20));
        fields->addSubview(f);
        return f;
    };
    // Three fields of width 50 at 4, 105 and 206 leave equal gaps of 51, and a margin of 4 at both
    // ends of the 260-wide row.
    NSTextField* black = field(4);
    NSTextField* mid = field(105);
    NSTextField* white = field(206);
    body->addSubview(fields);
    m_textFieldView = fields;
    input->setTextFields(black, mid, white);

    auto* quarters = new PanelButton(NSMakeRect(230, top - 26, 26, 22));
    // The raw `this` is covered by the weak owner: the button runs the handler only after locking
    // it.
    quarters->setClickHandler(weak_from_this(), [this] { quarterTonesSelected(); });
    body->addSubview(quarters);
    m_quarterTonesButton = quarters;
    makeAutoAndPickerRow(body, 4);
    awakeFromNib();
}
CurvesBlackWhitePointView_Mac* LevelsUIController_Mac::upperBlackWhitePointView() const { return m_upperStrip.data(); }
LevelsLineView* LevelsUIController_Mac::levelLinesView() const { return m_lineView.data(); }
NSView* LevelsUIController_Mac::textFieldView() const { return m_textFieldView.data(); }
NSButton* LevelsUIController_Mac::quarterTonesButton() const { return m_quarterTonesButton.data(); }
