#pragma once

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSViewController.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <memory>

class NSPopover;
class NSScrollView;

/// The background-task popover's content: one row per task of the shared task manager
/// (name, current item, remaining count, pause and cancel buttons), rebuilt whenever a task
/// announces a change. The buttons act on the task their row showed when it was drawn; a
/// task that has left the list since is left alone. Main thread only.
class BackgroundTaskViewController : public NSViewController,
                                     public NSTableViewDataSource,
                                     public NSTableViewDelegate {
    LM_RESPONDER(BackgroundTaskViewController, NSViewController)
public:
    BackgroundTaskViewController();
    ~BackgroundTaskViewController() override;

    void loadView() override;
    /// Makes the popover and starts listening for task changes (loads the view).
    void awakeFromNib() override;

    NSPopover* popover() const { return m_popover.get(); }
    NSTableView* tableView() const { return m_tableView; }
    NSScrollView* tableViewScrollView() const { return m_tableViewScrollView; }

    long numberOfRowsInTableView(NSTableView*) override;
    NSView* viewForTableColumn(NSTableView* tableView, NSTableColumn* column, long row) override;
    void backgroundTaskUpdated(const NSNotification& notification);
    /// Senders are the buttons of the pause and cancel cells.
    void cancelTask(NSObject* sender);
    void suspendTask(NSObject* sender);

    /// The drawn button images by name ("background_pause", "background_resume",
    /// "background_cancel"); one object per name.
    static NSImagePtr buttonImageNamed(const QString& name);

private:
    std::shared_ptr<class BackgroundTask> taskOfButton(NSObject* sender) const;

    std::unique_ptr<NSPopover> m_popover;
    NSTableView* m_tableView = nullptr;
    NSScrollView* m_tableViewScrollView = nullptr;
    NSObserverToken m_observer;
};
