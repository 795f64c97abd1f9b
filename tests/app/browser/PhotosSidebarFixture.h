#pragma once

#include "SidebarDoubles.h"

#include "app/browser/PhotoBrowserController.h"

#include <QHash>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class PhotoItem;
class PHAsset;

namespace sidebar_test {

struct PhotosGrid : GridDouble {
    QList<std::shared_ptr<PHAsset>> selection;
    QList<std::shared_ptr<PHAsset>> assetsToProcess() const override { return selection; }
};

struct PhotosWindowDouble : WindowDouble {
    bool forPhotosLibrary() const override { return true; }
};

/// A Photos window's left side: the library outline over the favourites, a grid, a status line.
struct PhotosWindow {
    NSWindow window{NSMakeRect(100, 100, 900, 600)};
    PhotosWindowDouble controller;
    PhotosGrid grid;
    ViewerDouble viewer;
    FileBrowserOutlineView* browser = nullptr;
    FileBrowserOutlineView* favorites = nullptr;
    NSTextField* status = nullptr;
    PhotoBrowserController sidebar;

    PhotosWindow();
    long rowOf(FileBrowserOutlineView* outline, const QString& name) const;
    std::shared_ptr<PhotoItem> itemNamed(FileBrowserOutlineView* outline, const QString& name) const;
    void select(FileBrowserOutlineView* outline, const QString& name);
    QStringList rowNames(FileBrowserOutlineView* outline) const;
};

/// A library made with the tool: 12 photos without files; top level "Trip" (p0 p1 p2) and
/// folder "Travel" holding album "Inner" (p3) and folder "Nested" holding album "Deep".
class PhotosSidebarTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Opens a window and runs the queues until its tree is filled.
    std::unique_ptr<PhotosWindow> openWindow();
    /// Runs the main queue on the virtual clock until `done` (30 s of real time at most).
    bool stepUntil(const std::function<bool()>& done, qint64 stepMs = 50);
    void step(qint64 ms);
    /// The tool in a process of its own; YES when it exited with 0.
    bool tool(const QStringList& arguments);
    /// Has the service look for other processes' changes and lets the model hand them on.
    void deliverOutsideChanges();
    std::shared_ptr<PHAsset> photo(int index) const;

    QTemporaryDir dir;
    QString libraryPath;
    QStringList photoIds;
    QString trip, travel, inner, nested, deep;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    bool ready = false;
};

} // namespace sidebar_test
