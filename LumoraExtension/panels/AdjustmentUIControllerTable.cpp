/*
 * Builds the column of adjustment panels and serves one table as its data source and delegate: a
 * row's index is the panel's index in m_adjustmentUIControllers, and the help row, when shown,
 * comes last. awakeFromNib lays out the views once. After that a loaded RAW filter or a new
 * original leads to _setupControls, which prepares the panel list on a first pass and refreshes
 * the existing panels on later ones. m_initialSetupComplete picks between the two, and
 * m_controllersSetupComplete keeps the table empty until the panels are set up. Folding and
 * scrolling work on the same list, so list and table must agree on their rows.
 */
#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/foundation/RAWFilterSettings.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/panels/AdjustmentHelpTableViewCell.h"
#include "LumoraExtension/panels/AdjustmentTableViewRow.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/shell/BoxView.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/DimOverlayView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/HistogramUIController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

constexpr double kColumnWidth = 260;
constexpr double kHelpRowHeight = 70;
// awakeFromNib registers the help cell's builder under this name and viewForTableColumn asks for
// the cell by it, so both must use the same string.
const QString kHelpIdentifier = QStringLiteral("tableViewCellForHelp");
// Compared with className() in _initialSetupControls. It must stay equal to the name the depth
// panel reports, or that panel would remain in the list when m_canApplyDepth is false.
const QString kDepthPanelClass = QStringLiteral("DepthUIController_Mac");
const QString kSharedSuite = QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults");

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

// A RAW filter lists the decoder versions it supports. A null filter, or one whose list is missing
// or empty, counts as not RAW, and reloadData then hides the RAW tuning row.
bool filterIsRAW(const CIFilterPtr& filter)
{
    return filter && !filter->valueForKey(kCISupportedDecoderVersionsKey).toList().isEmpty();
}

} // namespace

// The m_awake guard makes a second call do nothing; without it the root would get another scroll
// view and table, and the panel list would be cleared under a running editor.
void AdjustmentUIController::awakeFromNib()
{
    if (m_awake)
        return;
    m_awake = true;
    registerDefaultsForAdjustments();
    loadDefaultAdjustmentInfo();

    // A view that was already connected is kept and filled; otherwise a new one of 260 by 600
    // becomes the root. The scroll view takes the root's bounds and resizes with it, so the
    // starting height is not binding.
    NSView* root = m_adjustmentView ? m_adjustmentView.data() : new NSView(NSMakeRect(0, 0, kColumnWidth, 600));
    root->setAutoresizesSubviews(true);
    const NSColorPtr background
        = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Adjustment Background Color"));
    // The layer has to be asked for before it is used: both the background colour here and the
    // opacity set further down go through root->layer().
    root->setWantsLayer(true);
    if (background && root->layer())
        root->layer()->setBackgroundColor(background->qtColor());
    auto* scroll = new NSScrollView(root->bounds());
    scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    scroll->setHasVerticalScroller(true);
    scroll->setAutohidesScrollers(true);
    auto* table = new NSTableView(NSMakeRect(0, 0, kColumnWidth, 600));
    table->addTableColumn(new NSTableColumn(QStringLiteral("Adjustments")));
    table->setIntercellSpacing({0, 0});
    table->setSelectionHighlightStyle(NSTableViewSelectionHighlightStyleNone);
    table->registerViewBuilder(kHelpIdentifier, [](NSObject*) { return new AdjustmentHelpTableViewCell; });
    table->setDataSource(this);
    table->setDelegate(this);
    scroll->setDocumentView(table);
    root->addSubview(scroll);
    // The root's layer colour lies behind these three widgets, which cover it, so each one fills
    // itself with the same colour. Without a theme colour they keep their own palettes.
    if (background)
        for (QWidget* widget : {static_cast<QWidget*>(scroll), static_cast<QWidget*>(scroll->contentView()),
                                static_cast<QWidget*>(table)}) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, background->qtColor());
            widget->setPalette(palette);
            widget->setAutoFillBackground(true);
        }
    m_adjustmentView = root;
    m_scrollView = scroll;
    m_adjustmentTableView = table;
    // Above everything the column holds, the overlay last so that it dims all of it.
    for (NSView* view : {static_cast<NSView*>(m_toolsBox.data()), static_cast<NSView*>(m_histogramBox.data()),
                         static_cast<NSView*>(m_overlayView.data())})
        if (view)
            root->addSubview(view);
    if (m_overlayView)
        m_overlayView->setWantsLayer(true);

    // In the extension the column stays invisible until the first rendered image.
    if (gRunningInExtension && root->layer())
        root->layer()->setOpacity(0);
    if (NSUndoManager* manager = undoManager())
        manager->setLevelsOfUndo(500);
    // Registered values are fallbacks: they are returned while the shared suite holds nothing for
    // the key, and they do not overwrite a brightness already stored there.
    NSUserDefaults::sharedSuite(kSharedSuite)
        .registerDefaults({{QStringLiteral("interfaceBrightness"), 0.95}, {QStringLiteral("viewerBrightness"), 0.0}});

    m_adjustmentUIControllers.clear();
    m_localizedNameToAdjustment.clear();
    // A panel is made for each class in the map just to obtain a new adjustment and its localized
    // name. The panels themselves are dropped at the end of each turn, and a class that yields no
    // panel or no adjustment gets no entry.
    for (auto it = m_classMap.begin(); it != m_classMap.end(); ++it) {
        const SingleAdjustmentUIControllerPtr panel = makeControllerForAdjustmentClass(it.key());
        if (const AdjustmentPtr adjustment = panel ? panel->newAdjustment() : nullptr)
            m_localizedNameToAdjustment.insert(adjustment->localizedName(), adjustment);
    }
    makeMenuAndPopoverViews();
    updatePresetPopupMenu();
    m_soloAdjustmentMode = defaults().boolForKey(kSoloAdjustmentModeKey);

    // The help row's close is heard whether or not the editor is showing.
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    // Kept apart from m_observers, which viewWillDisappear empties. The block holds the column
    // weakly, so a registered observer does not keep the column alive.
    m_helpObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        kHideAdjustmentNotification, nullptr, nullptr, [weak](const NSNotification&) {
            if (auto self = weak.lock())
                self->_closeHelp();
        });
}

// Starts listening for the time the editor is on screen; viewWillDisappear is the counterpart. The
// old list is emptied first, so appearing twice in a row does not leave two sets of observers that
// would each run the set-up.
void AdjustmentUIController::viewWillAppear()
{
    const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    m_observers.clear();
    // notificationWindow() is read once, at registration, so this observer stays tied to the
    // window the column had at that moment.
    m_observers << center.addObserverForName(kRAWPropertiesLoadedNotification, notificationWindow(), nullptr,
                                             [weak](const NSNotification& note) {
                                                 auto self = weak.lock();
                                                 if (!self)
                                                     return;
                                                 const auto filter = std::dynamic_pointer_cast<CIFilter>(
                                                     note.userInfo.value(QStringLiteral("rawFilter")).value<NSObjectPtr>());
                                                 self->m_isRAW = filterIsRAW(filter);
                                                 // The depth flag has to be current before
                                                 // _setupControls runs, since the first pass removes
                                                 // the depth panel according to it. Without an
                                                 // ImageView2 or a renderer the flag keeps its
                                                 // earlier value.
                                                 if (auto* view = dynamic_cast<ImageView2*>(self->imageView()))
                                                     if (const auto renderer = view->renderer())
                                                         self->m_canApplyDepth = renderer->canApplyDepth();
                                                 self->_setupControls(filter);
                                                 // The camera preset goes on after the panels are set
                                                 // up, and the flag is then cleared, so a later RAW
                                                 // notification does not apply it again over the
                                                 // user's changes.
                                                 if (self->m_applyCameraPresetIfAny) {
                                                     self->_applyCameraPreset(filter);
                                                     self->m_applyCameraPresetIfAny = false;
                                                 }
                                                 self->_updateRevertToOriginalButton();
                                                 self->_setMetadataDisplay();
                                                 self->loadAdjustmentMenu();
                                                 // Only the extension tells about photos that are not RAW.
                                                 if (NSButton* button = self->nonRAWAlertButton(); button && button->parentWidget())
                                                     button->setHidden(!gRunningInExtension || self->m_isRAW);
                                             });
    // Posted by the window whose original changed: every other editor keeps its RAW tuning.
    m_observers << center.addObserverForName(kReloadForNewOriginalNotification, nullptr, nullptr,
                                             [weak](const NSNotification& note) {
                                                 // This observer was registered without a sender, so
                                                 // the block compares the sender itself. It asks for
                                                 // the window when the note arrives and therefore
                                                 // follows a column that has moved to another window.
                                                 auto self = weak.lock();
                                                 if (self && note.object == static_cast<const void*>(self->notificationWindow()))
                                                     self->_reloadForNewOriginal(note);
                                             });
    startObservingPresets();
}

void AdjustmentUIController::_reloadForNewOriginal(const NSNotification& notification)
{
    const auto renderer = std::dynamic_pointer_cast<Renderer>(
        notification.userInfo.value(QStringLiteral("renderer")).value<NSObjectPtr>());
    // Without a renderer the filter becomes null, and m_isRAW then turns false, so the column
    // treats the new original as an image that is not RAW.
    m_rawFilter = renderer ? renderer->mainThreadRAWFilter() : nullptr;
    m_isRAW = filterIsRAW(m_rawFilter);
    // Sends the _setupControls call below through the first pass again, so the list is filtered
    // and sorted anew instead of just being refreshed.
    m_initialSetupComplete = false;
    // The RAW tuning starts again from the new original's own settings, without an undo step.
    for (const auto& panel : PanelList(m_adjustmentUIControllers)) {
        auto rft = panel ? std::dynamic_pointer_cast<RFTAdjustment>(panel->adjustment()) : nullptr;
        if (!rft)
            continue;
        // The same dictionary serves as defaults and as raw keys, so the tuning starts out level
        // with its defaults and values from the previous original do not count as edits.
        const QVariantMap defaults = copyRAWKeysToDictionary(m_rawFilter);
        rft->setDefaultValues(defaults);
        rft->setRawKeys(defaults);
        panel->setupControls(m_rawFilter);
    }
    _setupControls(m_rawFilter);
    // Must follow the m_isRAW update above, because reloadData decides from it whether the RAW
    // tuning row is hidden.
    reloadData();
    _postAdjustmentsChangedNotification();
    if (auto* view = dynamic_cast<ImageView2*>(imageView()); view && view->zoomToFit())
        view->doZoomToFit(true);
}

// Ends the observers that viewWillAppear started and passes the event on to the panels.
// m_helpObserver is left in place.
void AdjustmentUIController::viewWillDisappear()
{
    m_observers.clear();
    m_presetObservers.clear();
    for (const auto& panel : m_adjustmentUIControllers)
        if (panel)
            panel->viewWillDisappear();
}

BoxView* AdjustmentUIController::toolsBox() const { return m_toolsBox.data(); }
// awakeFromNib places this box, the histogram box and the overlay in the column and passes over
// those that are null, so for that to happen the setters have to be called before it.
void AdjustmentUIController::setToolsBox(BoxView* box) { m_toolsBox = box; }
BoxView* AdjustmentUIController::histogramView() const { return m_histogramBox.data(); }
void AdjustmentUIController::setHistogramView(BoxView* box) { m_histogramBox = box; }
DimOverlayView* AdjustmentUIController::overlayView() const { return m_overlayView.data(); }
void AdjustmentUIController::setOverlayView(DimOverlayView* view) { m_overlayView = view; }

bool AdjustmentUIController::hasWindow() const { return m_adjustmentView && m_adjustmentView->window(); }

// ---- the table ---------------------------------------------------------------------------------

bool AdjustmentUIController::shouldShowAdjustmentHelp() const { return !defaults().boolForKey(kHideAdjustmentHelpKey); }

// No rows are reported until the panels have been set up. After that, 12 panels give 13 rows while
// the help is shown, with the help at index 12, and 12 rows once it has been closed.
long AdjustmentUIController::numberOfRowsInTableView(NSTableView*)
{
    if (!m_controllersSetupComplete)
        return 0;
    return long(m_adjustmentUIControllers.size()) + (shouldShowAdjustmentHelp() ? 1 : 0);
}

// A panel's interface is loaded when its row is first asked for, before its view is read. The row
// just past the last panel is the help row, and any other index gives no view.
NSView* AdjustmentUIController::viewForTableColumn(NSTableView* table, NSTableColumn*, long row)
{
    const long panels = long(m_adjustmentUIControllers.size());
    if (row >= 0 && row < panels) {
        const SingleAdjustmentUIControllerPtr& panel = m_adjustmentUIControllers[row];
        if (!panel)
            return nullptr;
        panel->loadInterface();
        return panel->adjustmentView();
    }
    if (row == panels && shouldShowAdjustmentHelp() && table) {
        auto* cell = dynamic_cast<AdjustmentHelpTableViewCell*>(table->makeViewWithIdentifier(kHelpIdentifier, nullptr));
        if (cell && cell->textFieldContainerView())
            if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Box Highlight Color"))) {
                QPalette palette = cell->textFieldContainerView()->palette();
                palette.setColor(QPalette::Window, color->qtColor());
                cell->textFieldContainerView()->setPalette(palette);
                cell->textFieldContainerView()->setAutoFillBackground(true);
            }
        return cell;
    }
    return nullptr;
}

// A null panel still gets a height of 1, since a table row must be taller than zero. A row outside
// the panel list gets the help row's height.
double AdjustmentUIController::heightOfRow(NSTableView*, long row)
{
    if (row >= 0 && row < long(m_adjustmentUIControllers.size()))
        return m_adjustmentUIControllers[row] ? m_adjustmentUIControllers[row]->heightForAdjustmentUI() : 1;
    return kHelpRowHeight;
}

NSTableRowView* AdjustmentUIController::rowViewForRow(NSTableView*, long) { return new AdjustmentTableViewRow; }

void AdjustmentUIController::reloadData()
{
    NSTableView* table = m_adjustmentTableView.data();
    if (!table)
        return;
    table->reloadData();
    // Hidden rows are kept by index across reloads: a row hidden for an earlier list would
    // hide whichever panel sits there now.
    if (const NSIndexSet hidden = table->hiddenRowIndexes(); !hidden.isEmpty())
        table->unhideRowsAtIndexes(hidden);
    if (m_isRAW || table->numberOfRows() == 0)
        return;
    // The RAW processing panel (the one holding the RAW tuning) has nothing to do for other images.
    const long row = m_adjustmentUIControllers.indexOf(rftUIController());
    if (row >= 0)
        table->hideRowsAtIndexes(NSIndexSet::indexSetWithIndex(row));
}

void AdjustmentUIController::_closeHelp()
{
    // The setting has to be stored before the table is told, because numberOfRowsInTableView reads
    // it to leave out the help row. That row is last, so the panels keep their indexes and hidden
    // rows still match.
    defaults().setBool(true, kHideAdjustmentHelpKey);
    if (m_adjustmentTableView) {
        m_adjustmentTableView->noteNumberOfRowsChanged();
        m_adjustmentTableView->reloadData();
    }
}

// ---- the set-up pass ---------------------------------------------------------------------------

void AdjustmentUIController::_setupControls(const CIFilterPtr& rawFilter)
{
    m_rawFilter = rawFilter;
    const std::shared_ptr<HistogramUIController> histogram = histogramUIController();
    if (m_initialSetupComplete) {
        if (histogram)
            histogram->setupControls();
        for (const auto& panel : PanelList(m_adjustmentUIControllers))
            _setupNewAdjustmentController(panel, false);
    } else {
        _initialSetupControls(rawFilter);
        if (histogram)
            histogram->setupControls();
    }
    if (!m_createdHotPixelTimer)
        hotPixelTimer();
    m_controllersSetupComplete = true;
}

void AdjustmentUIController::_initialSetupControls(const CIFilterPtr&)
{
    // The list is filtered, completed and sorted in a local copy and stored before the panels are
    // set up, so a panel that looks up its row during set-up finds the final order.
    PanelList panels = m_adjustmentUIControllers;
    if (!m_canApplyDepth)
        panels.erase(std::remove_if(panels.begin(), panels.end(),
                                    [](const auto& panel) { return panel && panel->className() == kDepthPanelClass; }),
                     panels.end());
    addExternalEditToControllerList(panels);
    sortAdjustmentControllers(panels);
    m_adjustmentUIControllers = panels;
    NSWindow* window = m_adjustmentView ? m_adjustmentView->window() : nullptr;
    for (const auto& panel : panels) {
        _setupNewAdjustmentController(panel, false);
        if (panel)
            panel->viewWillAppearInWindow(window);
    }
    m_initialSetupComplete = true;
    m_controllersSetupComplete = true;
    updateAdjustmentMenuForCurrentControllers();
    // Several passes in one turn of the main queue share a single reload: the first sets
    // m_reloadPending and later ones find it set. It is cleared after the reload, so requests made
    // during it do not queue another. While m_inPresetMenu is set, no reload is queued.
    if (!m_reloadPending && !m_inPresetMenu) {
        m_reloadPending = true;
        const std::weak_ptr<AdjustmentUIController> weak = weak_from_this();
        dispatch_async(dispatch_get_main_queue(), [weak] {
            if (auto self = weak.lock()) {
                self->reloadData();
                self->m_reloadPending = false;
            }
        });
    }
}

// The direct way in for a loaded filter. It stores the RAW flag and runs the set-up, but leaves
// out the camera preset, metadata and menu steps of the notification path.
void AdjustmentUIController::rawFilterLoaded(const CIFilterPtr& rawFilter)
{
    m_isRAW = filterIsRAW(rawFilter);
    _setupControls(rawFilter);
}

// ---- folding and scrolling -----------------------------------------------------------------------

void AdjustmentUIController::collapseAllAdjustments()
{
    // toggleDisclosure flips the state, so the current state is checked first; a panel that is
    // already folded would otherwise open.
    for (const auto& panel : PanelList(m_adjustmentUIControllers))
        if (panel && panel->adjustment() && panel->adjustment()->disclosed())
            panel->toggleDisclosure();
    m_soloAdjustmentMode = false;
}

void AdjustmentUIController::expandAllAdjustments()
{
    for (const auto& panel : PanelList(m_adjustmentUIControllers))
        if (panel && panel->adjustment() && !panel->adjustment()->disclosed())
            panel->toggleDisclosure();
    m_soloAdjustmentMode = false;
}

void AdjustmentUIController::collapseAllOtherAdjustmentsInternal(const SingleAdjustmentUIControllerPtr& chosen)
{
    if (!chosen)
        return;
    for (const auto& panel : PanelList(m_adjustmentUIControllers)) {
        if (!panel || !panel->adjustment())
            continue;
        const bool open = panel->adjustment()->disclosed();
        // Toggles the panels that are in the wrong state: the chosen one if it is closed, another
        // one if it is open. A chosen panel that is open and others that are closed are left
        // alone.
        if ((panel == chosen) != open)
            panel->toggleDisclosure();
    }
}

void AdjustmentUIController::collapseAllOtherAdjustments(const SingleAdjustmentUIControllerPtr& panel)
{
    collapseAllOtherAdjustmentsInternal(panel);
    m_soloAdjustmentMode = false;
}

// Switching the mode on folds the other panels around the sender; switching it off leaves the
// panels as they are. Without a sender just the mode changes. The saved value is what awakeFromNib
// reads at the next start.
void AdjustmentUIController::soloAdjustmentMode(const SingleAdjustmentUIControllerPtr& sender)
{
    if (!m_soloAdjustmentMode && sender)
        collapseAllOtherAdjustmentsInternal(sender);
    m_soloAdjustmentMode = !m_soloAdjustmentMode;
    defaults().setBool(m_soloAdjustmentMode, kSoloAdjustmentModeKey);
}

void AdjustmentUIController::_setupDisclosureTriangle(NSButton* button, bool open, bool animate)
{
    if (button)
        button->setTitle(open ? QStringLiteral("▾") : QStringLiteral("▸"));
    // Making nothing the first responder ends text editing in the image window, so a field in a
    // panel being folded does not keep the keyboard.
    if (animate && m_imageView && m_imageView->window())
        m_imageView->window()->makeFirstResponder(nullptr);
}

void AdjustmentUIController::updateHeightForAdjustmentBrickForController(const SingleAdjustmentUIController* panel,
                                                                         bool animate)
{
    NSTableView* table = m_adjustmentTableView.data();
    if (!table || !panel)
        return;
    long row = -1;
    for (long i = 0; i < long(m_adjustmentUIControllers.size()); ++i)
        if (m_adjustmentUIControllers[i].get() == panel) {
            row = i;
            break;
        }
    // A panel object that is not in the list itself, such as a copy made for a snapshot, is
    // matched by its adjustment's name instead.
    if (row < 0 && panel->adjustment())
        for (long i = 0; i < long(m_adjustmentUIControllers.size()); ++i)
            if (m_adjustmentUIControllers[i] && m_adjustmentUIControllers[i]->adjustment()
                && m_adjustmentUIControllers[i]->adjustment()->name() == panel->adjustment()->name()) {
                row = i;
                break;
            }
    if (row < 0 || row >= table->numberOfRows())
        return;
    // A panel set up before the table has taken a change of the list (an added panel is set
    // up before its row goes in) would give its height to the row now at its index, another
    // panel's, which kept it and stood over or under its neighbours. The insertion or reload
    // that follows asks each row's height anyway.
    if (table->numberOfRows() != numberOfRowsInTableView(table))
        return;
    if (!animate && m_inPresetMenu)
        return;
    table->noteHeightOfRowsWithIndexesChanged(NSIndexSet::indexSetWithIndex(row));
}

// Does nothing for a row the table does not have, or when the row is already fully visible and the
// scroll is not forced. Otherwise it moves the clip view by the shortest way, or puts the row at
// the top if asked.
void AdjustmentUIController::scrollAdjustmentRowIntoView(long row, bool forceScroll, bool scrollToTop)
{
    NSTableView* table = m_adjustmentTableView.data();
    auto* clip = table ? dynamic_cast<NSClipView*>(table->superview()) : nullptr;
    if (!table || !clip || row < 0 || row >= table->numberOfRows())
        return;
    NSRect target = table->rectOfRow(row);
    const NSRect visible = clip->boundsRect();
    // With the target as large as the visible area, the test below counts it as inside just when
    // the row's top already sits at the visible top.
    if (scrollToTop)
        target.size = visible.size;
    const bool inside = target.origin.y >= visible.origin.y
        && target.origin.y + target.size.height <= visible.origin.y + visible.size.height;
    if (!forceScroll && inside)
        return;
    // The table is flipped: the row's top goes to the top of the visible area when asked.
    const double maxY = std::max(0.0, table->frame().size.height - visible.size.height);
    // For a table 1000 high with 400 visible from 200, a row at 700 that is 120 high ends at 820,
    // so y becomes 420 and the row's end meets the lower edge. With scrollToTop y is 700, which
    // the clamp cuts to maxY, 600.
    const double y = scrollToTop ? target.origin.y
                                 : (target.origin.y < visible.origin.y ? target.origin.y
                                                                       : target.origin.y + target.size.height - visible.size.height);
    clip->scrollToPoint(NSMakePoint(visible.origin.x, std::clamp(y, 0.0, maxY)));
}

void AdjustmentUIController::scrollAdjustmentControllerIntoView(const SingleAdjustmentUIControllerPtr& panel)
{
    const long row = m_adjustmentUIControllers.indexOf(panel);
    if (row >= 0)
        scrollAdjustmentRowIntoView(row, false, false);
}
