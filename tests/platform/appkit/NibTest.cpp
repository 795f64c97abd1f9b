#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSBundle.h"

#include <gtest/gtest.h>

using appkit_test::LogCapture;

namespace {

QStringList& awakeLog()
{
    static QStringList log;
    return log;
}

class TaggedView : public NSView {
public:
    // The interface-file constructor: state the file would decode.
    explicit TaggedView(const NSNibDecoding&) : NSView(NSMakeRect(0, 0, 40, 20)) { setTag(7); }
    void awakeFromNib() override { awakeLog() << QStringLiteral("view %1").arg(identifier()); }
};

class Owner : public NSViewController {
public:
    Owner() : NSViewController(QStringLiteral("OwnerView")) {}
    void awakeFromNib() override { awakeLog() << QStringLiteral("owner"); }
    void viewDidLoad() override { awakeLog() << QStringLiteral("viewDidLoad"); }
    void copy(NSObject*) {}
    TaggedView* first = nullptr;
    TaggedView* second = nullptr;
    std::shared_ptr<NSMenu> menu;
};

class AwakeMenu : public NSMenu {
public:
    void awakeFromNib() override { awakeLog() << QStringLiteral("menu"); }
};

void registerTestNibs()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    NSNib::registerBuilder(bundle, QStringLiteral("OwnerView"), [](NSNibContext& nib) {
        auto* owner = nib.ownerAs<Owner>();
        auto* root = nib.make<NSView>(NSMakeRect(0, 0, 200, 100));
        auto* first = nib.make<TaggedView>();
        first->setIdentifier(QStringLiteral("first"));
        auto* second = nib.make<TaggedView>();
        second->setIdentifier(QStringLiteral("second"));
        root->addSubview(first);
        root->addSubview(second);
        auto menu = nib.makeShared<AwakeMenu>();
        NSMenuItem* item = menu->addItemWithTitle(QStringLiteral("Copy"), "copy:", QString());
        if (owner) {
            owner->first = first;
            owner->second = second;
            owner->menu = menu;
            owner->setView(root);
            item->setTarget(owner);
        }
        nib.addTopLevel(root);
        nib.addTopLevel(menu);
    });
    // A cell view made with its owner, as table views make them.
    NSNib::registerBuilder(bundle, QStringLiteral("Cell"), [](NSNibContext& nib) {
        nib.addTopLevel(nib.make<TaggedView>());
    });
}

} // namespace

TEST(Nib, BuildersFillOutletsThenAwakeEveryObjectAndTheOwnerLast)
{
    registerTestNibs();
    awakeLog().clear();
    Owner owner;
    NSView* view = owner.view(); // loads the file lazily
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(awakeLog(), (QStringList{"view first", "view second", "menu", "owner", "viewDidLoad"}));
    EXPECT_EQ(owner.first->tag(), 7); // made through the interface-file constructor
    EXPECT_EQ(owner.first->superview(), view);
    EXPECT_EQ(view->viewController(), &owner);
    EXPECT_EQ(view->nextResponder(), &owner);
    EXPECT_EQ(owner.menu->itemAtIndex(0)->target(), &owner);
    EXPECT_EQ(owner.view(), view); // once

    // Each cell made for the owner awakes the owner again.
    awakeLog().clear();
    QList<std::shared_ptr<NSObject>> top;
    ASSERT_TRUE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("Cell"), &owner, &top));
    ASSERT_TRUE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("Cell"), &owner, &top));
    EXPECT_EQ(awakeLog(), (QStringList{"view ", "owner", "view ", "owner"}));
    ASSERT_EQ(top.size(), 1);
    EXPECT_NE(dynamic_cast<TaggedView*>(top.first().get()), nullptr);
    delete dynamic_cast<TaggedView*>(top.first().get());
}

TEST(Nib, AnUnknownFileAnswersNoWithALogLine)
{
    LogCapture log;
    int built = 0;
    NSNib::registerBuilder(QStringLiteral("com.example.other"), QStringLiteral("Elsewhere"),
                           [&](NSNibContext&) { ++built; });
    QList<std::shared_ptr<NSObject>> top;
    EXPECT_FALSE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("Elsewhere"), nullptr, &top));
    EXPECT_FALSE(loadNibNamed(NSBundle::mainBundle(), QStringLiteral("No Such File"), nullptr, &top));
    EXPECT_EQ(built, 0); // registered for another bundle only
    EXPECT_TRUE(top.isEmpty());
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines().at(1).contains(QLatin1String("'No Such File'")));
    // A controller whose file is missing still gets a (plain) view.
    NSViewController controller(QStringLiteral("No Such File"));
    EXPECT_NE(controller.view(), nullptr);
}

TEST(LayoutConstraint, PinsSizesCentresAndOffsets)
{
    NSView super(NSMakeRect(0, 0, 300, 200));
    auto* bar = new NSView;
    auto* box = new NSView;
    auto* badge = new NSView;
    super.addSubview(bar);
    super.addSubview(box);
    super.addSubview(badge);
    const QVariantMap views{{"bar", QVariant::fromValue<void*>(bar)}, {"box", QVariant::fromValue<void*>(box)}};
    auto constraints = NSLayoutConstraint::constraintsWithVisualFormat(QStringLiteral("H:|[bar]|"), 0, {}, views);
    constraints += NSLayoutConstraint::constraintsWithVisualFormat(QStringLiteral("V:|-10-[bar(30)]"), 0, {}, views);
    constraints += NSLayoutConstraint::constraintsWithVisualFormat(QStringLiteral("H:|-(pad)-[box(>=80)]"), 0,
                                                                   {{"pad", 20}}, views);
    // The box hangs 12 above the bottom, 40 high; the badge is centred, 50 wide.
    auto bottom = NSLayoutConstraint::constraintWithItem(box, NSLayoutAttributeBottom, NSLayoutRelationEqual, &super,
                                                         NSLayoutAttributeBottom, 1, -12);
    constraints << bottom
                << NSLayoutConstraint::constraintWithItem(box, NSLayoutAttributeHeight, NSLayoutRelationEqual, nullptr,
                                                          NSLayoutAttributeNotAnAttribute, 1, 40)
                << NSLayoutConstraint::constraintWithItem(badge, NSLayoutAttributeWidth, NSLayoutRelationEqual, nullptr,
                                                          NSLayoutAttributeNotAnAttribute, 1, 50)
                << NSLayoutConstraint::constraintWithItem(badge, NSLayoutAttributeCenterX, NSLayoutRelationEqual, &super,
                                                          NSLayoutAttributeCenterX, 1, 0);
    NSLayoutConstraint::activateConstraints(constraints);
    EXPECT_EQ(bar->frame(), NSMakeRect(0, 200 - 10 - 30, 300, 30)); // y up: 10 below the top
    EXPECT_EQ(box->frame(), NSMakeRect(20, 12, 80, 40));
    EXPECT_EQ(badge->frame().origin.x, 125);
    EXPECT_EQ(badge->frame().size.width, 50);

    // Setting a constant lays out again; the superview resizing does too.
    bottom->setConstant(-30);
    EXPECT_EQ(box->frame().origin.y, 30);
    super.setFrameSize({500, 200});
    EXPECT_EQ(bar->frame().size.width, 500);
    EXPECT_EQ(badge->frame().origin.x, 225);

    LogCapture log;
    EXPECT_TRUE(NSLayoutConstraint::constraintsWithVisualFormat(QStringLiteral("H:|[ghost]|"), 0, {}, views).isEmpty());
    EXPECT_TRUE(NSLayoutConstraint::constraintsWithVisualFormat(QStringLiteral("H:|[bar"), 0, {}, views).isEmpty());
    EXPECT_EQ(log.lines().size(), 2);
}

namespace {

class SheetController : public NSViewController {
public:
    SheetController() = default;
    void viewWillAppear() override { calls << "willAppear"; }
    void viewDidAppear() override { calls << "didAppear"; }
    void viewWillDisappear() override { calls << "willDisappear"; }
    void viewDidDisappear() override { calls << "didDisappear"; }
    QStringList calls;
};

} // namespace

TEST(ViewController, PresentedAsASheetAndDismissedByItsAction)
{
    NSWindow window(NSMakeRect(0, 0, 400, 300));
    NSViewController host;
    host.setView(new NSView(NSMakeRect(0, 0, 400, 300)));
    window.setContentView(host.view());
    window.makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(window.contentView()->nextResponder(), &host);
    EXPECT_EQ(host.nextResponder(), &window); // what the view's next responder would be

    SheetController sheet;
    sheet.setView(new NSView(NSMakeRect(0, 0, 200, 120)));
    host.presentViewControllerAsSheet(&sheet);
    ASSERT_NE(window.attachedSheet(), nullptr);
    EXPECT_EQ(sheet.view()->window(), window.attachedSheet());
    EXPECT_EQ(window.attachedSheet()->frame().size, (NSSize{200, 120}));
    EXPECT_EQ(sheet.presentingViewController(), &host);
    EXPECT_EQ(sheet.calls, (QStringList{"willAppear", "didAppear"}));

    // dismissController: travels the chain like any action.
    EXPECT_TRUE(sheet.tryToPerform("dismissController:", nullptr));
    EXPECT_EQ(window.attachedSheet(), nullptr);
    EXPECT_EQ(sheet.calls, (QStringList{"willAppear", "didAppear", "willDisappear", "didDisappear"}));
    EXPECT_NE(sheet.view(), nullptr); // the controller keeps its view
    EXPECT_EQ(sheet.presentingViewController(), nullptr);
    delete sheet.view();
    NSApp->setKeyWindow(nullptr);
    NSApp->setMainWindow(nullptr);
}
