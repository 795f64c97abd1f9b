// Toolbar revalidation: what runs after every user event in a browser window.
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/CGImage.h"

#include <benchmark/benchmark.h>

namespace {

/// Validates each item by swapping its image and button state, as the window controller does.
class ItemValidator : public NSResponder, public NSToolbarItemValidation {
    // The class body declares no registerActions, yet one is defined below, so its declaration
    // comes from this macro.
    LM_RESPONDER(ItemValidator, NSResponder)
public:
    void pressed(NSObject*) {}
    bool validateToolbarItem(NSToolbarItem* item) override
    {
        // Raising generation by one flips every item: at generation 1 tag 1 is on and tag 0 off,
        // at 2 the reverse. Each pass therefore has a real image and state change to apply.
        const bool on = (item->tag() + generation) % 2 == 0;
        item->setImage(on ? selected : plain);
        if (auto* button = dynamic_cast<NSButton*>(item->view()))
            button->setState(on ? NSControlStateValueOn : NSControlStateValueOff);
        // Tags 0, 5, 10 and 15 are reported as disabled, the same four on each pass.
        return item->tag() % 5 != 0;
    }
    NSImagePtr plain, selected;
    long generation = 0;
};

void ItemValidator::registerActions(NSActionTable& table)
{
    // The name must match the action string given to each toolbar item in TwentyItems.
    table.action("pressed:", &ItemValidator::pressed);
    table.answers("validateToolbarItem:");
}

class TwentyItems : public NSToolbarDelegate {
public:
    explicit TwentyItems(ItemValidator* validator) : m_validator(validator) {}
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        item->setLabel(identifier);
        // Skips the five characters of "Item ", so "Item 7" gets tag 7. The offset depends on the
        // format used in toolbarDefaultItemIdentifiers; text that is no number would give tag 0.
        item->setTag(identifier.mid(5).toLong());
        auto* button = new NSButton(NSMakeRect(0, 0, 44, 30));
        button->setButtonType(NSButtonTypeOnOff);
        button->setImagePosition(NSImageOnly);
        item->setView(button);
        item->setTarget(m_validator);
        item->setAction("pressed:");
        return item;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override
    {
        QStringList identifiers;
        for (int i = 0; i < 20; ++i)
            identifiers << QStringLiteral("Item %1").arg(i);
        return identifiers;
    }

private:
    // Not owned; it must outlive the delegate.
    ItemValidator* m_validator;
};

void BM_TwentyToolbarItemsRevalidated(benchmark::State& state)
{
    NSApplication::sharedApplication();
    ItemValidator validator;
    const auto image = [](Qt::GlobalColor colour) {
        QImage bitmap(20, 14, QImage::Format_ARGB32_Premultiplied);
        bitmap.fill(colour);
        return NSImage::imageWithCGImage(CGImageCreateWithQImage(bitmap), {});
    };
    validator.plain = image(Qt::gray);
    validator.selected = image(Qt::blue);
    // Declared after the validator and before the window and toolbar, so destruction in reverse
    // order keeps each object alive for those that point to it.
    TwentyItems delegate(&validator);
    NSWindow window(NSMakeRect(100, 100, 1400, 300));
    auto toolbar = std::make_shared<NSToolbar>("Bench Toolbar");
    toolbar->setDelegate(&delegate);
    setWindowToolbar(&window, toolbar);
    window.makeKeyAndOrderFront(nullptr);
    for (auto _ : state) {
        // Raised before the pass, so no pass repeats the states of the one before.
        ++validator.generation;
        toolbar->validateVisibleItems();
    }
    // Makes the reported rate one per item; the 20 has to follow the number of default
    // identifiers.
    state.SetItemsProcessed(state.iterations() * 20);
}

} // namespace

BENCHMARK(BM_TwentyToolbarItemsRevalidated)->Unit(benchmark::kMicrosecond);
