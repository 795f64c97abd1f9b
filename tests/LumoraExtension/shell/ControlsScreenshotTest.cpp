#include "LumoraExtension/shell/ApplicationTheme.h"
#include "LumoraExtension/shell/BoxView.h"
#include "LumoraExtension/shell/HoverButton.h"
#include "LumoraExtension/shell/LabelTextField.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/shell/OpaqueView.h"
#include "LumoraExtension/shell/SimpleBackgroundWashView.h"
#include "LumoraExtension/shell/SimpleBoxView.h"
#include "LumoraExtension/shell/SimpleModalWashView.h"
#include "LumoraExtension/shell/TextBoxView.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/shell/ThemeDrawing.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/shell/URLTextField.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSWindow.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/graphics/NSColor.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QCursor>
#include <gtest/gtest.h>

namespace {

/// A view filled with the theme's general background, as the panels behind the controls are.
class Backing : public OpaqueView {
public:
    explicit Backing(const NSRect& frame) : OpaqueView(frame) {}
    void drawRect(const NSRect&) override
    {
        ThemeDrawing::fillRect(ThemeDrawing::color(QStringLiteral("General Background Color")).get(), bounds());
    }
};

template <typename T> T* place(NSView* parent, T* view, NSRect frame)
{
    parent->addSubview(view);
    view->setFrame(frame);
    view->awakeFromNib();
    return view;
}

} // namespace

// Every themed control in one dark window; LUMORA_SCREENSHOT_DIR keeps the picture.
TEST(ThemedControlsScreenshot, AllControlsInTheDarkTheme)
{
    NSApplication::sharedApplication();
    applyApplicationTheme();
    NSWindow window(NSMakeRect(100, 100, 520, 300));
    auto* root = new Backing(NSMakeRect(0, 0, 520, 300));
    window.contentView()->addSubview(root);
    const QFont title = ThemeManager::sharedThemeManager()
                            .fontForKeys(QStringLiteral("Title Font"), QStringLiteral("Title Font Style"),
                                         QStringLiteral("Title Font Size"))
                            ->qtFont();

    auto* label = place(root, new LabelTextField, NSMakeRect(20, 260, 200, 20));
    label->setFont(title);
    label->setStringValue(QStringLiteral("Label text field"));
    auto* button = place(root, new TextButton, NSMakeRect(20, 230, 90, 20));
    button->setStringValue(QStringLiteral("Text button with a long title"));
    auto* disabled = place(root, new TextButton, NSMakeRect(120, 230, 120, 20));
    disabled->setStringValue(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    auto* box = place(root, new BoxView, NSMakeRect(20, 190, 220, 30));
    box->setDrawTopLine(true);
    auto* textBox = place(root, new TextBoxView, NSMakeRect(20, 120, 220, 60));
    (void)textBox;
    place(root, new SimpleBoxView, NSMakeRect(20, 70, 220, 40));
    auto* link = place(root, new URLTextField, NSMakeRect(20, 40, 220, 20));
    link->setStringValue(QStringLiteral("A link, hovered"));
    link->awakeFromNib();
    auto* momentary = place(root, new MomentaryImageButton, NSMakeRect(20, 8, 100, 26));
    momentary->setTitle(QStringLiteral("Momentary"));
    auto* hover = place(root, new HoverButton, NSMakeRect(130, 8, 100, 26));
    hover->setTitle(QStringLiteral("Hover"));

    for (const int direction : {1, 2, 3, 4}) {
        const double x = 270 + (direction - 1) % 2 * 120, y = direction <= 2 ? 170 : 60;
        auto* wash = place(root, new SimpleBackgroundWashView, NSMakeRect(x, y, 110, 80));
        wash->setArrowDirection(direction);
        auto* text = new NSTextField(NSMakeRect(14, 30, 82, 20));
        text->setEditable(false);
        text->setBordered(false);
        text->setBezeled(false);
        text->setDrawsBackground(false);
        text->setTextColor(ThemeDrawing::color(QStringLiteral("Label Text Field Text Color")));
        text->setStringValue(QStringLiteral("Arrow %1").arg(direction));
        wash->addSubview(text);
    }
    auto* plainWash = place(root, new SimpleBackgroundWashView, NSMakeRect(270, 10, 230, 40));
    (void)plainWash;
    auto* modal = new SimpleModalWashView(NSMakeRect(0, 0, 10, 10));
    auto* modalHost = place(root, new Backing(NSMakeRect(0, 0, 1, 1)), NSMakeRect(440, 10, 60, 40));
    modal->addToSuperview(modalHost);

    window.makeKeyAndOrderFront(nullptr);
    QTest::qWait(50);
    // The pointer rests on the link, so it shows underlined.
    QCursor::setPos(link->mapToGlobal(link->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([link] { return link->mouseInView(); }, 2000));
    const QImage image = window.grab().toImage();
    if (const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !folder.isEmpty())
        image.save(folder + "/themed-controls.png");
    ASSERT_FALSE(image.isNull());
    // The window's own backing is the theme's background, so standard widgets match.
    EXPECT_EQ(window.palette().color(QPalette::Window),
              ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("General Background Color"))->qtColor());
    NSAppearance::setApplicationAppearance(nullptr);
    QApplication::setPalette(QPalette());
}
