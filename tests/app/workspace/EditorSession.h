#pragma once

// A browser window's viewer over one photo, with its Edit toolbar item, for tests that enter and
// leave the editor the way a person does.
#include "ViewerTestSupport.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QUrl>

namespace lumora::viewer_test {

struct EditorSession {
    /// Empty when the window can be shown; else why the test cannot run here.
    static QString unavailable()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return QStringLiteral("the editor needs X11 (run under xvfb-run)");
        QOpenGLContext probe;
        if (!probe.create())
            return QStringLiteral("no OpenGL context can be made here");
        return {};
    }

    explicit EditorSession(const QString& photo)
    {
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        NSUserDefaults::standardUserDefaults().setBool(false, QStringLiteral("Save Edits Automatically"));
        window = std::make_unique<ViewerWindow>();
        window->grid->assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo));
        item = std::make_shared<NSToolbarItem>(QStringLiteral("Edit Toolbar Item"));
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("ToolbarItem Added Notification"), &window->controller,
            {{QStringLiteral("ToolbarItem Added Notification ToolbarItem Key"), QVariant::fromValue<NSObjectPtr>(item)},
             {QStringLiteral("ToolbarItem Added Notification Identifier Key"), QStringLiteral("Edit Toolbar Item")}});
        window->grid->select(0);
    }
    ~EditorSession()
    {
        window.reset();
        LibraryServices::setShared(nullptr);
    }

    ViewerEditViewController& viewer() const { return *window->viewer; }
    /// The Edit item, then the editor's first full picture and the column.
    bool enter(double seconds = 60)
    {
        item->performAction();
        return waitFor([this] {
            PhotoEditingViewController* editor = viewer().photoEditingVC();
            return viewer().editing() && !viewer().inStartStopEditing() && editor && editor->editController()
                   && editor->editController()->alreadyReceivedRenderNotification()
                   && !editor->adjustmentView()->isHidden();
        }, seconds);
    }
    /// The Done item on an unchanged edit: back to the viewer without a prompt.
    bool leave(double seconds = 30)
    {
        item->performAction();
        return waitFor([this] { return !viewer().editing() && !viewer().inStartStopEditing() && !viewer().photoEditingVC(); },
                       seconds);
    }

    std::unique_ptr<ViewerWindow> window;
    std::shared_ptr<NSToolbarItem> item;
};

} // namespace lumora::viewer_test
