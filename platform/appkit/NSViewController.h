#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"

#include <QString>

class NSBundle;
class NSView;
struct NSNibDecoding;

/// Controls one view, made lazily from the interface file `nibName` (its builder sets the
/// view outlet) or as a plain view. It is its view's next responder, and its own next
/// responder is what the view's would have been.
class NSViewController : public NSResponder {
    LM_RESPONDER(NSViewController, NSResponder)
public:
    explicit NSViewController(const QString& nibName = QString(), const NSBundle* bundle = nullptr);
    explicit NSViewController(const NSNibDecoding& decoding);
    ~NSViewController() override;

    QString nibName() const { return m_nibName; }
    const NSBundle* nibBundle() const { return m_bundle; }
    /// Loads the view on first use.
    NSView* view();
    void setView(NSView* view);
    bool isViewLoaded() const { return m_view != nullptr; }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QVariant representedObject() const { return m_representedObject; }
    virtual void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

    /// Shows `controller`'s view in a sheet on this view's window.
    void presentViewControllerAsSheet(NSViewController* controller);
    /// Ends the sheet (or modal window) `controller` was presented in.
    void dismissViewController(NSViewController* controller);
    void dismissController(NSObject* sender);
    NSViewController* presentingViewController() const { return m_presenting; }

    NSResponder* nextResponder() const override;
    void setNextResponder(NSResponder* responder) override;

    // Internal: the view reports its appearance and layout.
    void noteViewAppearance(bool appearing, bool done);

private:
    QString m_nibName;
    const NSBundle* m_bundle = nullptr;
    NSView* m_view = nullptr;
    QString m_title;
    QVariant m_representedObject;
    NSViewController* m_presenting = nullptr;
    NSWindow* m_sheetWindow = nullptr;
    bool m_loading = false;
};
