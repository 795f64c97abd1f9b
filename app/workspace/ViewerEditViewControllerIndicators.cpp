// The loading and download indicator and the message box over the viewer's image area.
#include "app/workspace/ViewerEditViewController.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/workspace/WorkspaceImages.h"
#include "app/shell/document/WindowControllerServices.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/shell/document/Document.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSColor.h"
#include "platform/photos/PHAsset.h"

#include <QColor>
#include <QFileInfo>
#include <QFontMetricsF>
#include <cmath>

namespace {

// The 16-point spinner is placed at y 9, so 9 + 16 + 9 fills this height exactly and the spinner
// sits in the middle of the plate.
constexpr double kLoadingViewHeight = 34;
constexpr double kMessageWidth = 360;
// The icon's top edge lies at 84 + 128 = 212, which leaves 10 points free above it.
constexpr double kMessageHeight = 222;
// Band reserved for the button at the bottom of the message box. It lifts the caption to y 38 and
// the icon to y 84. The band stays reserved while the button is hidden, so caption and icon keep
// their places in both cases.
constexpr double kMoreInfoHeight = 28;
const QString kMoreInfoURLKey = QStringLiteral("Unsupported Image Info URL");
const QString kMoreInfoPage = QStringLiteral("https://www.orvane.com/lumora/unsupported-images");

} // namespace

// Must run before the show and hide methods, which use these views without a null check. The
// message box and the loading plate start at the origin; viewDidLayout gives them their real
// place.
void ViewerEditViewController::setUpIndicators(NSView* root)
{
    m_noItemsToShowTextField = NSTextField::labelWithString(QString());
    m_noItemsToShowTextField->setFrame(NSMakeRect(0, 0, 300, 24));
    root->addSubview(m_noItemsToShowTextField);

    m_iconTextMessageView = new NSView(NSMakeRect(0, 0, kMessageWidth, kMessageHeight));
    m_iconImageMessageView = new NSImageView(NSMakeRect((kMessageWidth - 128) / 2, 56 + kMoreInfoHeight, 128, 128));
    m_iconTextMessageView->addSubview(m_iconImageMessageView);
    m_textMessageView = NSTextField::labelWithString(QString());
    m_textMessageView->setFrame(NSMakeRect(0, 10 + kMoreInfoHeight, kMessageWidth, 40));
    m_textMessageView->setAlignment(NSTextAlignmentCenter);
    m_textMessageView->setTextColor(NSColor::colorWithWhite(0.85, 1));
    m_iconTextMessageView->addSubview(m_textMessageView);
    m_unsupportedMoreInfoButton = NSButton::buttonWithTitle(localizedString(QStringLiteral("Unsupported Image More Info")),
                                                            this, SEL("openUnsupportedMoreInfoWebPage:"));
    m_unsupportedMoreInfoButton->setFrame(NSMakeRect((kMessageWidth - 160) / 2, 6, 160, kMoreInfoHeight - 4));
    m_unsupportedMoreInfoButton->setHidden(true);
    m_iconTextMessageView->addSubview(m_unsupportedMoreInfoButton);
    root->addSubview(m_iconTextMessageView);

    m_startupImage = new NSImageView(NSMakeRect(0, 0, 64, 64));
    root->addSubview(m_startupImage);

    m_loadingView = new NSView(NSMakeRect(0, 0, 160, kLoadingViewHeight));
    m_loadingView->setWantsLayer(true);
    m_loadingViewSpinner = new NSProgressIndicator(NSMakeRect(10, 9, 16, 16));
    m_loadingViewSpinner->setStyle(NSProgressIndicatorStyleSpinning);
    m_loadingView->addSubview(m_loadingViewSpinner);
    m_savingTextField = NSTextField::labelWithString(QString());
    m_savingTextField->setFrame(NSMakeRect(34, 8, 116, 18));
    m_savingTextField->setTextColor(NSColor::colorWithWhite(0.9, 1));
    m_loadingView->addSubview(m_savingTextField);
    root->addSubview(m_loadingView);

    // What the interface file's awakeFromNib does.
    m_noItemsToShowTextField->setHidden(true);
    m_loadingView->setHidden(true);
    m_startupImage->setHidden(true);
    // Seeds the width that updateLoadingViewWidth compares with, 160 here, so the first text
    // needing another width resizes the plate.
    m_loadingViewWidth = m_loadingView->bounds().size.width;
    // Set last, because viewDidLayout returns early until this is true and uses m_loadingView
    // unchecked afterwards.
    m_didAwakeFromNib = true;
}

// Returns the page to open, or an empty QUrl when the setting holds no usable web address; the
// caller tests for empty.
QUrl ViewerEditViewController::unsupportedMoreInfoURL()
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Registered defaults are only a fallback: a value stored under the key wins, and repeating
    // the registration on each call does not overwrite it.
    defaults.registerDefaults({{kMoreInfoURLKey, kMoreInfoPage}});
    // Blanks around a hand-typed address are cut off before parsing. QUrl lowercases the scheme,
    // so the comparisons below also accept HTTPS in capitals.
    const QUrl url(defaults.stringForKey(kMoreInfoURLKey).trimmed());
    // A setting anyone can change: only a web page is opened from it, never a file or program.
    const bool web = url.isValid() && !url.host().isEmpty()
                     && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return web ? url : QUrl();
}

void ViewerEditViewController::openUnsupportedMoreInfoWebPage(NSObject*)
{
    const QUrl url = unsupportedMoreInfoURL();
    if (url.isEmpty()) {
        NSLog(QStringLiteral("the unsupported-image page setting is not a web address; nothing opened"));
        return;
    }
    NSWorkspace::sharedWorkspace().openURL(url);
}

// Measures the text as a single line in the 13-point system font, or in Qt's default font when
// there is none. The plate's width is derived from this, so a label drawn in another font or size
// would no longer fit it.
NSSize ViewerEditViewController::sizeOfString(const QString& text)
{
    const auto font = NSFont::systemFontOfSize(13);
    const QFontMetricsF metrics(font ? font->qtFont() : QFont());
    return NSMakeSize(metrics.horizontalAdvance(text), metrics.height());
}

// Sibling order decides what is drawn on top, so the view is taken out and added again above all
// its siblings. A null view is ignored.
void ViewerEditViewController::bringSubviewToFront(NSView* subview)
{
    if (!subview)
        return;
    subview->removeFromSuperview();
    view()->addSubview(subview, NSWindowAbove, nullptr);
}

// Shows the plate with the spinner and a text chosen by type: 0 saving, 1 loading, 2 waiting. Does
// nothing unless m_showLoadingIndicator was set beforehand, and stopLoadingOrSaving clears that
// flag, so a start arriving after a stop stays invisible until the flag is set again.
void ViewerEditViewController::startLoadingOrSaving(int type)
{
    if (!m_showLoadingIndicator)
        return;
    static const char* const keys[] = {"Saving Text", "Loading Text", "Waiting Text"};
    m_loadingView->setHidden(false);
    m_savingTextField->setHidden(false);
    // The clamp keeps the index inside the table: -1 gives the saving text and 5 the waiting text.
    // The string must be set before the width update, which measures what the label holds.
    m_savingTextField->setStringValue(localizedString(QString::fromLatin1(keys[std::clamp(type, 0, 2)])));
    updateLoadingViewWidth();
    // The download indicator hides the spinner and does not bring it back, so it is shown again
    // here.
    m_loadingViewSpinner->setHidden(false);
    m_loadingViewSpinner->startAnimation(nullptr);
    bringSubviewToFront(m_loadingView);
    m_startupImage->setHidden(false);
}

void ViewerEditViewController::stopLoadingOrSaving()
{
    m_showLoadingIndicator = false;
    m_loadingViewSpinner->stopAnimation(nullptr);
    m_loadingView->setHidden(true);
    m_startupImage->setHidden(true);
}

// Fits the plate to the label's current text: 34 points up to the label plus a margin of 10 after
// it. A text 80.4 wide gives round(124.4) = 124 for the plate and round(82.4) = 82 for the label.
void ViewerEditViewController::updateLoadingViewWidth()
{
    const double textWidth = sizeOfString(m_savingTextField->stringValue()).width;
    const double width = std::round(textWidth + 34 + 10);
    if (width != m_loadingViewWidth) {
        m_loadingViewWidth = width;
        NSRect frame = m_loadingView->frame();
        frame.size.width = width;
        m_loadingView->setFrame(frame);
        NSRect text = m_savingTextField->frame();
        text.size.width = std::round(textWidth + 2);
        m_savingTextField->setFrame(text);
        // The plate keeps its old origin when its width changes, so it is centred again. The
        // background is then rebuilt from the new m_loadingViewWidth.
        viewDidLayout();
        installLoadingShapeLayer();
    } else if (!m_loadingShapeLayer || m_loadingShapeLayer->bounds().size.width == 0) {
        installLoadingShapeLayer();
    }
}

// Replaces the rounded background behind the spinner and the text. The old layer is detached
// first, or the backgrounds would pile up in the plate.
void ViewerEditViewController::installLoadingShapeLayer()
{
    if (m_loadingShapeLayer)
        m_loadingShapeLayer->removeFromSuperlayer();
    if (!m_loadingView->layer())
        return;
    const CGRect rect = CGRectMake(0, 0, m_loadingViewWidth, m_loadingView->bounds().size.height);
    m_loadingShapeLayer = CAShapeLayer::layer();
    m_loadingShapeLayer->setBounds(rect);
    // A layer's position refers to its centre by default, so half the size puts it flush with the
    // plate: 124 by 34 gives (62, 17).
    m_loadingShapeLayer->setPosition(CGPointMake(rect.size.width / 2, rect.size.height / 2));
    m_loadingShapeLayer->setPath(CGPathCreateWithRoundedRect(rect, 8, 8, nullptr));
    m_loadingShapeLayer->setStrokeColor(QColor::fromRgbF(150.0 / 255.0, 150.0 / 255.0, 150.0 / 255.0, 0.8));
    m_loadingShapeLayer->setFillColor(QColor::fromRgbF(0.1, 0.1, 0.1, 1));
    // Index 0 puts the background at the bottom, below the download circle and pie.
    m_loadingView->layer()->insertSublayer(m_loadingShapeLayer, 0);
}

void ViewerEditViewController::setupLoadingLayer()
{
    // Takes the widest text the plate may have to show; the waiting text counts only for a Photos
    // library document.
    double widest = std::max(sizeOfString(localizedString(QStringLiteral("Loading Text"))).width,
                             sizeOfString(localizedString(QStringLiteral("Saving Text"))).width);
    if (m_documentController && m_documentController->forPhotosLibrary())
        widest = std::max(widest, sizeOfString(localizedString(QStringLiteral("Waiting Text"))).width);
    NSRect text = m_savingTextField->frame();
    // The plate changes by the same amount as the label, which keeps the 44 points around it. With
    // the initial 116 and 160, a widest text of 100 gives a label of 108, a change of -8 and a
    // plate of 152.
    const double grow = widest + 8 - text.size.width;
    text.size.width = widest + 8;
    m_savingTextField->setFrame(text);
    NSRect plate = m_loadingView->frame();
    plate.size.width += grow;
    m_loadingView->setFrame(plate);
    installLoadingShapeLayer();
}

// Starts each appearance with the indicator hidden. m_showLoadingIndicator is left alone, so a
// pending permission to show it survives.
void ViewerEditViewController::viewWillAppear()
{
    m_loadingView->setWantsLayer(true);
    m_loadingView->setHidden(true);
    m_savingTextField->setHidden(true);
    m_startupImage->setHidden(true);
    toolbarShouldUpdateNotification();
}

// Places the messages and the plate over the main image view. It is also called directly after a
// size or text change, so it must stay cheap to repeat.
void ViewerEditViewController::viewDidLayout()
{
    AssetScrollContainerView* main = mainImageView();
    if (!main || !m_didAwakeFromNib)
        return;
    // The window reopens with the viewer as it was left.
    if (m_documentController)
        if (const auto document = m_documentController->document())
            if (document->showViewerOnOpen() != imageViewVisible())
                showHideImageViewer(document->showViewerOnOpen());
    // Read only after the viewer may have been shown or hidden above, since that can change the
    // frame.
    const CGRect area = NSRectToCGRect(main->frame());
    const auto centre = [area](NSView* v) {
        if (v)
            v->setFrame(NSRectFromCGRect(centerRect1OnTopOfRect2WithoutChangingSize(NSRectToCGRect(v->frame()), area)));
    };
    centre(m_noItemsToShowTextField);
    centre(m_iconTextMessageView);
    NSRect plate = m_loadingView->frame();
    // Centred across and rounded down to a whole point: area width 1001 and plate width 124 give
    // 438, not 438.5. The plate's top edge lies 100 points below the area's top, so height 800
    // puts its origin at 666.
    plate.origin.x = std::floor(area.origin.x + (area.size.width - plate.size.width) / 2);
    plate.origin.y = area.origin.y + area.size.height - 100 - plate.size.height;
    m_loadingView->setFrame(plate);
}

// Download indicator ---------------------------------------------------------------------------

void ViewerEditViewController::showHideDownloadingIndicatorForAssetIdentifier(const QString& identifier,
                                                                              const QString& status, double progress,
                                                                              bool shouldShowIndicator)
{
    // Reports for an asset that is no longer the current one are dropped, so a late download
    // cannot change the indicator of the photo now shown.
    if (!m_currentViewerAsset || identifier != m_currentViewerAsset->localIdentifier())
        return;
    // Full progress ends the indicator whatever the status says.
    if (progress == 1.0) {
        hideDownloadingIndicator();
        return;
    }
    const QString text = localizedString(QStringLiteral("Downloading Preview"));
    if (status == QLatin1String("Starting")) {
        if (shouldShowIndicator)
            showDownloadingIndicatorWithType(text, progress);
    } else if (status == QLatin1String("Finished")) {
        hideDownloadingIndicator();
    } else {
        if (shouldShowIndicator && m_loadingView->isHidden())
            showDownloadingIndicatorWithType(text, progress);
        // Runs even when shouldShowIndicator is false; it does not unhide the plate, so a hidden
        // one stays hidden.
        updateDownloadPie(progress, text);
    }
}

// A plate already on screen is kept where it is and only its contents switch to the download.
// Dropping the old layers makes updateDownloadPie build a new circle.
void ViewerEditViewController::showDownloadingIndicatorWithType(const QString& text, double progress)
{
    if (m_loadingView->isHidden()) {
        m_loadingView->setHidden(false);
        m_savingTextField->setHidden(false);
        m_savingTextField->setStringValue(text);
        m_loadingViewSpinner->setHidden(true);
        updateLoadingViewWidth();
        bringSubviewToFront(m_loadingView);
    }
    removeDownloadLayers();
    updateDownloadPie(progress, text);
}

// Draws the progress as a pie over a fixed circle in the spinner's place. The circle is built once
// and kept until removeDownloadLayers; the pie is rebuilt on each call.
void ViewerEditViewController::updateDownloadPie(double progress, const QString& downloadType)
{
    if (m_savingTextField->stringValue() != downloadType) {
        m_savingTextField->setStringValue(downloadType);
        updateLoadingViewWidth();
    }
    m_loadingViewSpinner->setHidden(true);
    if (!m_loadingView->layer())
        return;
    const NSRect spinner = m_loadingViewSpinner->frame();
    const CGPoint position = CGPointMake(spinner.origin.x + spinner.size.width / 2, spinner.origin.y + spinner.size.height / 2);
    const CGRect circleBounds = CGRectMake(-8, -8.5, 13, 13);
    if (!m_downloadingCircleShapeLayer) {
        m_downloadingCircleShapeLayer = CAShapeLayer::layer();
        m_downloadingCircleShapeLayer->setPath(CGPathCreateWithEllipseInRect(CGRectMake(0, 0, 13, 13), nullptr));
        m_downloadingCircleShapeLayer->setFillColor(QColor());
        m_downloadingCircleShapeLayer->setStrokeColor(QColor::fromRgbF(0.75, 0.75, 0.75, 1));
        m_downloadingCircleShapeLayer->setLineWidth(1);
        m_downloadingCircleShapeLayer->setBounds(circleBounds);
        m_downloadingCircleShapeLayer->setPosition(position);
        m_loadingView->layer()->addSublayer(m_downloadingCircleShapeLayer);
    }
    // The plate's layer holds its sublayers itself, so the old pie must be detached before the
    // pointer is replaced, or it would stay visible.
    if (m_downloadingShapeLayer)
        m_downloadingShapeLayer->removeFromSuperlayer();
    // The angle shrinks as the download advances: progress 0.25 gives 270 degrees and 0.75 gives
    // 90. The result may be null, and then only the circle shows.
    m_downloadingShapeLayer = createPieSlice((1.0 - progress) * 360.0, CGSizeMake(13, 13));
    if (m_downloadingShapeLayer) {
        m_downloadingShapeLayer->setBounds(circleBounds);
        m_downloadingShapeLayer->setPosition(position);
        m_loadingView->layer()->insertSublayerAbove(m_downloadingShapeLayer, m_downloadingCircleShapeLayer.get());
    }
}

void ViewerEditViewController::removeDownloadLayers()
{
    // Iterates over the members' addresses so that the reset clears the members themselves;
    // updateDownloadPie relies on a null circle to know it must build one.
    for (CAShapeLayerPtr* layer : {&m_downloadingShapeLayer, &m_downloadingCircleShapeLayer}) {
        if (*layer)
            (*layer)->removeFromSuperlayer();
        layer->reset();
    }
}

// Leaves m_showLoadingIndicator and the startup image as they are, unlike stopLoadingOrSaving.
void ViewerEditViewController::hideDownloadingIndicator()
{
    m_loadingView->setHidden(true);
    removeDownloadLayers();
}

// Messages -------------------------------------------------------------------------------------

void ViewerEditViewController::showUnsupportedImage(bool cannotAccess)
{
    m_noItemsToShowTextField->setHidden(true);
    m_textMessageView->setStringValue(
        localizedString(cannotAccess ? QStringLiteral("unable to access file text") : QStringLiteral("Unsupported image text")));
    m_iconImageMessageView->setImage(workspaceImageNamed(QStringLiteral("unsupportedImage")));
    // More about image kinds helps only when the file could be read.
    m_unsupportedMoreInfoButton->setHidden(cannotAccess);
    // Centred before it is unhidden, so the box does not appear in an old place first.
    viewDidLayout();
    bringSubviewToFront(m_iconTextMessageView);
    m_iconTextMessageView->setHidden(false);
    // The block may run after this controller is gone. The weak pointer expires with m_alive, so
    // the test comes before any member is used.
    const std::weak_ptr<bool> alive = m_alive;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, NSEC_PER_SEC), dispatch_get_main_queue(), [this, alive] {
        if (!alive.expired())
            stopLoadingOrSaving();
    });
}

void ViewerEditViewController::showFolderIcon(const QUrl& url)
{
    m_noItemsToShowTextField->setHidden(true);
    // The caption is the last part of the path: /photos/Trip shows Trip. A URL that is not a local
    // file gives an empty caption.
    m_textMessageView->setStringValue(QFileInfo(url.toLocalFile()).fileName());
    m_iconImageMessageView->setImage(workspaceImageNamed(QStringLiteral("largeOpenFolder")));
    m_unsupportedMoreInfoButton->setHidden(true);
    viewDidLayout();
    bringSubviewToFront(m_iconTextMessageView);
    m_iconTextMessageView->setHidden(false);
}

// Hides the texts and the message box only; the loading plate has its own stop and hide methods.
void ViewerEditViewController::hideSpecialMessages()
{
    m_noItemsToShowTextField->setHidden(true);
    m_iconTextMessageView->setHidden(true);
}
