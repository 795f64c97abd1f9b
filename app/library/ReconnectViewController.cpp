/*
 * Runs the sheet that reconnects image files in a new folder to metadata records kept for them
 * elsewhere. A search scans the folder on a background queue, turns the matches into one map per
 * file and hands them to the main queue, where they fill m_pathArrayForTableView. Both tables read
 * that array: the left one lists files, the right one the candidates of the selected file, and
 * selection and skip clicks write the user's choices back into it. Done collects the choices for
 * the metadata manager. The sheet must be loaded through view() before a search touches its
 * controls or queue.
 */
#include "app/library/ReconnectViewController.h"

#include "app/library/ReconnectMatchTableCellView.h"
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSCell.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/graphics/NSColor.h"

#include <QColor>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

// Keys of one row of m_pathArrayForTableView. The match to use is an index into the match array.
// The skip key is absent until the Skip button is first clicked, and readers take a missing value
// as false.
const QString kReconnectNewLocationPathKey = QStringLiteral("New Location Path");
const QString kReconnectMatchArrayKey = QStringLiteral("Match Array");
const QString kReconnectWhichMatchToUseKey = QStringLiteral("Which Match To Use");
const QString kReconnectShouldSkipKey = QStringLiteral("Should Skip");

namespace {

// Codes passed through endSheet to the parent window and to m_sheetEnded. A search without matches
// ends with the cancel code too.
constexpr long kReturnCancel = 0;
constexpr long kReturnDone = 1;

// Returns the size and date of a file in the user's locale, or empty text when the file does not
// exist; callers test for the empty text to choose what to show instead.
QString fileInfoText(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // Some file systems record no creation time, and the modification time stands in for it there.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    return localizedString(QStringLiteral("File Info Format"))
        .arg(QLocale().formattedDataSize(info.size()), QLocale().toString(created, QLocale::ShortFormat));
}

NSTextField* wrappingLabel(const QString& text)
{
    NSTextField* label = NSTextField::labelWithString(text);
    label->cell()->setWraps(true);
    return label;
}

const QString kSheetInterface = QStringLiteral("ReconnectSheet");

NSButton* makeButton(const QString& title, NSResponder* target, const char* action, const NSRect& frame)
{
    NSButton* button = NSButton::buttonWithTitle(localizedString(title), target, SEL(action));
    button->setFrame(frame);
    return button;
}

} // namespace

// These selector names must stay equal to the ones buildSheet gives its buttons, because a click
// is matched to its method by name.
void ReconnectViewController::registerActions(NSActionTable& table)
{
    table.action(SEL("doneButtonClicked:"), &ReconnectViewController::doneButtonClicked);
    table.action(SEL("cancelButtonClicked:"), &ReconnectViewController::cancelButtonClicked);
    table.action(SEL("skipButtonClicked:"), &ReconnectViewController::skipButtonClicked);
    table.action(SEL("revealInFinderButtonClicked:"), &ReconnectViewController::revealInFinderButtonClicked);
}

// The default reveal action passes the URLs to the workspace. It is held as a function object, and
// revealInFinderButtonClicked tests it for being empty before the call.
ReconnectViewController::ReconnectViewController()
    : m_reveal([](const QList<QUrl>& urls) { NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(urls); })
{
}

// The flag is cleared before the members go, so a block that reaches the main queue later sees it
// false, or finds its weak pointer expired, and returns without touching the controller.
ReconnectViewController::~ReconnectViewController()
{
    *m_alive = false;
    // The tables exist only once the sheet has been loaded. buildSheet makes both in one go, so
    // one check covers the two, and both are detached because they were given this object as data
    // source and delegate.
    if (m_futurePathTableView) {
        m_futurePathTableView->setDataSource(nullptr);
        m_futurePathTableView->setDelegate(nullptr);
        m_matchesTableView->setDataSource(nullptr);
        m_matchesTableView->setDelegate(nullptr);
    }
}

// Builds the sheet in code when the interface is loaded by name. The controller to fill in arrives
// as the owner in the context; with an owner of another type nothing is built.
void ReconnectViewController::buildSheet(NSNibContext& nib)
{
    auto* owner = nib.ownerAs<ReconnectViewController>();
    if (!owner)
        return;
    auto* root = new NSView(NSMakeRect(0, 0, 960, 520));
    // y grows upwards: the buttons sit along the bottom, the tables above them.
    owner->m_spinner = new NSProgressIndicator(NSMakeRect(20, 484, 20, 20));
    owner->m_spinnerText = NSTextField::labelWithString(QString());
    owner->m_spinnerText->setFrame(NSMakeRect(48, 484, 300, 20));
    auto* pathScroll = new NSScrollView(NSMakeRect(20, 60, 520, 414));
    pathScroll->setHasVerticalScroller(true);
    owner->m_futurePathTableView = new NSTableView(NSMakeRect(0, 0, 520, 414));
    auto* pathColumn = new NSTableColumn(QStringLiteral("New Location"));
    pathColumn->setWidth(516);
    owner->m_futurePathTableView->addTableColumn(pathColumn);
    owner->m_futurePathTableView->setRowHeight(40);
    pathScroll->setDocumentView(owner->m_futurePathTableView);
    owner->m_thumbnailView = new NSImageView(NSMakeRect(560, 432, 44, 44));
    owner->m_fileName = NSTextField::labelWithString(QString());
    owner->m_fileName->setFrame(NSMakeRect(612, 456, 328, 20));
    owner->m_fileSize = NSTextField::labelWithString(QString());
    owner->m_fileSize->setFrame(NSMakeRect(612, 434, 328, 20));
    auto* matchScroll = new NSScrollView(NSMakeRect(560, 60, 380, 362));
    matchScroll->setHasVerticalScroller(true);
    owner->m_matchesTableView = new NSTableView(NSMakeRect(0, 0, 380, 362));
    auto* matchColumn = new NSTableColumn(QStringLiteral("Match"));
    matchColumn->setWidth(376);
    owner->m_matchesTableView->addTableColumn(matchColumn);
    // Holds a ReconnectMatchTableCellView exactly: 4 points, the 50-point thumbnail and 4 points
    // again make 58. Change this together with the cell's layout and the frame given in
    // viewForTableColumn.
    owner->m_matchesTableView->setRowHeight(58);
    matchScroll->setDocumentView(owner->m_matchesTableView);
    owner->m_revealInFinderButton = makeButton(QStringLiteral("Show in Files"), owner, "revealInFinderButtonClicked:",
                                        NSMakeRect(20, 16, 120, 28));
    owner->m_skipButton = makeButton(QStringLiteral("Skip"), owner, "skipButtonClicked:", NSMakeRect(150, 16, 110, 28));
    owner->m_cancelButton = makeButton(QStringLiteral("Cancel"), owner, "cancelButtonClicked:", NSMakeRect(740, 16, 96, 28));
    owner->m_doneButton = makeButton(QStringLiteral("Done"), owner, "doneButtonClicked:", NSMakeRect(844, 16, 96, 28));
    for (NSView* view : std::initializer_list<NSView*>{owner->m_spinner, owner->m_spinnerText, pathScroll, owner->m_thumbnailView, owner->m_fileName, owner->m_fileSize,
                                                       matchScroll, owner->m_revealInFinderButton, owner->m_skipButton,
                                                       owner->m_cancelButton, owner->m_doneButton})
        root->addSubview(view);
    // Connected after both tables exist, since the row count of the matches table is answered by
    // reading the selection of the paths table.
    for (NSTableView* table : {owner->m_futurePathTableView, owner->m_matchesTableView}) {
        table->setDataSource(owner);
        table->setDelegate(owner);
    }
    owner->setView(root);
    // The sheet's window holds the view; the controller owns the window.
    owner->m_sheetWindow = std::make_unique<NSWindow>(NSMakeRect(0, 0, 960, 520));
    owner->m_sheetWindow->setContentView(root);
}

// Can be called before each load: a builder already registered under this bundle and name is left
// in place.
void ReconnectViewController::registerInterface()
{
    const QString bundle = NSBundle::mainBundle().bundleIdentifier();
    if (!NSNib::hasBuilder(bundle, kSheetInterface))
        NSNib::registerBuilder(bundle, kSheetInterface, &ReconnectViewController::buildSheet);
}

// Registration comes first because the load finds its builder by bundle and name. Passing this as
// the owner is what lets buildSheet fill in the members of this controller.
void ReconnectViewController::loadView()
{
    registerInterface();
    if (!loadNibNamed(NSBundle::mainBundle(), kSheetInterface, this))
        NSLog(QStringLiteral("failed to load the reconnect sheet"));
}

// Asks for one folder, as a sheet on the window or as a free-standing panel when the window is
// null. The completion gets the chosen URL, or an empty URL for any response other than OK.
void ReconnectViewController::promptForNewLocationOfFilesWithWindow(NSWindow* window,
                                                                    std::function<void(const QUrl&)> completion)
{
    // A prompt still on screen is cancelled first, because storing the new panel below destroys
    // the old one.
    if (m_locationPanel && m_locationPanel->isVisible())
        m_locationPanel->cancel(nullptr);
    // The panel finishes after its handler has run, so it is kept until the next prompt.
    auto panel = std::make_unique<NSOpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(localizedString(QStringLiteral("Select")));
    panel->setTitle(localizedString(QStringLiteral("New Location of Originals Title")));
    // Taken before the move empties the local pointer. The handler can keep this raw pointer
    // because m_locationPanel owns the panel until the next prompt replaces it.
    NSOpenPanel* raw = panel.get();
    m_locationPanel = std::move(panel);
    auto done = [raw, completion = std::move(completion)](NSModalResponse response) {
        if (completion)
            completion(response == NSModalResponseOK ? raw->URL() : QUrl());
    };
    if (window)
        raw->beginSheetModalForWindow(window, std::move(done));
    else
        raw->beginWithCompletionHandler(std::move(done));
}



// Finishes the set-up that needs the built sheet. The queue made here serves both the folder scan
// and the thumbnails of selected files, so neither can start before the view is loaded.
void ReconnectViewController::viewDidLoad()
{
    m_searchQueue = dispatch_queue_create(QStringLiteral("Reconnect Queue"));
    // Asked for before the colour is applied, since the background belongs to the view's layer.
    // Without a theme colour the layer keeps its default.
    view()->setWantsLayer(true);
    if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Reconnect Background Color")))
        if (view()->layer())
            view()->layer()->setBackgroundColor(color->qtColor());
    // The order follows the rating values from -1 for Rejected to 5 for Five Star, so a rating's
    // string is at index rating + 1. Clearing first keeps that true if this runs again.
    m_ratingStrings.clear();
    for (const char* key : {"Rejected", "Unrated", "One Star", "Two Star", "Three Star", "Four Star", "Five Star"})
        m_ratingStrings.append(localizedString(QString::fromLatin1(key)));
    // Pixels rather than points: the 44-point thumbnail view gives 88 on a window with a scale of
    // 2. Both the window and the view come from buildSheet.
    m_thumbnailSize = m_sheetWindow->backingScaleFactor() * m_thumbnailView->frame().size.width;
}

void ReconnectViewController::startSearchWithDirectory(const QString& path, NSWindow* window, bool copyMode)
{
    view(); // loads the sheet
    startSearchWithLocation(QUrl::fromLocalFile(path), window, copyMode);
}

// Resets the sheet, shows it on the window and starts a scan whose rows arrive later in
// showReconnectUIWithWindow. It may be called while the sheet is up: the sheet then stays, and the
// new search number makes the earlier scan's result void.
void ReconnectViewController::startSearchWithLocation(const QUrl& folder, NSWindow* window, bool copyMode)
{
    view();
    m_spinner->setHidden(false);
    m_spinner->startAnimation(nullptr);
    m_spinnerText->setHidden(false);
    m_spinnerText->setStringValue(localizedString(QStringLiteral("Analyzing")));
    m_revealInFinderButton->setEnabled(false);
    m_skipButton->setEnabled(false);
    // Kept until Done is clicked, when it is passed on to the metadata manager with the choices.
    m_copyMode = copyMode;
    // Emptied before the reloads, because both tables count their rows from this array; the other
    // way round they would load the rows of the last search again.
    m_pathArrayForTableView.clear();
    m_futurePathTableView->reloadData();
    m_matchesTableView->reloadData();
    m_fileName->setStringValue(QString());
    m_fileSize->setStringValue(QString());
    m_thumbnailView->setImage(nullptr);
    m_parentWindow = window;
    // A sheet that is already up is not begun a second time.
    if (window && !m_sheetShown) {
        window->beginSheet(m_sheetWindow.get(), [](NSModalResponse) {});
        m_sheetShown = true;
    }
    // The scan carries its own number. If searches 4 and 5 overlap, m_search is 5 when the result
    // of 4 arrives, and that result is dropped.
    const std::uint64_t search = ++m_search;
    std::weak_ptr<bool> alive = m_alive;
    dispatch_async(m_searchQueue, [this, alive, folder, window, search] {
        if (alive.expired())
            return;
        const QList<QVariantMap> rows = searchUnderQueueWithNewLocation(folder);
        // Back to the main queue, since the rows go into views and into the array that the tables
        // read.
        dispatch_async(dispatch_get_main_queue(), [this, alive, window, rows, search] {
            if (auto a = alive.lock(); a && *a)
                showReconnectUIWithWindow(window, rows, search);
        });
    });
}

// Runs on the search queue. It maps the path of each image file under the folder to its content
// signature, then has the metadata manager look up records for the whole map at once. Without a
// manager the result is empty, which the sheet reports as no matches.
QList<QVariantMap> ReconnectViewController::searchUnderQueueWithNewLocation(const QUrl& folder)
{
    QHash<QString, QString> signatures;
    signatures.reserve(1000);
    // Subfolders are walked too, but links to folders are not followed and hidden files are left
    // out, because the flags for those are not given.
    QDirIterator it(folder.toLocalFile(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = it.fileInfo().suffix();
        if (suffix.isEmpty())
            continue;
        // The type is judged from the name's extension alone, so files of other types, movies
        // among them, are passed over before the signature step.
        const QString type = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, suffix);
        if (!UTTypeConformsTo(type, kUTTypeImage))
            continue;
        EditDocument document;
        const QString signature = document.documentSignatureFromURL(QUrl::fromLocalFile(path));
        // A file whose signature cannot be worked out has nothing to be matched by and is left out
        // of the lookup.
        if (!signature.isEmpty())
            signatures.insert(path, signature);
    }
    auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    return resultsDictToTableViewData(manager ? manager->matchURLsWithDictionary(signatures)
                                              : QHash<QString, QList<QVariantMap>>());
}

// Tells whether a record already belongs to the file at its new place and holds work: an edit, a
// flag or a rating other than 0. A rejected file, rated -1, counts as work; an own record that is
// unrated, unflagged and unadjusted does not, so its file can still be offered other records.
bool ReconnectViewController::skipItem(const QVariantMap& record, const QString& identifier)
{
    return record.value(kFileIdentifierReconnectKey).toString() == identifier
        && (record.value(kAdjustedReconnectKey).toBool() || record.value(kFlaggedReconnectKey).toBool()
            || record.value(kRatingReconnectKey).toLongLong() != 0);
}

// Turns the lookup result into table rows. The hash has no order of its own, so the paths are
// sorted first. Files without candidates get no row.
QList<QVariantMap> ReconnectViewController::resultsDictToTableViewData(const QHash<QString, QList<QVariantMap>>& results)
{
    QList<QVariantMap> rows;
    for (const QString& path : PHURLAsset::sortPathArrayLikeFinder(results.keys())) {
        const QList<QVariantMap>& records = results.value(path);
        if (records.isEmpty())
            continue;
        const QString identifier = identifierForFullFilePath(path);
        // One such record is enough to drop the whole file, even when other candidates exist:
        // reconnecting it could replace the work it already has.
        if (std::any_of(records.cbegin(), records.cend(), [&](const QVariantMap& r) { return skipItem(r, identifier); }))
            continue;
        // The first candidate starts out chosen, so Done works on files the user has not looked
        // at. The records are stored as a QVariantList, which is why readers unpack them with
        // toList() and then toMap().
        rows.append({{kReconnectNewLocationPathKey, path},
                     {kReconnectWhichMatchToUseKey, 0},
                     {kReconnectMatchArrayKey, QVariant::fromValue(QVariantList(records.cbegin(), records.cend()))}});
    }
    return rows;
}

void ReconnectViewController::showReconnectUIWithWindow(NSWindow*, const QList<QVariantMap>& rows, std::uint64_t search)
{
    // A cancelled (or superseded) scan shows nothing when it ends.
    if (search != m_search || !m_sheetShown)
        return;
    // Stored before the reload and the selection below, as both make the tables read it.
    m_pathArrayForTableView = rows;
    m_spinner->stopAnimation(nullptr);
    m_spinner->setHidden(true);
    m_spinnerText->setHidden(true);
    if (!rows.isEmpty()) {
        m_futurePathTableView->reloadData();
        // Selecting the first file brings in its candidates, thumbnail and skip title through
        // tableViewSelectionDidChange.
        m_futurePathTableView->selectRowIndexes(NSIndexSet::indexSetWithIndex(0), false);
        return;
    }
    simpleAlertWithMessageText(localizedString(QStringLiteral("No matches were found to reconnect")));
    endSheet(kReturnCancel);
}

// The one way the sheet closes, for Done, Cancel and a search without matches. m_sheetEnded is
// called last, when the sheet already counts as closed, so a search started from that callback
// shows the sheet anew.
void ReconnectViewController::endSheet(long code)
{
    // Makes a scan that is still running out of date, so its rows are dropped when they arrive.
    ++m_search;
    if (m_sheetShown && m_parentWindow)
        m_parentWindow->endSheet(m_sheetWindow.get(), code);
    m_sheetShown = false;
    if (m_sheetEnded)
        m_sheetEnded(code);
}

// Returns an empty path when no file is selected, when the sheet is not loaded yet or when the
// selected row lies past the end of the array.
QString ReconnectViewController::currentSelectedPath() const
{
    const long row = m_futurePathTableView ? m_futurePathTableView->selectedRow() : -1;
    if (row < 0 || row >= m_pathArrayForTableView.size())
        return {};
    return m_pathArrayForTableView.at(row).value(kReconnectNewLocationPathKey).toString();
}

// Needs a selection in both tables, the same condition under which skipButtonClicked changes the
// state; otherwise it reports false.
bool ReconnectViewController::currentSkipState() const
{
    const long row = m_futurePathTableView ? m_futurePathTableView->selectedRow() : -1;
    if (row < 0 || row >= m_pathArrayForTableView.size() || m_matchesTableView->selectedRow() < 0)
        return false;
    return m_pathArrayForTableView.at(row).value(kReconnectShouldSkipKey).toBool();
}

// Describes a record's rating, edit state and flag in one localized line. Missing values read as 0
// or false, so an empty record comes out as unrated, unadjusted and unflagged.
QString ReconnectViewController::metadataInfoForDictionary(const QVariantMap& record)
{
    static const char* const ratings[] = {"Rejected", "Unrated", "One Star", "Two Star", "Three Star", "Four Star", "Five Star"};
    // Keeps the index within the seven names: a rating of 7 becomes 5 and picks index 6, Five
    // Star, while -3 becomes -1 and picks index 0, Rejected.
    const qint64 rating = std::clamp<qint64>(record.value(kRatingReconnectKey).toLongLong(), -1, 5);
    return localizedString(QStringLiteral("Metadata Format"))
        .arg(localizedString(QString::fromLatin1(ratings[rating + 1])),
             localizedString(record.value(kAdjustedReconnectKey).toBool() ? QStringLiteral("Adjusted")
                                                                           : QStringLiteral("Unadjusted")),
             localizedString(record.value(kFlaggedReconnectKey).toBool() ? QStringLiteral("Flagged")
                                                                          : QStringLiteral("Unflagged")));
}

// Gives the new path, the number of candidates and a skipped mark, which is empty text for files
// that will be reconnected. A row outside the array gives empty text.
QString ReconnectViewController::rowText(long row) const
{
    if (row < 0 || row >= m_pathArrayForTableView.size())
        return {};
    const QVariantMap& r = m_pathArrayForTableView.at(row);
    return localizedString(QStringLiteral("New File Path Format"))
        .arg(r.value(kReconnectNewLocationPathKey).toString())
        .arg(r.value(kReconnectMatchArrayKey).toList().size())
        .arg(r.value(kReconnectShouldSkipKey).toBool() ? localizedString(QStringLiteral("Skipped")) : QString());
}

// The matches table shows the candidates of the file selected in the paths table, so its count
// changes with that selection and it has to be reloaded whenever the selection moves. With no file
// selected it has no rows.
long ReconnectViewController::numberOfRowsInTableView(NSTableView* tableView)
{
    if (tableView == m_futurePathTableView)
        return long(m_pathArrayForTableView.size());
    const long row = m_futurePathTableView->selectedRow();
    if (row < 0 || row >= m_pathArrayForTableView.size())
        return 0;
    return long(m_pathArrayForTableView.at(row).value(kReconnectMatchArrayKey).toList().size());
}

// Makes a new view for each request. For the matches table, a row or selection outside the data
// returns the blank cell rather than null.
NSView* ReconnectViewController::viewForTableColumn(NSTableView* tableView, NSTableColumn*, long row)
{
    if (tableView == m_futurePathTableView)
        return wrappingLabel(rowText(row));
    auto* cell = new ReconnectMatchTableCellView(NSMakeRect(0, 0, 376, 58));
    const long selected = m_futurePathTableView->selectedRow();
    if (selected < 0 || selected >= m_pathArrayForTableView.size())
        return cell;
    const QVariantList records = m_pathArrayForTableView.at(selected).value(kReconnectMatchArrayKey).toList();
    if (row < 0 || row >= records.size())
        return cell;
    const QVariantMap record = records.at(row).toMap();
    // Before the view is in a window the scale is taken as 1. At a scale of 2 the cell's 50-point
    // thumbnail asks for 100 pixels.
    const double scale = view()->window() ? view()->window()->backingScaleFactor() : 1.0;
    cell->setThumbnailSize(scale * cell->thumbnailView()->frame().size.width);
    if (const NSCGImagePtr thumbnail = adjustedThumbnailForDictionary(record, cell->thumbnailSize()))
        cell->thumbnailView()->setImage(NSImage::imageWithCGImage(thumbnail->cgImage(), cell->thumbnailView()->frame().size));
    const QString oldPath = record.value(kFilePathReconnectKey).toString();
    cell->textField()->setStringValue(oldPath.isEmpty()
                                          ? localizedString(QStringLiteral("N/A"))
                                          : localizedString(QStringLiteral("Folder Format")).arg(QFileInfo(oldPath).path()));
    cell->metadataTextField()->setStringValue(metadataInfoForDictionary(record));
    // An old file that is gone gives empty text and shows as not available here, while the folder
    // line above still tells where it was.
    const QString info = fileInfoText(oldPath);
    cell->creationDateTextField()->setStringValue(info.isEmpty() ? localizedString(QStringLiteral("N/A")) : info);
    return cell;
}

// A null result leaves the paths table with its standard row view.
NSTableRowView* ReconnectViewController::rowViewForRow(NSTableView* tableView, long)
{
    return tableView == m_matchesTableView ? new ReconnectTableViewRow : nullptr;
}

// Tries the edit document of the record first and falls back to the file at the old path if the
// document does not open or has no thumbnail. The size applies to the fallback alone, as the
// edited look is fetched under a fixed size name. The result can be null, and the cell then shows
// no image.
NSCGImagePtr ReconnectViewController::adjustedThumbnailForDictionary(const QVariantMap& record, double size)
{
    EditDocument document;
    if (document.openWithIdentifier(record.value(kFileIdentifierReconnectKey).toString(),
                                    record.value(kSignatureReconnectKey).toString())) {
        // An edited file shows its edited look.
        if (NSCGImagePtr edited = document.thumbnailForSize(QStringLiteral("256")))
            return edited;
    }
    const QString path = record.value(kFilePathReconnectKey).toString();
    return path.isEmpty() ? nullptr : thumbnailImageForURL(QUrl::fromLocalFile(path), size, false);
}

// Loads the thumbnail of the selected file on the search queue and fills in the details above the
// matches on the main queue.
void ReconnectViewController::updateThumbnailForURL(const QUrl& url)
{
    // Copied on the calling thread so the block works with its own value.
    const double size = m_thumbnailSize;
    std::weak_ptr<bool> alive = m_alive;
    dispatch_async(m_searchQueue, [this, alive, url, size] {
        NSCGImagePtr thumbnail = thumbnailImageForURL(url, size, false);
        dispatch_async(dispatch_get_main_queue(), [this, alive, url, thumbnail] {
            // The selection may have moved while the thumbnail was made. If the user goes from
            // file A to file B, the late result for A no longer equals the selected path and is
            // dropped instead of covering B's details.
            if (auto a = alive.lock(); !a || !*a || currentSelectedPath() != url.toLocalFile())
                return;
            if (thumbnail)
                m_thumbnailView->setImage(NSImage::imageWithCGImage(thumbnail->cgImage(), m_thumbnailView->frame().size));
            m_fileName->setStringValue(url.toLocalFile());
            const QString info = fileInfoText(url.toLocalFile());
            if (!info.isEmpty())
                m_fileSize->setStringValue(info);
        });
    });
}

// The title names what the next click will do, not the present state: a skipped file offers "Don't
// Skip". With no file selected it reads "Skip".
void ReconnectViewController::updateSkipButton()
{
    const long row = m_futurePathTableView->selectedRow();
    const bool skipped = row >= 0 && row < m_pathArrayForTableView.size()
        && m_pathArrayForTableView.at(row).value(kReconnectShouldSkipKey).toBool();
    m_skipButton->setTitle(localizedString(skipped ? QStringLiteral("Don't Skip") : QStringLiteral("Skip")));
}

// Serves both tables. A change in the matches table stores the choice in the selected file's row;
// a change in the paths table brings in everything that depends on the file, including the choice
// stored earlier.
void ReconnectViewController::tableViewSelectionDidChange(NSTableView* tableView)
{
    const long row = m_futurePathTableView->selectedRow();
    const bool hasRow = row >= 0 && row < m_pathArrayForTableView.size();
    if (tableView == m_matchesTableView) {
        const long match = m_matchesTableView->selectedRow();
        // A cleared match selection is ignored, so the stored choice survives it and can be
        // selected again when the user returns to the file.
        if (hasRow && match >= 0)
            m_pathArrayForTableView[row][kReconnectWhichMatchToUseKey] = qlonglong(match);
        return;
    }
    // Reloaded before the stored choice is selected below, because the table must first hold the
    // candidates of the new file.
    m_matchesTableView->reloadData();
    m_revealInFinderButton->setEnabled(hasRow);
    m_skipButton->setEnabled(hasRow);
    if (!hasRow)
        return;
    const long chosen = m_pathArrayForTableView.at(row).value(kReconnectWhichMatchToUseKey).toLongLong();
    m_matchesTableView->selectRowIndexes(NSIndexSet::indexSetWithIndex(long(chosen)), false);
    updateSkipButton();
    updateThumbnailForURL(QUrl::fromLocalFile(m_pathArrayForTableView.at(row).value(kReconnectNewLocationPathKey).toString()));
}

// Flips the skip mark of the selected file. The first click finds no stored value, reads it as
// false and stores true; the next click stores false.
void ReconnectViewController::skipButtonClicked(NSObject*)
{
    const long row = m_futurePathTableView->selectedRow();
    if (row < 0 || row >= m_pathArrayForTableView.size() || m_matchesTableView->selectedRow() < 0)
        return;
    QVariantMap& r = m_pathArrayForTableView[row];
    r[kReconnectShouldSkipKey] = !r.value(kReconnectShouldSkipKey).toBool();
    updateSkipButton();
    // Redraws the one changed row, whose text carries the skipped mark, and leaves the other rows
    // as they are.
    m_futurePathTableView->reloadDataForRowIndexes(NSIndexSet::indexSetWithIndex(row), NSIndexSet::indexSetWithIndex(0));
}

void ReconnectViewController::revealInFinderButtonClicked(NSObject*)
{
    const QString path = currentSelectedPath();
    if (!path.isEmpty() && m_reveal)
        m_reveal({QUrl::fromLocalFile(path)});
}

// Collects the identifier chosen for each file that is not skipped, hands the map to the metadata
// manager and reports the outcome when it calls back. Files the user never opened take part with
// their first candidate.
void ReconnectViewController::doneButtonClicked(NSObject*)
{
    QHash<QString, QString> dictionary;
    QList<std::shared_ptr<PHURLAsset>> assets;
    qint64 skipped = 0;
    for (const QVariantMap& r : std::as_const(m_pathArrayForTableView)) {
        if (r.value(kReconnectShouldSkipKey).toBool()) {
            ++skipped;
            continue;
        }
        const QVariantList records = r.value(kReconnectMatchArrayKey).toList();
        const qsizetype which = r.value(kReconnectWhichMatchToUseKey).toLongLong();
        // A choice that points at no record leaves the file out without counting it as skipped.
        if (which < 0 || which >= records.size())
            continue;
        const QString path = r.value(kReconnectNewLocationPathKey).toString();
        dictionary.insert(path, records.at(which).toMap().value(kFileIdentifierReconnectKey).toString());
        assets.append(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)));
    }
    m_spinner->setHidden(false);
    m_spinner->startAnimation(nullptr);
    m_spinnerText->setHidden(false);
    m_spinnerText->setStringValue(localizedString(QStringLiteral("Reconnecting")));
    const qint64 asked = dictionary.size();
    std::weak_ptr<bool> alive = m_alive;
    // Takes the number of files reconnected and moves to the main queue, whatever thread it is
    // called on, as the rest works on views. The captured assets stay alive until their
    // notifications have been posted.
    auto finish = [this, alive, asked, skipped, assets](qint64 count) {
        dispatch_async(dispatch_get_main_queue(), [this, alive, asked, skipped, assets, count] {
            if (auto a = alive.lock(); !a || !*a)
                return;
            // With 3 files asked for, 1 skipped and 2 reconnected, 2 is less than 3 and the
            // failure text gets 2, 3 and 1. When nothing was asked for, 0 is not less than 0 and
            // the normal text reports 0.
            const QString message = count >= asked
                ? localizedString(QStringLiteral("Reconnect Result Formatted String")).arg(count).arg(skipped)
                : localizedString(QStringLiteral("Reconnect Result Formatted Failed String")).arg(count).arg(asked).arg(skipped);
            m_spinner->stopAnimation(nullptr);
            m_spinner->setHidden(true);
            m_spinnerText->setHidden(true);
            simpleAlertWithMessageText(message);
            endSheet(kReturnDone);
            // Posted after the sheet has ended, for every file that was asked for, even when the
            // count fell short, because the count does not tell which ones succeeded.
            for (const auto& asset : assets)
                NSNotificationCenter::defaultCenter().postNotificationName(kThumbnailsUpdatedNotification,
                                                                           asset.get(), {});
        });
    };
    auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    // Goes through the same finish step with a count of 0, so the sheet closes and the user gets a
    // message in this case as well.
    if (!manager || dictionary.isEmpty()) {
        finish(0);
        return;
    }
    manager->reconnectWithDictionary(dictionary, m_copyMode, finish);
}

// A scan in progress is not interrupted; it runs to its end, and its rows are then discarded
// because endSheet has moved the search number on.
void ReconnectViewController::cancelButtonClicked(NSObject*)
{
    endSheet(kReturnCancel);
}
