// The interface file "SharedUI": every panel of the shared controller, its outlets and actions.

#include "LumoraExtension/shell/SharedUIController.h"

#include "LumoraExtension/export/watermark/editor/WatermarkController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/CustomSlider.h"
#include "LumoraExtension/shell/AboutURLTextField.h"
#include "LumoraExtension/shell/GuidedTour2.h"
#include "LumoraExtension/shell/GuidedTourView.h"
#include "LumoraExtension/shell/SmartTabViewItem.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSColorWell.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/appkit/WKWebView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/CGImage.h"

#include <QPainter>

namespace {

const QString kInterfaceName = QStringLiteral("SharedUI");

struct Choice {
    const char* title;
    long tag;
};

NSTextField* addLabel(NSView* parent, const NSRect& frame, const QString& text)
{
    NSTextField* label = NSTextField::labelWithString(text);
    label->setFrame(frame);
    parent->addSubview(label);
    return label;
}

NSPopUpButton* addPopup(NSView* parent, const NSRect& frame, std::initializer_list<Choice> choices, NSResponder* target,
    const char* action)
{
    auto* popup = new NSPopUpButton(frame);
    for (const Choice& choice : choices) {
        popup->addItemWithTitle(localizedString(QString::fromUtf8(choice.title)));
        popup->lastItem()->setTag(choice.tag);
    }
    popup->setTarget(target);
    popup->setAction(SEL(action));
    parent->addSubview(popup);
    return popup;
}

NSButton* addCheckbox(NSView* parent, const NSPoint& origin, NSResponder* target, const char* action)
{
    NSButton* box = NSButton::checkboxWithTitle(QString(), target, SEL(action));
    box->setFrame(NSMakeRect(origin.x, origin.y, 20, 20));
    parent->addSubview(box);
    return box;
}

NSButton* addPushButton(NSView* parent, const NSRect& frame, const QString& title, NSResponder* target, const char* action)
{
    NSButton* button = NSButton::buttonWithTitle(title, target, SEL(action));
    button->setFrame(frame);
    parent->addSubview(button);
    return button;
}

/// The words beside a check box, clickable as the box is.
NSButton* addTextButton(NSView* parent, const NSRect& frame, const QString& title, NSResponder* target, const char* action)
{
    NSButton* button = addPushButton(parent, frame, title, target, action);
    button->setBordered(false);
    button->setAlignment(NSTextAlignmentLeft);
    return button;
}

template <typename Slider> Slider* addSlider(NSView* parent, const NSRect& frame, double minimum, double maximum,
    NSResponder* target, const char* action)
{
    auto* slider = new Slider(frame);
    slider->setMinValue(minimum);
    slider->setMaxValue(maximum);
    slider->setContinuous(true);
    slider->setTarget(target);
    slider->setAction(SEL(action));
    parent->addSubview(slider);
    return slider;
}

NSTextField* addField(NSView* parent, const NSRect& frame)
{
    NSTextField* field = NSTextField::textFieldWithString(QString());
    field->setFrame(frame);
    parent->addSubview(field);
    return field;
}


constexpr Choice kHistogramChoices[] = { { "Adaptive", 0 }, { "Fixed Size", 1 } };
constexpr Choice kProcessorChoices[] = { { "Graphics Processor", 0 }, { "Main Processor", 1 }, { "Automatic", 2 } };
constexpr Choice kCompatibilityChoices[] = { { "Automatic", 0 }, { "Metal", 1 }, { "OpenGL", 2 } };

NSPopUpButton* addPopupFrom(NSView* parent, const NSRect& frame, const Choice (&choices)[2], NSResponder* target, const char* action)
{
    return addPopup(parent, frame, { choices[0], choices[1] }, target, action);
}
NSPopUpButton* addPopupFrom(NSView* parent, const NSRect& frame, const Choice (&choices)[3], NSResponder* target, const char* action)
{
    return addPopup(parent, frame, { choices[0], choices[1], choices[2] }, target, action);
}

/// The rendering rows both Preferences interfaces show, from the top at `top`.
struct RenderingRows {
    NSPopUpButton* histogram;
    NSPopUpButton* processor;
    NSPopUpButton* compatibility;
    NSTextField* black;
    NSTextField* white;
};
RenderingRows addRenderingRows(NSView* view, double top, NSResponder* owner)
{
    RenderingRows rows {};
    addLabel(view, NSMakeRect(20, top, 200, 20), localizedString(QStringLiteral("Histogram:")));
    rows.histogram = addPopupFrom(view, NSMakeRect(230, top - 3, 200, 26), kHistogramChoices, owner, "histogramSizeChanged:");
    addLabel(view, NSMakeRect(20, top - 36, 200, 20), localizedString(QStringLiteral("Export with:")));
    rows.processor = addPopupFrom(view, NSMakeRect(230, top - 39, 200, 26), kProcessorChoices, owner, "cpuGPUExportChanged:");
    addLabel(view, NSMakeRect(20, top - 72, 200, 20), localizedString(QStringLiteral("Graphics:")));
    rows.compatibility =
        addPopupFrom(view, NSMakeRect(230, top - 75, 200, 26), kCompatibilityChoices, owner, "gpuCompatibilityChanged:");
    addLabel(view, NSMakeRect(20, top - 110, 200, 20), localizedString(QStringLiteral("Auto levels black clipping (%):")));
    rows.black = addField(view, NSMakeRect(230, top - 112, 80, 22));
    addLabel(view, NSMakeRect(20, top - 142, 200, 20), localizedString(QStringLiteral("Auto levels white clipping (%):")));
    rows.white = addField(view, NSMakeRect(230, top - 144, 80, 22));
    return rows;
}

/// A tab's page: a view filling the tab, holding the container at its designed frame, kept
/// at the top as the window grows or shrinks.
NSView* addTab(NSNibContext& nib, NSTabView* tabView, const QString& identifier, const NSRect& design, NSView** container)
{
    auto* page = new NSView(NSMakeRect(0, 0, 800, 600));
    page->setAutoresizesSubviews(true);
    auto* inner = new NSView(NSMakeRect(design.origin.x, 600 - design.size.height - design.origin.y, design.size.width, design.size.height));
    inner->setAutoresizingMask(NSViewMinYMargin);
    page->addSubview(inner);
    auto item = nib.makeShared<SmartTabViewItem>(identifier);
    item->setLabel(localizedString(identifier));
    item->setView(page);
    item->setContainerView(inner);
    tabView->addTabViewItem(item);
    *container = inner;
    return inner;
}

/// A tab's toolbar picture: the first letter of its name on a round badge, drawn at twice the
/// point size so it stays sharp on dense screens.
NSImagePtr toolbarImage(const QString& identifier)
{
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 140, 210));
    painter.drawEllipse(QRectF(4, 4, 40, 40));
    QFont font = painter.font();
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(4, 4, 40, 40), Qt::AlignCenter, identifier.left(1));
    painter.end();
    return NSImage::imageWithCGImage(CGImageCreateWithQImage(image), NSMakeSize(24, 24));
}

class PreferencesToolbarDelegate : public NSToolbarDelegate {
public:
    PreferencesToolbarDelegate(NSResponder* target, QStringList identifiers)
        : m_target(target), m_identifiers(std::move(identifiers)) {}
    NSToolbarItemPtr toolbarItemForItemIdentifier(NSToolbar*, const QString& identifier, bool) override
    {
        auto item = std::make_shared<NSToolbarItem>(identifier);
        item->setLabel(localizedString(identifier));
        item->setImage(toolbarImage(localizedString(identifier)));
        item->setTarget(m_target);
        item->setAction(SEL("toolbarButtonClicked:"));
        return item;
    }
    QStringList toolbarDefaultItemIdentifiers(NSToolbar*) override { return m_identifiers; }
    QStringList toolbarSelectableItemIdentifiers(NSToolbar*) override { return m_identifiers; }

private:
    NSResponder* m_target;
    QStringList m_identifiers;
};

void buildWatermarkPane(NSNibContext& nib, NSView* pane, WatermarkController* watermark, NSWindow* window)
{
    watermark->preferencesPanel = window;
    auto* tabs = new NSTabView(NSMakeRect(20, 240, 370, 140));
    auto textItem = std::make_shared<NSTabViewItem>(QStringLiteral("text"));
    textItem->setLabel(localizedString(QStringLiteral("Text")));
    auto* textPage = new NSView(NSMakeRect(0, 0, 370, 110));
    watermark->watermarkTextField = addField(textPage, NSMakeRect(14, 40, 330, 24));
    textItem->setView(textPage);
    auto imageItem = std::make_shared<NSTabViewItem>(QStringLiteral("image"));
    imageItem->setLabel(localizedString(QStringLiteral("Picture")));
    auto* imagePage = new NSView(NSMakeRect(0, 0, 370, 110));
    auto* imageView = new NSImageView(NSMakeRect(14, 10, 200, 90));
    imagePage->addSubview(imageView);
    watermark->watermarkImageView = imageView;
    addPushButton(imagePage, NSMakeRect(230, 40, 120, 28), localizedString(QStringLiteral("Choose\u2026")), watermark,
        "chooseImageClicked:");
    imageItem->setView(imagePage);
    tabs->addTabViewItem(textItem);
    tabs->addTabViewItem(imageItem);
    pane->addSubview(tabs);
    watermark->textImageTabView = tabs;

    auto* fonts = new NSPopUpButton(NSMakeRect(20, 204, 220, 26));
    fonts->setTarget(watermark);
    fonts->setAction(SEL("fontFamilyChanged:"));
    pane->addSubview(fonts);
    watermark->fontPopup = fonts;
    auto* styles = new NSPopUpButton(NSMakeRect(246, 204, 144, 26));
    styles->menu()->addItem(NSMenuItem::separatorItem());
    styles->lastItem()->setTag(-10); // stays with the outline choices when the faces are rebuilt
    const std::pair<const char*, long> outlines[] = { { "No Outline", -1 }, { "Automatic Outline", -2 }, { "Black Outline", -3 } };
    for (const auto& [title, tag] : outlines) {
        styles->addItemWithTitle(localizedString(QString::fromUtf8(title)));
        styles->lastItem()->setTag(tag);
    }
    styles->setTarget(watermark);
    styles->setAction(SEL("fontStyleChanged:"));
    pane->addSubview(styles);
    watermark->stylePopup = styles;

    addLabel(pane, NSMakeRect(20, 172, 90, 20), localizedString(QStringLiteral("Colour:")));
    auto* well = new NSColorWell(NSMakeRect(115, 170, 44, 24));
    well->setTarget(watermark);
    well->setAction(SEL("colorWellChanged:"));
    pane->addSubview(well);
    watermark->colorWell = well;
    addPushButton(pane, NSMakeRect(165, 170, 110, 24), localizedString(QStringLiteral("Colours…")), watermark,
        "colorButtonClicked:");

    struct Row {
        const char* label;
        double minimum, maximum;
        const char* action;
        QPointer<NSSlider>* slider;
        QPointer<NSTextField>* field;
    };
    const Row rows[] = {
        { "Opacity:", 0.05, 1, "opacityChanged:", &watermark->opacitySlider, &watermark->opacityTextField },
        { "Size:", 0.05, 1, "sizeChanged:", &watermark->sizeSlider, &watermark->sizeTextField },
        { "Horizontal inset:", 0, 1, "xInsetChanged:", &watermark->xInsetSlider, &watermark->xInsetTextField },
        { "Vertical inset:", 0, 1, "yInsetChanged:", &watermark->yInsetSlider, &watermark->yInsetTextField },
    };
    double y = 134;
    for (const Row& row : rows) {
        addLabel(pane, NSMakeRect(20, y, 110, 20), localizedString(QString::fromUtf8(row.label)));
        *row.slider = addSlider<NSSlider>(pane, NSMakeRect(134, y, 180, 22), row.minimum, row.maximum, watermark, row.action);
        *row.field = addField(pane, NSMakeRect(320, y, 60, 22));
        (*row.field)->setEditable(false);
        y -= 34;
    }

    addLabel(pane, NSMakeRect(410, 204, 190, 20), localizedString(QStringLiteral("Position:")));
    auto* preview = nib.make<NSView>(NSMakeRect(410, 36, 190, 160));
    preview->setToolTip(localizedString(QStringLiteral("Click where the watermark goes")));
    preview->setWantsLayer(true);
    if (preview->layer()) {
        preview->layer()->setBackgroundColor(QColor(64, 64, 64));
        preview->layer()->setBorderColor(QColor(128, 128, 128));
        preview->layer()->setBorderWidth(1);
    }
    pane->addSubview(preview);
    watermark->previewView = preview;
}

void buildPreferencesWindow(NSNibContext& nib, SharedUIController* owner)
{
    auto* window = nib.make<NSWindow>(NSMakeRect(200, 200, 656, 498),
        NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable);
    window->setTitle(localizedString(QStringLiteral("Preferences")));
    window->setDelegate(owner);
    owner->appPreferencesPanel = window;

    auto* tabView = new NSTabView(window->contentView()->bounds());
    tabView->setTabViewType(NSNoTabsNoBorder);
    tabView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    window->contentView()->addSubview(tabView);
    owner->preferencesTabView = tabView;

    NSView* general = nullptr;
    addTab(nib, tabView, QStringLiteral("General"), NSMakeRect(10, 0, 520, 300), &general);
    owner->showGuidedTourCheckbox = addCheckbox(general, NSMakePoint(20, 264), owner, "showNextTime:");
    addTextButton(general, NSMakeRect(44, 262, 420, 22), localizedString(QStringLiteral("Show the guided tour at start-up")),
        owner, "showNextTimeTextButton:");
    owner->saveEditsAutomaticallyCheckbox = addCheckbox(general, NSMakePoint(20, 234), owner, "saveEditsAutomaticallyButtonPressed:");
    addTextButton(general, NSMakeRect(44, 232, 420, 22), localizedString(QStringLiteral("Save edits without asking")), owner,
        "toggleSaveEditsAutomaticallyButton:");
    owner->saveToCurrentDirectoryCheckbox =
        addCheckbox(general, NSMakePoint(20, 204), owner, "saveToCurrentDirectoryButtonPressed:");
    addTextButton(general, NSMakeRect(44, 202, 420, 22),
        localizedString(QStringLiteral("Export into the folder of the first file")), owner, "toggleSaveToCurrentDirectoryButton:");
    addLabel(general, NSMakeRect(20, 164, 200, 20), localizedString(QStringLiteral("Keep edits:")));
    owner->sidecarLocationNSPopup = addPopup(general, NSMakeRect(230, 161, 240, 26),
        { { "In the Documents Folder", 0 }, { "In iCloud Drive", 1 }, { "Beside the Original", 2 } }, owner,
        "sidecarLocationPopupChanged:");
    owner->browserWindowLabel = addLabel(general, NSMakeRect(20, 128, 200, 20), localizedString(QStringLiteral("New windows show:")));
    owner->browserWindowPopup = addPopup(general, NSMakeRect(230, 125, 240, 26),
        { { "Folders", 0 }, { "The Photos Library", 1 } }, owner, "changeNewBrowserWindow:");
    addLabel(general, NSMakeRect(20, 84, 200, 20), localizedString(QStringLiteral("Panel brightness:")));
    owner->interfaceBrightnessSlider =
        addSlider<CustomSlider>(general, NSMakeRect(230, 84, 240, 22), 0, 1, owner, "interfaceBrightnessChanged:");
    addLabel(general, NSMakeRect(20, 48, 200, 20), localizedString(QStringLiteral("Viewer background:")));
    owner->viewerBrightnessSlider =
        addSlider<CustomSlider>(general, NSMakeRect(230, 48, 240, 22), 0, 1, owner, "backgroundBrightnessChanged:");

    NSView* rendering = nullptr;
    addTab(nib, tabView, QStringLiteral("Rendering"), NSMakeRect(10, 0, 470, 200), &rendering);
    const RenderingRows rows = addRenderingRows(rendering, 164, owner);
    owner->histogramSizeNSPopup = rows.histogram;
    owner->cpuGPUExportNSPopup = rows.processor;
    owner->gpuCompatibilityNSPopup = rows.compatibility;
    owner->autoBlackClippingTextField = rows.black;
    owner->autoWhiteClippingTextField = rows.white;

    NSView* exporting = nullptr;
    addTab(nib, tabView, QStringLiteral("Export"), NSMakeRect(10, 0, 460, 110), &exporting);
    addLabel(exporting, NSMakeRect(20, 74, 200, 20), localizedString(QStringLiteral("JPEG quality:")));
    owner->compressionQualityNSPopup = addPopup(exporting, NSMakeRect(230, 71, 200, 26),
        { { "80 %", 80 }, { "90 %", 90 }, { "95 %", 95 }, { "99 %", 99 }, { "100 %", 100 } }, owner,
        "compressionQualityChanged:");
    addLabel(exporting, NSMakeRect(20, 38, 200, 20), localizedString(QStringLiteral("Resolution:")));
    owner->dpiNSPopup = addPopup(exporting, NSMakeRect(230, 35, 200, 26),
        { { "72 dpi", 72 }, { "150 dpi", 150 }, { "300 dpi", 300 }, { "600 dpi", 600 } }, owner, "exportDPIChanged:");

    NSView* watermarkPane = nullptr;
    addTab(nib, tabView, QStringLiteral("Watermark"), NSMakeRect(10, 0, 620, 400), &watermarkPane);
    auto watermark = nib.makeShared<WatermarkController>();
    nib.addTopLevel(watermark);
    owner->watermarkController = watermark;
    buildWatermarkPane(nib, watermarkPane, watermark.get(), window);

    const QStringList identifiers { QStringLiteral("General"), QStringLiteral("Rendering"), QStringLiteral("Export"),
        QStringLiteral("Watermark") };
    auto toolbar = std::make_shared<NSToolbar>(QStringLiteral("Preferences Toolbar"));
    toolbar->setDisplayMode(NSToolbarDisplayModeIconAndLabel);
    owner->setToolbarDelegate(std::make_shared<PreferencesToolbarDelegate>(owner, identifiers));
    toolbar->setDelegate(owner->toolbarDelegate());
    toolbar->setSelectedItemIdentifier(identifiers.first());
    setWindowToolbar(window, toolbar);
    owner->preferencesToolbar = toolbar;
    nib.addTopLevel(window);
}

void buildPreferencesSheet(NSNibContext& nib, SharedUIController* owner)
{
    auto* sheet = nib.make<NSPanel>(NSMakeRect(0, 0, 470, 420), NSWindowStyleMaskTitled);
    sheet->setHidesOnDeactivate(false);
    NSView* view = sheet->contentView();
    owner->preferencesPanel = sheet;
    addLabel(view, NSMakeRect(20, 380, 200, 20), localizedString(QStringLiteral("Panel brightness:")));
    owner->interfaceBrightnessSlider_ext =
        addSlider<NSSlider>(view, NSMakeRect(230, 380, 220, 22), 0, 1, owner, "interfaceBrightnessChanged:");
    addLabel(view, NSMakeRect(20, 346, 200, 20), localizedString(QStringLiteral("Viewer background:")));
    owner->viewerBrightnessSlider_ext =
        addSlider<NSSlider>(view, NSMakeRect(230, 346, 220, 22), 0, 1, owner, "backgroundBrightnessChanged:");
    const RenderingRows rows = addRenderingRows(view, 306, owner);
    owner->histogramSizeNSPopup_ext = rows.histogram;
    owner->cpuGPUExportNSPopup_ext = rows.processor;
    owner->gpuCompatibilityNSPopup_ext = rows.compatibility;
    owner->autoBlackClippingTextField_ext = rows.black;
    owner->autoWhiteClippingTextField_ext = rows.white;

    auto* profileView = new NSView(NSMakeRect(0, 70, 470, 60));
    addLabel(profileView, NSMakeRect(20, 20, 200, 20), localizedString(QStringLiteral("Colour profile:")));
    owner->extensionExportProfilePopup = addPopup(profileView, NSMakeRect(230, 17, 220, 26),
        { { "sRGB", 0 }, { "Adobe RGB (1998)", 1 }, { "ProPhoto RGB", 2 }, { "Display P3", 3 } }, owner,
        "extensionExportProfileChanged:");
    view->addSubview(profileView);
    owner->extensionExportProfileView = profileView;

    owner->preferencesDoneButton = addPushButton(view, NSMakeRect(360, 16, 90, 30), QString(), owner, "donePreferences:");
    owner->preferencesDoneButton->setKeyEquivalent(QStringLiteral("\r"));
    nib.addTopLevel(sheet);
}

void buildAboutPanel(NSNibContext& nib, SharedUIController* owner)
{
    auto* panel = nib.make<NSPanel>(NSMakeRect(0, 0, 420, 300), NSWindowStyleMaskTitled);
    panel->setHidesOnDeactivate(false);
    NSView* view = panel->contentView();
    owner->aboutPanel = panel;
    auto* wash = new NSView(NSMakeRect(0, 200, 420, 100));
    view->addSubview(wash);
    owner->aboutPanelWash = wash;
    NSButton* logo = addPushButton(view, NSMakeRect(20, 226, 380, 50), QStringLiteral("Lumora"), owner, "logoClicked:");
    logo->setBordered(false);
    owner->aboutPanelVersionLabel = addLabel(view, NSMakeRect(20, 170, 380, 20), QString());
    owner->aboutPanelVersionLabel->setAlignment(NSTextAlignmentCenter);
    auto* url = new AboutURLTextField(NSMakeRect(20, 140, 380, 20));
    url->setEditable(false);
    url->setSelectable(false);
    url->setBordered(false);
    url->setBezeled(false);
    url->setDrawsBackground(false);
    url->setAlignment(NSTextAlignmentCenter);
    view->addSubview(url);
    owner->aboutURLField = url;
    owner->ratingsTextField = addLabel(view, NSMakeRect(20, 110, 380, 20), QStringLiteral("\u2605\u2605\u2605\u2605\u2605"));
    NSButton* social = addTextButton(view, NSMakeRect(20, 80, 380, 22), localizedString(QStringLiteral("Follow us")), owner,
        "twitterClicked:");
    social->setAlignment(NSTextAlignmentCenter);
    owner->reportAnIssueButton = addPushButton(view, NSMakeRect(20, 20, 150, 30), QString(), owner, "reportIssueClicked:");
    owner->aboutPanelManualButton = addPushButton(view, NSMakeRect(180, 20, 100, 30), QString(), owner, "showUserManual:");
    owner->aboutPanelDoneButton = addPushButton(view, NSMakeRect(300, 20, 100, 30), QString(), owner, "aboutDoneClicked:");
    owner->aboutPanelDoneButton->setKeyEquivalent(QStringLiteral("\r"));
    nib.addTopLevel(panel);
}

NSWindow* buildWhatsNewPanel(NSNibContext& nib, SharedUIController* owner, QPointer<WKWebView>* webView)
{
    auto* panel = nib.make<NSWindow>(NSMakeRect(0, 0, 600, 480), NSWindowStyleMaskTitled);
    NSView* view = panel->contentView();
    auto* page = new WKWebView(NSMakeRect(20, 64, 560, 396));
    view->addSubview(page);
    *webView = page;
    addPushButton(view, NSMakeRect(330, 18, 140, 30), localizedString(QStringLiteral("Release Notes")), owner, "showReleaseNotes:");
    NSButton* close = addPushButton(view, NSMakeRect(480, 18, 100, 30), localizedString(QStringLiteral("Close")), owner, "closeWhatsNew:");
    close->setKeyEquivalent(QStringLiteral("\r"));
    nib.addTopLevel(panel);
    return panel;
}

void buildGuidedTour(NSNibContext& nib, SharedUIController* owner)
{
    auto tour = nib.makeShared<GuidedTour2>();
    nib.addTopLevel(tour);
    auto* panel = nib.make<NSPanel>(NSMakeRect(0, 0, 820, 560));
    panel->setTitle(localizedString(QStringLiteral("Guided Tour")));
    // It opens whole in the middle of the screen, not in its bottom corner with its lower edge
    // past the screen's.
    panel->center();
    panel->setFloatingPanel(true);
    panel->setHidesOnDeactivate(false);
    auto* content = new GuidedTourView(NSMakeRect(0, 0, 820, 560));
    panel->setContentView(content);
    auto* scroll = new NSScrollView(NSMakeRect(0, 0, 240, 560));
    scroll->setAutoresizingMask(NSViewHeightSizable);
    scroll->setHasVerticalScroller(true);
    auto* table = new NSTableView(NSMakeRect(0, 0, 240, 560));
    auto* column = new NSTableColumn(QStringLiteral("Page"));
    column->setWidth(236);
    table->addTableColumn(column);
    table->setRowHeight(24);
    table->registerViewBuilder(QStringLiteral("Page Name"), [](NSObject*) -> NSView* {
        auto* cell = new NSTableCellView(NSMakeRect(0, 0, 236, 24));
        cell->setIdentifier(QStringLiteral("Page Name"));
        NSTextField* text = NSTextField::labelWithString(QString());
        text->setFrame(NSMakeRect(8, 2, 224, 20));
        cell->addSubview(text);
        cell->setTextField(text);
        return cell;
    });
    table->setDataSource(tour.get());
    table->setDelegate(tour.get());
    scroll->setDocumentView(table);
    content->addSubview(scroll);
    auto* text = new WKWebView(NSMakeRect(240, 0, 580, 560));
    text->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(text);
    content->textView = text;
    tour->guidedTourPanel = panel;
    tour->tableView = table;
    tour->textView = text;
    tour->guidedTourView = content;
    tour->pageViewSuperview = content;
    tour->scrollViewContainerView = scroll;
    owner->guidedTour = tour;
    nib.addTopLevel(panel);
}

} // namespace

void SharedUIController::registerInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (NSNib::hasBuilder(bundle, kInterfaceName))
        return;
    NSNib::registerBuilder(bundle, kInterfaceName, [](NSNibContext& nib) {
        auto* owner = nib.ownerAs<SharedUIController>();
        if (!owner)
            return;
        buildAboutPanel(nib, owner);
        buildPreferencesWindow(nib, owner);
        buildPreferencesSheet(nib, owner);
        owner->appWhatsNewPanel = buildWhatsNewPanel(nib, owner, &owner->appWhatsNewWebView);
        owner->extensionWhatsNewPanel = buildWhatsNewPanel(nib, owner, &owner->extensionWhatsNewWebView);
        buildGuidedTour(nib, owner);
    });
}

std::shared_ptr<SharedUIController> SharedUIController::loadSharedUI(NSWindow* window)
{
    registerInterface();
    auto controller = std::make_shared<SharedUIController>();
    loadNibNamed(NSBundle::mainBundle(), kInterfaceName, controller.get(), &controller->m_topLevelObjects);
    controller->setWindow(window);
    return controller;
}
