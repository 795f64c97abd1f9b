/*
 * Replaces the services around the sidebar with doubles that record calls, and builds the views a
 * test can click. The sidebar calls a double through its service interface; most calls store their
 * arguments or raise a counter, and the answers come from public fields that a test sets
 * beforehand. layOutSidebar creates the views and connects them to a controller, while
 * SidebarWindow owns one set of doubles, runs that layout, shows the window and then starts the
 * sidebar. The doubles are handed over as raw pointers, so they have to outlive the controller's
 * use of them.
 */
#pragma once

#include "SidebarTestSupport.h"

#include "app/browser/FileBrowserController.h"
#include "app/browser/FileSystemItem.h"
#include "app/browser/FilesRootItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/ViewerServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"

#include <QTest>
#include <gtest/gtest.h>

namespace sidebar_test {

/// Alerts recorded; two-button questions answer `answer`.
struct RecordingAlerts : SimpleAlertService {
    // With one button there is nothing to choose, so the result ignores `answer`. Both overloads
    // append to the same `texts`, in order of call.
    long simpleAlertWithMessageText(const QString& text) override
    {
        texts << text;
        return NSAlertFirstButtonReturn;
    }
    // The button titles are dropped. Set `answer` before the action that asks; it stays in force
    // for later questions.
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        texts << text;
        return answer;
    }
    QStringList texts;
    long answer = NSAlertFirstButtonReturn;
};


struct GridDouble : GridServices {
    // `results` and `titles` grow together, one entry per result set, so equal indexes belong to
    // the same call. A null collection adds an empty title.
    QList<std::shared_ptr<PHURLFetchResult>> results;
    QStringList titles;
    int preserved = 0;
    int statusUpdates = 0;
    int firstImage = 0;
    bool equalResult = false;
    // Set by the test and independent of `results`: recording a result does not change what
    // assetCount() reports.
    long count = 0;
    QString container;
    QString selectionIdentifier;
    QList<NSIndexPath> selected;
    std::optional<NSIndexPath> primary;
    int primaryCleared = 0;
    // Null until layOutSidebar stores the grid's view here.
    NSView* view = nullptr;

    void setFetchResult(const std::shared_ptr<PHURLFetchResult>& result, const std::shared_ptr<PHURLAssetCollection>& collection,
                        std::function<void()> completion) override
    {
        results << result;
        titles << (collection ? collection->title() : QString());
        // Photos containers are no file collections: their name comes by setContainerIdentifier.
        if (collection)
            container = collection->localIdentifier();
        // Runs before setFetchResult returns, after the result, title and container are recorded,
        // so a completion that reads them sees the new state.
        if (completion)
            completion();
    }
    void setContainerIdentifier(const QString& identifier) override { container = identifier; }
    void goToFirstImage() override { ++firstImage; }
    void doHideThumbnails() override {}
    // Compares nothing: the test decides through `equalResult` whether the result counts as the
    // one already shown.
    bool fetchResultIsEqual(const std::shared_ptr<PHURLFetchResult>&, const std::shared_ptr<PHURLAssetCollection>&) const override
    {
        return equalResult;
    }
    void updateStatusBar() override { ++statusUpdates; }
    QString containerIdentifier() const override { return container; }
    void setFetchResultPreserveSelection(const std::shared_ptr<PHURLFetchResult>& result,
                                         const std::shared_ptr<PHURLAssetCollection>& collection, bool preserve,
                                         std::function<void()> completion) override
    {
        // Adds 1 for true and 0 for false: calls with true, false, true leave `preserved` at 2
        // while `results` grows by 3.
        preserved += preserve;
        // Going through the plain setter keeps the recording in one place, so waitForResults
        // counts both kinds of call.
        setFetchResult(result, collection, std::move(completion));
    }
    void setSelectionIdentifier(const QString& identifier) override { selectionIdentifier = identifier; }
    qint64 assetCount() const override { return count; }
    // Counted only; `primary` keeps its last value, so check `primaryCleared` to see that this was
    // called.
    void clearPrimarySelection() override { ++primaryCleared; }
    // Each call replaces the previous selection, and a call without a primary path resets
    // `primary` to empty.
    void realSelectIndexPath(const QList<NSIndexPath>& paths, const std::optional<NSIndexPath>& primarySelection, long) override
    {
        selected = paths;
        primary = primarySelection;
    }
    NSView* collectionView() const override { return view; }
};

// An editor whose willingness to stop is chosen by the test. Nothing here turns `isEditing` on,
// not even a start request, so a test sets it directly.
struct ViewerDouble : ViewerServices {
    bool isEditing = false;
    bool stopAnswer = true;
    int stopRequests = 0;
    bool editing() const override { return isEditing; }
    void startStopEditing(bool start, bool, bool, std::function<void(bool)> completion) override
    {
        if (!start)
            ++stopRequests;
        // Cleared before the completion runs, so a completion that asks editing() sees the final
        // state. With `stopAnswer` false, editing stays as it was and the completion receives
        // false.
        if (stopAnswer)
            isEditing = false;
        if (completion)
            completion(stopAnswer);
    }
    void doToggleEditAndClose(bool, bool, std::function<void(bool)>) override {}
    void editToolbarItemPressed(NSObject*) override {}
    void showOriginalKeyDown() override {}
    void showOriginalKeyUp() override {}
};

struct WindowDouble : WindowControllerServices {
    // A fresh document by default, so document() is not null unless a test resets it.
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    NSWindow* win = nullptr;
    bool singleFile = false;
    bool modal = false;
    int saves = 0;
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return singleFile; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return modal; }
    void showInfo() override {}
    // The double's own address, which gives two windows in one test different notification
    // objects.
    const void* notificationObject() const override { return this; }
    NSWindow* browserWindow() const override { return win; }
    void saveConfiguration() override { ++saves; }
};

struct ShellDouble : ShellServices {
    struct Tab {
        QString partialPath, nodeClass;
        bool activate;
    };
    QList<Tab> tabs;
    bool inPluginMode() const override { return false; }
    void terminate(NSObject*) override {}
    void showImportantUpdateInfoInWindow(NSWindow*) override {}
    int photoLibraryWindows = 0;
    void newPhotoLibraryDocumentWithCascade(bool) override { ++photoLibraryWindows; }
    // Records the request and reports success without opening anything.
    bool newTabForPartialPath(const QString& path, const QString& nodeClass, bool activate) override
    {
        tabs.append({path, nodeClass, activate});
        return true;
    }
};

/// The folder controller with the deletion command counted.
class TestFileBrowserController : public FileBrowserController {
public:
    // The base version is not called, so the command is counted but not carried out.
    void deleteSelectedItem() override { ++deletions; }
    void promptForFinderFolder() override { ++prompts; }
    int deletions = 0;
    int prompts = 0;
};

/// What an interface file lays out for a browser window's left side: the sidebar's view with
/// the browser outline over the favourites, a grid view beside them and a status line, wired
/// to the controller and its doubles.
struct SidebarLayout {
    NSView* sidebarView = nullptr;
    FileBrowserOutlineView* browser = nullptr;
    FileBrowserOutlineView* favorites = nullptr;
    NSTextField* status = nullptr;
};
// Builds the views and connects them to the controller. The grid, viewer and window services are
// passed on by address, so the caller must keep them alive.
inline SidebarLayout layOutSidebar(NSWindow& window, CommonBrowserController& sidebar, GridDouble& grid, ViewerDouble& viewer,
                                   WindowControllerServices& controller)
{
    SidebarLayout views;
    NSView* content = window.contentView();
    // The sidebar's own view, in the theme's background, behind both outlines.
    views.sidebarView = new NSView(NSMakeRect(0, 0, 250, 600));
    content->addSubview(views.sidebarView);
    sidebar.setView(views.sidebarView);
    // Called by hand after the view is set but before the outlines and services are, so
    // viewDidLoad has to manage without them.
    sidebar.viewDidLoad();
    const auto addOutline = [&](double y, double height) {
        auto* scroll = new NSScrollView(NSMakeRect(0, y, 250, height));
        // Lets the background of the sidebar's own view show through.
        scroll->setDrawsBackground(false);
        views.sidebarView->addSubview(scroll);
        auto* outline = new FileBrowserOutlineView;
        outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        outline->setIntercellSpacing({0, 0});
        scroll->setDocumentView(outline);
        // No interface file is loaded, so this call is made by hand, once the column and scroll
        // view are in place.
        outline->awakeFromNib();
        return outline;
    };
    // The browser covers y 200 to 600 and the favourites 0 to 195, which leaves a gap of 5 between
    // them.
    views.browser = addOutline(200, 400);
    views.favorites = addOutline(0, 195);
    // A plain table view will do, since the double only hands it out through collectionView().
    auto* gridView = new NSTableView(NSMakeRect(260, 30, 600, 560));
    content->addSubview(gridView);
    grid.view = gridView;
    views.status = NSTextField::labelWithString(QString());
    views.status->setFrame(NSMakeRect(260, 0, 600, 20));
    content->addSubview(views.status);
    sidebar.setBrowserOutlineView(views.browser);
    sidebar.setFavoritesOutlineView(views.favorites);
    sidebar.setCollectionViewController(&grid);
    sidebar.setViewer(&viewer);
    sidebar.setDocumentController(&controller);
    sidebar.setBottomStatusImageCountTextField(views.status);
    return views;
}

/// A folder window's left side as its interface file lays it out: the folder outline over the
/// favourites, a grid view beside them, a status line.
struct SidebarWindow {
    NSWindow window{NSMakeRect(100, 100, 900, 600)};
    WindowDouble controller;
    GridDouble grid;
    ViewerDouble viewer;
    FileBrowserOutlineView* browser = nullptr;
    FileBrowserOutlineView* favorites = nullptr;
    NSTextField* status = nullptr;
    NSView* sidebarView = nullptr;
    // Declared last and so destroyed first, while the window and the doubles it points to still
    // exist.
    TestFileBrowserController sidebar;

    explicit SidebarWindow(std::shared_ptr<Document> document = nullptr, bool singleFile = false)
    {
        // Without a document the double keeps the one it made itself.
        if (document)
            controller.doc = document;
        controller.win = &window;
        controller.singleFile = singleFile;
        const SidebarLayout views = layOutSidebar(window, sidebar, grid, viewer, controller);
        sidebarView = views.sidebarView;
        browser = views.browser;
        favorites = views.favorites;
        status = views.status;
        window.makeKeyAndOrderFront(nullptr);
        // Comes last, when views, services and window are all in place.
        sidebar.setupAndRestoreSelection(false);
    }

    /// A click on the row where its cell has no text.
    void clickRow(FileBrowserOutlineView* outline, long row, Qt::KeyboardModifiers modifiers = {})
    {
        NSTableRowView* rowView = outline->rowViewAtRow(row, true);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(rowView) << row;
        // The point is in the row view's coordinates: x 240 lies near the right edge of a 250 wide
        // outline, beyond a short name.
        QTest::mouseClick(rowView, Qt::LeftButton, modifiers, QPoint(240, 11));
    }
    // Returns the first row with this name, or -1. Only rows the outline currently has are
    // searched, so a child of a collapsed folder is not found.
    long rowOf(FileBrowserOutlineView* outline, const QString& name) const
    {
        for (long row = 0; row < outline->numberOfRows(); ++row)
            if (const auto item = std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row)); item && item->name() == name)
                return row;
        return -1;
    }
    QString selectedName() const
    {
        const auto item = sidebar.currentItem();
        return item ? item->name() : QString();
    }
    // Names in row order. Each row's item has to be a GenericBrowserItem, since the cast is used
    // without a test; rowOf skips other items.
    QStringList rowNames(FileBrowserOutlineView* outline) const
    {
        QStringList names;
        for (long row = 0; row < outline->numberOfRows(); ++row)
            names << std::dynamic_pointer_cast<GenericBrowserItem>(outline->itemAtRow(row))->name();
        return names;
    }
    /// Until the grid got `count` results in all, the listing queue and main queue running.
    bool waitForResults(int count)
    {
        // `count` is a total since the fixture was made, not the number of new results: after 2,
        // wait for 3 to see the next one. Gives up after 5 seconds and returns false.
        return QTest::qWaitFor([&] {
            dispatch_main_queue_drain();
            return grid.results.size() >= count;
        }, 5000);
    }
};

} // namespace sidebar_test
