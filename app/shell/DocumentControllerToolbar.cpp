// The window controller's toolbar items, modal state and background-task indicator.
#include "app/shell/DocumentControllerTarget.h"

#include "LumoraExtension/browser/BackgroundTaskViewController.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "app/browser/CommonBrowserController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/SidebarServices.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopover.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSColor.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <functional>
#include <cmath>

namespace {

const QString kBrowserItem = QStringLiteral("Browser Toolbar Item");
const QString kInfoItem = QStringLiteral("Info Toolbar Item");
const QString kTasksItem = QStringLiteral("Background Tasks Toolbar Item");
constexpr double kIndicatorWidth = 20;
constexpr double kIndicatorHeight = 14;

NSButton* buttonOf(const NSToolbarItemPtr& item) { return item ? dynamic_cast<NSButton*>(item->view()) : nullptr; }

QColor pieColour()
{
    // The colour lives with the other named colours; a missing entry still draws visibly.
    if (const NSColorPtr colour = NSColor::colorNamed(QStringLiteral("tasksPieColor")))
        return colour->qtColor();
    return QColor(180, 180, 180);
}

// A 20 × 14 point indicator drawn at `scale` pixels per point; `draw` gets the painter in
// y-up pixel coordinates (as a bitmap context has them), the pixel size and the circle's square.
NSImagePtr drawIndicator(double scale, const std::function<void(QPainter&, double w, double h, const QRectF&)>& draw)
{
    scale = scale > 0 ? scale : 1;
    const int w = int(std::lround(kIndicatorWidth * scale));
    const int h = int(std::lround(kIndicatorHeight * scale));
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(0, h);
        painter.scale(1, -1);
        const double d = std::min(w - 2, h - 2);
        draw(painter, w, h, QRectF((w - d) / 2, (h - d) / 2, d, d));
    }
    return NSImage::imageWithCGImage(CGImageCreateWithQImage(bitmap), NSMakeSize(kIndicatorWidth, kIndicatorHeight));
}

// The idle and just-started images when the bundle has none: a ring, and three quarters of one.
NSImagePtr drawnIndicator(bool spinner)
{
    return drawIndicator(2, [spinner](QPainter& painter, double, double, const QRectF& circle) {
        painter.setPen(QPen(pieColour(), spinner ? 4 : 2));
        if (spinner)
            painter.drawArc(circle.adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
        else
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    });
}

NSImagePtr indicatorImage(const QString& name, bool spinner)
{
    const NSImagePtr image = NSImage::imageNamed(name);
    if (image && image->isValid())
        return image;
    return drawnIndicator(spinner);
}

} // namespace

// The command target --------------------------------------------------------------------------

// The viewer and thumbnail toggles and the viewer's focus click are the application's menu
// actions, which call the key window's controller; answering them here would hide them.
void DocumentControllerTarget::registerActions(NSActionTable& table)
{
    using T = DocumentControllerTarget;
    table.action(SEL("showHideBrowser:"), &T::showHideBrowser);
    table.action(SEL("showHideInfo:"), &T::showHideInfo);
    table.action(SEL("showHideBackgroundTasks:"), &T::showHideBackgroundTasks);
    table.action(SEL("showHideHotPixels:"), &T::showHideHotPixels);
    table.action(SEL("changePreviewSize:"), &T::changePreviewSize);
    table.answers(SEL("validateMenuItem:"));
    table.answers(SEL("validateToolbarItem:"));
}

void DocumentControllerTarget::showHideBrowser(NSObject* sender) { m_owner->showHideBrowser(sender); }
void DocumentControllerTarget::showHideInfo(NSObject* sender) { m_owner->showHideInfo(sender); }
void DocumentControllerTarget::showHideBackgroundTasks(NSObject* sender) { m_owner->showHideBackgroundTasks(sender); }
void DocumentControllerTarget::showHideHotPixels(NSObject* sender) { m_owner->showHideHotPixels(sender); }
void DocumentControllerTarget::changePreviewSize(NSObject* sender) { m_owner->changePreviewSize(sender); }
bool DocumentControllerTarget::validateMenuItem(NSMenuItem* item)
{
    // The sidebar's own commands are its own to validate (Back needs a history, Add Folder the
    // sidebar's tab), whatever the window's parts answer for other commands.
    NSResponder* sidebar = m_owner->currentBrowserResponder();
    if (item && !NSResponder::respondsToSelector(item->action()) && sidebar && sidebar->respondsToSelector(item->action()))
        return sidebar->validateMenuItem(item);
    return m_owner->validateMenuItem(item);
}

bool DocumentControllerTarget::respondsToSelector(SEL selector) const
{
    if (NSResponder::respondsToSelector(selector))
        return true;
    const NSResponder* sidebar = m_owner->currentBrowserResponder();
    return sidebar && sidebar->respondsToSelector(selector);
}

bool DocumentControllerTarget::performAction(SEL action, NSObject* sender)
{
    if (NSResponder::performAction(action, sender))
        return true;
    NSResponder* sidebar = m_owner->currentBrowserResponder();
    return sidebar && sidebar->respondsToSelector(action) && sidebar->performAction(action, sender);
}
bool DocumentControllerTarget::validateToolbarItem(NSToolbarItem* item) { return m_owner->validateToolbarItem(item); }
void DocumentControllerTarget::popoverDidClose(const NSNotification& notification)
{
    m_owner->popoverDidClose(notification);
}

DocumentController::ToolbarState::~ToolbarState()
{
    if (services)
        services->detach();
    if (NSPopover* popover = tasksController ? tasksController->popover() : nullptr)
        if (popover->delegate() == target.get())
            popover->setDelegate(nullptr);
}

// Set-up -----------------------------------------------------------------------------------------

void DocumentController::setUpToolbarObservers()
{
    m_toolbar = std::make_shared<ToolbarState>();
    m_toolbar->target = std::make_unique<DocumentControllerTarget>(this);
    m_toolbar->services = std::make_shared<DocumentWindowServices>(this);
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    QList<NSObserverToken>& observers = m_toolbar->observers;
    // The sidebar announces the items as its toolbar adds them, with this controller as object.
    for (const QString& name : {kToolbarItemAddedNotification, kToolbarItemRemovedNotification})
        observers.append(center.addObserverForName(name, this, nullptr, [this](const NSNotification& note) {
            toolbarItemAddedRemovedNotification(note);
        }));
    observers.append(center.addObserverForName(kToolbarShouldUpdateNotification, this, nullptr,
                                               [this](const NSNotification& note) { toolbarShouldUpdateNotification(&note); }));
    observers.append(center.addObserverForName(kBackgroundTaskUpdatedNotification, nullptr, nullptr,
                                               [this](const NSNotification& note) { backgroundTaskUpdated(&note); }));
}

NSResponder* DocumentController::commandResponder() const { return m_toolbar->target.get(); }
std::shared_ptr<WindowControllerServices> DocumentController::windowServices() const { return m_toolbar->services; }
NSToolbarItem* DocumentController::browserToolbarItem() const { return m_toolbar->browserItem.get(); }
NSToolbarItem* DocumentController::infoToolbarItem() const { return m_toolbar->infoItem.get(); }
NSToolbarItem* DocumentController::backgroundTasksToolbarItem() const { return m_toolbar->tasksItem.get(); }
NSWindow* DocumentController::browserWindow() const { return m_parts.window; }

QString DocumentController::toolbarImageNamed(const QString& name, bool selected) const
{
    SidebarServices* sidebar = currentBrowserController();
    return sidebar ? sidebar->toolbarImageNamed(name, selected) : name;
}

// Toolbar items ----------------------------------------------------------------------------------

void DocumentController::toolbarItemAddedRemovedNotification(const NSNotification& notification)
{
    const QString identifier = notification.userInfo.value(kToolbarItemAddedIdentifierKey).toString();
    // A removal carries no item, so its slot is emptied.
    const auto item = objectFromVariant<NSToolbarItem>(notification.userInfo.value(kToolbarItemAddedItemKey));
    const auto adopt = [&](NSToolbarItemPtr& slot, const char* action) {
        slot = item;
        if (item) {
            item->setTarget(m_toolbar->target.get());
            item->setAction(SEL(action));
        }
    };
    if (identifier == kBrowserItem) {
        adopt(m_toolbar->browserItem, "showHideBrowser:");
    } else if (identifier == kInfoItem) {
        adopt(m_toolbar->infoItem, "showHideInfo:");
    } else if (identifier == kTasksItem) {
        adopt(m_toolbar->tasksItem, "showHideBackgroundTasks:");
        setBackgroundTasksImageToEmpty();
    }
}

void DocumentController::toolbarShouldUpdateNotification(const NSNotification* notification)
{
    if (notification && notification->object != this)
        return;
    for (const NSToolbarItemPtr& item : {m_toolbar->infoItem, m_toolbar->browserItem})
        if (item)
            item->setEnabled(validateToolbarItem(item.get()));
}

bool DocumentController::validateToolbarItem(NSToolbarItem* item)
{
    if (!item)
        return false;
    const QString identifier = item->itemIdentifier();
    if (identifier == kBrowserItem || identifier == kInfoItem) {
        const bool browser = identifier == kBrowserItem;
        const bool shown = browser ? browserCurrentlyShown() : infoCurrentlyShown();
        const QString base = browser ? QStringLiteral("toolbar_browser") : QStringLiteral("toolbar_info");
        const QString name = shown ? base + QStringLiteral("_selected") : base;
        if (auto* sidebar = dynamic_cast<CommonBrowserController*>(currentBrowserController()))
            item->setImage(sidebar->toolbarImage(name, shown));
        else
            item->setImage(NSImage::imageNamed(name));
        if (auto* button = dynamic_cast<NSButton*>(item->view()))
            button->setState(shown ? NSControlStateValueOn : NSControlStateValueOff);
        return !m_inModalState;
    }
    if (identifier == kTasksItem)
        return !m_inModalState;
    return false;
}

void DocumentController::windowDidBecomeKey(const NSNotification&)
{
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarShouldUpdateNotification, this);
}

// Modal state ------------------------------------------------------------------------------------

void DocumentController::enteringModalState(const NSNotification& notification)
{
    if (notification.object && notification.object == m_parts.window)
        m_inModalState = true;
}

void DocumentController::exitingModalState(const NSNotification& notification)
{
    if (!notification.object || notification.object != m_parts.window)
        return;
    m_inModalState = false;
    NSNotificationCenter::defaultCenter().postNotificationName(kToolbarShouldUpdateNotification, this);
}

// Background tasks -------------------------------------------------------------------------------

void DocumentController::setBackgroundTaskViewController(BackgroundTaskViewController* controller)
{
    m_toolbar->tasksController = controller;
}

BackgroundTaskViewController* DocumentController::backgroundTaskViewController() const
{
    return m_toolbar->tasksController;
}

void DocumentController::showHideBackgroundTasks(NSObject* sender)
{
    BackgroundTaskViewController* tasks = m_toolbar->tasksController;
    NSPopover* popover = tasks ? tasks->popover() : nullptr;
    if (!popover)
        return;
    popover->setDelegate(m_toolbar->target.get());
    if (popover->isShown()) {
        popover->performClose(sender);
        return;
    }
    NSView* anchor = m_toolbar->tasksItem ? m_toolbar->tasksItem->view() : nullptr;
    if (anchor)
        popover->showRelativeToRect(anchor->bounds(), anchor, NSRectEdgeMinY);
}

bool DocumentController::backgroundTasksShown() const
{
    BackgroundTaskViewController* tasks = m_toolbar->tasksController;
    return tasks && tasks->popover() && tasks->popover()->isShown();
}

void DocumentController::popoverDidClose(const NSNotification& notification)
{
    BackgroundTaskViewController* tasks = m_toolbar->tasksController;
    if (!tasks || notification.object != tasks->popover())
        return;
    if (NSButton* button = buttonOf(m_toolbar->tasksItem))
        button->setState(NSControlStateValueOff);
}

const std::shared_ptr<NSImage>& DocumentController::backgroundImageWhenEmpty() const { return m_toolbar->emptyImage; }
const std::shared_ptr<NSImage>& DocumentController::backgroundImageSpinner() const { return m_toolbar->spinnerImage; }

void DocumentController::setBackgroundTasksImageToEmpty()
{
    if (!m_toolbar->emptyImage)
        m_toolbar->emptyImage = indicatorImage(QStringLiteral("tasks_empty"), false);
    if (NSButton* button = buttonOf(m_toolbar->tasksItem))
        button->setImage(m_toolbar->emptyImage);
}

void DocumentController::setBackgroundTasksImageToSpinner()
{
    if (!m_toolbar->spinnerImage)
        m_toolbar->spinnerImage = indicatorImage(QStringLiteral("spinner_inverted"), true);
    if (NSButton* button = buttonOf(m_toolbar->tasksItem))
        button->setImage(m_toolbar->spinnerImage);
}

std::shared_ptr<NSImage> DocumentController::backgroundTasksPieImage(double done, double scale)
{
    const double fraction = std::clamp(std::isfinite(done) ? done : 0.0, 0.0, 1.0);
    const double lineWidth = scale > 0 ? scale : 1;
    return drawIndicator(scale, [fraction, lineWidth](QPainter& painter, double, double, const QRectF& circle) {
        const QColor colour = pieColour();
        painter.setPen(QPen(colour, lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
        const double d = circle.width();
        const CGPathRef slice = piePath(fraction * 360, CGSizeMake(d - 2, d - 2), CGPointMake(circle.x() + 1, circle.y() + 1));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(CGPathCopyQPainterPath(slice));
    });
}

void DocumentController::backgroundTaskUpdated(const NSNotification*)
{
    BackgroundTaskManager& manager = BackgroundTaskManager::sharedBGTaskManager();
    const double done = manager.percentageComplete();
    if (manager.hasTaskThatJustStarted()) {
        setBackgroundTasksImageToSpinner();
    } else if (done != 0) {
        NSButton* button = buttonOf(m_toolbar->tasksItem);
        if (!button)
            return;
        const double scale = m_parts.window ? m_parts.window->backingScaleFactor() : 1;
        button->setImage(backgroundTasksPieImage(done, scale));
    } else {
        setBackgroundTasksImageToEmpty();
    }
}

// The parts' stand-in for the controller ---------------------------------------------------------

std::shared_ptr<Document> DocumentWindowServices::document() const { return m_owner ? m_owner->document() : nullptr; }

void DocumentWindowServices::showInfo()
{
    if (m_owner)
        m_owner->showInfo();
}

QString DocumentWindowServices::pluginOutputDirectory() const
{
    return m_owner ? m_owner->pluginOutputDirectory() : QString();
}

QString DocumentWindowServices::toolbarImageNamed(const QString& name, bool selected) const
{
    return m_owner ? m_owner->toolbarImageNamed(name, selected) : name;
}

void DocumentWindowServices::singleImageLiveExport(const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* editor,
                                                   bool exportOriginal)
{
    if (m_owner)
        m_owner->singleImageLiveExport(asset, editor, exportOriginal);
}

NSWindow* DocumentWindowServices::browserWindow() const { return m_owner ? m_owner->browserWindow() : nullptr; }

void DocumentWindowServices::saveConfiguration()
{
    if (m_owner)
        static_cast<WindowControllerServices*>(m_owner)->saveConfiguration();
}

void DocumentWindowServices::copyAdjustmentsForAsset(const std::shared_ptr<PHAsset>& asset,
                                                     std::function<void(const QList<std::shared_ptr<Adjustment>>&)> completion)
{
    if (m_owner)
        m_owner->copyAdjustmentsForAsset(asset, std::move(completion));
}

void DocumentWindowServices::batchExport(const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal)
{
    if (m_owner)
        m_owner->batchExport(assets, exportOriginal);
}

void DocumentWindowServices::pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace)
{
    if (m_owner)
        m_owner->pasteAdjustments(adjustments, replace);
}
