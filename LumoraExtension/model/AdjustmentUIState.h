#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <memory>

class SingleAdjustmentUIController;

/// One state of the adjustment panel column, kept on its undo stack: the panel controllers of
/// that state. A plain record; the panels themselves sit above the model.
class AdjustmentUIState : public NSObject {
    LM_OBJECT(AdjustmentUIState)
public:
    using ControllerArray = QList<std::shared_ptr<SingleAdjustmentUIController>>;

    /// An empty array (room for 20).
    AdjustmentUIState();
    /// Keeps the array it is given.
    explicit AdjustmentUIState(ControllerArray adjustmentControllerArray);

    const ControllerArray& adjustmentControllerArray() const { return m_adjustmentControllerArray; }
    ControllerArray& adjustmentControllerArray() { return m_adjustmentControllerArray; }
    void setAdjustmentControllerArray(const ControllerArray& array) { m_adjustmentControllerArray = array; }

    /// "AdjustmentUIState: <address> Controllers = (…)".
    QString description() const override;

private:
    ControllerArray m_adjustmentControllerArray;
};
