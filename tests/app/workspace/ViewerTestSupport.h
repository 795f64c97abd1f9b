#pragma once

#include "app/shell/document/GridServices.h"
#include "app/shell/document/ShellServices.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/ViewerEditGridViewController.h"
#include "app/workspace/ViewerEditViewController.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

#include <QImage>
#include <QStringList>
#include <functional>
#include <memory>

class ImageView2;
class PHAsset;

namespace lumora::viewer_test {

/// The grid as the viewer meets it: a strip that takes the keyboard, moves its selection on
/// Left and Right and hands the selected asset to the viewer, as the real grid does.
class GridDouble : public NSView, public GridServices {
public:
    GridDouble() : NSView(NSMakeRect(0, 0, 100, 120)) {}
    void setFetchResult(const std::shared_ptr<PHURLFetchResult>&, const std::shared_ptr<PHURLAssetCollection>&,
                        std::function<void()> completion) override
    {
        if (completion)
            completion();
    }
    void setContainerIdentifier(const QString&) override {}
    void goToFirstImage() override {}
    void doHideThumbnails() override { hide = !hide; }
    int filmstripMode() const override { return mode; }
    void setFilmstripMode(int value) override { mode = value; }
    int filmstripHeight() const override { return height; }
    bool hideThumbnails() const override { return hide; }
    void viewerToolbarItemPressed(NSObject*) override { mode = mode ? 0 : 1; }
    void registerAssetAsUnsupported(const std::shared_ptr<PHAsset>& asset) override { unsupported << asset; }
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(NSEvent* event) override;
    /// Selects the asset at `i` and tells the viewer.
    void select(int i);

    ViewerEditViewController* viewer = nullptr;
    QList<std::shared_ptr<PHAsset>> assets;
    QList<std::shared_ptr<PHAsset>> unsupported;
    int index = -1;
    int mode = 1;
    int height = 120;
    bool hide = false;
};

class WindowControllerDouble : public WindowControllerServices {
public:
    std::shared_ptr<Document> document() const override { return nullptr; }
    bool forPhotosLibrary() const override { return photos; }
    bool singleFileEditMode() const override { return singleFile; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return modal; }
    void showInfo() override { ++infoShown; }
    void showAdjustmentInfo(bool shown) override { adjustmentInfo << shown; }
    const void* notificationObject() const override { return this; }

    bool photos = false;
    bool singleFile = false;
    bool modal = false;
    int infoShown = 0;
    /// What the viewer asked of the adjustment info view, in order.
    QList<bool> adjustmentInfo;
};

/// The application delegate's alerts, recorded instead of shown.
class ShellDouble : public ShellServices {
public:
    bool inPluginMode() const override { return false; }
    void terminate(NSObject*) override {}
    void showImportantUpdateInfoInWindow(NSWindow*) override {}
    long simpleAlertWithMessageText(const QString& message) override
    {
        alerts << message;
        return 0;
    }
    bool isAssetBeingEdited(const std::shared_ptr<PHAsset>&) override { return editedElsewhere; }
    void alertImageAlreadyBeingEdited() override { ++alreadyEditedAlerts; }
    NSMenu* applyPresetsAdd() const override { return presetsAdd.get(); }
    NSMenu* applyPresetsReplace() const override { return presetsReplace.get(); }

    QStringList alerts;
    bool editedElsewhere = false;
    int alreadyEditedAlerts = 0;
    /// The main menu's two preset submenus.
    std::shared_ptr<NSMenu> presetsAdd = std::make_shared<NSMenu>(QStringLiteral("Add"));
    std::shared_ptr<NSMenu> presetsReplace = std::make_shared<NSMenu>(QStringLiteral("Replace"));
};

/// A browser window as a person sees it: the viewer above the strip on the left, the place
/// of the adjustment column on the right, shown on screen.
struct ViewerWindow {
    explicit ViewerWindow(NSSize size = NSMakeSize(1200, 800), double columnWidth = 320);
    ~ViewerWindow();

    std::unique_ptr<NSWindow> window;
    std::unique_ptr<ViewerEditGridViewController> split;
    std::unique_ptr<ViewerEditViewController> viewer;
    GridDouble* grid = nullptr;
    NSView* column = nullptr;
    WindowControllerDouble controller;
    ShellDouble shell;
    bool exposed = false;
    bool iconTextMessageViewHidden() const { return viewer->iconTextMessageView()->isHidden(); }
};

/// One edit the way a slider makes it: the editor's model gets a brighter tone adjustment (in
/// place of the one the default panels may hold) and the column registers its undo.
void brightenEdit(ViewerEditViewController& viewer, double exposure = 1.5);
/// Pumps the main queue and Qt's events until `done` answers YES or `seconds` pass.
bool waitFor(const std::function<bool()>& done, double seconds = 20);
/// The viewer's picture as drawn on screen.
QImage grabViewer(ViewerEditViewController& viewer);
/// Writes a 600 × 400 JPEG whose eight vertical bars spell `number` in binary (the first bar
/// always white), so a glance at the pixels tells which file is shown.
bool writeNumberedJPEG(const QString& path, int number);
/// The number the bars of the viewer's shown picture spell; −1 when it is none.
int shownNumber(ViewerEditViewController& viewer);
/// The editor's image as its drawing surface shows it, the size of the image view.
QImage grabEditorImage(ImageView2& view);
/// Saves a screenshot under the test home and answers its path.
QString saveScreenshot(QWidget* widget, const QString& name);

} // namespace lumora::viewer_test
