#pragma once

#include "platform/appkit/NSCell.h"
#include "platform/appkit/NSView.h"

#include <QEvent>
#include <functional>
#include <memory>

class NSEvent;

/// A view with a value that sends an action to a target (nil: the responder chain) when the
/// user changes it. The value, text and drawing live in the control's cell; the control
/// forwards its value and appearance calls to it.
///
/// mouseDown: tracks the mouse until the button is released and only then returns, as the
/// platform's controls do: subclasses that override it run their code after the whole
/// gesture when they call the inherited version first.
class NSControl : public NSView, public NSValidatedUserInterfaceItem {
    LM_RESPONDER_NO_ACTIONS(NSControl, NSView)
public:
    explicit NSControl(const NSRect& frame = {}, std::unique_ptr<NSCell> cell = nullptr);
    ~NSControl() override;

    NSCell* cell() const { return m_cell.get(); }
    /// The control takes ownership of the cell (the previous one is deleted).
    void setCell(std::unique_ptr<NSCell> cell);

    SEL action() const override { return m_action; }
    void setAction(SEL action) { m_action = action; }
    NSResponder* target() const { return m_target.get(); }
    const NSWeakResponder& weakTarget() const { return m_target; }
    void setTarget(NSResponder* target) { m_target = target; }
    long tag() const override { return NSView::tag(); }
    void setTag(long tag) { NSView::setTag(tag); }

    /// Sends `action` to `target` through the application's router; NO when nobody took it.
    bool sendAction(SEL action, NSResponder* target);
    /// What a click does: the action with this control as sender.
    virtual void performClick(NSObject* sender);

    bool isEnabled() const { return m_cell->isEnabled(); }
    virtual void setEnabled(bool enabled);
    bool isContinuous() const { return m_cell->isContinuous(); }
    void setContinuous(bool continuous) { m_cell->setContinuous(continuous); }
    bool isHighlighted() const { return m_cell->isHighlighted(); }
    void setHighlighted(bool highlighted) { m_cell->setHighlighted(highlighted); }

    QVariant objectValue() const { return m_cell->objectValue(); }
    virtual void setObjectValue(const QVariant& value);
    QString stringValue() const { return m_cell->stringValue(); }
    virtual void setStringValue(const QString& value);
    double doubleValue() const { return m_cell->doubleValue(); }
    virtual void setDoubleValue(double value);
    int intValue() const { return m_cell->intValue(); }
    void setIntValue(int value) { setDoubleValue(value); }
    float floatValue() const { return m_cell->floatValue(); }
    void setFloatValue(float value) { setDoubleValue(value); }
    long integerValue() const { return m_cell->integerValue(); }
    void setIntegerValue(long value) { setDoubleValue(double(value)); }
    NSAttributedString attributedStringValue() const { return m_cell->attributedStringValue(); }
    virtual void setAttributedStringValue(const NSAttributedString& value);
    NSFormatterPtr formatter() const { return m_cell->formatter(); }
    void setFormatter(NSFormatterPtr formatter) { m_cell->setFormatter(std::move(formatter)); }
    QFont font() const { return m_cell->font(); }
    void setFont(const QFont& font) { m_cell->setFont(font); }
    NSTextAlignment alignment() const { return m_cell->alignment(); }
    void setAlignment(NSTextAlignment alignment) { m_cell->setAlignment(alignment); }
    QString toolTip() const { return QWidget::toolTip(); }
    void setToolTip(const QString& toolTip) { QWidget::setToolTip(toolTip); }

    /// Resizes the frame to the cell's natural size, keeping the origin.
    virtual void sizeToFit();
    NSSize intrinsicContentSize() const { return m_cell->cellSize(); }

    void drawRect(const NSRect& dirtyRect) override;
    void mouseDown(NSEvent* event) override;
    bool acceptsFirstMouse(NSEvent*) const override { return true; }

    /// Runs the tracking loop of a mouse-down: `handle` gets every drag (and the mouse-up,
    /// last) in window coordinates until the left button is released. Events reach nothing
    /// else meanwhile. Returns the mouse-up.
    NSEvent trackMouse(const std::function<void(const NSEvent& event)>& handle);
    /// Whether a tracking loop is running (for tests of the gesture).
    static bool isTracking();
    /// The event a control sends itself when a tracking loop ends: the loop takes the
    /// mouse-up, so observers of user events (toolbar validation) see this one instead.
    static QEvent::Type trackingEndedEventType();

protected:
    void paintEvent(QPaintEvent* event) override;
    /// Called by the default mouseDown: for each tracked event; `inside` tells whether the
    /// pointer is over the control. The default highlights while inside.
    virtual void trackEvent(const NSEvent& event, bool inside, bool released);
    /// Ends a click inside the control: the default sends the action.
    virtual void clickFinished();

private:
    std::unique_ptr<NSCell> m_cell;
    SEL m_action;
    NSWeakResponder m_target;
};
