#pragma once

#include "platform/appkit/NSViewController.h"

#include <QPointer>

class NSBox;
class NSTextField;

/// The window's small information view: one label between two divider lines, in the theme's
/// label and box colours. Application only.
class AdjustmentInfoViewController : public NSViewController {
    LM_RESPONDER_NO_ACTIONS(AdjustmentInfoViewController, NSViewController)
public:
    AdjustmentInfoViewController();
    ~AdjustmentInfoViewController() override;

    /// The label and the two lines, as the window's interface lays them out.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayout() override {}

    /// The window's info panel controller; the view uses it for nothing.
    NSResponder* metadataOutlineViewController() const { return m_metadataOutlineViewController; }
    void setMetadataOutlineViewController(NSResponder* controller) { m_metadataOutlineViewController = controller; }
    NSTextField* infoLabel() const;
    NSBox* dividerLine() const;
    NSBox* dividerLine2() const;

private:
    NSResponder* m_metadataOutlineViewController = nullptr;
    QPointer<NSTextField> m_infoLabel;
    QPointer<NSBox> m_dividerLine;
    QPointer<NSBox> m_dividerLine2;
};
