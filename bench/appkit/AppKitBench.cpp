// Interface stand-in costs: menu validation on opening, action routing, key delivery and
// building a window from its interface-file builder.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSBundle.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

namespace {

// Measures four paths through the interface layer: opening a menu with validation, sending an
// action with no target, delivering a key press to the focused view, and building a window from a
// registered builder. The first three share one scene, created on first use, whose validator is
// both the target of half the menu items and the responder placed after the window. It answers
// validation by setting item state or refilling submenus, so opening a menu does real work. The
// counters in the scene keep adding up from one benchmark call to the next.
class Validator : public NSResponder {
    LM_RESPONDER(Validator, NSResponder)
public:
    void command(NSObject*) { ++performed; }
    void refill(NSObject*) {}
    bool validateMenuItem(NSMenuItem* item) override
    {
        // Refill items get their submenu rebuilt with 20 entries at each validation and return
        // early, so the state and enabling rules below do not touch them.
        if (item->action() == SEL("refill:") && item->submenu()) {
            NSMenu* sub = item->submenu().get();
            sub->removeAllItems();
            for (int i = 0; i < 20; ++i)
                sub->addItemWithTitle(QStringLiteral("Preset %1").arg(i), "command:", QString())->setTarget(this);
            return true;
        }
        // State and enabling follow from the tag alone, giving a fixed mix: tag 21 is on but
        // disabled, tag 9 on and enabled, tag 10 would be off and enabled.
        item->setState(item->tag() % 3 == 0 ? NSControlStateValueOn : NSControlStateValueOff);
        return item->tag() % 7 != 0;
    }
    long performed = 0;
};

// Ties the selector texts to the methods. They must match the strings used in makeMenu and in the
// action benchmark.
void Validator::registerActions(NSActionTable& table)
{
    table.action("command:", &Validator::command);
    table.action("refill:", &Validator::refill);
    table.answers("validateMenuItem:");
}

// The focused view at the bottom of the scene. It agrees to become first responder and counts keys
// without calling the base class, so a press ends here.
class Deep : public NSView {
public:
    using NSView::NSView;
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(NSEvent*) override { ++keys; }
    long keys = 0;
};

// Builds 100 items tagged 0 to 99. Items 10 and 60 carry an empty submenu that validation fills;
// both are even, so they are aimed at the validator directly. Every fifth item has the key "k".
// The items refer to `validator`, which must outlive the menu's use.
std::shared_ptr<NSMenu> makeMenu(Validator* validator)
{
    auto menu = std::make_shared<NSMenu>(QStringLiteral("Big"));
    for (int i = 0; i < 100; ++i) {
        const bool refills = i == 10 || i == 60;
        NSMenuItem* item = menu->addItemWithTitle(QStringLiteral("Item %1").arg(i), refills ? "refill:" : "command:",
                                                  i % 5 == 0 ? QStringLiteral("k") : QString());
        item->setTag(i);
        if (refills)
            item->setSubmenu(std::make_shared<NSMenu>());
        if (i % 2 == 0)
            item->setTarget(validator); // the others go through the responder chain
    }
    return menu;
}

struct Scene {
    NSWindow window{NSMakeRect(0, 0, 800, 600)};
    Validator validator;
    Deep* deepest = nullptr;

    Scene()
    {
        // Eleven responders below the window: ten nested views and the focused one.
        NSView* parent = window.contentView();
        for (int i = 0; i < 9; ++i) {
            auto* view = new NSView(NSMakeRect(1, 1, 700 - i * 10, 500 - i * 10));
            parent->addSubview(view);
            parent = view;
        }
        deepest = new Deep(NSMakeRect(1, 1, 50, 50));
        parent->addSubview(deepest);
        // An action that neither the views nor the window handle goes on to the validator, which
        // ends the search in the action benchmark.
        window.setNextResponder(&validator); // the 12th responder
        window.makeKeyAndOrderFront(nullptr);
        // Needs the view to be in the window already, hence after the nesting above.
        window.makeFirstResponder(deepest);
    }
};

// Built on the first call, which comes from a benchmark and so after main has created the
// QApplication.
Scene& scene()
{
    static Scene s;
    return s;
}

void BM_MenuOpenWithValidation(benchmark::State& state)
{
    Scene& s = scene();
    auto menu = makeMenu(&s.validator);
    // Asked for once ahead of the loop, so that any first-time set-up of the Qt menu is not timed.
    menu->qMenu();
    for (auto _ : state) {
        menu->menuWillOpenFromQt(); // what the Qt menu's aboutToShow runs
        menu->menuDidCloseFromQt();
    }
}
BENCHMARK(BM_MenuOpenWithValidation)->Unit(benchmark::kMicrosecond);

void BM_MenuPopUpAndClose(benchmark::State& state)
{
    Scene& s = scene();
    auto menu = makeMenu(&s.validator);
    QMenu* qmenu = menu->qMenu();
    for (auto _ : state) {
        // popup() returns at once instead of waiting for a choice, so the menu can be hidden on
        // the next line. Unlike the benchmark above, this includes Qt's own showing and hiding.
        qmenu->popup(QPoint(10, 10));
        qmenu->hide();
    }
}
BENCHMARK(BM_MenuPopUpAndClose)->Unit(benchmark::kMicrosecond);

void BM_ActionThroughTwelveResponders(benchmark::State& state)
{
    // Called for its effect only: it makes the window with the long responder chain exist and hold
    // the focus.
    scene();
    NSApplication* app = NSApplication::sharedApplication();
    const SEL action("refill:");
    // The null target leaves the receiver to be searched for, and the refill method has an empty
    // body, so the time is that of the routing.
    for (auto _ : state)
        benchmark::DoNotOptimize(app->sendAction(action, nullptr, nullptr));
}
BENCHMARK(BM_ActionThroughTwelveResponders);

void BM_QKeyEventToKeyDown(benchmark::State& state)
{
    Scene& s = scene();
    // A full main menu is in place while the keys are sent. Its key equivalents are all "k" and
    // the key pressed is "j", so the press is left for the focused view.
    NSApplication::sharedApplication()->setMainMenu(makeMenu(&s.validator));
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
        QApplication::sendEvent(s.deepest, &press);
    }
    NSApplication::sharedApplication()->setMainMenu(nullptr);
    if (s.deepest->keys == 0)
        state.SkipWithError("the key never arrived");
}
BENCHMARK(BM_QKeyEventToKeyDown)->Unit(benchmark::kMicrosecond);

void BM_ThreeHundredViewWindowFromItsBuilder(benchmark::State& state)
{
    // Registered ahead of the timed loop under the same bundle and name that loadNibNamed asks for
    // below. The builder makes 30 row views and 30 × 9 = 270 cells, 300 views besides the content
    // view.
    NSNib::registerBuilder(NSBundle::mainBundle().bundleIdentifier(), QStringLiteral("BenchWindow"), [](NSNibContext& nib) {
        auto* window = nib.make<NSWindow>(NSMakeRect(0, 0, 1000, 800));
        // 30 rows of 10 cells, each row a view holding its cells.
        for (int row = 0; row < 30; ++row) {
            auto* rowView = nib.make<NSView>(NSMakeRect(0, row * 25, 1000, 25));
            rowView->setAutoresizingMask(NSViewWidthSizable);
            window->contentView()->addSubview(rowView);
            for (int cell = 0; cell < 9; ++cell) {
                auto* cellView = nib.make<NSView>(NSMakeRect(cell * 100, 0, 100, 25));
                cellView->setAutoresizingMask(NSViewMinXMargin | NSViewMaxXMargin);
                rowView->addSubview(cellView);
            }
        }
        nib.addTopLevel(window);
    });
    for (auto _ : state) {
        QList<std::shared_ptr<NSObject>> top;
        loadNibNamed(NSBundle::mainBundle(), QStringLiteral("BenchWindow"), nullptr, &top);
        auto* window = dynamic_cast<NSWindow*>(top.value(0).get());
        state.PauseTiming();
        delete window;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThreeHundredViewWindowFromItsBuilder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the QApplication is constructed, which is when Qt picks its platform. A
    // value already set by the caller wins; otherwise no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes Qt's own options out of argc and argv before the benchmark library parses the rest.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
