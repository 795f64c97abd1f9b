#pragma once

#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/SidebarServices.h"
#include "app/shell/document/ViewerServices.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSView.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

namespace lumora::test {

/// A window part that records the commands it is sent, by selector name.
class CommandRecorder : public NSResponder {
    LM_RESPONDER_NO_ACTIONS(CommandRecorder, NSResponder)
public:
    // The log is a borrowed pointer, so the list has to outlive the recorder. Several recorders
    // may write to one list, which keeps the order of commands across parts; the name in front of
    // an entry tells them apart.
    explicit CommandRecorder(QStringList answered, QStringList* log, QString name)
        : m_answered(std::move(answered)), m_log(log), m_name(std::move(name))
    {
    }
    // Names are compared whole, with the trailing colon. The selector validateMenuItem: is claimed
    // only while validations has entries, so a part with an empty table looks to a menu like one
    // that does no validation.
    bool respondsToSelector(SEL selector) const override
    {
        const QString name = NSStringFromSelector(selector);
        return m_answered.contains(name) || (name == QLatin1String("validateMenuItem:") && !validations.isEmpty());
    }
    // Logs the command as "name selector:", such as "grid zoomIn:", and reports it handled. It
    // does not consult m_answered, so a caller that skips respondsToSelector still leaves an
    // entry.
    bool performAction(SEL action, NSObject*) override
    {
        m_log->append(m_name + QLatin1Char(' ') + NSStringFromSelector(action));
        return true;
    }
    // The question is logged as well as the answer given, so validating a menu adds entries to the
    // same list as the commands. An action absent from the table is answered false.
    bool validateMenuItem(NSMenuItem* item) override
    {
        const QString action = NSStringFromSelector(item->action());
        m_log->append(m_name + QStringLiteral(" validates ") + action);
        return validations.value(action, false);
    }
    /// When set, the part validates menu items itself: the answer per action, NO otherwise.
    QHash<QString, bool> validations;

private:
    QStringList m_answered;
    QStringList* m_log;
    QString m_name;
};

// Viewer whose edit state belongs to the test: asking it to stop leaves isEditing and isDirty as
// they were. A test that plays the user's answer sets both flags first and then runs
// pendingCompletion.
struct ViewerDouble : ViewerServices {
    bool isEditing = false;
    bool isDirty = false;
    QStringList calls;
    // Holds the latest completion; another request before it has run replaces it. Move it out
    // before calling it, so that a request made from inside the completion cannot overwrite the
    // function being run.
    std::function<void(bool)> pendingCompletion;
    bool editing() const override { return isEditing; }
    bool documentIsDirty() const override { return isDirty; }
    // The direction is all that is logged; the two flags after it are dropped, so a test cannot
    // tell requests apart by them.
    void startStopEditing(bool start, bool, bool, std::function<void(bool)> completion) override
    {
        calls.append(start ? QStringLiteral("start") : QStringLiteral("stop"));
        pendingCompletion = std::move(completion);
    }
    void doToggleEditAndClose(bool, bool, std::function<void(bool)> completion) override
    {
        calls.append(QStringLiteral("toggle"));
        pendingCompletion = std::move(completion);
    }
    void editToolbarItemPressed(NSObject*) override { calls.append(QStringLiteral("editToolbarItemPressed")); }
    void showOriginalKeyDown() override { calls.append(QStringLiteral("originalDown")); }
    void showOriginalKeyUp() override { calls.append(QStringLiteral("originalUp")); }
};

struct GridDouble : GridServices {
    QStringList calls;
    std::shared_ptr<PHURLAssetCollection> collection;
    std::shared_ptr<PHURLFetchResult> fetchResult;
    std::function<void()> pendingCompletion;
    QString containerIdentifier;
    // Keeps the result and collection for inspection and holds the completion back, so the load
    // counts as unfinished until the test runs pendingCompletion.
    void setFetchResult(const std::shared_ptr<PHURLFetchResult>& result, const std::shared_ptr<PHURLAssetCollection>& c,
                        std::function<void()> completion) override
    {
        calls.append(QStringLiteral("setFetchResult"));
        fetchResult = result;
        collection = c;
        pendingCompletion = std::move(completion);
    }
    // Stored without an entry in calls, so comparisons of the whole call list are not disturbed by
    // it.
    void setContainerIdentifier(const QString& identifier) override { containerIdentifier = identifier; }
    void goToFirstImage() override { calls.append(QStringLiteral("goToFirstImage")); }
    void doHideThumbnails() override { calls.append(QStringLiteral("doHideThumbnails")); }
};

struct SidebarDouble : SidebarServices {
    QStringList calls;
    // The two entries differ by the flag, which lets a test see whether a window was asked to
    // bring back its selection.
    void setupAndRestoreSelection(bool restore) override
    {
        calls.append(restore ? QStringLiteral("setup restore") : QStringLiteral("setup"));
    }
    QString toolbarImageNamed(const QString& name, bool) override { return name; }
};

// Registers itself as the shell services for its lifetime. Destruction installs null rather than
// the previous object, so two of these must not overlap.
struct ShellDouble : ShellServices {
    bool pluginMode = false;
    QList<NSObject*> terminations;
    QList<NSWindow*> importantInfoWindows;
    ShellDouble() { install(this); }
    ~ShellDouble() override { install(nullptr); }
    bool inPluginMode() const override { return pluginMode; }
    void terminate(NSObject* sender) override { terminations.append(sender); }
    void showImportantUpdateInfoInWindow(NSWindow* window) override { importantInfoWindows.append(window); }
};

/// A window with doubles for every part: what the interface file would give a controller.
struct WindowFixture {
    ViewerDouble viewer;
    GridDouble grid;
    SidebarDouble fileSidebar;
    SidebarDouble photoSidebar;
    QStringList commands;
    CommandRecorder tabs{{QStringLiteral("selectTab:")}, &commands, QStringLiteral("tabs")};
    CommandRecorder sidebar{{QStringLiteral("goBack:"), QStringLiteral("zoomIn:")}, &commands, QStringLiteral("sidebar")};
    // Selectors overlap on purpose of the log: sidebar, grid and viewer answer zoomIn:, grid and
    // viewer answer sortChanged:, and the entry shows which part a shared command reached.
    CommandRecorder gridResponder{{QStringLiteral("sortChanged:"), QStringLiteral("zoomIn:")}, &commands, QStringLiteral("grid")};
    CommandRecorder viewerResponder{{QStringLiteral("zoomToActualSize:"), QStringLiteral("zoomIn:"), QStringLiteral("sortChanged:")},
                                    &commands, QStringLiteral("viewer")};
    // Borrowed from the window built last; a further build points it, and the four constraints
    // below, at the new window's view.
    NSView* sidebarView = nullptr;
    std::shared_ptr<NSLayoutConstraint> leading;
    std::shared_ptr<NSLayoutConstraint> width;
    std::shared_ptr<NSLayoutConstraint> infoTrailing;
    std::shared_ptr<NSLayoutConstraint> infoWidth;
    // What the builder returns. Set to false, it reports a failed load, though the parts have been
    // filled in by then.
    bool loads = true;

    WindowFixture()
    {
        // Captures the fixture by address, so the fixture must stay where it is while the builder
        // is installed.
        DocumentController::setWindowBuilder([this](DocumentController&, DocumentController::WindowParts& parts) {
            parts.window = new DocumentWindow(NSMakeRect(100, 100, 800, 600));
            sidebarView = new NSView(NSMakeRect(0, 0, 250, 600));
            parts.window->contentView()->addSubview(sidebarView);
            // The sidebar starts out of sight: a leading offset of -250 with the width of 250
            // below puts its right edge at 0.
            leading = std::make_shared<NSLayoutConstraint>(sidebarView, NSLayoutAttributeLeading, NSLayoutRelationEqual,
                                                           nullptr, NSLayoutAttributeNotAnAttribute, 1, -250);
            width = std::make_shared<NSLayoutConstraint>(sidebarView, NSLayoutAttributeWidth, NSLayoutRelationEqual,
                                                         nullptr, NSLayoutAttributeNotAnAttribute, 1, 250);
            infoTrailing = std::make_shared<NSLayoutConstraint>(sidebarView, NSLayoutAttributeTrailing, NSLayoutRelationEqual,
                                                                nullptr, NSLayoutAttributeNotAnAttribute, 1, 0);
            infoWidth = std::make_shared<NSLayoutConstraint>(sidebarView, NSLayoutAttributeWidth, NSLayoutRelationEqual,
                                                             nullptr, NSLayoutAttributeNotAnAttribute, 1, 300);
            parts.browserTabController = &tabs;
            parts.fileBrowserController = &fileSidebar;
            parts.photoBrowserController = &photoSidebar;
            // Both browser slots get the same recorder, so the log cannot tell file browser
            // commands from photo browser ones. The services doubles above are separate.
            parts.fileBrowserResponder = &sidebar;
            parts.photoBrowserResponder = &sidebar;
            parts.collectionViewController = &grid;
            parts.collectionViewResponder = &gridResponder;
            parts.viewerEditViewController = &viewer;
            parts.viewerResponder = &viewerResponder;
            parts.browserLeadingConstraint = leading.get();
            parts.browserWidthConstraint = width.get();
            parts.infoTrailingConstraint = infoTrailing.get();
            parts.infoWidthConstraint = infoWidth.get();
            return loads;
        });
    }
    // The builder holds this fixture's address, so it is replaced by an empty one before the
    // members go.
    ~WindowFixture() { DocumentController::setWindowBuilder({}); }
};

} // namespace lumora::test
