/*
 * Runs the panel of RAW decoding settings, whose sliders and switches all read and write one
 * RFTAdjustment. Set-up first takes the decoder versions from the filter, then decides from the
 * adjustment's default values which rows to offer, and last lays those rows out. Slider edits go
 * through the base class, while the switches have their own undoable path. Reprocessing and stored
 * states rebuild the raw keys from the saved filter, carry over the supported ones and run the
 * same set-up again.
 */
#include "LumoraExtension/panels/RFTUIController_Mac.h"

#include "LumoraExtension/foundation/RAWFilterSettings.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/shell/ResettableTextField.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSProcessInfo.h"

#include <cmath>

namespace {

constexpr double kRowPitch = 25;
constexpr double kTopMargin = 2;
// Titles up to "Local Tone Mapping" fit whole before the controls, which all start at one line.
constexpr double kTitleWidth = 122;
// Comes to 134, which leaves the sliders 206 - 134 = 72 points before the value fields at 210.
constexpr double kControlX = 10 + kTitleWidth + 2;

// Indexed by the row enum, so the order here has to match it. The first string is the adjustment's
// own key, read with valueForKey; the second is the filter's key, looked up in the default values.
// The last two numbers are the slider's range.
const RFTUIController_Mac::RowInfo kRows[RFTUIController_Mac::RowCount] = {
    {"localToneMapping", "inputLocalToneMapAmount", "Local Tone Mapping", "Change Local Tone Mapping", 0, 1},
    {"moire", "inputMoireAmount", "Moire", "Change Moire", 0, 1},
    {"lumaNoise", "inputLuminanceNoiseReductionAmount", "Luma Noise", "Change Luma Noise", 0, 1},
    {"colorNoise", "inputColorNoiseReductionAmount", "Color Noise", "Change Color Noise", 0, 1},
    {"sharpening", "inputNoiseReductionSharpnessAmount", "Sharpening", "Change RAW Sharpen", 0, 1},
    {"contrast", "inputNoiseReductionContrastAmount", "Contrast", "Change RAW Contrast", 0, 1},
    {"detail", "inputNoiseReductionDetailAmount", "Detail", "Change Detail", 0, 1},
    {"bias", "inputBias", "Bias", "Change Bias", -1, 1},
    {"boost", "inputBoost", "Boost", "Change Boost", 0, 1},
    {"shadowBoost", "inputBoostShadowAmount", "Shadow Boost", "Change Shadow Boost", 0, 2},
    {"noiseReduction", "inputNoiseReductionAmount", "Noise Reduction", "Change Noise Reduction", 0, 1},
};

// The reset walks the rows in this order; the undo step restores them in the same.
const int kResetOrder[RFTUIController_Mac::RowCount] = {
    RFTUIController_Mac::Boost,      RFTUIController_Mac::LumaNoise,  RFTUIController_Mac::ColorNoise,
    RFTUIController_Mac::Sharpening, RFTUIController_Mac::Contrast,   RFTUIController_Mac::Detail,
    RFTUIController_Mac::Bias,       RFTUIController_Mac::ShadowBoost, RFTUIController_Mac::Moire,
    RFTUIController_Mac::NoiseReduction, RFTUIController_Mac::LocalToneMapping};

const QString kEnableSharpeningKey = QStringLiteral("inputEnableSharpening");

// True from macOS 11.1 on. It gates both the local tone mapping row and the carrying over of its
// key, so the two have to ask the same question.
bool toneMappingSystem() { return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({11, 1, 0}); }

// Narrows to float and widens again, so 0.1 becomes about 0.1000000015. A row's value and its
// default both pass through here on loading, so equal inputs stay equal on the slider.
double floatOf(const QVariant& value) { return double(float(value.toDouble())); }

NSColorPtr labelColor(bool enabled)
{
    return enabled ? AdjustmentUIController::enabledLabelColor() : AdjustmentUIController::disabledLabelColor();
}

// Changes only the enabled look; hiding is left to layoutRows. Each of the three views may be
// null.
void setRowState(NSTextField* label, AdjustmentSlider* slider, NSTextField* field, bool enabled)
{
    if (label)
        label->setTextColor(labelColor(enabled));
    if (slider)
        slider->setEnabled(enabled);
    if (field)
        field->setEnabled(enabled);
}

/// The label of a row made by addSliderRowInFrames: the resettable title bound to the slider.
NSTextField* labelOfSlider(NSView* body, AdjustmentSlider* slider)
{
    for (NSView* child : body->subviews())
        if (auto* label = dynamic_cast<ResettableTextField*>(child); label && label->adjustmentSlider() == slider)
            return label;
    return nullptr;
}

NSTextField* makeLabel(NSView* body, const NSRect& frame, const QString& text)
{
    auto* label = NSTextField::labelWithString(text);
    label->setFrame(frame);
    body->addSubview(label);
    return label;
}

void setFrameY(NSView* view, double y)
{
    if (!view)
        return;
    const NSRect frame = view->frame();
    view->setFrameOrigin(NSMakePoint(frame.origin.x, y));
}

} // namespace

// Indexes the table directly, so the row must lie between 0 and RowCount - 1.
const RFTUIController_Mac::RowInfo& RFTUIController_Mac::rowInfo(int row) { return kRows[row]; }

RFTUIController_Mac::RFTUIController_Mac() = default;
RFTUIController_Mac::~RFTUIController_Mac() = default;

// The keys whose current values may survive when the raw keys are rebuilt from the filter. A key
// that is not listed takes the filter's value at every rebuild, so a new setting that should
// outlive reprocessing has to be added here.
QStringList RFTUIController_Mac::supportedRAWKeys()
{
    QStringList keys{kCIInputLuminanceNoiseReductionAmountKey, kCIInputColorNoiseReductionAmountKey,
                     kCIInputNoiseReductionSharpnessAmountKey, kCIInputNoiseReductionContrastAmountKey,
                     kCIInputNoiseReductionDetailAmountKey,    kCIInputBiasKey,
                     kCIInputBoostKey,                         kCIInputBoostShadowAmountKey,
                     kCIInputDisableGamutMapKey,               kCIInputEnableVendorLensCorrectionKey,
                     kCIInputNoiseReductionAmountKey};
    if (toneMappingSystem())
        keys << kCIInputLocalToneMapAmountKey;
    return keys;
}

std::shared_ptr<RFTAdjustment> RFTUIController_Mac::rftAdjustment() const
{
    return std::dynamic_pointer_cast<RFTAdjustment>(adjustment());
}

AdjustmentPtr RFTUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const
{
    auto rft = std::make_shared<RFTAdjustment>();
    rft->setToDefaultWithRAWFilter(rawFilter);
    return rft;
}

// Null for a row out of range and also once the view has been deleted, since the QPointer then
// clears itself. Callers have to test the result.
AdjustmentSlider* RFTUIController_Mac::slider(int row) const
{
    return row >= 0 && row < RowCount ? m_sliders[row].data() : nullptr;
}

bool RFTUIController_Mac::rowShown(int row) const { return row >= 0 && row < RowCount && !m_rowHidden[row]; }
NSButton* RFTUIController_Mac::gamutMapOn() const { return m_gamutMapOn.data(); }
NSButton* RFTUIController_Mac::gamutMapOff() const { return m_gamutMapOff.data(); }
NSButton* RFTUIController_Mac::lensCorrectionCheckbox() const { return m_lensCorrectionCheckbox.data(); }
NSButton* RFTUIController_Mac::reprocessButton() const { return m_reprocessButton.data(); }
NSButton* RFTUIController_Mac::boostHelp() const { return m_boostHelp.data(); }

// ---- building -----------------------------------------------------------------------------------

void RFTUIController_Mac::buildBody(NSView* body)
{
    // The buttons' handlers hold the controller weakly: a button does not keep it alive, and a
    // press after it is gone does nothing. This needs the controller to be owned by a shared_ptr
    // already when the body is built, or the weak pointer stays empty and the handlers do nothing.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    auto handler = [weak](void (RFTUIController_Mac::*method)()) {
        return [weak, method] {
            if (auto self = std::static_pointer_cast<RFTUIController_Mac>(weak.lock()))
                ((*self).*method)();
        };
    };
    for (int i = 0; i < RowCount; ++i) {
        NSTextField* text = nullptr;
        // Everything is created at the bottom of the body; layoutRows gives each control its real
        // height once it is known which rows the photo offers.
        const double y = 0;
        m_sliders[i] = addSliderRowInFrames(body, NSMakeRect(10, y + 2, kTitleWidth, 16),
                                            NSMakeRect(kControlX, y, 206 - kControlX, 20),
                                            NSMakeRect(210, y, 44, 20), QLatin1String(kRows[i].title),
                                            kRows[i].minimum, kRows[i].maximum, 0, &text, [this, i] { sliderChanged(i); });
        m_fields[i] = text;
        // The row maker hands back only the slider and the field, so the title is looked up by the
        // slider it is bound to.
        m_labels[i] = labelOfSlider(body, m_sliders[i].data());
    }

    auto* help = new PanelButton(NSMakeRect(254, 0, 16, 16));
    help->setBordered(false);
    help->setTitle(QStringLiteral("?"));
    help->setClickHandler(weak, handler(&RFTUIController_Mac::boostHelpPressed));
    body->addSubview(help);
    m_boostHelp = help;

    m_gamutMapLabel = makeLabel(body, NSMakeRect(10, 2, kTitleWidth, 16), localizedString(QStringLiteral("Gamut Map")));
    auto radio = [&](double x, const QString& title, void (RFTUIController_Mac::*method)()) {
        auto* button = new PanelButton(NSMakeRect(x, 0, 56, 20));
        button->setButtonType(NSButtonTypeRadio);
        button->setTitle(localizedString(title));
        button->setClickHandler(weak, handler(method));
        body->addSubview(button);
        return button;
    };
    m_gamutMapOn = radio(kControlX, QStringLiteral("On"), &RFTUIController_Mac::enableGamutMap);
    m_gamutMapOff = radio(kControlX + 60, QStringLiteral("Off"), &RFTUIController_Mac::disableGamutMap);
    auto* gamutHelp = new PanelButton(NSMakeRect(254, 0, 16, 16));
    gamutHelp->setBordered(false);
    gamutHelp->setTitle(QStringLiteral("?"));
    // No member keeps this button. layoutRows and gamutMapHelpPressed find it by this name, so a
    // new name has to be changed in all three places.
    gamutHelp->setObjectName(QStringLiteral("gamutMapHelp"));
    gamutHelp->setClickHandler(weak, handler(&RFTUIController_Mac::gamutMapHelpPressed));
    body->addSubview(gamutHelp);

    m_lensCorrectionLabel
        = makeLabel(body, NSMakeRect(10, 2, kTitleWidth, 16), localizedString(QStringLiteral("Lens Correction")));
    auto* lens = new PanelButton(NSMakeRect(kControlX, 0, 20, 20));
    lens->setButtonType(NSButtonTypeSwitch);
    lens->setTitle(QString());
    lens->setClickHandler(weak, handler(&RFTUIController_Mac::toggleLensCorrection));
    body->addSubview(lens);
    m_lensCorrectionCheckbox = lens;
    // Short enough to end before the Reprocess button; the tooltip says it whole.
    m_noLensCorrectionMessage
        = makeLabel(body, NSMakeRect(10, 2, 156, 16), localizedString(QStringLiteral("No Lens Correction")));
    m_noLensCorrectionMessage->setToolTip(localizedString(QStringLiteral("No Lens Correction Tooltip")));

    // Shares the lens line with the message, which ends at 10 + 156 = 166, 4 points before this
    // button starts.
    auto* reprocess = new PanelButton(NSMakeRect(170, 0, 84, 20));
    reprocess->setTitle(localizedString(QStringLiteral("Reprocess")));
    reprocess->setClickHandler(weak, handler(&RFTUIController_Mac::reprocess));
    body->addSubview(reprocess);
    m_reprocessButton = reprocess;
}

void RFTUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    // The cast is unchecked, so the copy must be of this class. It receives pointers to the same
    // controls, not new ones.
    auto& other = static_cast<RFTUIController_Mac&>(copy);
    other.m_savedRAWFilter = m_savedRAWFilter;
    other.m_latestRAWVersion = m_latestRAWVersion;
    other.m_reprocessingAvailable = m_reprocessingAvailable;
    for (int i = 0; i < RowCount; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
        other.m_labels[i] = m_labels[i];
    }
    other.m_gamutMapLabel = m_gamutMapLabel;
    other.m_gamutMapOn = m_gamutMapOn;
    other.m_gamutMapOff = m_gamutMapOff;
    other.m_lensCorrectionLabel = m_lensCorrectionLabel;
    other.m_lensCorrectionCheckbox = m_lensCorrectionCheckbox;
    other.m_noLensCorrectionMessage = m_noLensCorrectionMessage;
    other.m_reprocessButton = m_reprocessButton;
    // Row counts are recomputed at the copy's next set-up.
    other.m_activeRows = 0;
}

// ---- set-up ---------------------------------------------------------------------------------------

void RFTUIController_Mac::setupWithRAWFilter(const CIFilterPtr& rawFilter)
{
    m_savedRAWFilter = rawFilter;
    const auto rft = rftAdjustment();
    const QStringList versions
        = rawFilter ? rawFilter->valueForKey(kCISupportedDecoderVersionsKey).toStringList() : QStringList();
    // Looked up before the version is replaced below, and -1 when there is no adjustment or the
    // filter does not list its version. The last listed version is taken as the latest.
    const qsizetype position = rft ? versions.indexOf(rft->rawVersion()) : -1;
    m_latestRAWVersion = versions.isEmpty() ? QString() : versions.last();
    if (rft && position < 0)
        rft->setRawVersion(m_latestRAWVersion);
    if (const auto model = editModel(); model && rft)
        model->initializeRAWAdjustmentIfNeeded(rft, rawFilter);
    // Uses the position found at the start. With versions 7, 8 and 9, an adjustment at 8 has
    // position 1, which is below 2, so reprocessing is offered; at 9 it is not. An unlisted
    // version has just been moved to 9 while its position is still -1, so nothing is offered there
    // either.
    m_reprocessingAvailable = position >= 0 && position < versions.size() - 1;
}

void RFTUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    // Skipped without a filter: no versions would be listed then, and the adjustment's stored
    // version would be replaced by an empty one.
    if (rawFilter)
        setupWithRAWFilter(rawFilter);
    const qint64 rowsBefore = m_activeRows;
    _setupRFTControls();
    SingleAdjustmentUIController::setupControls(rawFilter);
    // The panel's height follows the rows this photo offers.
    if (rowsBefore != m_activeRows)
        if (const auto column = adjustmentUIController())
            column->updateHeightForAdjustmentBrickForController(this, false);
}

void RFTUIController_Mac::_setupRFTControls()
{
    const auto column = adjustmentUIController();
    const auto rft = rftAdjustment();
    if (!rft || !column || !column->isRAW()) {
        // Zero is what layoutRows reads as "not RAW"; it then hides the switches and help buttons
        // along with the rows.
        m_activeRows = 0;
        for (bool& hidden : m_rowHidden)
            hidden = true;
        layoutRows();
        return;
    }
    const bool proRAWOld = Renderer::isProRAWFilterOnOldOS(m_savedRAWFilter);
    // Filled from the filter only when still empty. This has to come before the rows are judged,
    // because a row is offered when its filter key is in this dictionary, whatever its value.
    if (rft->defaultValues().isEmpty() && m_savedRAWFilter)
        rft->setDefaultValues(copyRAWKeysToDictionary(m_savedRAWFilter));
    const QVariantMap& defaults = rft->defaultValues();
    const auto present = [&](int row) { return defaults.contains(QLatin1String(kRows[row].filterKey)); };
    // Sharpening counts as off only when the key is there and false; a missing key leaves the row
    // editable.
    const bool sharpeningOff
        = rft->rawKeys().contains(kEnableSharpeningKey) && !rft->rawKeys().value(kEnableSharpeningKey).toBool();

    qint64 counted = 0;
    // For each row, condition enables its controls, hidden takes it out of the layout, and load
    // copies in the value and default and counts the row. The three start out in step and the
    // cases below part them where a row needs it.
    for (int i = 0; i < RowCount; ++i) {
        bool condition = present(i);
        bool hidden = !condition;
        bool load = condition;
        switch (i) {
        case LocalToneMapping:
            condition = condition && toneMappingSystem();
            hidden = !condition;
            load = condition;
            break;
        case Sharpening:
            // Switched-off sharpening keeps its place but cannot be edited.
            if (condition && sharpeningOff) {
                load = false;
                hidden = false;
                setRowState(m_labels[i].data(), m_sliders[i].data(), m_fields[i].data(), false);
                m_rowHidden[i] = false;
                // Counted here because the continue skips the count at the end of the loop. The
                // slider also keeps the value and default it had.
                ++counted;
                continue;
            }
            break;
        case Bias:
            // Bias keeps its place even when the filter does not have the key; its controls are
            // then only disabled.
            hidden = false;
            break;
        case Boost:
        case ShadowBoost:
            condition = condition && !proRAWOld;
            hidden = !condition;
            load = condition;
            break;
        case NoiseReduction:
            // The single noise slider stands in for filters without a luminance noise key. As the
            // Luma Noise row needs that very key, the two never show together.
            condition = condition && !present(LumaNoise) && !proRAWOld;
            hidden = !condition;
            load = condition;
            break;
        default:
            break;
        }
        setRowState(m_labels[i].data(), m_sliders[i].data(), m_fields[i].data(), condition);
        m_rowHidden[i] = hidden;
        if (load) {
            const QString key = QLatin1String(kRows[i].key);
            if (AdjustmentSlider* s = m_sliders[i].data()) {
                // The field below is filled from the slider rather than from the adjustment, so
                // that both show the same number.
                s->setDoubleValue(floatOf(rft->valueForKey(key)));
                s->setDefaultValue(floatOf(defaults.value(QLatin1String(kRows[i].filterKey))));
                if (NSTextField* f = m_fields[i].data())
                    f->setDoubleValue(s->doubleValue());
            }
            ++counted;
        }
    }

    // Has to follow the loop, since it reads whether the tone mapping row ended up hidden.
    if (m_boostHelp) {
        if (toneMappingSystem())
            m_boostHelp->setHidden(!m_rowHidden[LocalToneMapping] && !proRAWOld);
        else
            m_boostHelp->setHidden(proRAWOld);
    }

    // Without the key the gamut switch is greyed out, not hidden; layoutRows hides it only when
    // the photo is not RAW.
    const bool gamutPresent = defaults.contains(kCIInputDisableGamutMapKey);
    if (m_gamutMapLabel)
        m_gamutMapLabel->setTextColor(labelColor(gamutPresent));
    for (NSButton* button : {gamutMapOn(), gamutMapOff()})
        if (button)
            button->setEnabled(gamutPresent);
    if (gamutPresent)
        ++counted;

    // The label with its checkbox and the "no correction" message share one line. Each is hidden
    // by the opposite condition, so exactly one of them is seen.
    const bool lensPresent = defaults.contains(kCIInputEnableVendorLensCorrectionKey);
    if (m_noLensCorrectionMessage) {
        m_noLensCorrectionMessage->setTextColor(labelColor(true));
        m_noLensCorrectionMessage->setHidden(lensPresent);
    }
    if (m_lensCorrectionLabel) {
        m_lensCorrectionLabel->setTextColor(labelColor(true));
        m_lensCorrectionLabel->setHidden(!lensPresent);
    }
    if (m_lensCorrectionCheckbox) {
        m_lensCorrectionCheckbox->setHidden(!lensPresent);
        m_lensCorrectionCheckbox->setEnabled(lensPresent);
    }
    syncSwitches();

    if (m_reprocessButton) {
        m_reprocessButton->setHidden(!m_reprocessingAvailable);
        // The localized text uses Cocoa's "%@" placeholder, which QString::arg does not know, so
        // it is replaced by hand.
        if (m_reprocessingAvailable)
            m_reprocessButton->setToolTip(
                localizedString(QStringLiteral("reprocessToolTip")).replace(QStringLiteral("%@"), m_latestRAWVersion));
    }
    // The extra 1 is the lens line, which is there with or without a correction. Eight counted
    // sliders and an available gamut switch give 8 + 1 + 1 = 10. It also keeps the count above
    // zero for every RAW photo, which layoutRows relies on.
    m_activeRows = counted + 1;
    layoutRows();
}

// Stacks the rows from the top down, with y measured from the bottom edge. At a height of 300 the
// body gets 272, the first row sits at 272 - 2 - 25 = 245 and the next at 220. m_activeRows and
// m_rowHidden must be up to date before the call.
void RFTUIController_Mac::layoutRows()
{
    NSView* root = adjustmentView();
    NSView* body = sliderView();
    if (!root || !body)
        return;
    const double height = expandedHeightForAdjustmentUI();
    const double bodyHeight = std::max(0.0, height - 28);
    root->setFrameSize(NSMakeSize(root->frame().size.width, height));
    body->setFrameSize(NSMakeSize(body->frame().size.width, bodyHeight));
    const bool raw = m_activeRows > 0;
    double y = bodyHeight - kTopMargin - kRowPitch;
    for (int i = 0; i < RowCount; ++i) {
        const bool shown = raw && !m_rowHidden[i];
        for (NSView* view : {static_cast<NSView*>(m_labels[i].data()), static_cast<NSView*>(m_sliders[i].data()),
                             static_cast<NSView*>(m_fields[i].data())}) {
            if (!view)
                continue;
            view->setHidden(!shown);
            // Titles are 16 points high beside 20-point controls, so 2 points up centres them.
            setFrameY(view, view == m_labels[i].data() ? y + 2 : y);
        }
        // Placed before y moves on, so that it stays level with the Boost row.
        if (i == Boost && m_boostHelp)
            setFrameY(m_boostHelp.data(), y + 2);
        // A hidden row does not move y, so the next shown row takes its place and no gap is left.
        if (shown)
            y -= kRowPitch;
    }
    NSView* gamutHelp = body->findChild<NSView*>(QStringLiteral("gamutMapHelp"));
    for (NSView* view : {static_cast<NSView*>(m_gamutMapLabel.data()), static_cast<NSView*>(m_gamutMapOn.data()),
                         static_cast<NSView*>(m_gamutMapOff.data()), gamutHelp}) {
        if (!view)
            continue;
        view->setHidden(!raw);
        setFrameY(view, view == m_gamutMapLabel.data() ? y + 2 : y);
    }
    y -= kRowPitch;
    for (NSView* view : {static_cast<NSView*>(m_lensCorrectionLabel.data()),
                         static_cast<NSView*>(m_lensCorrectionCheckbox.data()),
                         static_cast<NSView*>(m_noLensCorrectionMessage.data()),
                         static_cast<NSView*>(m_reprocessButton.data())}) {
        if (!view)
            continue;
        // Only ever hides. Which of these views show for a RAW photo was settled in
        // _setupRFTControls, and showing them here would undo that.
        if (!raw)
            view->setHidden(true);
        setFrameY(view, view == m_reprocessButton.data() || view == m_lensCorrectionCheckbox.data() ? y : y + 2);
    }
    if (!raw && m_boostHelp)
        m_boostHelp->setHidden(true);
}

// The two keys point in opposite directions: the gamut key says "disable", so 1 selects Off, while
// the lens key says "enable", so any non-zero number ticks the box. A missing key reads as 0,
// which gives gamut mapping On and the lens box clear. Both radio buttons are set explicitly to
// keep them opposite.
void RFTUIController_Mac::syncSwitches()
{
    const auto rft = rftAdjustment();
    if (!rft)
        return;
    const bool off = rft->rawKeys().value(kCIInputDisableGamutMapKey).toInt() == 1;
    if (m_gamutMapOff)
        m_gamutMapOff->setState(off ? NSControlStateValueOn : NSControlStateValueOff);
    if (m_gamutMapOn)
        m_gamutMapOn->setState(off ? NSControlStateValueOff : NSControlStateValueOn);
    if (m_lensCorrectionCheckbox)
        m_lensCorrectionCheckbox->setState(
            rft->rawKeys().value(kCIInputEnableVendorLensCorrectionKey).toInt() != 0 ? NSControlStateValueOn
                                                                                      : NSControlStateValueOff);
}

void RFTUIController_Mac::updateUI() { syncSwitches(); }

// ---- changes --------------------------------------------------------------------------------------

void RFTUIController_Mac::sliderChanged(int row)
{
    // The slider is already at its new position here; its value is read from it and passed on as a
    // float under the row's own undo name.
    AdjustmentSlider* s = slider(row);
    if (!s)
        return;
    if (row == Bias || row == ShadowBoost)
        if (auto column = adjustmentUIController())
            column->_updateHotPixels(0);
    _changeAdjustmentParameter(adjustment(), QLatin1String(kRows[row].key), true, s, field(row), appliedButton(),
                               QLatin1String(kRows[row].undoName), s->floatValue());
}

// Shared path of both switches. Both the switch and the applied flag belong to one undo step, and
// the step is registered only when at least one of them changes. Undoing calls this method again
// with the old pair, which registers the opposite step in turn.
void RFTUIController_Mac::changeSwitch(const QString& key, const QString& commandName, bool disable, bool apply)
{
    const auto rft = rftAdjustment();
    const auto column = adjustmentUIController();
    if (!rft)
        return;
    // Both old states have to be read before anything is written, or the undo step would restore
    // the new ones.
    const bool oldDisable = int(rft->valueForKey(key).toDouble()) != 0;
    const bool oldApplied = rft->applied();
    if (column && (oldDisable != disable || oldApplied != apply)) {
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        column->_registerUndoAction(commandName, this, [weak, key, commandName, oldDisable, oldApplied] {
            if (auto self = std::static_pointer_cast<RFTUIController_Mac>(weak.lock()))
                self->changeSwitch(key, commandName, oldDisable, oldApplied);
        });
    }
    rft->setValueForKey(disable ? 1.0 : 0.0, key);
    syncSwitches();
    // The value is already stored at this point, so whoever hears the notification reads the new
    // one. Without a column only the applied flag is left to set.
    if (column) {
        column->_applyAdjustment(rft, apply, appliedButton());
        column->_postAdjustmentsChangedNotification();
    } else
        rft->setApplied(apply);
}

void RFTUIController_Mac::_changeDisableGamutMap(bool disable, bool apply)
{
    changeSwitch(QStringLiteral("disableGamutMap"), QStringLiteral("Gamut Map"), disable, apply);
}

void RFTUIController_Mac::_changeDisableLensCorrection(bool disable, bool apply)
{
    changeSwitch(QStringLiteral("disableLensCorrection"), QStringLiteral("Lens Correction"), disable, apply);
}

void RFTUIController_Mac::toggleLensCorrection()
{
    const auto rft = rftAdjustment();
    // Flips the stored value instead of reading the checkbox, which syncSwitches then sets to
    // match. A stored 0 means the correction is on, so the click disables it. Either way the
    // adjustment becomes applied.
    if (rft)
        _changeDisableLensCorrection(rft->disableLensCorrection() == 0, true);
}

void RFTUIController_Mac::resetWithUndo(bool undo)
{
    const auto rft = rftAdjustment();
    if (!rft)
        return;
    // The four lists run in parallel: entry 0 is Boost in each of them, and every later append has
    // to add to all four.
    QStringList keys;
    QList<QPointer<NSView>> controls;
    QList<QPointer<NSTextField>> fields;
    QList<double> values;
    for (int row : kResetOrder) {
        keys << QLatin1String(kRows[row].key);
        controls << QPointer<NSView>(m_sliders[row].data());
        fields << m_fields[row];
        // The slider's own default is preferred; the stored defaults serve only when the slider no
        // longer exists.
        values << (m_sliders[row] ? m_sliders[row]->defaultValue()
                                  : floatOf(rft->defaultValues().value(QLatin1String(kRows[row].filterKey))));
    }
    // The switches have no control of their own here: updateUI shows what the step stored.
    keys << QStringLiteral("disableGamutMap") << QStringLiteral("disableLensCorrection");
    // Null entries keep these lists as long as the keys, so the later positions still match.
    controls << QPointer<NSView>() << QPointer<NSView>();
    fields << QPointer<NSTextField>() << QPointer<NSTextField>();
    values << std::trunc(rft->defaultDisableGamutMap()) << std::trunc(rft->defaultDisableLensCorrection());
    _changeAllAdjustmentParameters(rft, keys, controls, fields, appliedButton(), false, QString(), 0, undo,
                                   QStringLiteral("Reset RAW Processing"), values);
}

// ---- decoder versions, presets and stored states --------------------------------------------------

void RFTUIController_Mac::reprocess()
{
    const auto rft = rftAdjustment();
    // Both versions are passed along so that undo can swap them. Without a known latest version
    // nothing happens.
    if (rft && !m_latestRAWVersion.isEmpty())
        _reprocess(m_latestRAWVersion, rft->rawVersion());
}

void RFTUIController_Mac::_reprocess(const QString& newVersion, const QString& oldVersion)
{
    const auto rft = rftAdjustment();
    if (!rft)
        return;
    const auto column = adjustmentUIController();
    if (column) {
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        // Undo runs the same method with the versions swapped, which registers the way forward
        // again.
        column->_registerUndoAction(QStringLiteral("Reprocess RAW"), this, [weak, newVersion, oldVersion] {
            if (auto self = std::static_pointer_cast<RFTUIController_Mac>(weak.lock()))
                self->_reprocess(oldVersion, newVersion);
        });
    }
    rft->setRawVersion(newVersion);
    QVariantMap values;
    if (m_savedRAWFilter) {
        // The filter must switch versions before its keys are copied, since the copy becomes the
        // new defaults and has to describe the new decoder.
        m_savedRAWFilter->setValue(newVersion, kCIInputDecoderVersionKey);
        values = copyRAWKeysToDictionary(m_savedRAWFilter);
    }
    rft->setDefaultValues(values);
    // The user's values are laid over the new defaults. If luminance noise was 0.4 and the new
    // version starts at 0.2, the value stays 0.4 and the default becomes 0.2. A key the new
    // version lacks is dropped, and one it adds starts at the filter's value.
    const QVariantMap previous = rft->rawKeys();
    for (const QString& key : supportedRAWKeys())
        if (values.contains(key) && previous.contains(key))
            values.insert(key, previous.value(key));
    rft->setRawKeys(values);
    // Works out again whether a later version exists, so the Reprocess button goes away at the
    // latest version and comes back on undo. The rows follow, as another version may offer other
    // keys.
    setupWithRAWFilter(m_savedRAWFilter);
    _setupRFTControls();
    if (column)
        column->updateHeightForAdjustmentBrickForController(this, false);

    NSWindow* window = adjustmentView() ? adjustmentView()->window() : nullptr;
    // Sent only after the adjustment and the controls hold the new version. The window is null
    // while the panel has no view in one.
    NSNotificationCenter::defaultCenter().postNotificationName(kRAWVersionChangedNotification, window,
                                                               {{QStringLiteral("newVersion"), newVersion}});
    if (column)
        column->_postAdjustmentsChangedNotification();
}

void RFTUIController_Mac::conformAdjustment(const AdjustmentPtr& adjustment, const CIFilterPtr& rawFilter)
{
    const auto given = std::dynamic_pointer_cast<RFTAdjustment>(adjustment);
    const auto own = rftAdjustment();
    if (!given || !own)
        return;
    // Comes first because it finds the latest version, which is needed further down.
    setupWithRAWFilter(rawFilter);
    QVariantMap values = copyRAWKeysToDictionary(rawFilter);
    // Stored before the preset's values are mixed in, so the defaults stay those of the filter.
    own->setDefaultValues(values);
    // A preset's keys count only where both sides and the filter know them; moiré is never carried.
    for (const QString& key : supportedRAWKeys())
        if (given->rawKeys().contains(key) && own->rawKeys().contains(key) && values.contains(key))
            values.insert(key, given->rawKeys().value(key));
    // An empty version converts to 0 and is replaced by the latest one.
    if (own->rawVersion().toInt() == 0)
        own->setRawVersion(m_latestRAWVersion);
    // The preset's adjustment is the one rewritten to fit this photo: its values where they could
    // be carried, the filter's elsewhere, and this photo's defaults and version.
    given->setRawKeys(values);
    given->setDefaultValues(own->defaultValues());
    given->setRawVersion(QString(own->rawVersion()));
}

void RFTUIController_Mac::applyAdjustmentData(const AdjustmentPtr& adjustment)
{
    const auto own = rftAdjustment();
    if (!own)
        return;
    const auto given = std::dynamic_pointer_cast<RFTAdjustment>(adjustment);
    QVariantMap values = copyRAWKeysToDictionary(m_savedRAWFilter);
    own->setDefaultValues(values);
    // A missing or empty given adjustment falls back to the panel's own keys, so those values are
    // kept.
    const QVariantMap source = given && !given->rawKeys().isEmpty() ? given->rawKeys() : own->rawKeys();
    for (const QString& key : supportedRAWKeys()) {
        // The source decides which keys are carried, and the panel's own value wins where both
        // have one. With 0.6 here and 0.3 in the source the result is 0.6; a key found only in the
        // source brings its 0.3. A key the source lacks stays at the filter's value.
        if (own->rawKeys().contains(key) && source.contains(key))
            values.insert(key, own->rawKeys().value(key));
        else if (source.contains(key))
            values.insert(key, source.value(key));
    }
    own->setRawKeys(values);
    // The controls are loaded from the adjustment, so this has to wait until the merged keys are
    // stored.
    setupWithRAWFilter(m_savedRAWFilter);
    _setupRFTControls();
}

bool RFTUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto column = adjustmentUIController();
    const auto rft = rftAdjustment();
    if (!rft || !column || !column->isRAW())
        return true;
    for (int i = 0; i < RowCount; ++i) {
        const double def = m_sliders[i] ? m_sliders[i]->defaultValue()
                                         : floatOf(rft->defaultValues().value(QLatin1String(kRows[i].filterKey)));
        if (rft->valueForKey(QLatin1String(kRows[i].key)).toDouble() != def)
            return false;
    }
    return rft->disableGamutMap() == 0 && rft->disableLensCorrection() == 0;
}

// ---- help and the original ------------------------------------------------------------------------

void RFTUIController_Mac::boostHelpPressed()
{
    if (auto column = adjustmentUIController())
        column->adjustmentHelpPressed(m_boostHelp.data(), QStringLiteral("Boost Help"));
}

void RFTUIController_Mac::gamutMapHelpPressed()
{
    NSView* body = sliderView();
    if (auto column = adjustmentUIController())
        column->adjustmentHelpPressed(body ? body->findChild<NSView*>(QStringLiteral("gamutMapHelp")) : nullptr,
                                      QStringLiteral("Gamut Map Help"));
}

void RFTUIController_Mac::showOriginalChanged(bool shown)
{
    // While the original is shown the sliders and fields are locked; the titles change with them.
    for (int i = 0; i < RowCount; ++i) {
        if (m_sliders[i])
            m_sliders[i]->setEnabled(!shown);
        if (m_fields[i])
            m_fields[i]->setEnabled(!shown);
        if (m_labels[i])
            m_labels[i]->setEnabled(!shown);
    }
}

void RFTUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Given the window as the sender, so only that window's notifications arrive. The token is
    // kept in a member because viewWillDisappear has to give it up, and the weak pointer keeps the
    // observer from holding the controller alive.
    m_showOriginalObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        kShowOriginalNotification, window, nullptr, [weak](const NSNotification& note) {
            if (auto self = std::static_pointer_cast<RFTUIController_Mac>(weak.lock()))
                self->showOriginalChanged(note.userInfo.value(QStringLiteral("showOriginal")).toBool());
        });
}

void RFTUIController_Mac::viewWillDisappear() { m_showOriginalObserver = {}; }
