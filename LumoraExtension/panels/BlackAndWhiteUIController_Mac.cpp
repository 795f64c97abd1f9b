#include "LumoraExtension/panels/BlackAndWhiteUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/BlackAndWhiteAdjustment.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/SliderGradient.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"

namespace {

const char* const kKeys[3] = {"red", "green", "blue"};
const char* const kTitles[3] = {"Red", "Green", "Blue"};
const char* const kCommands[3] = {"Change Red", "Change Green", "Change Blue"};
const char* const kGradients[3] = {"BW Red", "BW Green", "BW Blue"};
const double kDefaults[3] = {0.299, 0.587, 0.114};
const SEL kChosen("presetPopupChosen:");

} // namespace

BlackAndWhiteUIController_Mac::BlackAndWhiteUIController_Mac() = default;

BlackAndWhiteUIController_Mac::~BlackAndWhiteUIController_Mac()
{
    // The pop-up may outlive this panel in the table's pool.
    if (m_presetNSPopup && m_presetNSPopup->menu() && m_presetNSPopup->menu()->delegate() == this)
        m_presetNSPopup->menu()->setDelegate(nullptr);
}

AdjustmentPtr BlackAndWhiteUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    return std::make_shared<BlackAndWhiteAdjustment>();
}

std::shared_ptr<BlackAndWhiteAdjustment> BlackAndWhiteUIController_Mac::blackAndWhiteAdjustment() const
{
    return std::dynamic_pointer_cast<BlackAndWhiteAdjustment>(adjustment());
}

bool BlackAndWhiteUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto bw = blackAndWhiteAdjustment();
    return !bw
           || (bw->red() == kDefaults[0] && bw->green() == kDefaults[1] && bw->blue() == kDefaults[2] && !bw->applied());
}

void BlackAndWhiteUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    m_actionTarget = std::make_shared<PanelActionTarget>();
    m_actionTarget->setHandler(kChosen, weak, [this](NSObject* sender) { presetPopupChosen(sender); });

    auto* popup = new NSPopUpButton(NSMakeRect(10, 74, 160, 24), true);
    // The pull-down's first item is its title; no mix carries its tag.
    popup->addItemWithTitle(localizedString(QStringLiteral("Presets")));
    popup->lastItem()->setTag(-1);
    const char* const titles[7] = {"Default", "Equal", "Red Filter", "Orange Filter", "Yellow Filter", "Green Filter",
                                   "Blue Filter"};
    for (long tag = 0; tag < 7; ++tag) {
        popup->addItemWithTitle(localizedString(QLatin1String(titles[tag])));
        NSMenuItem* item = popup->lastItem();
        item->setTag(tag);
        item->setAction(kChosen);
        item->setTarget(m_actionTarget.get());
    }
    // Previews register no steps; only the chosen item does.
    popup->setContinuous(true);
    popup->menu()->setDelegate(this);
    body->addSubview(popup);
    m_presetNSPopup = popup;

    for (int i = 0; i < 3; ++i) {
        NSTextField* text = nullptr;
        m_sliders[i] = addSliderRow(body, 48 - 22.0 * i, QLatin1String(kTitles[i]), 0, 1, kDefaults[i], &text,
                                    [this, i] { channelChanged(i); }, true);
        m_fields[i] = text;
    }
}

void BlackAndWhiteUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    if (const auto bw = blackAndWhiteAdjustment()) {
        const double values[3] = {bw->red(), bw->green(), bw->blue()};
        for (int i = 0; i < 3; ++i) {
            if (m_sliders[i])
                m_sliders[i]->setDoubleValue(double(float(values[i])));
            if (m_fields[i])
                m_fields[i]->setDoubleValue(double(float(values[i])));
            setSliderGradientFromTheme(m_sliders[i].data(), QLatin1String(kGradients[i]));
        }
    }
    if (m_presetNSPopup)
        m_presetNSPopup->setEnabled(true);
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void BlackAndWhiteUIController_Mac::channelChanged(int i)
{
    if (!m_sliders[i])
        return;
    const double value = clamp(m_sliders[i]->floatValue(), 0, 1);
    _changeAdjustmentParameter(adjustment(), QLatin1String(kKeys[i]), true, m_sliders[i].data(), m_fields[i].data(),
                               appliedButton(), QLatin1String(kCommands[i]), value);
}

void BlackAndWhiteUIController_Mac::redChanged() { channelChanged(0); }
void BlackAndWhiteUIController_Mac::greenChanged() { channelChanged(1); }
void BlackAndWhiteUIController_Mac::blueChanged() { channelChanged(2); }

void BlackAndWhiteUIController_Mac::reset()
{
    QStringList keys;
    QList<AdjustmentSlider*> sliders;
    QList<NSTextField*> fields;
    for (int i = 0; i < 3; ++i) {
        keys << QLatin1String(kKeys[i]);
        sliders << m_sliders[i].data();
        fields << m_fields[i].data();
    }
    resetSliderRowsToDefaults(keys, sliders, fields, QStringLiteral("Reset blackAndWhite"));
}

bool BlackAndWhiteUIController_Mac::mixForTag(long tag, double* red, double* green, double* blue)
{
    static const double mixes[7][3] = {{0.299, 0.587, 0.114}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {1, 0, 0}, {0.5, 0.5, 0},
                                       {0.33, 0.64, 0},       {0, 1, 0},                   {0, 0, 1}};
    if (tag < 0 || tag > 6)
        return false;
    *red = mixes[tag][0];
    *green = mixes[tag][1];
    *blue = mixes[tag][2];
    return true;
}

void BlackAndWhiteUIController_Mac::menuWillOpen(NSMenu*)
{
    ++m_menuSession;
    // The stored mix, exactly (the fields show it rounded), so that undo and a withdrawn
    // preview give back what was there.
    if (const auto bw = blackAndWhiteAdjustment()) {
        m_saveRed = bw->red();
        m_saveGreen = bw->green();
        m_saveBlue = bw->blue();
        m_saveApplied = bw->applied();
    }
    m_interactiveEnded = false;
}

void BlackAndWhiteUIController_Mac::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    if (item)
        presetPopupChanged(item);
}

void BlackAndWhiteUIController_Mac::presetPopupChanged(NSObject* sender)
{
    if (!m_presetNSPopup)
        return;
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    const long tag = item ? item->tag() : m_presetNSPopup->selectedTag();
    m_presetNSPopup->selectItemWithTag(-1);
    setupUIFromPopupTag(tag, !m_presetNSPopup->isContinuous());
}

void BlackAndWhiteUIController_Mac::presetPopupChosen(NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    if (!item)
        return;
    m_interactiveEnded = true;
    if (m_presetNSPopup)
        m_presetNSPopup->selectItemWithTag(-1);
    setupUIFromPopupTag(item->tag(), true);
}

void BlackAndWhiteUIController_Mac::menuDidClose(NSMenu*)
{
    if (m_presetNSPopup)
        m_presetNSPopup->selectItemWithTag(-1);
    // The menu hides before its item triggers: withdraw the preview a turn later, unless an
    // item was chosen meanwhile.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    const quint64 session = m_menuSession;
    dispatch_async_main_queue([weak, session] {
        const auto self = std::static_pointer_cast<BlackAndWhiteUIController_Mac>(weak.lock());
        if (!self || self->m_interactiveEnded || self->m_menuSession != session)
            return;
        // The applied flag goes back too: a preview that nobody chose leaves no trace.
        self->applyMix(self->m_saveRed, self->m_saveGreen, self->m_saveBlue, self->m_saveApplied, false);
    });
}

void BlackAndWhiteUIController_Mac::setupUIFromPopupTag(long tag, bool commit)
{
    double red = 0, green = 0, blue = 0;
    if (mixForTag(tag, &red, &green, &blue))
        setRed(red, green, blue, commit);
}

void BlackAndWhiteUIController_Mac::setRed(double red, double green, double blue, bool undoable)
{
    applyMix(red, green, blue, true, undoable);
}

void BlackAndWhiteUIController_Mac::applyMix(double red, double green, double blue, bool apply, bool undoable)
{
    const auto bw = blackAndWhiteAdjustment();
    if (!bw)
        return;
    if (undoable) {
        // The step starts from the mix before the menu opened, not from the last preview.
        bw->setRed(m_saveRed);
        bw->setGreen(m_saveGreen);
        bw->setBlue(m_saveBlue);
        bw->setApplied(m_saveApplied);
    }
    QList<QPointer<NSView>> sliders;
    QList<QPointer<NSTextField>> fields;
    for (int i = 0; i < 3; ++i) {
        sliders << QPointer<NSView>(m_sliders[i].data());
        fields << m_fields[i];
    }
    _changeAllAdjustmentParameters(bw, {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")},
                                   sliders, fields, appliedButton(), apply, QString(), 0, undoable,
                                   QStringLiteral("Change All Channels"), {red, green, blue});
}

void BlackAndWhiteUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto& other = static_cast<BlackAndWhiteUIController_Mac&>(copy);
    for (int i = 0; i < 3; ++i) {
        other.m_sliders[i] = m_sliders[i];
        other.m_fields[i] = m_fields[i];
    }
    other.m_presetNSPopup = m_presetNSPopup;
    other.m_saveRed = m_saveRed;
    other.m_saveGreen = m_saveGreen;
    other.m_saveBlue = m_saveBlue;
    other.m_saveApplied = m_saveApplied;
    other.m_interactiveEnded = m_interactiveEnded;
}

AdjustmentSlider* BlackAndWhiteUIController_Mac::redSlider() const { return m_sliders[0].data(); }
AdjustmentSlider* BlackAndWhiteUIController_Mac::greenSlider() const { return m_sliders[1].data(); }
AdjustmentSlider* BlackAndWhiteUIController_Mac::blueSlider() const { return m_sliders[2].data(); }
NSTextField* BlackAndWhiteUIController_Mac::sliderValue(int row) const { return row >= 0 && row < 3 ? m_fields[row].data() : nullptr; }
NSPopUpButton* BlackAndWhiteUIController_Mac::presetNSPopup() const { return m_presetNSPopup.data(); }
