#pragma once

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QPointer>

class MomentaryImageButton;

/// The editor's root view around the image and the controls. It takes the keyboard and
/// turns a few keys into editor commands: Command-=, Command-- and Command-0 zoom in, out
/// and to fit, "z" to actual size, and holding "m" shows the original until it is released.
/// While its own window shows a sheet or a modal dialog it passes every key on.
class ContainingView : public NSView {
    LM_RESPONDER_NO_ACTIONS(ContainingView, NSView)
public:
    explicit ContainingView(const NSRect& frame = {});
    ~ContainingView() override;

    /// Observes the modal-state notifications of any sender.
    void awakeFromNib() override;

    /// The edit controller, sent "zoomIn:", "zoomOut:", "zoomToFit:" and "zoomToActualSize:". Weak.
    NSResponder* editController() const { return m_editController; }
    void setEditController(NSResponder* controller) { m_editController = controller; }
    MomentaryImageButton* showOriginalButton() const;
    void setShowOriginalButton(MomentaryImageButton* button);
    bool alreadyKeyDown() const { return m_alreadyKeyDown; }
    bool inModalState() const { return m_inModalState; }

    bool acceptsFirstResponder() const override { return true; }
    bool isOpaque() const { return true; }
    void keyDown(NSEvent* event) override;
    void keyUp(NSEvent* event) override;
    /// YES when the key was a zoom command and was sent.
    bool handleCommandKey(NSEvent* event);

private:
    void enteringModalState(const NSNotification& notification);
    void exitingModalState(const NSNotification& notification);

    NSResponder* m_editController = nullptr;
    QPointer<MomentaryImageButton> m_showOriginalButton;
    bool m_alreadyKeyDown = false;
    bool m_inModalState = false;
    QList<NSObserverToken> m_observers;
};
