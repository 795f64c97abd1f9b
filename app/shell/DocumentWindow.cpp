/*
 * Answers menu commands and key presses that reach the window, and passes nearly all of them on.
 * Actions named in the table go through commonCommandDispatch to the document controller, except
 * the two exports, which take dispatchAsValidated, and orderFront:, which the window carries out
 * itself. keyDown and keyUp first ask handlesKeys, then talk to the controller's viewer directly.
 * The controller pointer is borrowed and starts null; until it is set, commands do nothing, and
 * keys and menu validation fall back to NSWindow.
 */
#include "app/shell/DocumentWindow.h"

#include "app/shell/DocumentController.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSEvent.h"
#include "platform/dispatch/Dispatch.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {
// Only these four bits decide whether a key is plain; any other flag set on the event is ignored.
constexpr NSEventModifierFlags kFourModifiers =
    NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption | NSEventModifierFlagCommand;

bool isPlain(const NSEvent* event) { return (event->modifierFlags() & kFourModifiers) == 0; }

// Qt hands a line edit's unused Return to its parents; a field being edited keeps it all the same.
bool textFieldHasFocus(const QWidget* window)
{
    // The focus widget is application-wide and may be null or sit in another window, so a field
    // being edited elsewhere does not block this window's keys.
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window)
        return false;
    // qobject_cast also matches subclasses, so custom fields derived from these four count as text
    // fields too.
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus)
        || qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus);
}
} // namespace

// Each name must equal the text its method passes to the controller. Both are plain strings, so
// the compiler does not notice a mismatch.
void DocumentWindow::registerActions(NSActionTable& table)
{
    table.action("editToolbarItemPressed:", &DocumentWindow::editToolbarItemPressed);
    table.action("editInNewWindow:", &DocumentWindow::editInNewWindow);
    table.action("zoomIn:", &DocumentWindow::zoomIn);
    table.action("zoomOut:", &DocumentWindow::zoomOut);
    table.action("zoomToFit:", &DocumentWindow::zoomToFit);
    table.action("zoomToActualSize:", &DocumentWindow::zoomToActualSize);
    table.action("reorderAdjustments:", &DocumentWindow::reorderAdjustments);
    table.action("collapseAllAdjustments:", &DocumentWindow::collapseAllAdjustments);
    table.action("expandAllAdjustments:", &DocumentWindow::expandAllAdjustments);
    table.action("collapseAllOtherAdjustments:", &DocumentWindow::collapseAllOtherAdjustments);
    table.action("soloAdjustmentMode:", &DocumentWindow::soloAdjustmentMode);
    table.action("switchRAWPlusJPEGSourceImage:", &DocumentWindow::switchRAWPlusJPEGSourceImage);
    table.action("viewerToolbarItemPressed:", &DocumentWindow::viewerToolbarItemPressed);
    table.action("thumbnailSizePressed:", &DocumentWindow::thumbnailSizePressed);
    table.action("hideThumbnailsPicked:", &DocumentWindow::hideThumbnailsPicked);
    table.action("sortChanged:", &DocumentWindow::sortChanged);
    table.action("exportClicked:", &DocumentWindow::exportClicked);
    table.action("exportOriginalClicked:", &DocumentWindow::exportOriginalClicked);
    table.action("orderFront:", &DocumentWindow::orderFront);
}

DocumentWindow::DocumentWindow(const NSRect& contentRect) : NSWindow(contentRect) {}
// The controller is not owned here, so destroying the window leaves it alone.
DocumentWindow::~DocumentWindow() = default;

void DocumentWindow::commonCommandDispatch(SEL action, NSObject* sender)
{
    if (m_documentController)
        m_documentController->commonCommandDispatch(action, sender);
}

bool DocumentWindow::validateMenuItem(NSMenuItem* item)
{
    // Once the controller claims an item its answer is final, even when it is false; NSWindow
    // judges only unclaimed items.
    if (m_documentController && m_documentController->shouldValidateMenuItem(item))
        return m_documentController->validateMenuItem(item);
    return NSWindow::validateMenuItem(item);
}

bool DocumentWindow::handlesKeys() const
{
    // The null test must come first, since the modal test dereferences the controller.
    return m_documentController && !m_documentController->inModalState() && !textFieldHasFocus(this);
}

void DocumentWindow::keyDown(NSEvent* event)
{
    if (!event || !handlesKeys()) {
        NSWindow::keyDown(event);
        return;
    }
    const QString keys = event->charactersIgnoringModifiers();
    const NSEventModifierFlags flags = event->modifierFlags();
    ViewerServices* viewer = m_documentController->viewerEditViewController();
    // False without a viewer, which lets the branches that require editing use the pointer
    // unchecked.
    const bool editing = viewer && viewer->editing();
    // With Command held, z is not plain, matches no later branch and ends up in NSWindow::keyDown.
    if (keys == QLatin1String("z") && isPlain(event)) {
        zoomToActualSize(this);
    } else if (keys == QLatin1String("m") && isPlain(event) && editing) {
        viewer->showOriginalKeyDown();
    } else if (keys == QLatin1String("h") && (flags & NSEventModifierFlagShift) && (flags & NSEventModifierFlagCommand)
               && editing) {
        viewer->showOriginalKeyDown();
    } else if (keys == QLatin1String("\r") && !(flags & (NSEventModifierFlagShift | NSEventModifierFlagCommand))) {
        // Return still counts with Control or Option held, but not with Shift or Command. Without
        // a viewer the key is swallowed and nothing happens.
        if (viewer)
            viewer->editToolbarItemPressed(this);
    } else {
        NSWindow::keyDown(event);
    }
}

void DocumentWindow::keyUp(NSEvent* event)
{
    if (!event || !handlesKeys()) {
        NSWindow::keyUp(event);
        return;
    }
    ViewerServices* viewer = m_documentController->viewerEditViewController();
    if (event->charactersIgnoringModifiers() == QLatin1String("m") && isPlain(event) && viewer && viewer->editing())
        viewer->showOriginalKeyUp();
    else
        NSWindow::keyUp(event);
}

void DocumentWindow::orderFront(NSObject* sender)
{
    // The window is ordered front on every call; only the news below is limited to once.
    NSWindow::orderFront(sender);
    if (m_shownImportantInfo)
        return;
    // Set before the delay starts, so a second call within that second cannot queue the news
    // again.
    m_shownImportantInfo = true;
    // The window may be destroyed during the delay; QPointer then turns null, where a captured
    // this would dangle.
    QPointer<DocumentWindow> self(this);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_main_queue(), [self] {
        // The shell is looked up when the delay ends, not when it starts. If it or the window is
        // missing, the news is skipped and not retried.
        if (ShellServices* shell = ShellServices::installed(); shell && self)
            shell->showImportantUpdateInfoInWindow(self);
    });
}

void DocumentWindow::editToolbarItemPressed(NSObject* sender) { commonCommandDispatch("editToolbarItemPressed:", sender); }
void DocumentWindow::editInNewWindow(NSObject* sender) { commonCommandDispatch("editInNewWindow:", sender); }
void DocumentWindow::zoomIn(NSObject* sender) { commonCommandDispatch("zoomIn:", sender); }
void DocumentWindow::zoomOut(NSObject* sender) { commonCommandDispatch("zoomOut:", sender); }
void DocumentWindow::zoomToFit(NSObject* sender) { commonCommandDispatch("zoomToFit:", sender); }
void DocumentWindow::zoomToActualSize(NSObject* sender) { commonCommandDispatch("zoomToActualSize:", sender); }
void DocumentWindow::reorderAdjustments(NSObject* sender) { commonCommandDispatch("reorderAdjustments:", sender); }
void DocumentWindow::collapseAllAdjustments(NSObject* sender) { commonCommandDispatch("collapseAllAdjustments:", sender); }
void DocumentWindow::expandAllAdjustments(NSObject* sender) { commonCommandDispatch("expandAllAdjustments:", sender); }
void DocumentWindow::collapseAllOtherAdjustments(NSObject* sender)
{
    commonCommandDispatch("collapseAllOtherAdjustments:", sender);
}
void DocumentWindow::soloAdjustmentMode(NSObject* sender) { commonCommandDispatch("soloAdjustmentMode:", sender); }
void DocumentWindow::switchRAWPlusJPEGSourceImage(NSObject* sender)
{
    commonCommandDispatch("switchRAWPlusJPEGSourceImage:", sender);
}
void DocumentWindow::viewerToolbarItemPressed(NSObject* sender) { commonCommandDispatch("viewerToolbarItemPressed:", sender); }
void DocumentWindow::thumbnailSizePressed(NSObject* sender) { commonCommandDispatch("thumbnailSizePressed:", sender); }
void DocumentWindow::hideThumbnailsPicked(NSObject* sender) { commonCommandDispatch("hideThumbnailsPicked:", sender); }
void DocumentWindow::sortChanged(NSObject* sender) { commonCommandDispatch("sortChanged:", sender); }
void DocumentWindow::exportClicked(NSObject* sender)
{
    // dispatchAsValidated ties the command to whichever part validated the item;
    // commonCommandDispatch takes no account of that here.
    if (m_documentController)
        m_documentController->dispatchAsValidated("exportClicked:", sender);
}
void DocumentWindow::exportOriginalClicked(NSObject* sender)
{
    if (m_documentController)
        m_documentController->dispatchAsValidated("exportOriginalClicked:", sender);
}
