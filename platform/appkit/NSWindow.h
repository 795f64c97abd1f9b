#pragma once

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSGeometry.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class NSEvent;
struct NSNotification;
class NSScreen;
class NSText;
class NSWindow;
class NSWindowTabGroup;
class QMenuBar;
class QTabBar;
class QToolButton;
class QVBoxLayout;

using NSModalResponse = long;
enum : NSModalResponse {
    NSModalResponseOK = 1,
    NSModalResponseCancel = 0,
    NSModalResponseStop = -1000,
    NSModalResponseAbort = -1001,
    NSModalResponseContinue = -1002,
};

enum NSWindowStyleMask : unsigned {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1u << 0,
    NSWindowStyleMaskClosable = 1u << 1,
    NSWindowStyleMaskMiniaturizable = 1u << 2,
    NSWindowStyleMaskResizable = 1u << 3,
    NSWindowStyleMaskUtilityWindow = 1u << 4,
    NSWindowStyleMaskDocModalWindow = 1u << 6,
    NSWindowStyleMaskNonactivatingPanel = 1u << 7,
    NSWindowStyleMaskFullSizeContentView = 1u << 15,
    NSWindowStyleMaskHUDWindow = 1u << 13,
};

enum NSWindowTabbingMode : int {
    NSWindowTabbingModeAutomatic = 0,
    NSWindowTabbingModePreferred = 1,
    NSWindowTabbingModeDisallowed = 2,
};

/// A window's delegate. Every method is optional: the defaults answer as a window with no
/// delegate behaves.
class NSWindowDelegate {
public:
    virtual ~NSWindowDelegate() = default;
    virtual bool windowShouldClose(NSWindow* sender);
    virtual void windowWillClose(const NSNotification&) {}
    virtual void windowDidBecomeKey(const NSNotification&) {}
    virtual void windowDidResignKey(const NSNotification&) {}
    virtual void windowDidBecomeMain(const NSNotification&) {}
    virtual void windowDidResignMain(const NSNotification&) {}
    virtual void windowDidResize(const NSNotification&) {}
    virtual void windowDidMove(const NSNotification&) {}
    virtual void windowDidChangeBackingProperties(const NSNotification&) {}
    virtual void windowWillBeginSheet(const NSNotification&) {}
    virtual void windowDidEndSheet(const NSNotification&) {}
    virtual void windowDidEndLiveResize(const NSNotification&) {}
    /// nullptr: the window's own undo manager.
    virtual NSUndoManager* windowWillReturnUndoManager(NSWindow*) { return nullptr; }
};

/// A top-level window over a QWidget. Frames are global, in points, y up from the bottom
/// left of the primary screen (NSScreen's convention); the content view fills the area
/// below the menu bar and the tab bar. Key and main windows are tracked here, not by the
/// window manager (there may be none, as under Xvfb).
class NSWindow : public QWidget, public NSResponder {
    LM_RESPONDER(NSWindow, NSResponder)
public:
    explicit NSWindow(const NSRect& contentRect = NSMakeRect(0, 0, 480, 360),
                      unsigned styleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable
                          | NSWindowStyleMaskResizable);
    ~NSWindow() override;

    static const QString NSWindowWillCloseNotification;
    static const QString NSWindowDidBecomeKeyNotification;
    static const QString NSWindowDidResignKeyNotification;
    static const QString NSWindowDidBecomeMainNotification;
    static const QString NSWindowDidResignMainNotification;
    static const QString NSWindowDidResizeNotification;
    static const QString NSWindowDidMoveNotification;
    static const QString NSWindowDidChangeBackingPropertiesNotification;
    static const QString NSWindowWillBeginSheetNotification;
    static const QString NSWindowDidEndSheetNotification;
    static const QString NSWindowDidEndLiveResizeNotification;

    NSView* contentView() const { return m_contentView; }
    /// The window takes ownership; the previous content view is deleted.
    void setContentView(NSView* view);
    NSWindowDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSWindowDelegate* delegate) { m_delegate = delegate; }
    QString title() const;
    void setTitle(const QString& title);
    /// The title becomes the file's name (the path's last component); the path is kept.
    void setTitleWithRepresentedFilename(const QString& path);
    QString representedFilename() const { return m_representedFilename; }
    unsigned styleMask() const { return m_styleMask; }
    void setStyleMask(unsigned mask) { m_styleMask = mask; }

    // Geometry -------------------------------------------------------------------------
    NSRect frame() const;
    /// The frame where the window is on the screen: its frame, or for a window embedded in
    /// another program's window, where it shows inside that one.
    NSRect screenFrame() const;
    void setFrame(const NSRect& frame, bool display = true);
    /// The platform's `[window animator]`: the frame moves over the current animation group.
    class Animator {
    public:
        explicit Animator(NSWindow* window) : m_window(window) {}
        void setFrame(const NSRect& frame, bool display = true);

    private:
        NSWindow* m_window;
    };
    Animator animator() { return Animator(this); }
    void setFrameOrigin(const NSPoint& origin);
    void setFrameTopLeftPoint(const NSPoint& point);
    void setContentSize(const NSSize& size);
    NSRect contentRectForFrameRect(const NSRect& frame) const;
    NSRect frameRectForContentRect(const NSRect& content) const;
    /// Puts the top left at `topLeft` (unless it is zero) and answers where the next window
    /// of a cascade goes: 20 points right of and below this one's top left.
    NSPoint cascadeTopLeftFromPoint(const NSPoint& topLeft);
    void center();
    void setMinSize(const NSSize& size);
    NSSize minSize() const { return m_minSize; }
    const NSScreen* screen() const;
    double backingScaleFactor() const;
    NSRect convertRectToScreen(const NSRect& rect) const;
    NSRect convertRectFromScreen(const NSRect& rect) const;
    NSPoint convertPointToScreen(const NSPoint& point) const;
    NSPoint convertPointFromScreen(const NSPoint& point) const;
    /// The pointer in base coordinates.
    NSPoint mouseLocationOutsideOfEventStream() const;

    /// "NSWindow Frame <name>" in the standard defaults: the frame, then the screen's.
    void saveFrameUsingName(const QString& name) const;
    bool setFrameUsingName(const QString& name);
    /// Restores the saved frame when there is one, and saves every later move or resize.
    bool setFrameAutosaveName(const QString& name);
    QString frameAutosaveName() const { return m_autosaveName; }

    // Ordering, key and main --------------------------------------------------------------
    void makeKeyAndOrderFront(NSObject* sender);
    virtual void orderFront(NSObject* sender);
    void orderOut(NSObject* sender);
    void orderBack(NSObject* sender);
    void makeKeyWindow();
    void makeMainWindow();
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();
    virtual void becomeMainWindow();
    virtual void resignMainWindow();
    bool isVisible() const { return QWidget::isVisible(); }
    /// Whether the window shows the application's main menu as its menu bar (panels don't).
    virtual bool showsMenuBar() const { return true; }
    /// Between the first resize from outside (a drag) and a quiet period of 0.3 s.
    bool inLiveResize() const { return m_liveResizing; }
    bool isReleasedWhenClosed() const { return m_releasedWhenClosed; }
    void setReleasedWhenClosed(bool value) { m_releasedWhenClosed = value; }

    /// Asks the delegate (windowShouldClose:), then closes.
    virtual void performClose(NSObject* sender);
    /// Closes without asking: will-close, hidden, key and main move on; deleted later when
    /// released when closed.
    virtual void close();

    // Responders ------------------------------------------------------------------------------
    NSResponder* firstResponder() const;
    /// Asks the current first responder to resign and `responder` to accept; nullptr
    /// makes the window itself first responder.
    bool makeFirstResponder(NSResponder* responder);
    /// The shared text editor of the window's text fields; the controls library installs
    /// the maker. nullptr when none is installed or `create` is NO and none exists yet.
    virtual NSResponder* fieldEditor(bool create, NSObject* forObject);
    using FieldEditorMaker = std::function<NSResponder*(NSWindow* window)>;
    static void setFieldEditorMaker(FieldEditorMaker maker);
    static bool hasFieldEditorMaker();

    /// Tab and Shift-Tab: the first responder moves along the key view loop.
    void selectNextKeyView(NSObject* sender);
    void selectPreviousKeyView(NSObject* sender);

    NSUndoManager* undoManager() const override;
    NSResponder* nextResponder() const override;
    void undo(NSObject* sender);
    void redo(NSObject* sender);
    bool validateMenuItem(NSMenuItem* item) override;
    bool validateUserInterfaceItem(NSValidatedUserInterfaceItem* item) override;

    // Events ------------------------------------------------------------------------------------
    /// Routes an event: mouse downs to the hit view (making the window key), drags and ups
    /// to the view of the mouse down, keys through key equivalents to the first responder.
    virtual void sendEvent(NSEvent* event);
    NSEvent* currentEvent() const { return m_currentEvent; }
    /// A tracking loop: waits (running the event loop) for the next event of the mask sent
    /// to this window and answers it; other mouse events meanwhile are dropped. Answers an
    /// event of type NSEventTypeAppKitDefined when the window closes or goes away first.
    /// A control's mouseDown: tracks with it and so returns only once the button is up.
    NSEvent nextEventMatchingMask(NSEventMask mask);
    void keyDown(NSEvent* event) override;
    /// Whether clicks reach the window: NO while a sheet is attached.
    bool ignoresMouseEvents() const { return m_ignoresMouseEvents; }
    void setIgnoresMouseEvents(bool value) { m_ignoresMouseEvents = value; }

    // Sheets ------------------------------------------------------------------------------------
    /// Shows `sheet` window-modal at this window's top centre; the handler gets the code of
    /// endSheet:returnCode:. A second sheet waits until the first ends.
    void beginSheet(NSWindow* sheet, std::function<void(NSModalResponse)> completionHandler = {});
    void endSheet(NSWindow* sheet, NSModalResponse returnCode = NSModalResponseStop);
    NSWindow* attachedSheet() const { return m_attachedSheet; }
    NSWindow* sheetParent() const { return m_sheetParent; }
    bool isSheet() const { return m_sheetParent != nullptr; }

    // Tabs ----------------------------------------------------------------------------------------
    QString tabbingIdentifier() const { return m_tabbingIdentifier; }
    void setTabbingIdentifier(const QString& identifier) { m_tabbingIdentifier = identifier; }
    NSWindowTabbingMode tabbingMode() const { return m_tabbingMode; }
    void setTabbingMode(NSWindowTabbingMode mode) { m_tabbingMode = mode; }
    /// Joins `window` to this window's tab group, just above (after) or below (before) this
    /// window, and selects it.
    void addTabbedWindow(NSWindow* window, NSWindowOrderingMode ordered);
    /// This window's group; a window without tabs is a group of one.
    NSWindowTabGroup* tabGroup() const;
    QList<NSWindow*> tabbedWindows() const;
    void selectNextTab(NSObject* sender);
    void selectPreviousTab(NSObject* sender);
    void moveTabToNewWindow(NSObject* sender);
    void mergeAllWindows(NSObject* sender);
    void toggleTabBar(NSObject* sender);
    /// The title of this window's tab (the platform's window tab title): the window's title
    /// while it is empty.
    QString tabTitle() const { return m_tabTitle.isEmpty() ? title() : m_tabTitle; }
    void setTabTitle(const QString& title);
    QTabBar* tabBar() const { return m_tabBar; }
    QToolButton* newTabButton() const { return m_newTabButton; }

    // Menu bar --------------------------------------------------------------------------------------
    QMenuBar* qtMenuBar() const { return m_menuBar; }
    /// Rebuilds the menu bar from the application's main menu.
    void updateMenuBar();

    /// Internal, for the tab group and the application.
    void refreshTabBar();
    QWidget* contentHost() const { return m_contentHost; }
    void setTabGroup(std::shared_ptr<NSWindowTabGroup> group);
    std::shared_ptr<NSWindowTabGroup> sharedTabGroup() const { return m_tabGroup; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void postWindowNotification(const QString& name,
                                void (NSWindowDelegate::*method)(const NSNotification&));
    void layoutContent();
    void beginNextSheet();
    void noteFrameChange();
    void endTracking();

    QPointer<NSView> m_contentView;
    QWidget* m_contentHost = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QWidget* m_tabStrip = nullptr;
    QTabBar* m_tabBar = nullptr;
    QToolButton* m_newTabButton = nullptr;
    NSWindowDelegate* m_delegate = nullptr;
    unsigned m_styleMask = 0;
    NSSize m_minSize;
    QString m_autosaveName;
    QString m_tabbingIdentifier;
    QString m_tabTitle;
    NSWindowTabbingMode m_tabbingMode = NSWindowTabbingModeAutomatic;
    mutable std::shared_ptr<NSWindowTabGroup> m_tabGroup;
    NSWeakResponder m_firstResponder;
    mutable std::unique_ptr<NSUndoManager> m_undoManager;
    NSResponder* m_fieldEditor = nullptr;
    QPointer<NSView> m_mouseDownView;
    NSRect m_frame;
    bool m_applyingGeometry = false;
    NSEvent* m_currentEvent = nullptr;
    QString m_representedFilename;
    NSWindow* m_attachedSheet = nullptr;
    NSWindow* m_sheetParent = nullptr;
    struct Tracking;
    std::unique_ptr<Tracking> m_tracking;
    struct PendingSheet {
        QPointer<NSWindow> sheet;
        std::function<void(NSModalResponse)> handler;
    };
    QList<PendingSheet> m_pendingSheets;
    std::function<void(NSModalResponse)> m_sheetHandler;
    bool m_releasedWhenClosed = false;
    bool m_ignoresMouseEvents = false;
    bool m_closing = false;
    bool m_liveResizing = false;
    bool m_watchingScreen = false;
    bool m_fittedToScreen = false;
    unsigned m_liveResizeGeneration = 0;
    double m_lastScale = 0;

    // Follows the native window's screen for the backing-properties notification.
    void watchScreen();
    // Once the window manager has framed the shown window: a frame whose decoration runs off
    // the screen's usable area is moved and shrunk to keep it all there, as the platform
    // keeps a title bar on the screen.
    void fitDecorationOnScreen();
};

/// Windows shown as tabs of one window: one frame, one of them visible (the selected one).
class NSWindowTabGroup {
public:
    explicit NSWindowTabGroup(QString identifier) : m_identifier(std::move(identifier)) {}
    QString identifier() const { return m_identifier; }
    QList<NSWindow*> windows() const { return m_windows; }
    NSWindow* selectedWindow() const { return m_selected; }
    void setSelectedWindow(NSWindow* window);
    bool isTabBarVisible() const { return m_windows.size() > 1 || m_tabBarShown; }
    void setTabBarShown(bool shown) { m_tabBarShown = shown; }

    // Internal: kept by NSWindow.
    void insertWindow(NSWindow* window, qsizetype index);
    void removeWindow(NSWindow* window);

private:
    QString m_identifier;
    QList<NSWindow*> m_windows;
    NSWindow* m_selected = nullptr;
    bool m_tabBarShown = false;
};
