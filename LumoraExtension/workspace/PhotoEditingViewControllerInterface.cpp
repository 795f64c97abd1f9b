// The editor's interface file: the image view beside the panel column, a bottom toolbar for
// each host, the loading view, and the about, rating, save-panel and plug-in pieces.
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/shell/BoxView.h"
#include "LumoraExtension/shell/LogoView.h"
#include "LumoraExtension/shell/MomentaryImageButton.h"
#include "LumoraExtension/shell/TextButton.h"
#include "LumoraExtension/shell/URLTextField.h"
#include "LumoraExtension/workspace/ContainingView.h"
#include "LumoraExtension/workspace/DimOverlayView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/HistogramView.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "LumoraExtension/workspace/ToolOverlayView.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSLayoutConstraint.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSBundle.h"
#include "LumoraBuildPaths.h"

namespace {

constexpr double kWidth = 1280;
constexpr double kHeight = 800;
constexpr double kToolbarHeight = 44;
constexpr double kColumnWidth = 300;
constexpr double kHistogramHeight = 160;
constexpr double kToolsHeight = 40;

NSButton* makeButton(NSNibContext& nib, NSView* parent, double x, double width, const QString& key, SEL action,
                     NSResponder* target)
{
    auto* button = nib.make<NSButton>(NSMakeRect(x, 8, width, 28));
    button->setTitle(localizedString(key));
    button->setAction(action);
    button->setTarget(target);
    parent->addSubview(button);
    return button;
}

// One host's toolbar: revert and export on the left, the zoom and image tools on the right.
// Only the extension's carries the zoom tools the edit controller drives; the others keep
// their own buttons for the application's viewer to replace.
struct Toolbar {
    NSView* view = nullptr;
    NSButton* revert = nullptr;
    NSButton* exportButton = nullptr;
};

Toolbar makeToolbar(NSNibContext& nib, NSView* parent, PhotoEditingViewController* owner, const QString& exportKey,
                    const QString& name)
{
    Toolbar toolbar;
    toolbar.view = nib.make<NSView>(NSMakeRect(0, 0, kWidth, kToolbarHeight));
    toolbar.view->setObjectName(name);
    parent->addSubview(toolbar.view);
    // Hidden once in place: a widget given a parent shows with it unless told otherwise.
    toolbar.view->setHidden(true);
    toolbar.revert = makeButton(nib, toolbar.view, 8, 150, QStringLiteral("Revert to Original"), SEL(), owner);
    toolbar.exportButton = makeButton(nib, toolbar.view, 166, 90, exportKey, SEL("exportButton:"), owner);
    toolbar.revert->setObjectName(name + QStringLiteral(".revert"));
    toolbar.exportButton->setObjectName(name + QStringLiteral(".export"));
    return toolbar;
}

NSPopUpButton* makePopup(NSNibContext& nib, NSView* parent, double y, const QList<QPair<QString, long>>& items)
{
    auto* popup = nib.make<NSPopUpButton>(NSMakeRect(100, y, 200, 26));
    for (const auto& [title, tag] : items) {
        popup->addItemWithTitle(localizedString(title));
        popup->lastItem()->setTag(tag);
    }
    parent->addSubview(popup);
    return popup;
}

// The pull-downs that add panels and apply presets, side by side in the column's tools box.
void placeColumnTools(AdjustmentUIController* column, NSView* toolsBox)
{
    const double width = (kColumnWidth - 24) / 2;
    NSPopUpButton* add = column->adjustmentMenu();
    NSPopUpButton* presets = column->presetNSPopupMenu();
    if (!add || !presets)
        return;
    // Named for a host embedding the editor (and its tests).
    add->setObjectName(QStringLiteral("column.addAdjustment"));
    presets->setObjectName(QStringLiteral("column.presets"));
    add->setFrame(NSMakeRect(8, 8, width, 26));
    add->setAutoresizingMask(NSViewMaxXMargin);
    toolsBox->addSubview(add);
    presets->setFrame(NSMakeRect(16 + width, 8, width, 26));
    presets->setAutoresizingMask(NSViewMinXMargin);
    toolsBox->addSubview(presets);
}

// Histogram on top, the tools below it and the table filling the rest: folding the histogram
// gives its height to the table.
void stackColumn(NSView* root, NSView* histogramBox, NSView* toolsBox, NSView* table)
{
    const auto pin = [root](NSView* view, NSLayoutAttribute attribute, NSView* other, NSLayoutAttribute otherAttribute,
                            double constant) {
        root->addConstraint(NSLayoutConstraint::constraintWithItem(view, attribute, NSLayoutRelationEqual, other,
                                                                   otherAttribute, 1, constant));
    };
    pin(histogramBox, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 0);
    pin(toolsBox, NSLayoutAttributeTop, histogramBox, NSLayoutAttributeBottom, 0);
    pin(toolsBox, NSLayoutAttributeHeight, nullptr, NSLayoutAttributeNotAnAttribute, kToolsHeight);
    if (table) {
        pin(table, NSLayoutAttributeTop, toolsBox, NSLayoutAttributeBottom, 0);
        pin(table, NSLayoutAttributeBottom, root, NSLayoutAttributeBottom, 0);
    }
    root->setNeedsLayout(true);
    root->layoutSubtreeIfNeeded();
}

void buildEditor(NSNibContext& nib)
{
    auto* owner = nib.ownerAs<PhotoEditingViewController>();
    auto editController = nib.makeShared<EditController>();
    auto column = nib.makeShared<AdjustmentUIController>();

    auto* root = nib.make<ContainingView>(NSMakeRect(0, 0, kWidth, kHeight));
    const double imageHeight = kHeight - kToolbarHeight;
    auto* imageView = nib.make<ImageView2>(NSMakeRect(0, kToolbarHeight, kWidth - kColumnWidth, imageHeight));
    imageView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    root->addSubview(imageView);
    // Over the image, inside its view: what no tool takes goes up the chain to the image view.
    auto* toolOverlayView = nib.make<ToolOverlayView>(NSMakeRect(0, 0, kWidth - kColumnWidth, imageHeight));
    toolOverlayView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    imageView->addSubview(toolOverlayView);
    auto* adjustmentView = nib.make<NSView>(NSMakeRect(kWidth - kColumnWidth, kToolbarHeight, kColumnWidth, imageHeight));
    adjustmentView->setAutoresizingMask(NSViewMinXMargin | NSViewHeightSizable);
    adjustmentView->setWantsLayer(true);
    root->addSubview(adjustmentView);

    auto* bottomToolbarView = nib.make<NSView>(NSMakeRect(0, 0, kWidth, kToolbarHeight));
    bottomToolbarView->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    root->addSubview(bottomToolbarView);
    const Toolbar app =
        makeToolbar(nib, bottomToolbarView, owner, QStringLiteral("Export…"), QStringLiteral("toolbar.app"));
    const Toolbar extension =
        makeToolbar(nib, bottomToolbarView, owner, QStringLiteral("Export…"), QStringLiteral("toolbar.extension"));
    const Toolbar plugin =
        makeToolbar(nib, bottomToolbarView, owner, QStringLiteral("Save"), QStringLiteral("toolbar.plugin"));
    // Whichever toolbar shows, its revert button asks the column to go back to the original.
    for (NSButton* revert : {app.revert, extension.revert, plugin.revert}) {
        revert->setTarget(column.get());
        revert->setAction(SEL("revertToOriginal:"));
    }

    // The zoom and image tools sit in the bar itself, whichever host's toolbar shows.
    EditController* ec = editController.get();
    double x = kWidth - 8;
    const auto tool = [&](double width, const QString& key, SEL action) {
        x -= width + 6;
        NSButton* button = makeButton(nib, bottomToolbarView, x, width, key, action, ec);
        button->setAutoresizingMask(NSViewMinXMargin);
        return button;
    };
    ec->zoomActualSizeButton = tool(60, QStringLiteral("1:1"), SEL("zoomToActualSize:"));
    ec->zoomToFitButton = tool(50, QStringLiteral("Fit"), SEL("zoomToFit:"));
    ec->zoomInButton = tool(32, QStringLiteral("+"), SEL("zoomIn:"));
    ec->zoomOutButton = tool(32, QStringLiteral("−"), SEL("zoomOut:"));
    x -= 66;
    auto* zoomLabel = nib.make<TextButton>(NSMakeRect(x, 12, 60, 20));
    zoomLabel->setAutoresizingMask(NSViewMinXMargin);
    zoomLabel->setStringValue(QStringLiteral("100%"));
    bottomToolbarView->addSubview(zoomLabel);
    ec->zoomFactorLabel = zoomLabel;
    x -= 96;
    auto* showOriginal = nib.make<MomentaryImageButton>(NSMakeRect(x, 8, 90, 28));
    showOriginal->setTitle(localizedString(QStringLiteral("Original")));
    showOriginal->setToolTip(localizedString(QStringLiteral("Show Original Tooltip")));
    showOriginal->setAction(SEL("showOriginal:"));
    showOriginal->setTarget(ec);
    showOriginal->setAutoresizingMask(NSViewMinXMargin);
    bottomToolbarView->addSubview(showOriginal);
    ec->showOriginalButton = showOriginal;
    root->setEditController(ec);
    root->setShowOriginalButton(showOriginal);
    // Turning and mirroring change the edit, which the column keeps with its undo steps.
    ec->flipButton = tool(50, QStringLiteral("Flip"), SEL("flipHorizontal:"));
    ec->flipButton->setTarget(column.get());
    ec->rotateButton = tool(60, QStringLiteral("Rotate"), SEL("rotateRight:"));
    ec->rotateButton->setTarget(column.get());

    // The loading view and start-up image over the image until the first render.
    auto* startupImage = nib.make<NSImageView>(imageView->frame());
    root->addSubview(startupImage);
    startupImage->setHidden(true);
    auto* loadingView = nib.make<NSView>(NSMakeRect((kWidth - kColumnWidth) / 2 - 110, kHeight / 2 - 40, 220, 80));
    auto* spinner = nib.make<NSProgressIndicator>(NSMakeRect(94, 40, 32, 32));
    loadingView->addSubview(spinner);
    auto* loadingText = nib.make<TextButton>(NSMakeRect(10, 10, 200, 20));
    loadingText->setStringValue(localizedString(QStringLiteral("Loading…")));
    loadingView->addSubview(loadingText);
    root->addSubview(loadingView);
    loadingView->setHidden(true);
    auto* logo = nib.make<LogoView>(NSMakeRect(8, 8, 28, 28));
    bottomToolbarView->addSubview(logo);
    logo->setHidden(true);

    // Windows of their own: the about and rating panels. The edit controller owns them.
    auto* aboutPanel = new NSPanel(NSMakeRect(0, 0, 360, 220));
    auto* aboutVersion = nib.make<TextButton>(NSMakeRect(20, 150, 320, 20));
    aboutVersion->setStringValue(QStringLiteral(LUMORA_VERSION));
    aboutPanel->contentView()->addSubview(aboutVersion);
    auto* urlField = nib.make<URLTextField>(NSMakeRect(20, 110, 320, 20));
    aboutPanel->contentView()->addSubview(urlField);
    NSButton* reportButton = makeButton(nib, aboutPanel->contentView(), 20, 150, QString(), SEL(), ec);
    NSButton* doneButton = makeButton(nib, aboutPanel->contentView(), 260, 80, QString(), SEL(), ec);
    auto* ratingPanel = new NSPanel(NSMakeRect(0, 0, 360, 160));
    NSButton* notInterested = makeButton(nib, ratingPanel->contentView(), 20, 150, QString(), SEL(), ec);
    NSButton* rate = makeButton(nib, ratingPanel->contentView(), 260, 80, QString(), SEL(), ec);

    // The extension's save-panel accessory and the plug-in's saving view.
    auto* accessory = nib.make<NSView>(NSMakeRect(0, 0, 320, 110));
    // Laid out by the panel's grid, which would otherwise squeeze it to nothing.
    accessory->setMinimumSize(320, 110);
    NSPopUpButton* formats = makePopup(nib, accessory, 76,
                                       {{QStringLiteral("JPEG"), 0}, {QStringLiteral("TIFF 8-bit"), 1},
                                        {QStringLiteral("TIFF 16-bit"), 2}, {QStringLiteral("PNG 8-bit"), 3},
                                        {QStringLiteral("PNG 16-bit"), 4}, {QStringLiteral("HEIC 8-bit"), 5},
                                        {QStringLiteral("HEIC 10-bit"), 6}});
    formats->setTarget(owner);
    formats->setAction(SEL("exportFileFormatChanged:"));
    NSPopUpButton* profiles = makePopup(nib, accessory, 44,
                                        {{QStringLiteral("sRGB"), 0}, {QStringLiteral("Adobe RGB (1998)"), 1},
                                         {QStringLiteral("ProPhoto RGB"), 2}, {QStringLiteral("Display P3"), 3}});
    auto* reveal = nib.make<NSButton>(NSMakeRect(100, 10, 200, 24));
    reveal->setButtonType(NSButtonTypeSwitch);
    reveal->setTitle(localizedString(QStringLiteral("Show in file manager when done")));
    accessory->addSubview(reveal);
    auto* pluginSaveView = nib.make<NSView>(NSMakeRect(0, 0, kWidth, kHeight));
    auto* pluginSpinner = nib.make<NSProgressIndicator>(NSMakeRect(kWidth / 2 - 16, kHeight / 2 - 16, 32, 32));
    pluginSaveView->addSubview(pluginSpinner);
    root->addSubview(pluginSaveView);
    pluginSaveView->setHidden(true);

    ec->photoEditingViewController = owner;
    ec->imageView = imageView;
    ec->adjustmentUIController = column.get();
    ec->startupImage = startupImage;
    ec->mainView = root;
    ec->adjustmentView = adjustmentView;
    ec->loadingView = loadingView;
    ec->loadingViewSpinner = spinner;
    ec->loadingViewText = loadingText;
    ec->logoView = logo;
    ec->aboutPanel = aboutPanel;
    ec->aboutPanelVersionLabel = aboutVersion;
    ec->exportButton = extension.exportButton;
    ec->revertToOriginalButton = extension.revert;
    ec->reportAnIssueButton = reportButton;
    ec->aboutPanelDoneButton = doneButton;
    ec->notInterestedInRatingButton = notInterested;
    ec->rateButton = rate;
    ec->bottomToolbarView = bottomToolbarView;
    ec->urlTextField = urlField;
    ec->ratingPanel = ratingPanel;
    imageView->setEditController(ec);
    imageView->setAdjustmentUIController(column.get());
    // A click in the overlay closes the column's overlay strip first.
    toolOverlayView->setUiController(column.get());
    // The column's root from the top: the histogram panel, the tools (adding panels, presets),
    // then the table; the dimming overlay over all of it.
    auto histogram = nib.makeShared<HistogramUIController>();
    auto* histogramBox = nib.make<BoxView>(NSMakeRect(0, imageHeight - kHistogramHeight, kColumnWidth, kHistogramHeight));
    auto* toolsBox = nib.make<BoxView>(
        NSMakeRect(0, imageHeight - kHistogramHeight - kToolsHeight, kColumnWidth, kToolsHeight));
    auto* overlayView = nib.make<DimOverlayView>(NSMakeRect(0, 0, kColumnWidth, imageHeight));
    overlayView->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    column->setToolsBox(toolsBox);
    column->setHistogramView(histogramBox);
    column->setOverlayView(overlayView);
    column->setHistogramUIController(histogram);
    // The column builds its table into the container and reads its stored lists.
    column->setAdjustmentView(adjustmentView);
    column->setImageView(imageView);
    column->setEditController(editController);
    column->setMainContainingView(root);
    column->awakeFromNib();
    histogram->adjustmentUIController = column.get();
    histogram->buildViewsInBox(histogramBox);
    if (histogram->histogramView)
        histogram->histogramView->setObjectName(QStringLiteral("column.histogram"));
    histogram->setEditController(ec);
    column->_setupDisclosureTriangle(histogram->histogramDisclosureButton, true, false);
    auto* histogramTitle = NSTextField::labelWithString(localizedString(QStringLiteral("Histogram")));
    histogramTitle->setFrame(NSMakeRect(28, kHistogramHeight - 23, 120, 18));
    histogramTitle->setAutoresizingMask(NSViewMinYMargin);
    histogramBox->addSubview(histogramTitle);
    placeColumnTools(column.get(), toolsBox);
    stackColumn(adjustmentView, histogramBox, toolsBox, column->adjustmentTableViewScrollView());
    // The shooting information sits left of the image tools.
    column->placeShootingInfo(bottomToolbarView, NSMakeRect(x - 330, 14, 300, 16), NSMakeRect(x - 26, 12, 22, 20));
    // They follow the right edge as the tools do: left where they were put, a narrower editor
    // would slide "Original" and the zoom tools under them.
    for (NSView* view : {static_cast<NSView*>(column->shootingInfoLabel()), static_cast<NSView*>(column->nonRAWAlertButton())})
        if (view)
            view->setAutoresizingMask(NSViewMinXMargin);

    if (owner) {
        owner->setView(root);
        owner->setInterfaceObjects(editController, column, imageView, adjustmentView);
        owner->logoView = logo;
        owner->bottomToolbarView = bottomToolbarView;
        owner->appBottomToolbar = app.view;
        owner->extensionBottomToolbar = extension.view;
        owner->pluginBottomToolbar = plugin.view;
        owner->appRevertToOriginalButton = app.revert;
        owner->extensionRevertToOriginalButton = extension.revert;
        owner->pluginRevertToOriginalButton = plugin.revert;
        owner->extensionExportButton = extension.exportButton;
        owner->savePanelAccessory = accessory;
        owner->exportFileFormatPopupButton = formats;
        owner->exportProfilePopupButton = profiles;
        owner->revealInFinderWhenExportCompletes = reveal;
        owner->lightroomPluginSaveView = pluginSaveView;
        owner->pluginSaveSpinner = pluginSpinner;
        owner->histogramUIController = histogram;
    }
    nib.addTopLevel(root);
    nib.addTopLevel(editController);
    nib.addTopLevel(column);
    nib.addTopLevel(histogram);
}

} // namespace

void PhotoEditingViewController::registerInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (!NSNib::hasBuilder(bundle, kPhotoEditingViewControllerInterface))
        NSNib::registerBuilder(bundle, kPhotoEditingViewControllerInterface, buildEditor);
}
