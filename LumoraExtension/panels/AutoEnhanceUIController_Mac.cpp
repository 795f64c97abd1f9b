#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/render/AutoEnhance.h"
#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/graphics/NSColor.h"

#include <QPalette>

namespace {

const QString kPanelClass = QStringLiteral("AutoEnhanceUIController_Mac");

NSImagePtr image(const char* name) { return NSImage::imageNamed(QString::fromLatin1(name)); }

} // namespace

AutoEnhanceUIController_Mac::AutoEnhanceUIController_Mac() : m_undoObservers(std::make_shared<QList<NSObserverToken>>()) {}
AutoEnhanceUIController_Mac::~AutoEnhanceUIController_Mac() = default;

std::shared_ptr<AutoEnhanceAdjustment> AutoEnhanceUIController_Mac::autoEnhanceAdjustment() const
{
    return std::dynamic_pointer_cast<AutoEnhanceAdjustment>(adjustment());
}

AdjustmentPtr AutoEnhanceUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const
{
    return AutoEnhanceAdjustment::adjustmentWithDefaultValues(rawFilter);
}

bool AutoEnhanceUIController_Mac::hasResult(const AutoEnhanceAdjustment& a)
{
    return a.hasTempTint() || a.hasRecoveryBoost() || a.hasHighlightsShadows() || a.hasVibrancy()
        || (a.curvePoints() && !a.curvePoints()->isEmpty()) || a.faceBalanceFilter();
}

bool AutoEnhanceUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto a = autoEnhanceAdjustment();
    return !a
        || (!a->hasRecoveryBoost() && !a->hasHighlightsShadows() && !a->hasVibrancy() && !a->hasTempTint()
            && !a->redEyeFilter() && !a->faceBalanceFilter());
}

void AutoEnhanceUIController_Mac::buildBody(NSView* body)
{
    auto* container = new NSView(NSMakeRect(0, 0, body->frame().size.width, 18));
    container->setAutoFillBackground(true);
    QPalette palette = container->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(67 / 255.0, 67 / 255.0, 67 / 255.0, 1.0));
    container->setPalette(palette);
    body->addSubview(container);
    m_container = container;
    m_title = NSTextField::labelWithString(localizedString(QStringLiteral("Auto Enhance")));
    m_title->setFrame(NSMakeRect(8, 0, 140, 18));
    if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Text Button Color")))
        m_title->setTextColor(color);
    body->addSubview(m_title.data());

    const std::weak_ptr<AutoEnhanceUIController_Mac> weak
        = std::static_pointer_cast<AutoEnhanceUIController_Mac>(shared_from_this());
    const double width = body->frame().size.width;
    auto* wand = new PanelButton(NSMakeRect(width - 34, 0, 26, 18));
    wand->setImage(image("magicWandOff"));
    wand->setToolTip(localizedString(QStringLiteral("Auto Enhance")));
    wand->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->autoEnhanceClicked(self->m_wand.data());
    });
    body->addSubview(wand);
    m_wand = wand;
    auto* faceBalance = new PanelButton(NSMakeRect(width - 64, 0, 26, 18));
    faceBalance->setButtonType(NSButtonTypeToggle);
    faceBalance->setImage(image("faceBalanceOff"));
    faceBalance->setToolTip(localizedString(QStringLiteral("Face Balance")));
    faceBalance->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->faceBalanceClicked(self->m_faceBalance.data());
    });
    body->addSubview(faceBalance);
    m_faceBalance = faceBalance;
    auto* redEye = new PanelButton(NSMakeRect(width - 94, 0, 26, 18));
    redEye->setButtonType(NSButtonTypeToggle);
    redEye->setClickHandler(weak, [weak] {
        if (auto self = weak.lock())
            self->redEyeClicked(self->m_redEye.data());
    });
    body->addSubview(redEye);
    m_redEye = redEye;
    auto* spinner = new NSProgressIndicator(NSMakeRect(width - 32, 1, 16, 16));
    spinner->setStyle(NSProgressIndicatorStyleSpinning);
    spinner->setDisplayedWhenStopped(false);
    spinner->setHidden(true);
    body->addSubview(spinner);
    m_spinner = spinner;
}

void AutoEnhanceUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto& panel = static_cast<AutoEnhanceUIController_Mac&>(copy);
    panel.m_title = m_title;
    panel.m_container = m_container;
    panel.m_wand = m_wand;
    panel.m_redEye = m_redEye;
    panel.m_faceBalance = m_faceBalance;
    panel.m_spinner = m_spinner;
    panel.m_undoObservers = m_undoObservers;
}

void AutoEnhanceUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    updateUI();
    m_rawFilter = rawFilter;
    SingleAdjustmentUIController::setupControls(rawFilter);
}

void AutoEnhanceUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    NSUndoManager* manager = window ? window->undoManager() : nullptr;
    if (!manager || !m_undoObservers->isEmpty())
        return;
    // The column replaces its panels by copies; the observers reach whichever is current.
    const std::weak_ptr<AdjustmentUIController> column = adjustmentUIController();
    const auto current = [column]() -> std::shared_ptr<AutoEnhanceUIController_Mac> {
        const auto host = column.lock();
        return host ? std::dynamic_pointer_cast<AutoEnhanceUIController_Mac>(host->firstControllerForPanelClass(kPanelClass))
                    : nullptr;
    };
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    for (const QString& name : {NSUndoManager::NSUndoManagerDidUndoChangeNotification,
                                NSUndoManager::NSUndoManagerDidRedoChangeNotification})
        *m_undoObservers << center.addObserverForName(name, manager, nullptr, [current](const NSNotification&) {
            if (const auto panel = current())
                panel->undoManagerNotification();
        });
    *m_undoObservers << center.addObserverForName(kUndoStateChangedNotification, manager, nullptr,
                                                  [current](const NSNotification& note) {
                                                      if (const auto panel = current())
                                                          panel->undoManagerOtherNotification(note);
                                                  });
}

void AutoEnhanceUIController_Mac::undoManagerNotification()
{
    if (adjustmentView() && adjustmentView()->window())
        updateUI();
}

void AutoEnhanceUIController_Mac::undoManagerOtherNotification(const NSNotification& notification)
{
    const QVariant type = notification.userInfo.value(QStringLiteral("changeType"));
    if (!type.isValid() || type.toString() == QLatin1String("adjustments"))
        updateUI();
}

void AutoEnhanceUIController_Mac::updateUI()
{
    const auto a = autoEnhanceAdjustment();
    if (m_redEye) {
        m_redEye->setHidden(true);
        m_redEye->setEnabled(false);
    }
    if (m_faceBalance) {
        const bool has = a && a->faceBalanceFilter();
        m_faceBalance->setHidden(!has);
        m_faceBalance->setEnabled(has);
        const bool on = a && a->applyFaceBalance();
        m_faceBalance->setImage(image(on ? "faceBalanceOn" : "faceBalanceOff"));
        m_faceBalance->setState(on ? NSControlStateValueOn : NSControlStateValueOff);
    }
    if (m_spinner)
        m_spinner->setHidden(!m_autoEnhanceRunning);
    if (m_wand) {
        const auto column = adjustmentUIController();
        const EditModelPtr model = editModel();
        const bool active = a && model && a->autoEnhanceIsActiveInEditModel(*model, column && column->isRAW());
        m_wand->setImage(image(active ? "magicWandOn" : "magicWandOff"));
        m_wand->setHidden(m_autoEnhanceRunning);
        m_wand->setEnabled(!m_autoEnhanceRunning);
    }
    m_autoEnhanceRunning = false;
}

void AutoEnhanceUIController_Mac::autoEnhanceClicked(NSObject* sender) { handleAutoEnhance(sender, true, true); }

bool AutoEnhanceUIController_Mac::handleAutoEnhance(NSObject*, bool undo, bool allowReset)
{
    const auto a = autoEnhanceAdjustment();
    const auto column = adjustmentUIController();
    const EditModelPtr model = editModel();
    if (allowReset && a && model && a->autoEnhanceIsActiveInEditModel(*model, column && column->isRAW())) {
        resetAutoEnhanceWithAdjustment(a);
        return true;
    }
    if (!undo)
        return performAutoEnhanceWithUndo(false);
    if (m_wand) {
        m_wand->setEnabled(false);
        m_wand->setHidden(true);
    }
    m_autoEnhanceRunning = true;
    if (m_spinner) {
        m_spinner->setHidden(false);
        m_spinner->startAnimation(nullptr);
    }
    // The analysis blocks the main thread; a turn later, so the spinner is on screen first.
    const auto self = std::static_pointer_cast<AutoEnhanceUIController_Mac>(shared_from_this());
    dispatch_async(dispatch_get_main_queue(), [self] {
        self->performAutoEnhanceWithUndo(true);
        if (self->m_spinner) {
            self->m_spinner->setHidden(true);
            self->m_spinner->stopAnimation(nullptr);
        }
        if (self->m_wand) {
            self->m_wand->setHidden(false);
            self->m_wand->setEnabled(true);
        }
    });
    return true;
}

bool AutoEnhanceUIController_Mac::performAutoEnhanceWithUndo(bool undo)
{
    if (!m_autoEnhance) {
        m_autoEnhance = std::make_shared<AutoEnhance>();
        m_autoEnhance->setRawFilter(m_rawFilter);
    }
    const auto column = adjustmentUIController();
    const auto result = AutoEnhanceAdjustment::performAutoEnhance(*m_autoEnhance, column && column->isRAW());
    if (result && hasResult(*result)) {
        const EditModelPtr model = editModel();
        const auto whiteBalance = model ? std::dynamic_pointer_cast<WhiteBalanceAdjustment>(
                                              model->firstWhiteBalanceAdjustment())
                                        : nullptr;
        applyAutoEnhanceWithAdjustment(result, result->adjustmentsForAutoEnhanceWithWhiteBalanceAdjustment(whiteBalance),
                                       undo);
        return true;
    }
    const bool windowless = !column || !column->hasWindow();
    if (windowless) {
        // Batch work runs without a window; an alert per photo would stall it.
        NSLog(QStringLiteral("AutoEnhance: %1 (%2)")
                  .arg(localizedString(kUnableMessage),
                       editModel() ? editModel()->originalURL().toLocalFile() : QStringLiteral("no photo")));
        return false;
    }
    simpleAlertWithMessageText(localizedString(kUnableMessage));
    return false;
}

void AutoEnhanceUIController_Mac::applyAutoEnhanceWithAdjustment(const std::shared_ptr<AutoEnhanceAdjustment>& adjustment,
                                                                 const QList<AdjustmentPtr>& otherAdjustments, bool undo)
{
    const auto column = adjustmentUIController();
    if (!column || !adjustment)
        return;
    QList<AdjustmentPtr> all = otherAdjustments;
    all << adjustment;
    column->pasteAdjustments(all, false, undo, QStringLiteral("Apply Auto Enhance"));
}

void AutoEnhanceUIController_Mac::resetAutoEnhanceWithAdjustment(const std::shared_ptr<AutoEnhanceAdjustment>& adjustment)
{
    const auto column = adjustmentUIController();
    const EditModelPtr model = editModel();
    if (!column || !model || !adjustment)
        return;
    const AdjustmentPtr w = model->firstWhiteBalanceAdjustment();
    const auto whiteBalance = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(w);
    const QStringList classes = adjustment->adjustmentClassesAffectedWithWhiteBalanceAdjustment(whiteBalance);
    QList<AdjustmentPtr> list;
    for (const AdjustmentPtr& a : model->adjustments()) {
        if (!a || !classes.contains(a->className()))
            continue;
        // A white balance the user set to automatic stays.
        if (a == w && whiteBalance && whiteBalance->autoWB())
            continue;
        list << a;
    }
    list << adjustment;
    column->resetAdjustments(list, true, QStringLiteral("Remove Auto Enhance"));
}

void AutoEnhanceUIController_Mac::reset()
{
    if (const auto a = autoEnhanceAdjustment(); a && !adjustmentIsAtDefaultValues())
        resetAutoEnhanceWithAdjustment(a);
}

void AutoEnhanceUIController_Mac::redEyeClicked(NSObject*)
{
    const bool on = m_redEye && m_redEye->state() == NSControlStateValueOn;
    applyRedEyeWithBool(on, on ? QStringLiteral("Enable Red Eye") : QStringLiteral("Disable Red Eye"));
}

void AutoEnhanceUIController_Mac::faceBalanceClicked(NSObject*)
{
    const bool on = m_faceBalance && m_faceBalance->state() == NSControlStateValueOn;
    applyFaceBalanceWithBool(on, on ? QStringLiteral("Enable Face Balance") : QStringLiteral("Disable Face Balance"));
}

void AutoEnhanceUIController_Mac::applyRedEyeWithBool(bool flag, const QString& commandName)
{
    applyFlag(false, flag, commandName);
}

void AutoEnhanceUIController_Mac::applyFaceBalanceWithBool(bool flag, const QString& commandName)
{
    applyFlag(true, flag, commandName);
}

void AutoEnhanceUIController_Mac::applyFlag(bool faceBalance, bool flag, const QString& commandName)
{
    const auto a = autoEnhanceAdjustment();
    const auto column = adjustmentUIController();
    if (!a)
        return;
    const bool previous = faceBalance ? a->applyFaceBalance() : a->applyRedEye();
    if (column) {
        const std::weak_ptr<AdjustmentUIController> weakColumn = column;
        column->_registerUndoAction(faceBalance ? QStringLiteral("Apply Face Balance") : QStringLiteral("Apply Red Eye"),
                                    column.get(), [weakColumn, faceBalance, previous, commandName] {
                                        const auto host = weakColumn.lock();
                                        const auto panel = host ? std::dynamic_pointer_cast<AutoEnhanceUIController_Mac>(
                                                                      host->firstControllerForPanelClass(kPanelClass))
                                                                : nullptr;
                                        if (panel)
                                            panel->applyFlag(faceBalance, previous, commandName);
                                    });
    }
    if (faceBalance)
        a->setApplyFaceBalance(flag);
    else
        a->setApplyRedEye(flag);
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
}
