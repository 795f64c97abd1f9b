// The folder sidebar: expanding one folder of 10,000 subfolders (listing, sorting, nodes,
// rows, first paint) beside `find DIR -mindepth 1 -maxdepth 1 -type d`, and expanding a tree
// of 10,000 folders ten per level with all its children.
#include "app/browser/FileBrowserController.h"
#include "app/browser/FileSystemItem.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

// One temporary folder for the whole process, holding both folder trees and the home folder; it is
// removed at exit.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// Made by the first caller and reused by the rest, so "Folder 0" to "Folder 9999" are created
// once. The callers ask for it before their loops, which keeps the creation out of the timings.
QString wideFolder()
{
    static const QString path = [] {
        const QString root = QDir(scratch().path()).filePath(QStringLiteral("wide"));
        for (int i = 0; i < 10000; ++i)
            QDir().mkpath(QStringLiteral("%1/Folder %2").arg(root).arg(i));
        return root;
    }();
    return path;
}

// Each digit of the number names one level: 4827 becomes 4/8/2/7, from 4827 / 1000 = 4, 48 % 10 =
// 8, 482 % 10 = 2 and 4827 % 10 = 7. The 10,000 are the deepest folders; with the 10, 100 and
// 1,000 above them the tree holds 11,110.
QString deepTree()
{
    static const QString path = [] {
        const QString root = QDir(scratch().path()).filePath(QStringLiteral("deep"));
        for (int i = 0; i < 10000; ++i)
            QDir().mkpath(QStringLiteral("%1/%2/%3/%4/%5").arg(root).arg(i / 1000).arg(i / 100 % 10).arg(i / 10 % 10).arg(i % 10));
        return root;
    }();
    return path;
}

struct BenchWindowController : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    // Null until Sidebar's constructor sets it; it is not owned here.
    NSWindow* win = nullptr;
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return false; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override {}
    const void* notificationObject() const override { return this; }
    NSWindow* browserWindow() const override { return win; }
};

/// A folder window's sidebar with one listed folder, shown on screen.
struct Sidebar {
    NSWindow window{NSMakeRect(0, 0, 300, 800)};
    // The window and this object are declared before the sidebar controller, which is given a
    // pointer to this one, so both outlast it.
    BenchWindowController controller;
    FileBrowserController sidebar;
    FileBrowserOutlineView* outline = new FileBrowserOutlineView;

    explicit Sidebar(const QString& folder)
    {
        // The stored lists are deleted before the monitors are reset, so the monitors made next
        // find no file from an earlier sidebar. Otherwise a folder listed by the previous
        // benchmark could still be there.
        for (const QString& name : {QStringLiteral("Locations"), QStringLiteral("Favorites")})
            QFile::remove(FileSystemMonitor::sharedMonitorForName(name)->urlToFile().toLocalFile());
        FileSystemMonitor::resetSharedMonitors();
        // Inserted at the front of Locations before the sidebar is set up, so that the set-up
        // already shows it and folderRow() finds it.
        FileSystemMonitor::sharedMonitorForName(QStringLiteral("Locations"))->insertURL(QUrl::fromLocalFile(folder), 0);
        controller.win = &window;
        auto* scroll = new NSScrollView(NSMakeRect(0, 0, 300, 800));
        window.contentView()->addSubview(scroll);
        outline->addTableColumn(new NSTableColumn(QStringLiteral("Name")));
        scroll->setDocumentView(outline);
        sidebar.setBrowserOutlineView(outline);
        sidebar.setDocumentController(&controller);
        sidebar.setupAndRestoreSelection(false);
        window.makeKeyAndOrderFront(nullptr);
        QApplication::processEvents();
    }
    // Counts on exactly one row above the folder. Expanding or collapsing the folder changes only
    // rows below it, so the index stays right throughout a benchmark.
    NSOutlineItem folderRow() const { return outline->itemAtRow(1); }
    /// The folder closed and forgotten, so the next expansion lists it from disk.
    void reset()
    {
        outline->collapseItem(folderRow());
        std::dynamic_pointer_cast<GenericBrowserItem>(folderRow())->invalidate();
    }
    void expand(bool withChildren)
    {
        outline->expandItem(folderRow(), withChildren);
        // repaint() paints at once, whereas update() would only queue it; this puts the painting
        // inside the measured time.
        outline->repaint();
    }
};

void BM_ExpandFolderOfTenThousandSubfolders(benchmark::State& state)
{
    Sidebar sidebar(wideFolder());
    for (auto _ : state) {
        state.PauseTiming();
        // Done before each expansion, the first included, and with the clock stopped, so every
        // pass starts from a closed folder with nothing remembered.
        sidebar.reset();
        state.ResumeTiming();
        sidebar.expand(false);
    }
    // Read after the last expansion, while the folder is still open, so it covers the whole
    // outline: the subfolders, the folder itself and the row above it.
    state.counters["rows"] = double(sidebar.outline->numberOfRows());
}
BENCHMARK(BM_ExpandFolderOfTenThousandSubfolders)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same expand from a cold cache: the kernel's caches are dropped before each one, which
// needs root; elsewhere the benchmark says so and measures nothing.
void BM_ExpandFolderOfTenThousandSubfoldersCold(benchmark::State& state)
{
    Sidebar sidebar(wideFolder());
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    // The file is opened once and kept for all passes. Unbuffered, so each write reaches the
    // kernel at once instead of waiting in QFile's own buffer.
    if (!drop.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        state.SkipWithError("dropping the caches needs root");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        sidebar.reset();
        ::sync();
        // Writing 3 drops the page cache together with the cached directory entries and inodes. It
        // frees only clean pages, which is why sync() has to come before it.
        drop.write("3\n");
        state.ResumeTiming();
        sidebar.expand(false);
    }
}
BENCHMARK(BM_ExpandFolderOfTenThousandSubfoldersCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// Works on the node alone, without window or outline view, to set the cost of listing apart from
// that of rows and painting. With argument 1 each child is also asked for its number of children,
// which adds 10,000 calls to an iteration.
void BM_ListTenThousandSubfolders(benchmark::State& state)
{
    const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(wideFolder()), true);
    const bool grandchildren = state.range(0);
    for (auto _ : state) {
        const GenericBrowserItemList children = node->fetchedChildren();
        if (grandchildren)
            for (const auto& child : children)
                benchmark::DoNotOptimize(child->childrenCount());
        benchmark::DoNotOptimize(children.size());
    }
}
BENCHMARK(BM_ListTenThousandSubfolders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The yardstick for the listing. The time includes starting the process and collecting its output,
// and -mindepth 1 leaves out the folder itself, so only the subfolders are printed.
void BM_FindTenThousandSubfolders(benchmark::State& state)
{
    const QString folder = wideFolder();
    for (auto _ : state) {
        QProcess find;
        find.start(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-maxdepth"),
                                            QStringLiteral("1"), QStringLiteral("-type"), QStringLiteral("d")});
        // -1 waits without a limit; the default would give up after 30 seconds.
        find.waitForFinished(-1);
        benchmark::DoNotOptimize(find.readAllStandardOutput().size());
    }
}
BENCHMARK(BM_FindTenThousandSubfolders)->Unit(benchmark::kMillisecond)->MinTime(2);

// Unlike the wide folder, this one is expanded with all its children, so one call opens four
// levels and every folder in the tree becomes a row.
void BM_ExpandTreeOfTenThousandFoldersWithChildren(benchmark::State& state)
{
    Sidebar sidebar(deepTree());
    for (auto _ : state) {
        state.PauseTiming();
        sidebar.reset();
        state.ResumeTiming();
        sidebar.expand(true);
    }
    state.counters["rows"] = double(sidebar.outline->numberOfRows());
}
BENCHMARK(BM_ExpandTreeOfTenThousandFoldersWithChildren)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Folder lists go to a scratch home, never the user's.
    qputenv("LUMORA_HOME", QDir(scratch().path()).filePath(QStringLiteral("home")).toUtf8());
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    // Comes after QApplication has taken its own arguments; the benchmark library then removes the
    // flags it recognises from what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
