// A folder handed to the application joins "Folders" and is selected in a folder window: the
// key one, else the first opened, else a new one.
#include "tests/app/browser/SidebarDoubles.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "platform/appkit/NSApplication.h"
#include "platform/dispatch/Dispatch.h"

#include <QTemporaryDir>
#include <vector>

using namespace sidebar_test;

namespace {

/// Every window gets a real folder sidebar beside doubles for the grid and the viewer.
struct FolderWindows {
    struct Parts {
        GridDouble grid;
        ViewerDouble viewer;
        FileBrowserController sidebar;
    };
    std::vector<std::unique_ptr<Parts>> parts;
    FolderWindows()
    {
        DocumentController::setWindowBuilder([this](DocumentController& owner, DocumentController::WindowParts& window) {
            window.window = new DocumentWindow(NSMakeRect(100, 100, 900, 600));
            parts.push_back(std::make_unique<Parts>());
            Parts& made = *parts.back();
            layOutSidebar(*window.window, made.sidebar, made.grid, made.viewer, owner);
            window.fileBrowserController = &made.sidebar;
            return true;
        });
    }
    ~FolderWindows() { DocumentController::setWindowBuilder({}); }
};

class OpenFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSApplication::sharedApplication();
        ASSERT_TRUE(tmp.isValid());
        clearFolderLists();
        makeTree(tmp.path(), {QStringLiteral("A/"), QStringLiteral("B/"), QStringLiteral("photo.jpg")});
        delegate = std::make_unique<AppDelegate>();
        NSApp->setDelegate(delegate.get());
    }
    void TearDown() override
    {
        NSApp->setDelegate(nullptr);
        delegate.reset();
        clearFolderLists();
    }
    QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    FileBrowserController* sidebarOf(int window) const
    {
        const auto& controller = delegate->openDocuments().at(window);
        return dynamic_cast<FileBrowserController*>(controller->parts().fileBrowserController);
    }
    static QStringList folderNames(FileBrowserController* sidebar)
    {
        QStringList names;
        for (const auto& item : sidebar->folderFileSystemItems())
            names << item->name();
        return names;
    }
    static QString selectedName(FileBrowserController* sidebar)
    {
        const auto item = sidebar->currentItem();
        return item ? item->name() : QString();
    }
    void handOver(const QStringList& paths)
    {
        NSApp->openFiles(paths);
        dispatch_main_queue_drain();
    }

    QTemporaryDir tmp;
    FolderWindows windows;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(OpenFolders, TheKeyFolderWindowListsAndSelectsIt)
{
    ASSERT_TRUE(delegate->applicationOpenUntitledWindowForFileBrowser(true));
    ASSERT_TRUE(delegate->applicationOpenUntitledWindowForFileBrowser(true));
    delegate->openDocuments().at(1)->window()->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(NSApp->keyWindow(), delegate->openDocuments().at(1)->window());

    handOver({path(QStringLiteral("A"))});
    EXPECT_TRUE(delegate->gotOpenFilesEvent());
    EXPECT_EQ(folderNames(sidebarOf(1)), QStringList{QStringLiteral("A")});
    EXPECT_EQ(selectedName(sidebarOf(1)), QStringLiteral("A"));
    EXPECT_EQ(folderNames(sidebarOf(0)), QStringList{QStringLiteral("A")}) << "the other window replays the list";
    EXPECT_NE(selectedName(sidebarOf(0)), QStringLiteral("A"));

    // Listed already: selected again, not listed twice; a trailing slash names the same folder.
    handOver({path(QStringLiteral("B"))});
    handOver({path(QStringLiteral("A")) + QLatin1Char('/')});
    EXPECT_EQ(folderNames(sidebarOf(1)), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(selectedName(sidebarOf(1)), QStringLiteral("A"));
    EXPECT_EQ(delegate->openDocuments().size(), 2) << "no window was added";
}

TEST_F(OpenFolders, WithoutAFolderWindowOneOpensForIt)
{
    handOver({path(QStringLiteral("B")), path(QStringLiteral("photo.jpg"))});
    ASSERT_EQ(delegate->openDocuments().size(), 2);
    // The file's window opens at once; the folder waits until launching has finished.
    EXPECT_TRUE(delegate->openDocuments().at(0)->singleFileEditMode());
    const auto& browser = delegate->openDocuments().at(1);
    EXPECT_FALSE(browser->singleFileEditMode());
    EXPECT_FALSE(browser->forPhotosLibrary());
    EXPECT_EQ(folderNames(sidebarOf(1)), QStringList{QStringLiteral("B")});
    EXPECT_EQ(selectedName(sidebarOf(1)), QStringLiteral("B"));
    EXPECT_EQ(NSApp->keyWindow(), browser->window());
}
