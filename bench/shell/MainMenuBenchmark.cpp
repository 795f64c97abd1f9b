// What the main menu costs: building it once at launch, and validating every item of every
// menu, as opening them all one after another does, with a browser window key.
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/MainMenu.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

void BM_BuildMainMenu(benchmark::State& state)
{
    AppDelegate delegate;
    for (auto _ : state)
        buildMainMenu(delegate);
    // Building the menu also installs it in NSApp, which outlives this function. It is taken out
    // here, before the delegate it was built with is destroyed.
    NSApp->setMainMenu(nullptr);
}
BENCHMARK(BM_BuildMainMenu)->Unit(benchmark::kMicrosecond);

// Updates a menu, then walks its items and descends into their submenus. An item that opens a
// submenu counts as well as the items inside it: three items, one of them holding a submenu of
// four, give 7.
long validateAll(NSMenu& menu)
{
    long items = 0;
    menu.update();
    for (const NSMenuItemPtr& item : menu.itemArray()) {
        ++items;
        if (item->hasSubmenu())
            items += validateAll(*item->submenu());
    }
    return items;
}

void BM_ValidateEveryMenu(benchmark::State& state)
{
    AppDelegate delegate;
    NSApp->setDelegate(&delegate);
    buildMainMenu(delegate);
    // Supplies a bare window without sidebar or grid, enough for the controller to have a window
    // to make key. It has to be set before loadNibForFileBrowser below. The builder is static
    // state, so the end of the function resets it for whatever runs next.
    DocumentController::setWindowBuilder([](DocumentController& owner, DocumentController::WindowParts& parts) {
        parts.window = new DocumentWindow(NSMakeRect(0, 0, 800, 600));
        parts.window->setDocumentController(&owner);
        return true;
    });
    const auto controller = DocumentController::newForFileBrowser(true);
    controller->loadNibForFileBrowser(true, false);
    delegate.addOpenDocument(controller);
    NSApp->setKeyWindow(controller->window());
    NSApp->setMainWindow(controller->window());
    long items = 0;
    // The count is overwritten on each pass, not summed, so the counter shows the items of one
    // full walk however many iterations run.
    for (auto _ : state)
        items = validateAll(*NSApp->mainMenu());
    state.counters["items"] = double(items);
    // NSApp was given the address of the local delegate and the controller's window, so these are
    // cleared before both locals are destroyed on return.
    NSApp->setKeyWindow(nullptr);
    NSApp->setMainWindow(nullptr);
    NSApp->setDelegate(nullptr);
    NSApp->setMainMenu(nullptr);
    DocumentController::setWindowBuilder({});
}
BENCHMARK(BM_ValidateEveryMenu)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NSApplication::sharedApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
