/*
 * Builds a controller's view the first time view() is asked for it and keeps the two linked:
 * m_view points to the view, which points back through setViewController. The link lets
 * nextResponder() put the controller between its view and what lies above it. Presenting as a
 * sheet stores the presenter and the sheet window on the presented controller; dismissing reads
 * and clears both.
 */
#include "platform/appkit/NSViewController.h"

#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSBundle.h"

#include <QEvent>

void NSViewController::registerActions(NSActionTable& table)
{
    table.action("dismissController:", &NSViewController::dismissController);
}

NSViewController::NSViewController(const QString& nibName, const NSBundle* bundle) : m_nibName(nibName), m_bundle(bundle)
{
}

NSViewController::NSViewController(const NSNibDecoding&) {}

NSViewController::~NSViewController()
{
    if (m_view && m_view->viewController() == this)
        m_view->setViewController(nullptr);
}

NSView* NSViewController::view()
{
    // While loadView runs, m_loading makes a nested view() return what is set so far instead of
    // loading again. A view set beforehand through setView skips both loadView and viewDidLoad.
    if (!m_view && !m_loading) {
        m_loading = true;
        loadView();
        m_loading = false;
        if (m_view)
            viewDidLoad();
    }
    return m_view;
}

void NSViewController::loadView()
{
    if (!m_nibName.isEmpty()) {
        NSNib nib(m_nibName, m_bundle);
        // A nib that loads without setting the view falls through to the plain one.
        if (nib.instantiateWithOwner(this, nullptr) && m_view)
            return;
    }
    if (!m_view)
        setView(new NSView(NSMakeRect(0, 0, 100, 100)));
}

void NSViewController::setView(NSView* view)
{
    if (view == m_view)
        return;
    // The old view may already belong to another controller, whose link must stay. It is not
    // deleted here.
    if (m_view && m_view->viewController() == this)
        m_view->setViewController(nullptr);
    m_view = view;
    if (view)
        view->setViewController(this);
}

void NSViewController::noteViewAppearance(bool appearing, bool done)
{
    if (appearing)
        done ? viewDidAppear() : viewWillAppear();
    else
        done ? viewDidDisappear() : viewWillDisappear();
}

NSResponder* NSViewController::nextResponder() const
{
    if (NSResponder* explicitNext = NSResponder::nextResponder())
        return explicitNext;
    if (!m_view)
        return nullptr;
    if (NSView* super = m_view->superview())
        return super;
    NSWindow* window = m_view->window();
    // With no superview, only a window's content view leads on to the window; otherwise the chain
    // ends here.
    return window && window->contentView() == m_view ? window : nullptr;
}

void NSViewController::setNextResponder(NSResponder* responder) { NSResponder::setNextResponder(responder); }

void NSViewController::presentViewControllerAsSheet(NSViewController* controller)
{
    NSWindow* parent = view() ? view()->window() : nullptr;
    if (!controller || !parent)
        return;
    NSView* content = controller->view();
    const NSRect frame = content ? content->frame() : NSMakeRect(0, 0, 300, 200);
    auto* sheet = new NSWindow(NSMakeRect(0, 0, frame.size.width, frame.size.height), NSWindowStyleMaskTitled);
    sheet->setReleasedWhenClosed(true);
    controller->m_presenting = this;
    controller->m_sheetWindow = sheet;
    sheet->setContentView(content);
    parent->beginSheet(sheet); // the view's showing and hiding tell the controller

}

void NSViewController::dismissViewController(NSViewController* controller)
{
    if (!controller || !controller->m_sheetWindow)
        return;
    NSWindow* sheet = controller->m_sheetWindow;
    // Cleared first, so a second dismissal during the teardown returns at the test above.
    controller->m_sheetWindow = nullptr;
    controller->m_presenting = nullptr;
    // The controller keeps its view: take it out before the sheet window goes.
    if (NSView* content = controller->m_view; content && content->window() == sheet) {
        content->removeFromSuperview();
        content->setParent(nullptr);
    }
    if (NSWindow* parent = sheet->sheetParent())
        parent->endSheet(sheet, NSModalResponseStop);
    // Deferred to the event loop, since the dismissal may come from a control inside this sheet.
    sheet->deleteLater();
}

void NSViewController::dismissController(NSObject*)
{
    if (m_presenting)
        m_presenting->dismissViewController(this);
}
