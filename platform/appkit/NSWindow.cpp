/*
 * Puts an AppKit-style window on top of a Qt widget, translating between Qt's events and geometry
 * and the responders, delegate and notifications of the program. Key presses become NSEvents and
 * pass through sendEvent, which feeds a running tracking loop or dispatches to a view, a key
 * equivalent or the first responder. m_frame, with y growing upwards, is the window's own record
 * of its geometry: setFrame stores it before telling Qt, and the resize and move handlers compare
 * against it to recognize changes from outside. A window shows one sheet at a time and queues the
 * others with their handlers. Tabbed windows share one group object, yet each keeps its own tab
 * bar, so changes to the group must be pushed to its members.
 */
#include "platform/appkit/NSWindow.h"

#include <utility>

#include "platform/appkit/NSGestureRecognizer.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSToolbarView.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

LM_DEFINE_NOTIFICATION(NSWindow, NSWindowWillCloseNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidBecomeKeyNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidResignKeyNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidBecomeMainNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidResignMainNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidResizeNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidMoveNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidChangeBackingPropertiesNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowWillBeginSheetNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidEndSheetNotification);
LM_DEFINE_NOTIFICATION(NSWindow, NSWindowDidEndLiveResizeNotification);

namespace {

// A function-local static is built on first use, so a maker can be installed while other static
// objects are still being set up. It stays empty until then, which fieldEditor tests before
// calling it.
NSWindow::FieldEditorMaker& fieldEditorMaker()
{
    static NSWindow::FieldEditorMaker maker;
    return maker;
}

// The reference rectangle for the conversions between Qt's y-down and the window's y-up
// coordinates. It is null when there is no application or no screen.
QRect primaryGeometry()
{
    QScreen* primary = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return primary ? primary->geometry() : QRect();
}

// Gives the whole-pixel rectangle handed to Qt. setFrame applies it and the resize and move
// handlers compare Qt's geometry with it, so all three must round through here, or the window's
// own changes would pass for a person's.
QRect roundedQtRect(const NSRect& frame)
{
    // Already y down after the screen conversion: round it as a frame in a flipped superview.
    const QRect rect = NSView::qtRectForFrame(NSScreen::qtRectFromFrame(frame, primaryGeometry()), 0, true);
    // An empty frame still gives a rectangle of at least 1 by 1.
    return QRect(rect.topLeft(), rect.size().expandedTo(QSize(1, 1)));
}

// The prefix is part of the stored key: changing it would make frames saved earlier impossible to
// find.
QString frameKey(const QString& name) { return QStringLiteral("NSWindow Frame ") + name; }

// How long a run of outside resizes may pause before the live resize counts as over.
constexpr std::int64_t kLiveResizeQuietPeriod = 300'000'000; // ns

} // namespace

// The default answer lets the window close; a delegate overrides it to refuse.
bool NSWindowDelegate::windowShouldClose(NSWindow*) { return true; }

// State of a view that pulls events itself through nextEventMatchingMask. It outlives the single
// call, so events that arrive between two calls are kept, and it is dropped by endTracking or once
// the mouse down that started it returns. Events are queued as copies because the sender's own
// event may live only as long as its sendEvent call.
struct NSWindow::Tracking {
    NSEventMask mask = 0;
    // Points at a loop on the stack of nextEventMatchingMask. Null means that nobody is waiting at
    // the moment, and sendEvent uses that to tell a finished tracker from a blocked one.
    QEventLoop* loop = nullptr;
    QList<NSEvent> queue; // events of the mask that came while the tracker was busy
};

// These strings must stay in step with the ones compared in validateMenuItem and
// validateUserInterfaceItem. An action renamed here alone would lose its rule there and fall
// through to the default, which is enabled.
void NSWindow::registerActions(NSActionTable& table)
{
    table.action("performClose:", &NSWindow::performClose);
    table.action("undo:", &NSWindow::undo);
    table.action("redo:", &NSWindow::redo);
    table.action("makeKeyAndOrderFront:", &NSWindow::makeKeyAndOrderFront);
    table.action("orderFront:", &NSWindow::orderFront);
    table.action("orderOut:", &NSWindow::orderOut);
    table.action("selectNextTab:", &NSWindow::selectNextTab);
    table.action("selectPreviousTab:", &NSWindow::selectPreviousTab);
    table.action("moveTabToNewWindow:", &NSWindow::moveTabToNewWindow);
    table.action("mergeAllWindows:", &NSWindow::mergeAllWindows);
    table.action("toggleTabBar:", &NSWindow::toggleTabBar);
    table.action("selectNextKeyView:", &NSWindow::selectNextKeyView);
    table.action("selectPreviousKeyView:", &NSWindow::selectPreviousKeyView);
    table.answers("validateMenuItem:");
    table.answers("validateUserInterfaceItem:");
}

// contentRect is the area for the content, not the whole frame. The menu bar is therefore filled,
// and shown if it applies, before the first setFrame, since frameRectForContentRect adds the bars
// that show: content 300 high under a 24 high menu bar makes a frame 324 high.
NSWindow::NSWindow(const NSRect& contentRect, unsigned styleMask)
    : QWidget(nullptr, Qt::Window), m_styleMask(styleMask)
{
    setFocusPolicy(Qt::StrongFocus);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_menuBar = new QMenuBar(this);
    // Keeps the bar a widget inside the window even where Qt would hand it to a system-wide menu
    // bar; its height is counted in the frame.
    m_menuBar->setNativeMenuBar(false);
    m_menuBar->hide();
    m_layout->setMenuBar(m_menuBar);

    m_tabStrip = new QWidget(this);
    auto* strip = new QHBoxLayout(m_tabStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    m_tabBar = new QTabBar(m_tabStrip);
    m_tabBar->setExpanding(true);
    m_tabBar->setDocumentMode(true);
    m_newTabButton = new QToolButton(m_tabStrip);
    m_newTabButton->setText(QStringLiteral("+"));
    m_newTabButton->setAutoRaise(true);
    strip->addWidget(m_tabBar, 1);
    strip->addWidget(m_newTabButton);
    m_tabStrip->hide();
    m_layout->addWidget(m_tabStrip);
    // A tab's index is its window's position in the group. Clicking a tab in this window's bar
    // therefore selects another window, and the comparison with the selected one stops a change
    // that is already in effect from being applied again.
    QObject::connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        const QList<NSWindow*> windows = tabbedWindows();
        if (index >= 0 && index < windows.size() && tabGroup()->selectedWindow() != windows[index])
            tabGroup()->setSelectedWindow(windows[index]);
    });
    // The action goes out without a target, so the window whose button was pressed asks for key
    // status first, before the application looks for someone to answer.
    QObject::connect(m_newTabButton, &QToolButton::clicked, this, [this] {
        makeKeyWindow();
        NSApplication::sharedApplication()->sendAction("newWindowForTab:", nullptr, this);
    });

    m_contentHost = new QWidget(this);
    // The host is a plain QWidget, so its resizes and drags are handled in this window's
    // eventFilter.
    m_contentHost->installEventFilter(this);
    // Drags anywhere over the window pass here, for the tracking areas that follow them.
    m_contentHost->setAcceptDrops(true);
    m_layout->addWidget(m_contentHost, 1);
    // The host owns the view through Qt's parent link. Changing a widget's parent hides it, hence
    // the explicit show.
    m_contentView = new NSView(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
    m_contentView->setParent(m_contentHost);
    m_contentView->show();

    NSApplication::sharedApplication()->addWindow(this);
    updateMenuBar();
    setFrame(frameRectForContentRect(contentRect), false);
}

NSWindow::~NSWindow()
{
    // Makes close() return at once if one of the handlers called below tries to close the window
    // again.
    m_closing = true;
    endTracking();
    if (m_sheetParent)
        m_sheetParent->endSheet(this, NSModalResponseAbort);
    // Sheets still up end now, while this window is whole: their handlers (an alert holding
    // itself, say) would otherwise run from the members' destruction and call back into it.
    const QList<PendingSheet> pending = std::exchange(m_pendingSheets, {});
    // The queue was emptied before any handler runs, so a handler that calls endSheet on a queued
    // sheet cannot get it answered twice, and the endSheet below finds none of these sheets to
    // start next.
    for (const PendingSheet& sheet : pending)
        if (sheet.handler)
            sheet.handler(NSModalResponseAbort);
    if (m_attachedSheet)
        endSheet(m_attachedSheet, NSModalResponseAbort);
    // The group holds plain pointers, so a dying window must take itself out. It does so before
    // the other bars are refreshed, because they are rebuilt from the member list.
    if (m_tabGroup) {
        m_tabGroup->removeWindow(this);
        for (NSWindow* other : m_tabGroup->windows())
            other->refreshTabBar();
    }
    if (NSApp)
        NSApp->removeWindow(this);
}

QString NSWindow::title() const { return windowTitle(); }

void NSWindow::setTitleWithRepresentedFilename(const QString& path)
{
    m_representedFilename = path;
    // Shows the last path component: /docs/a.txt gives a.txt, and a name without a slash is used
    // whole. The root path / is kept as it is, because cutting after its slash would leave
    // nothing.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A name that is not UTF-8 reads with U+FFFD for its odd bytes.
    setTitle(displayableFileName(slash < 0 || path.size() == 1 ? path : path.mid(slash + 1)));
}

// Each member of a group has its own tab bar with a label for this window, so a new title has to
// reach all of them.
void NSWindow::setTabTitle(const QString& title)
{
    if (m_tabTitle == title)
        return;
    m_tabTitle = title;
    // Tests the member instead of calling tabGroup(), which would create a group for a window that
    // has none yet.
    if (m_tabGroup)
        for (NSWindow* other : m_tabGroup->windows())
            other->refreshTabBar();
}

void NSWindow::setTitle(const QString& title)
{
    setWindowTitle(title);
    if (m_tabGroup)
        for (NSWindow* other : m_tabGroup->windows())
            other->refreshTabBar();
}

// The window takes over the view: it becomes a child of the host, and the view it replaces is
// deleted. Null is allowed and leaves the window without content, which is why the other methods
// test m_contentView before using it.
void NSWindow::setContentView(NSView* view)
{
    if (view == m_contentView)
        return;
    NSView* old = m_contentView;
    m_contentView = view;
    if (old) {
        old->removeFromSuperview();
        // Deletion waits for the event loop, so a view may replace itself from inside its own
        // event handler.
        old->deleteLater();
    }
    if (!view)
        return;
    view->removeFromSuperview();
    // The view is told before it changes parent and again once it is sized and shown, so the
    // second call already finds it in its final place. The show is needed because setParent hides
    // a widget.
    view->viewWillMoveToWindow(this);
    view->setParent(m_contentHost);
    view->setFrame(NSMakeRect(0, 0, m_contentHost->width(), m_contentHost->height()));
    view->show();
    view->notifyWindowChange(nullptr, this);
}

// Geometry ----------------------------------------------------------------------------------------

NSRect NSWindow::frame() const { return m_frame; }

NSRect NSWindow::screenFrame() const
{
    if (isWindow())
        return m_frame;
    // Embedded in another program's window (the editing host's), its frame is kept relative to
    // that window: where it is on the screen is where Qt puts it.
    return NSScreen::frameFromQtGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()), primaryGeometry());
}

// Stores the exact frame and gives Qt the rounded one. The minimum size is applied with the origin
// kept, and since the origin is the lower left corner, a frame that is too short grows upwards.
// Autosaving and notifications come last, when the frame, Qt's geometry and the content all agree.
void NSWindow::setFrame(const NSRect& frame, bool display)
{
    NSRect f = frame;
    f.size.width = std::max(f.size.width, m_minSize.width);
    f.size.height = std::max(f.size.height, m_minSize.height);
    // Compared after the minimum is applied: asking a window already at its minimum to shrink
    // further in place changes nothing and posts nothing.
    const bool moved = !(f.origin == m_frame.origin);
    const bool resized = !(f.size == m_frame.size);
    m_frame = f;
    // setGeometry can deliver resize and move events before it returns. The flag makes their
    // handlers leave m_frame alone, so the rounded geometry does not replace the exact one and no
    // notification goes out twice.
    m_applyingGeometry = true;
    setGeometry(roundedQtRect(f));
    // Qt would otherwise lay out later, and layoutContent would read the host's old size.
    m_layout->activate();
    layoutContent();
    m_applyingGeometry = false;
    if (display)
        update();
    if (moved || resized)
        noteFrameChange();
    if (moved)
        postWindowNotification(NSWindowDidMoveNotification, &NSWindowDelegate::windowDidMove);
    if (resized)
        postWindowNotification(NSWindowDidResizeNotification, &NSWindowDelegate::windowDidResize);
}

void NSWindow::setFrameOrigin(const NSPoint& origin) { setFrame({origin, m_frame.size}); }

void NSWindow::setFrameTopLeftPoint(const NSPoint& point)
{
    // The origin is the lower left corner: a top left point of (100, 800) on a window 300 high
    // gives the origin (100, 500).
    setFrameOrigin({point.x, point.y - m_frame.size.height});
}

void NSWindow::setContentSize(const NSSize& size)
{
    // With 24 of bars, a frame at y 100 and 400 high, and a new content height of 300, the frame
    // becomes 324 high at y 176, so its top stays at 500.
    const NSRect content = contentRectForFrameRect(m_frame);
    const NSRect frame = frameRectForContentRect({content.origin, size});
    // Keep the top edge where it is, as a window growing downwards does.
    setFrame({{frame.origin.x, m_frame.origin.y + m_frame.size.height - frame.size.height}, frame.size});
}

namespace {
// Asks isHidden and not isVisible because a bar in a window that is not on screen yet is not
// visible but will still take up room. The size hint is used since the bar may not have been laid
// out.
double barHeight(const QWidget* bar) { return bar && !bar->isHidden() ? bar->sizeHint().height() : 0; }
} // namespace

// The bars lie along the top and y grows upwards, so the content shares the frame's origin and
// loses only height. A frame shorter than its bars gives a content height of 0, not a negative
// one.
NSRect NSWindow::contentRectForFrameRect(const NSRect& frame) const
{
    const double bars = barHeight(m_menuBar) + barHeight(m_tabStrip);
    return NSMakeRect(frame.origin.x, frame.origin.y, frame.size.width, std::max(0.0, frame.size.height - bars));
}

// Undoes contentRectForFrameRect as long as the frame is at least as high as its bars. The answer
// depends on which bars show now, so it has to be asked again after one appears or goes.
NSRect NSWindow::frameRectForContentRect(const NSRect& content) const
{
    const double bars = barHeight(m_menuBar) + barHeight(m_tabStrip);
    return NSMakeRect(content.origin.x, content.origin.y, content.size.width, content.size.height + bars);
}

// A zero point leaves the window where it is and just reports the place for the next one, 20 right
// and 20 down. A frame at (100, 500) that is 300 high gives (120, 780).
NSPoint NSWindow::cascadeTopLeftFromPoint(const NSPoint& topLeft)
{
    if (!(topLeft == NSPoint{}))
        setFrameTopLeftPoint(topLeft);
    return {m_frame.origin.x + 20, m_frame.origin.y + m_frame.size.height - 20};
}

void NSWindow::center()
{
    const NSScreen* main = NSScreen::mainScreen();
    if (!main)
        return;
    const NSRect visible = main->visibleFrame();
    // A little above the middle, where a person looks first.
    const double x = visible.origin.x + (visible.size.width - m_frame.size.width) / 2;
    // On a visible area 900 high, a window 600 high has 300 to spare: 150 plus 50 goes below it
    // and the remaining 100 above.
    const double spare = visible.size.height - m_frame.size.height;
    const double y = visible.origin.y + spare / 2 + spare / 6;
    setFrameOrigin({std::round(x), std::round(y)});
}

void NSWindow::setMinSize(const NSSize& size)
{
    m_minSize = size;
    // Qt takes whole numbers; rounding up keeps its limit from falling below the fractional one
    // that setFrame enforces.
    setMinimumSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

const NSScreen* NSWindow::screen() const
{
    QScreen* qs = QWidget::screen();
    // Finds the entry that wraps Qt's screen and falls back to the main screen when none does. The
    // result can still be null if there is no main screen, so callers test it.
    for (const NSScreen* s : NSScreen::screens())
        if (s->qtScreen() == qs)
            return s;
    return NSScreen::mainScreen();
}

double NSWindow::backingScaleFactor() const { return devicePixelRatioF(); }

// Window coordinates start at the lower left of the content area, so bars along the top do not
// shift them and a plain offset is enough. Starting from screenFrame keeps this right for an
// embedded window too, whose m_frame is not in screen coordinates.
NSRect NSWindow::convertRectToScreen(const NSRect& rect) const
{
    const NSRect content = contentRectForFrameRect(screenFrame());
    return NSMakeRect(content.origin.x + rect.origin.x, content.origin.y + rect.origin.y, rect.size.width,
                      rect.size.height);
}

NSRect NSWindow::convertRectFromScreen(const NSRect& rect) const
{
    const NSRect content = contentRectForFrameRect(screenFrame());
    return NSMakeRect(rect.origin.x - content.origin.x, rect.origin.y - content.origin.y, rect.size.width,
                      rect.size.height);
}

NSPoint NSWindow::convertPointToScreen(const NSPoint& point) const
{
    return convertRectToScreen({point, {}}).origin;
}

NSPoint NSWindow::convertPointFromScreen(const NSPoint& point) const
{
    return convertRectFromScreen({point, {}}).origin;
}

NSPoint NSWindow::mouseLocationOutsideOfEventStream() const
{
    // Reads the pointer as it is now, not as it was at the current event, and the result may lie
    // outside the window. Qt counts down from the top: 10 below the top of a host 300 high becomes
    // y 290.
    const QPoint local = m_contentHost->mapFromGlobal(QCursor::pos());
    return {double(local.x()), double(m_contentHost->height() - local.y())};
}

void NSWindow::layoutContent()
{
    if (m_contentView)
        m_contentView->setFrame(NSMakeRect(0, 0, m_contentHost->width(), m_contentHost->height()));
}

void NSWindow::saveFrameUsingName(const QString& name) const
{
    if (name.isEmpty())
        return;
    const NSScreen* s = screen();
    const NSRect visible = s ? s->visibleFrame() : NSRect{};
    // Writes the frame and then the visible area of its screen, eight numbers in all;
    // setFrameUsingName reads back the first four. The %g format keeps six significant digits, so
    // 1234.567 comes back as 1234.57.
    const QString value = QString::asprintf("%g %g %g %g %g %g %g %g ", m_frame.origin.x, m_frame.origin.y,
                                            m_frame.size.width, m_frame.size.height, visible.origin.x,
                                            visible.origin.y, visible.size.width, visible.size.height);
    NSUserDefaults::standardUserDefaults().setObject(value, frameKey(name));
}

bool NSWindow::setFrameUsingName(const QString& name)
{
    if (name.isEmpty())
        return false;
    const QStringList parts = NSUserDefaults::standardUserDefaults().stringForKey(frameKey(name))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The checks from here on reject missing or damaged values before the window is touched, so a
    // false result means the frame is unchanged.
    if (parts.size() < 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return false;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return false;
    NSRect frame = NSMakeRect(v[0], v[1], v[2], v[3]);
    // A frame saved on a screen that has gone comes back onto the main screen, whole.
    bool onScreen = false;
    // Any real overlap with a screen counts, while touching edges do not. On a screen from x 0 to
    // 1920, a frame starting at 1919 is left where it is and one starting at 1920 counts as off
    // it.
    for (const NSScreen* each : NSScreen::screens()) {
        const NSRect s = each->frame();
        onScreen = onScreen
            || (frame.origin.x < s.origin.x + s.size.width && s.origin.x < frame.origin.x + frame.size.width
                && frame.origin.y < s.origin.y + s.size.height && s.origin.y < frame.origin.y + frame.size.height);
    }
    if (const NSScreen* main = NSScreen::mainScreen(); main && !onScreen) {
        const NSRect visible = main->visibleFrame();
        frame.size.width = std::min(frame.size.width, visible.size.width);
        frame.size.height = std::min(frame.size.height, visible.size.height);
        // The size was cut to the visible area just above, which keeps the upper bound from
        // falling below the lower one, as std::clamp requires.
        frame.origin.x = std::clamp(frame.origin.x, visible.origin.x, visible.origin.x + visible.size.width - frame.size.width);
        frame.origin.y = std::clamp(frame.origin.y, visible.origin.y, visible.origin.y + visible.size.height - frame.size.height);
    }
    setFrame(frame);
    return true;
}

bool NSWindow::setFrameAutosaveName(const QString& name)
{
    // From here on noteFrameChange saves each change under this name, and an empty name turns that
    // off. A usable stored frame is applied to the window; otherwise the present frame is stored
    // as the first value.
    m_autosaveName = name;
    if (name.isEmpty())
        return true;
    if (!setFrameUsingName(name))
        saveFrameUsingName(name);
    return true;
}

void NSWindow::noteFrameChange()
{
    if (!m_autosaveName.isEmpty())
        saveFrameUsingName(m_autosaveName);
}

// Ordering ----------------------------------------------------------------------------------------

namespace {

// Floating panels stay above document windows. The stay-on-top hint only asks a window
// manager; with none (a bare X server) a window raised or mapped anew would cover them, and a
// modal panel hidden that way leaves the application looking hung.
void raiseFloatingPanels()
{
    for (NSWindow* window : NSApplication::sharedApplication()->windows())
        if (auto* panel = dynamic_cast<NSPanel*>(window); panel && panel->isFloatingPanel() && panel->isVisible())
            panel->raise();
}

} // namespace

void NSWindow::orderFront(NSObject*)
{
    // A tab that is not selected comes forward through its group, which swaps it in for the
    // selected window on screen instead of showing both.
    if (m_tabGroup && m_tabGroup->selectedWindow() != this && m_tabGroup->windows().contains(this)) {
        m_tabGroup->setSelectedWindow(this);
        return;
    }
    show();
    raise();
    // Raising this window may have covered the panels. A sheet has another Qt window type and
    // skips the step.
    if (windowType() == Qt::Window)
        raiseFloatingPanels();
    NSApplication::sharedApplication()->windowOrderedFront(this);
    const double scale = backingScaleFactor();
    // Zero means that no scale is known yet. The first one becomes the baseline for the handler in
    // watchScreen, so showing the window for the first time does not count as a change of scale.
    if (m_lastScale == 0)
        m_lastScale = scale;
}

void NSWindow::orderBack(NSObject*) { show(); lower(); }

void NSWindow::orderOut(NSObject*)
{
    hide();
    NSApplication::sharedApplication()->windowDidHide(this);
}

void NSWindow::makeKeyAndOrderFront(NSObject* sender)
{
    // Shown first, because makeKeyWindow activates and focuses the window only while it is
    // visible.
    orderFront(sender);
    makeKeyWindow();
}

void NSWindow::makeKeyWindow()
{
    if (!canBecomeKeyWindow())
        return;
    // The application records the key window even if it is hidden; the Qt side follows only for a
    // visible one.
    NSApplication::sharedApplication()->setKeyWindow(this);
    if (isVisible()) {
        // Recorded before the activation is requested, so the application knows of the request by
        // the time any activation event answers it.
        if (!isActiveWindow())
            NSApplication::sharedApplication()->noteKeyRequest(this);
        activateWindow();
        // With no responder set, firstResponder returns the window, which is not an NSView, so the
        // cast fails and the window widget takes the focus itself.
        if (auto* view = dynamic_cast<NSView*>(firstResponder()))
            view->setFocus(Qt::ActiveWindowFocusReason);
        else
            setFocus(Qt::ActiveWindowFocusReason);
    }
}

void NSWindow::makeMainWindow()
{
    if (canBecomeMainWindow())
        NSApplication::sharedApplication()->setMainWindow(this);
}

bool NSWindow::isKeyWindow() const { return NSApp && NSApp->keyWindow() == this; }
bool NSWindow::isMainWindow() const { return NSApp && NSApp->mainWindow() == this; }

// A window with neither the titled nor the resizable bit cannot take the keyboard unless it is up
// as a sheet. canBecomeMainWindow tests the same bits but refuses sheets, so a sheet can be key
// while its parent stays main.
bool NSWindow::canBecomeKeyWindow() const
{
    return isSheet() || (m_styleMask & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable));
}

bool NSWindow::canBecomeMainWindow() const
{
    return !isSheet() && (m_styleMask & (NSWindowStyleMaskTitled | NSWindowStyleMaskResizable));
}

void NSWindow::becomeKeyWindow()
{
    postWindowNotification(NSWindowDidBecomeKeyNotification, &NSWindowDelegate::windowDidBecomeKey);
}

void NSWindow::resignKeyWindow()
{
    postWindowNotification(NSWindowDidResignKeyNotification, &NSWindowDelegate::windowDidResignKey);
}

void NSWindow::becomeMainWindow()
{
    postWindowNotification(NSWindowDidBecomeMainNotification, &NSWindowDelegate::windowDidBecomeMain);
}

void NSWindow::resignMainWindow()
{
    postWindowNotification(NSWindowDidResignMainNotification, &NSWindowDelegate::windowDidResignMain);
}

void NSWindow::postWindowNotification(const QString& name, void (NSWindowDelegate::*method)(const NSNotification&))
{
    // The delegate hears first, then the observers. Either may call back into the window, so
    // callers bring the state such a call would read up to date before they post.
    const NSNotification notification{name, this, {}};
    if (m_delegate)
        (m_delegate->*method)(notification);
    NSNotificationCenter::defaultCenter().postNotification(notification);
}

void NSWindow::performClose(NSObject*)
{
    // Only this path asks the delegate; close() goes ahead without asking.
    if (m_delegate && !m_delegate->windowShouldClose(this))
        return;
    close();
}

void NSWindow::close()
{
    if (m_closing)
        return;
    // The notification and the sheet handlers below may call close() again, and this flag turns
    // such a call away. It is cleared at the end so that a window that is kept can be shown and
    // closed again.
    m_closing = true;
    postWindowNotification(NSWindowWillCloseNotification, &NSWindowDelegate::windowWillClose);
    if (m_attachedSheet)
        endSheet(m_attachedSheet, NSModalResponseAbort);
    if (m_sheetParent)
        m_sheetParent->endSheet(this, NSModalResponseAbort);
    // Done while the window is still visible: removeWindow passes the frame, the front place and
    // key status to the next tab only if the leaving window is on screen, so hiding first would
    // lose them. A window alone in its group stays in it.
    if (m_tabGroup && m_tabGroup->windows().size() > 1) {
        // Keeps the group alive for the refresh below after this window has given up its own
        // reference.
        std::shared_ptr<NSWindowTabGroup> group = m_tabGroup;
        group->removeWindow(this);
        m_tabGroup.reset();
        for (NSWindow* other : group->windows())
            other->refreshTabBar();
    }
    endTracking();
    hide();
    // A closed modal window ends its run, answered as abortModal answers it: nothing would be
    // left to answer it, and it would hold every other window's input for good.
    if (NSApplication::sharedApplication()->modalWindow() == this)
        NSApplication::sharedApplication()->abortModal();
    NSApplication::sharedApplication()->windowDidHide(this);
    m_closing = false;
    // Deferred because close() may be running inside one of this window's own event handlers.
    if (m_releasedWhenClosed)
        deleteLater();
}

void NSWindow::closeEvent(QCloseEvent* event)
{
    // A close from outside (the window manager, QWidget::close) asks as the close button does.
    event->ignore();
    // The event was refused, so Qt does not hide the window by itself; close() does that if the
    // delegate agrees.
    if (!m_closing)
        performClose(nullptr);
}

// Responders ---------------------------------------------------------------------------------------

NSResponder* NSWindow::firstResponder() const
{
    // Held weakly: when the responder has been destroyed this reads null and the window steps in,
    // so callers get a responder and need no null test.
    NSResponder* responder = m_firstResponder.get();
    return responder ? responder : const_cast<NSWindow*>(this);
}

// The current responder resigns before the new one is asked, so a false result can leave two
// states. If the current one refuses to resign, nothing has changed. If the new one declines, the
// old one has already given up and the window becomes first responder, unless the field editor
// took over meanwhile.
bool NSWindow::makeFirstResponder(NSResponder* responder)
{
    NSResponder* current = firstResponder();
    if (responder == current)
        return true;
    if (current != this && !current->resignFirstResponder())
        return false;
    if (!responder || responder == this) {
        m_firstResponder = NSWeakResponder();
        if (isVisible())
            setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (!responder->acceptsFirstResponder()) {
        m_firstResponder = NSWeakResponder();
        return false;
    }
    // Set before asking: a view taking Qt's focus reports back through focusInEvent.
    m_firstResponder = responder;
    if (!responder->becomeFirstResponder()) {
        // A text control hands the job to the field editor from inside its answer: keep that.
        if (m_firstResponder.get() == responder)
            m_firstResponder = NSWeakResponder();
        return false;
    }
    return true;
}

void NSWindow::selectNextKeyView(NSObject*)
{
    // If the first responder is the window itself or some other object that is not a view, there
    // is no place in the loop to start from and nothing happens.
    auto* current = dynamic_cast<NSView*>(firstResponder());
    if (NSView* next = current ? current->nextValidKeyView() : nullptr)
        makeFirstResponder(next);
}

void NSWindow::selectPreviousKeyView(NSObject*)
{
    auto* current = dynamic_cast<NSView*>(firstResponder());
    if (NSView* previous = current ? current->previousValidKeyView() : nullptr)
        makeFirstResponder(previous);
}

NSResponder* NSWindow::fieldEditor(bool create, NSObject*)
{
    // Made on the first request that allows creation and then reused for this window. The result
    // is null while none exists and either creation is not allowed or no maker is installed.
    if (!m_fieldEditor && create && fieldEditorMaker())
        m_fieldEditor = fieldEditorMaker()(this);
    return m_fieldEditor;
}

void NSWindow::setFieldEditorMaker(FieldEditorMaker maker) { fieldEditorMaker() = std::move(maker); }

bool NSWindow::hasFieldEditorMaker() { return bool(fieldEditorMaker()); }

NSUndoManager* NSWindow::undoManager() const
{
    // The delegate is asked on each call, so its answer may change over time. The window's own
    // manager is built only when the delegate supplies none.
    if (m_delegate)
        if (NSUndoManager* manager = m_delegate->windowWillReturnUndoManager(const_cast<NSWindow*>(this)))
            return manager;
    if (!m_undoManager)
        m_undoManager = std::make_unique<NSUndoManager>();
    return m_undoManager.get();
}

NSResponder* NSWindow::nextResponder() const { return NSResponder::nextResponder(); }

void NSWindow::undo(NSObject*)
{
    NSUndoManager* manager = undoManager();
    if (manager && manager->canUndo())
        manager->undo();
}

void NSWindow::redo(NSObject*)
{
    NSUndoManager* manager = undoManager();
    if (manager && manager->canRedo())
        manager->redo();
}

bool NSWindow::validateMenuItem(NSMenuItem* item)
{
    if (!item)
        return false;
    const SEL action = item->action();
    if (action == SEL("undo:") || action == SEL("redo:")) {
        // Validation also retitles the item, so the menu text follows the manager that undo and
        // redo would act on at this moment.
        NSUndoManager* manager = undoManager();
        const bool isUndo = action == SEL("undo:");
        if (manager)
            item->setTitle(isUndo ? manager->undoMenuItemTitle() : manager->redoMenuItemTitle());
        return manager && (isUndo ? manager->canUndo() : manager->canRedo());
    }
    // Sets just the title; whether the item is enabled is still decided by
    // validateUserInterfaceItem.
    if (action == SEL("toggleTabBar:"))
        item->setTitle(tabGroup()->isTabBarVisible() ? QStringLiteral("Hide Tab Bar") : QStringLiteral("Show Tab Bar"));
    return validateUserInterfaceItem(item);
}

bool NSWindow::validateUserInterfaceItem(NSValidatedUserInterfaceItem* item)
{
    if (!item)
        return false;
    const SEL action = item->action();
    if (action == SEL("performClose:"))
        return m_styleMask & NSWindowStyleMaskClosable;
    // These need another tab to go to or to leave behind.
    if (action == SEL("selectNextTab:") || action == SEL("selectPreviousTab:") || action == SEL("moveTabToNewWindow:"))
        return tabbedWindows().size() > 1;
    if (action == SEL("undo:"))
        return undoManager() && undoManager()->canUndo();
    if (action == SEL("redo:"))
        return undoManager() && undoManager()->canRedo();
    // An action without a rule of its own is enabled.
    return true;
}

// Events ----------------------------------------------------------------------------------------------

NSEvent NSWindow::nextEventMatchingMask(NSEventMask mask)
{
    // Lets a view's mouse down pull the following events itself: a nested Qt loop runs until
    // sendEvent queues an event that the mask selects. Nothing would arrive for a hidden window to
    // end that loop, so it gets an empty event at once.
    if (!isVisible())
        return NSEvent();
    if (!m_tracking)
        m_tracking = std::make_unique<Tracking>();
    m_tracking->mask = mask;
    // Takes the oldest match and leaves other events in place for a later call with a different
    // mask.
    const auto takeMatching = [&](NSEvent* out) {
        for (qsizetype i = 0; i < m_tracking->queue.size(); ++i)
            if (mask & NSEventMaskFromType(m_tracking->queue[i].type())) {
                *out = m_tracking->queue.takeAt(i);
                return true;
            }
        return false;
    };
    NSEvent event;
    if (takeMatching(&event))
        return event;
    QEventLoop loop;
    m_tracking->loop = &loop;
    // Handlers that run inside the loop may delete the window, so the members are read again only
    // after this pointer has been tested.
    QPointer<NSWindow> self(this);
    loop.exec();
    // If endTracking ran meanwhile, the tracking state is gone and the caller gets an empty event,
    // which tells it to stop.
    if (!self || !m_tracking)
        return NSEvent();
    m_tracking->loop = nullptr;
    if (takeMatching(&event))
        return event;
    return NSEvent();
}

// Wakes a tracker blocked in nextEventMatchingMask and then drops the state. The loop object
// belongs to that method's stack frame and is only told to quit here; on waking, the method finds
// m_tracking empty. Both close() and the destructor rely on this to release a tracker.
void NSWindow::endTracking()
{
    if (!m_tracking)
        return;
    if (m_tracking->loop)
        m_tracking->loop->quit();
    m_tracking.reset();
}

void NSWindow::sendEvent(NSEvent* event)
{
    if (!event)
        return;
    if (m_tracking) {
        const NSEventType type = event->type();
        // A tracked event goes to the tracker alone. The loop is woken if one is waiting;
        // otherwise the next call finds the event in the queue.
        if (m_tracking->mask & NSEventMaskFromType(type)) {
            m_tracking->queue.append(*event);
            if (m_tracking->loop)
                m_tracking->loop->quit();
            return;
        }
        // Other mouse events are dropped while a view tracks, so no second view reacts in the
        // middle of a drag; keys and scrolling outside the mask go on as usual. The tracking state
        // has to go when the mouse down ends, or later clicks would be dropped here as well.
        const bool mouse = type == NSEventTypeLeftMouseDown || type == NSEventTypeLeftMouseUp
            || type == NSEventTypeLeftMouseDragged || type == NSEventTypeRightMouseDown
            || type == NSEventTypeRightMouseUp || type == NSEventTypeRightMouseDragged
            || type == NSEventTypeOtherMouseDown || type == NSEventTypeOtherMouseUp
            || type == NSEventTypeOtherMouseDragged || type == NSEventTypeMouseMoved;
        if (mouse)
            return;
    }
    // Dispatch can nest, for example when a tracking loop inside a mouse down delivers more
    // events, so the outer event is put back at the end. For that reason the cases below leave
    // with break and not with return.
    NSEvent* previous = m_currentEvent;
    m_currentEvent = event;
    NSApplication* app = NSApplication::sharedApplication();
    app->setCurrentEvent(event);
    const NSEventType type = event->type();
    const auto hitView = [&]() -> NSView* {
        return m_contentView ? m_contentView->hitTest(event->locationInWindow()) : nullptr;
    };
    switch (type) {
    case NSEventTypeLeftMouseDown:
    case NSEventTypeRightMouseDown:
    case NSEventTypeOtherMouseDown: {
        // A window covered by its own sheet, or shut out by another window's modal run, answers a
        // click with a beep. m_mouseDownView is not set for such a press.
        if (m_attachedSheet || m_ignoresMouseEvents || (app->modalWindow() && app->modalWindow() != this)) {
            NSApplication::beep();
            break;
        }
        if (!isKeyWindow() && canBecomeKeyWindow())
            makeKeyWindow();
        NSView* hit = hitView();
        // Remembered so that the drags and the release go to the view that took the press, even
        // when the pointer has left it.
        m_mouseDownView = hit;
        if (!hit)
            break;
        // Recognizers see the event first; the view still gets it.
        NSGestureRecognizer::deliverEvent(hit, event);
        // A recognizer can run code that changes which view holds the press. If the record no
        // longer names this view, the local pointer may be stale and is not used again.
        if (m_mouseDownView != hit)
            break;
        if (hit->acceptsFirstResponder() && firstResponder() != hit)
            makeFirstResponder(hit);
        if (type == NSEventTypeLeftMouseDown && (event->modifierFlags() & NSEventModifierFlagControl)) {
            // Control-click is the one-button mouse's right click.
            if (std::shared_ptr<NSMenu> contextual = hit->menuForEvent(event)) {
                // Cleared before the menu opens, so the release that follows does not reach a view
                // that saw no mouse down.
                m_mouseDownView = nullptr;
                NSMenu::popUpContextMenu(contextual, event, hit);
                break;
            }
        }
        if (type == NSEventTypeLeftMouseDown)
            hit->mouseDown(event);
        else if (type == NSEventTypeRightMouseDown)
            hit->rightMouseDown(event);
        else
            hit->otherMouseDown(event);
        // A tracking loop inside the mouse down has seen its events.
        if (m_tracking && !m_tracking->loop)
            m_tracking.reset();
        break;
    }
    case NSEventTypeLeftMouseUp:
    case NSEventTypeRightMouseUp:
    case NSEventTypeOtherMouseUp:
    case NSEventTypeLeftMouseDragged:
    case NSEventTypeRightMouseDragged:
    case NSEventTypeOtherMouseDragged: {
        // No new hit test: the view that took the press gets these events. It is null when the
        // press hit nothing, was refused or opened a contextual menu.
        NSView* view = m_mouseDownView;
        if (!view)
            break;
        NSGestureRecognizer::deliverEvent(view, event);
        // The same test as after the press, for the same reason.
        if (m_mouseDownView != view)
            break;
        switch (type) {
        case NSEventTypeLeftMouseUp: view->mouseUp(event); break;
        case NSEventTypeRightMouseUp: view->rightMouseUp(event); break;
        case NSEventTypeOtherMouseUp: view->otherMouseUp(event); break;
        case NSEventTypeLeftMouseDragged: view->mouseDragged(event); break;
        case NSEventTypeRightMouseDragged: view->rightMouseDragged(event); break;
        default: view->otherMouseDragged(event); break;
        }
        if (type == NSEventTypeLeftMouseUp || type == NSEventTypeRightMouseUp || type == NSEventTypeOtherMouseUp)
            m_mouseDownView = nullptr;
        break;
    }
    case NSEventTypeMouseMoved:
        if (NSView* hit = hitView())
            hit->mouseMoved(event);
        break;
    case NSEventTypeScrollWheel:
        if (NSView* hit = hitView())
            hit->scrollWheel(event);
        break;
    case NSEventTypeMagnify:
    case NSEventTypeRotate:
    case NSEventTypeSwipe:
        if (NSView* hit = hitView()) {
            NSGestureRecognizer::deliverEvent(hit, event);
            type == NSEventTypeMagnify ? hit->magnifyWithEvent(event)
                : type == NSEventTypeRotate ? hit->rotateWithEvent(event)
                                            : hit->swipeWithEvent(event);
        }
        break;
    case NSEventTypeKeyDown: {
        // Keys are the modal window's alone while it runs, as its mouse downs are.
        if (app->modalWindow() && app->modalWindow() != this) {
            NSApplication::beep();
            break;
        }
        // Key equivalents are offered to the content view, then the toolbar, then the main menu,
        // and the first to accept one ends the search. Only a key that none of them wants reaches
        // the first responder as ordinary typing.
        if (m_contentView && m_contentView->performKeyEquivalent(event))
            break;
        // The toolbar's views are the window's views too, outside the content view.
        if (const NSToolbarPtr toolbar = windowToolbar(this))
            if (NSToolbarView* bar = toolbar->toolbarView(); bar && !bar->isHidden() && bar->performKeyEquivalent(event))
                break;
        // The local shared pointer keeps the menu alive even if the action it triggers installs
        // another main menu.
        std::shared_ptr<NSMenu> mainMenu = app->mainMenu();
        if (mainMenu && mainMenu->performKeyEquivalent(event))
            break;
        firstResponder()->keyDown(event);
        break;
    }
    case NSEventTypeKeyUp:
        firstResponder()->keyUp(event);
        break;
    case NSEventTypeFlagsChanged:
        firstResponder()->flagsChanged(event);
        break;
    default:
        break;
    }
    m_currentEvent = previous;
    app->setCurrentEvent(previous);
}

void NSWindow::keyDown(NSEvent* event)
{
    // Unhandled Tab and Shift-Tab walk the key view loop, as the window's own keys.
    const QString keys = event ? event->charactersIgnoringModifiers() : QString();
    // A null event gives an empty string, which matches neither character, so the event is not
    // read inside this branch. Either the back-tab character or a tab with Shift held walks
    // backwards.
    if (keys == QString(QChar(NSTabCharacter)) || keys == QString(QChar(NSBackTabCharacter))) {
        const bool back = keys.at(0) == QChar(NSBackTabCharacter) || (event->modifierFlags() & NSEventModifierFlagShift);
        back ? selectPreviousKeyView(this) : selectNextKeyView(this);
        return;
    }
    NSResponder::keyDown(event);
}

void NSWindow::keyPressEvent(QKeyEvent* event)
{
    NSEvent ns;
    if (NSEvent::fromQt(event, this, this, &ns))
        sendEvent(&ns);
    // Accepted even when no NSEvent could be made, so Qt does not offer the key to a parent
    // widget, which an embedded window has.
    event->accept();
}

void NSWindow::keyReleaseEvent(QKeyEvent* event)
{
    NSEvent ns;
    if (NSEvent::fromQt(event, this, this, &ns))
        sendEvent(&ns);
    event->accept();
}

void NSWindow::mousePressEvent(QMouseEvent* event)
{
    if (!isKeyWindow() && canBecomeKeyWindow() && !m_attachedSheet)
        makeKeyWindow();
    QWidget::mousePressEvent(event);
}

bool NSWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        NSApplication::sharedApplication()->windowFocusedBySystem(this);
        break;
    case QEvent::WinIdChange:
        // The toolkit replaces a shown window's native window when a view needing another kind
        // of surface (an OpenGL one) moves in; the new one maps on top of everything. Once it
        // is mapped, the panels go back in front, and the new handle's screen is watched.
        m_watchingScreen = false;
        if (windowType() == Qt::Window)
            QMetaObject::invokeMethod(this, [this] {
                if (isVisible()) {
                    raiseFloatingPanels();
                    watchScreen();
                }
            }, Qt::QueuedConnection);
        break;
    case QEvent::Show:
        // The native handle exists by now, so its screen can be watched. Clearing the flag below
        // makes each new showing fit the window again.
        watchScreen();
        m_fittedToScreen = false;
        // The window manager frames the window some time after it is mapped, and moves it only
        // when it places it elsewhere: asked a few times over the next seconds.
        for (const int ms : {0, 50, 150, 400, 1000, 2500}) {
            QTimer::singleShot(ms, this, [this] { fitDecorationOnScreen(); });
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Moves, and if needed shrinks, the window so that its title bar and borders lie within the usable
// screen area too. Several timers and the resize and move handlers call it, and it does its work
// once for each showing, as soon as the frame margins are known.
void NSWindow::fitDecorationOnScreen()
{
    if (m_fittedToScreen || !isVisible() || windowType() != Qt::Window || isFullScreen() || m_applyingGeometry)
        return;
    QWindow* handle = windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    // Not framed yet (the margins come with the window manager's reparenting), or no window
    // manager at all: nothing to fit.
    if (margins.isNull())
        return;
    // Set as soon as the margins are known, even if the window turns out to fit, so the remaining
    // timers do not move it after a person has placed it.
    m_fittedToScreen = true;
    NSScreen::noteWindowDecoration(margins);
    const QScreen* qtScreen = handle->screen();
    if (!qtScreen)
        return;
    // Taking the margins off the screen area leaves the room for the client area alone. On a 1920
    // by 1080 screen with a title bar of 30, that room starts at y 30, so an 800 by 600 client at
    // (100, 0) moves to (100, 30).
    const QRect usable = qtScreen->availableGeometry().marginsRemoved(margins);
    const QRect client = geometry();
    if (!usable.isValid() || usable.contains(client))
        return;
    QRect fitted = client;
    fitted.setWidth(std::min(client.width(), usable.width()));
    fitted.setHeight(std::min(client.height(), usable.height()));
    // QRect::right() is left plus width minus 1, hence the added 1. The size was limited first, so
    // the upper bound cannot fall below the lower one.
    fitted.moveLeft(std::clamp(client.left(), usable.left(), usable.right() + 1 - fitted.width()));
    fitted.moveTop(std::clamp(client.top(), usable.top(), usable.bottom() + 1 - fitted.height()));
    if (fitted != client)
        setFrame(NSScreen::frameFromQtGeometry(fitted, primaryGeometry()), true);
}

void NSWindow::watchScreen()
{
    QWindow* handle = windowHandle();
    if (!handle || m_watchingScreen)
        return;
    // Keeps repeated Show events from connecting the same handle twice, which would post each
    // change twice. A replaced native window clears it, so the new handle gets its own connection.
    m_watchingScreen = true;
    QObject::connect(handle, &QWindow::screenChanged, this, [this] {
        // Moving to a screen with the same scale posts nothing.
        const double scale = backingScaleFactor();
        if (m_lastScale != 0 && scale != m_lastScale)
            postWindowNotification(NSWindowDidChangeBackingPropertiesNotification,
                                   &NSWindowDelegate::windowDidChangeBackingProperties);
        m_lastScale = scale;
    });
}

bool NSWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_contentHost && event->type() == QEvent::Resize)
        layoutContent();
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds.
    if (watched == m_contentHost && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // Over views that take no drops: tracking areas still hear the pointer, the drop is
        // refused. Qt sends moves only to a widget that took the enter, so the enter is taken
        // and every move refused.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        NSView::trackPointerAcrossWindow(this, m_contentHost->mapToGlobal(drag->position()).toPoint(),
                                         drag->buttons(), drag->modifiers());
        drag->setAccepted(event->type() == QEvent::DragEnter);
        return true;
    }
    if (watched == m_contentHost && event->type() == QEvent::Drop) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NSWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The change comes from setFrame, which stores the frame, lays out the content and posts the
    // notifications itself.
    if (m_applyingGeometry)
        return;
    if (!m_fittedToScreen)
        fitDecorationOnScreen();
    // A resize from outside: a person dragging the edge (or a test standing in for one).
    // Qt also delivers the program's own earlier resizes when the window first shows.
    const QRect geometry = this->geometry();
    // Compared after the same rounding that setFrame used. A fractional frame comes back from Qt
    // in whole pixels, and this recognizes it as the window's own and leaves the fraction in
    // m_frame.
    if (geometry == roundedQtRect(m_frame))
        return;
    const NSRect old = m_frame;
    m_frame = NSScreen::frameFromQtGeometry(geometry, primaryGeometry());
    // The first outside resize opens the live resize; later ones only put off its end.
    if (!m_liveResizing) {
        m_liveResizing = true;
        if (m_contentView)
            m_contentView->notifyLiveResize(true);
    }
    // Each resize schedules its own check, and only the one that carries the latest number ends
    // the live resize. Resizes at 0, 100 and 200 ms schedule checks for 300, 400 and 500 ms; the
    // first two find a newer number and do nothing, and the last ends it at 500 ms.
    const unsigned generation = ++m_liveResizeGeneration;
    QPointer<NSWindow> self(this);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kLiveResizeQuietPeriod), dispatch_get_main_queue(), [self, generation] {
        if (!self || generation != self->m_liveResizeGeneration || !self->m_liveResizing)
            return;
        self->m_liveResizing = false;
        if (self->m_contentView)
            self->m_contentView->notifyLiveResize(false);
        self->postWindowNotification(NSWindowDidEndLiveResizeNotification, &NSWindowDelegate::windowDidEndLiveResize);
    });
    noteFrameChange();
    if (!(old.size == m_frame.size))
        postWindowNotification(NSWindowDidResizeNotification, &NSWindowDelegate::windowDidResize);
}

void NSWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The window manager's framing moves the window: its decoration is known from then on.
    if (!m_fittedToScreen && !m_applyingGeometry)
        fitDecorationOnScreen();
    // The same echo test as in resizeEvent: a move that setFrame caused has already been recorded
    // and announced.
    if (m_applyingGeometry || geometry() == roundedQtRect(m_frame))
        return;
    const NSRect old = m_frame;
    m_frame = NSScreen::frameFromQtGeometry(geometry(), primaryGeometry());
    if (!(old.origin == m_frame.origin)) {
        noteFrameChange();
        postWindowNotification(NSWindowDidMoveNotification, &NSWindowDelegate::windowDidMove);
    }
}

// Sheets -----------------------------------------------------------------------------------------------

void NSWindow::beginSheet(NSWindow* sheet, std::function<void(NSModalResponse)> completionHandler)
{
    // A window that is already up as a sheet cannot be attached a second time. The request is
    // dropped and its completion handler is not called.
    if (!sheet || sheet == this || sheet->m_sheetParent)
        return;
    if (m_attachedSheet) {
        // One sheet shows at a time. This one waits with its handler until beginNextSheet reaches
        // it, or until endSheet answers it without its having been shown.
        m_pendingSheets.append({sheet, std::move(completionHandler)});
        return;
    }
    // Both links are set before the delegate hears of the sheet, so a beginSheet call from its
    // handler is queued instead of attaching a second one.
    m_attachedSheet = sheet;
    sheet->m_sheetParent = this;
    sheet->updateMenuBar(); // a sheet shows no menu bar
    m_sheetHandler = std::move(completionHandler);
    postWindowNotification(NSWindowWillBeginSheetNotification, &NSWindowDelegate::windowWillBeginSheet);
    // A child window of this one, modal to it alone, hanging from the top of the content.
    const NSRect sheetFrame = sheet->frame();
    // Giving a widget a new parent hides it and can disturb its geometry, so the size was read
    // beforehand and the frame is set again before the sheet is shown.
    sheet->setParent(this, Qt::Sheet | Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setWindowModality(Qt::WindowModal);
    const NSRect parent = screenFrame();
    const NSRect content = contentRectForFrameRect(parent);
    // For a parent at x 100 and 800 wide, with content from y 200 to 700, a sheet of 300 by 150
    // goes to x 350 and y 550, so its top meets the top of the content at 700.
    sheet->setFrame(NSMakeRect(std::round(parent.origin.x + (parent.size.width - sheetFrame.size.width) / 2),
                               content.origin.y + content.size.height - sheetFrame.size.height,
                               sheetFrame.size.width, sheetFrame.size.height));
    sheet->show();
    sheet->raise();
    sheet->makeKeyWindow();
}

void NSWindow::endSheet(NSWindow* sheet, NSModalResponse returnCode)
{
    if (!sheet)
        return;
    if (sheet != m_attachedSheet) {
        // A sheet that is still waiting has nothing on screen to undo: it leaves the queue and its
        // handler gets the answer. A window that is neither attached nor queued is ignored.
        for (qsizetype i = 0; i < m_pendingSheets.size(); ++i)
            if (m_pendingSheets[i].sheet == sheet) {
                // Taken out of the list before its handler runs, since the handler may begin or
                // end other sheets and change the queue.
                PendingSheet pending = m_pendingSheets.takeAt(i);
                if (pending.handler)
                    pending.handler(returnCode);
                return;
            }
        return;
    }
    // Read before hiding, which may move key status elsewhere.
    const bool sheetWasKey = sheet->isKeyWindow();
    // Kept because detaching the sheet from its parent can change its geometry; it is applied
    // again below.
    const NSRect frame = sheet->frame();
    sheet->hide();
    sheet->setWindowModality(Qt::NonModal);
    sheet->setParent(nullptr, Qt::Window);
    sheet->m_sheetParent = nullptr;
    sheet->updateMenuBar();
    sheet->setFrame(frame, false);
    m_attachedSheet = nullptr;
    // Moved out, and the member cleared, before it is called: the handler may begin another sheet
    // on this window, whose own handler must not be overwritten or called by mistake.
    std::function<void(NSModalResponse)> handler = std::move(m_sheetHandler);
    m_sheetHandler = nullptr;
    NSApplication::sharedApplication()->windowDidHide(sheet);
    // Key status comes back to this window if the sheet held it or nobody does; a different key
    // window is left alone.
    if (sheetWasKey || !NSApp->keyWindow())
        makeKeyWindow();
    postWindowNotification(NSWindowDidEndSheetNotification, &NSWindowDelegate::windowDidEndSheet);
    if (handler)
        handler(returnCode);
    // Comes after the handler, so a sheet the handler begins goes ahead of the waiting ones, and
    // beginNextSheet then finds the place taken.
    beginNextSheet();
}

void NSWindow::beginNextSheet()
{
    // An entry whose sheet is null, or which beginSheet turns down, leaves no sheet attached, so
    // the loop moves on to the next until one is up or the queue is empty.
    while (!m_attachedSheet && !m_pendingSheets.isEmpty()) {
        PendingSheet next = m_pendingSheets.takeFirst();
        if (next.sheet)
            beginSheet(next.sheet, std::move(next.handler));
    }
}

// Tabs ----------------------------------------------------------------------------------------------------

NSWindowTabGroup* NSWindow::tabGroup() const
{
    if (!m_tabGroup) {
        // A window asked for its group gets one of its own, so tabbedWindows holds at least the
        // window itself. The member is assigned before the window is selected, because selecting
        // refreshes the tab bar, which calls tabGroup() again and would otherwise recurse.
        m_tabGroup = std::make_shared<NSWindowTabGroup>(m_tabbingIdentifier);
        m_tabGroup->insertWindow(const_cast<NSWindow*>(this), 0);
        m_tabGroup->setSelectedWindow(const_cast<NSWindow*>(this));
    }
    return m_tabGroup.get();
}

void NSWindow::setTabGroup(std::shared_ptr<NSWindowTabGroup> group) { m_tabGroup = std::move(group); }

QList<NSWindow*> NSWindow::tabbedWindows() const { return tabGroup()->windows(); }

void NSWindow::addTabbedWindow(NSWindow* window, NSWindowOrderingMode ordered)
{
    if (!window || window == this)
        return;
    NSWindowTabGroup* group = tabGroup();
    // A window belongs to one group at a time, so it leaves its old one first, and the bars of
    // those left behind are redrawn.
    if (window->m_tabGroup) {
        std::shared_ptr<NSWindowTabGroup> old = window->m_tabGroup;
        old->removeWindow(window);
        for (NSWindow* other : old->windows())
            other->refreshTabBar();
    }
    // Worked out after the removal above, so a window moved within the same group gets a current
    // position. If A adds C to the tabs A, B, the result is A, C, B when ordered above and C, A, B
    // when ordered below.
    const qsizetype at = group->windows().indexOf(this) + (ordered == NSWindowBelow ? 0 : 1);
    group->insertWindow(window, at);
    window->m_tabGroup = m_tabGroup;
    window->setFrame(m_frame, false);
    // The new tab comes to the front when its group shows.
    NSWindow* shown = group->selectedWindow();
    if (shown && shown->isVisible())
        group->setSelectedWindow(window);
    for (NSWindow* member : group->windows())
        member->refreshTabBar();
}

void NSWindow::selectNextTab(NSObject*)
{
    const QList<NSWindow*> windows = tabbedWindows();
    if (windows.size() < 2)
        return;
    // Wraps around: from index 2 of 3 the next is 0.
    tabGroup()->setSelectedWindow(windows[(windows.indexOf(this) + 1) % windows.size()]);
}

void NSWindow::selectPreviousTab(NSObject*)
{
    const QList<NSWindow*> windows = tabbedWindows();
    if (windows.size() < 2)
        return;
    // The size is added before the remainder is taken so that the index does not go negative: from
    // 0 of 3, (0 + 3 - 1) % 3 gives 2.
    tabGroup()->setSelectedWindow(windows[(windows.indexOf(this) + windows.size() - 1) % windows.size()]);
}

void NSWindow::moveTabToNewWindow(NSObject*)
{
    if (!m_tabGroup || m_tabGroup->windows().size() < 2)
        return;
    // The group must outlive the reset of this window's reference, since the remaining members are
    // refreshed through it.
    std::shared_ptr<NSWindowTabGroup> old = m_tabGroup;
    old->removeWindow(this);
    m_tabGroup.reset();
    for (NSWindow* other : old->windows())
        other->refreshTabBar();
    // 20 to the right and, as y grows upwards, 20 down. The tab that replaced this window has
    // taken over its frame, and without the shift the two would coincide exactly.
    setFrameOrigin({m_frame.origin.x + 20, m_frame.origin.y - 20});
    refreshTabBar();
    makeKeyAndOrderFront(nullptr);
}

void NSWindow::mergeAllWindows(NSObject*)
{
    for (NSWindow* window : NSApplication::sharedApplication()->windows()) {
        if (window == this || window->isSheet() || !window->isVisible() || window->tabGroup() == tabGroup())
            continue;
        if (window->tabbingIdentifier() != m_tabbingIdentifier)
            continue;
        // Read anew for each window, so each one is added after the tab that was merged just
        // before it. The list is not empty, as it holds at least this window.
        const QList<NSWindow*> current = tabbedWindows();
        current.last()->addTabbedWindow(window, NSWindowAbove);
    }
    // Each merged window may have been selected as it was added, so this one is selected again at
    // the end.
    tabGroup()->setSelectedWindow(this);
}

void NSWindow::toggleTabBar(NSObject*)
{
    NSWindowTabGroup* group = tabGroup();
    group->setTabBarShown(!group->isTabBarVisible());
    for (NSWindow* member : group->windows())
        member->refreshTabBar();
}

void NSWindow::refreshTabBar()
{
    const QList<NSWindow*> windows = tabbedWindows();
    {
        // Adding, removing and selecting tabs makes QTabBar emit currentChanged, whose handler
        // would select a window in the group and lead straight back here.
        const QSignalBlocker blocker(m_tabBar);
        while (m_tabBar->count() > windows.size())
            m_tabBar->removeTab(m_tabBar->count() - 1);
        for (qsizetype i = 0; i < windows.size(); ++i) {
            if (i < m_tabBar->count())
                m_tabBar->setTabText(int(i), windows[i]->tabTitle());
            else
                m_tabBar->addTab(windows[i]->tabTitle());
        }
        m_tabBar->setCurrentIndex(int(windows.indexOf(tabGroup()->selectedWindow())));
    }
    const bool visible = tabGroup()->isTabBarVisible();
    // isHidden is the opposite of shown, so equality means that the bar is in the wrong state.
    // With no change the layout is left alone.
    if (visible == m_tabStrip->isHidden()) {
        // The bar takes its height from the content, keeping the window's frame.
        m_tabStrip->setVisible(visible);
        m_layout->activate();
        layoutContent();
    }
}

// The group does not own its windows and does not set their link back to it; the caller does that.
// A window already in the group is ignored, and an index out of range is moved to the nearest end.
void NSWindowTabGroup::insertWindow(NSWindow* window, qsizetype index)
{
    if (!window || m_windows.contains(window))
        return;
    m_windows.insert(std::clamp<qsizetype>(index, 0, m_windows.size()), window);
}

// Leaves the removed window's own link to the group and its visibility to the caller. If it was
// the selected tab, a neighbour takes its place.
void NSWindowTabGroup::removeWindow(NSWindow* window)
{
    const qsizetype at = m_windows.indexOf(window);
    if (at < 0)
        return;
    m_windows.removeAt(at);
    if (m_selected == window) {
        m_selected = nullptr;
        if (!m_windows.isEmpty()) {
            // The tab that followed moves into the freed index and is chosen, or the new last one
            // if there was none after it. Removing B from A, B, C selects C; removing C selects B.
            NSWindow* next = m_windows[std::min(at, m_windows.size() - 1)];
            m_selected = next;
            // m_selected already names the new window, so orderFront shows it directly instead of
            // turning back to the group.
            if (window->isVisible()) {
                next->setFrame(window->frame(), false);
                next->orderFront(nullptr);
                if (window->isKeyWindow())
                    next->makeKeyWindow();
            }
        }
    }
}

void NSWindowTabGroup::setSelectedWindow(NSWindow* window)
{
    if (!window || !m_windows.contains(window))
        return;
    NSWindow* previous = m_selected;
    m_selected = window;
    // Windows change places only when the previous tab is on screen. For a hidden group just the
    // choice is recorded.
    if (previous && previous != window && previous->isVisible()) {
        const bool wasKey = previous->isKeyWindow();
        window->setFrame(previous->frame(), false);
        // The new window is up before the old one is hidden, so the group does not vanish from the
        // screen in between.
        window->show();
        window->raise();
        NSApplication::sharedApplication()->windowOrderedFront(window);
        previous->hide();
        if (wasKey)
            window->makeKeyWindow();
    }
    for (NSWindow* member : m_windows)
        member->refreshTabBar();
}

void NSWindow::updateMenuBar()
{
    // Rebuilt from the application's main menu each time. The submenus are the main menu's own
    // QMenu objects, not copies, so the bars of different windows offer the same menus.
    m_menuBar->clear();
    std::shared_ptr<NSMenu> main = NSApp ? NSApp->mainMenu() : nullptr;
    const bool show = main && showsMenuBar() && !isSheet();
    if (show) {
        for (const NSMenuItemPtr& item : main->itemArray()) {
            // Only top-level items that open a menu appear in the bar.
            if (!item->hasSubmenu() || item->isHidden())
                continue;
            QMenu* menu = item->submenu()->qMenu();
            menu->setTitle(item->title());
            m_menuBar->addMenu(menu);
        }
    }
    // When the bar appears or goes, the content gives up or regains its height at once and the
    // window's frame stays as it was.
    if (show != !m_menuBar->isHidden()) {
        m_menuBar->setVisible(show);
        m_layout->activate();
        layoutContent();
    }
}
