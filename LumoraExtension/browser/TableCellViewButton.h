#pragma once

#include "platform/appkit/NSTableView.h"

#include <memory>

class BackgroundTask;
class NSButton;

/// A table cell carrying one button. It remembers the task its row showed when it was
/// filled, weakly, so that a click after the list changed acts on that task or on none,
/// never on whatever task now sits at the row.
class TableCellViewButton : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(TableCellViewButton, NSTableCellView)
public:
    explicit TableCellViewButton(const NSRect& frame = {});

    NSButton* button() const { return m_button; }
    void setButton(NSButton* button) { m_button = button; }
    std::shared_ptr<BackgroundTask> task() const { return m_task.lock(); }
    void setTask(const std::shared_ptr<BackgroundTask>& task) { m_task = task; }
    void prepareForReuse() override { m_task.reset(); }

private:
    NSButton* m_button = nullptr;
    std::weak_ptr<BackgroundTask> m_task;
};
