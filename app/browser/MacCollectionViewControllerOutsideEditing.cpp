// Edit With: sending the selected image files, as they are or as rendered copies, to another
// application listed by the desktop for JPEG files. Launching goes through the desktop
// entry's argument list, never a shell.
#include "app/browser/MacCollectionViewController.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "app/shell/document/BatchProcessingServices.h"
#include "platform/appkit/DesktopEntry.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace {

// The last three keys are named after export: this code reads DPI and compression but does not
// write them, whereas the file type, the profile and the application path are stored when the
// sheet ends with OK.
const QString kLastAppKey = QStringLiteral("Last Edit With App File Path");
const QString kLastFileTypeKey = QStringLiteral("Last Edit With File to Send Tag");
const QString kLastProfileKey = QStringLiteral("Last Export Profile Tag");
const QString kLastDPIKey = QStringLiteral("Last Export DPI");
const QString kLastCompressionKey = QStringLiteral("Last Export Compression Quality Percentage");
// Negative tags keep an item out of setupExternalAppMenu's clean-up, which removes items tagged 0
// or higher. The item with -2 therefore survives each rebuild and is found again by its tag.
constexpr long kLastAppItemTag = -2;
// Shared by both popups of the sheet: as a file type it means that the file itself is sent, as a
// profile it means that no conversion is chosen. It stays clear of the format and profile tags,
// which count up from 0.
constexpr long kOriginalTag = -1;

/// Whether the entry's Exec names a file at all: one that takes none could not open ours.
bool entryTakesFiles(const DesktopEntry& entry)
{
    const QString probe = QDir::tempPath() + QStringLiteral("/probe.jpg");
    for (const QStringList& command : entry.commandLines({ QUrl::fromLocalFile(probe) }))
        for (const QString& argument : command)
            if (argument.contains(probe) || argument.contains(QUrl::fromLocalFile(probe).toString()))
                return true;
    return false;
}

/// A small JPEG in the caches folder, made once: the desktop lists the applications of a
/// file, not of a type.
QUrl sampleJPEG()
{
    const QList<QUrl> caches
        = NSFileManager::defaultManager().URLsForDirectory(NSCachesDirectory, NSUserDomainMask);
    // Without a caches folder the sample goes to the temporary folder, so the caller still gets a
    // path to ask about.
    const QString folder = caches.isEmpty() ? QDir::tempPath() : caches.first().toLocalFile();
    const QString path = folder + QStringLiteral("/chevron.jpg");
    // An existing sample is reused as it is; the folder is created first because saving an image
    // does not create missing directories.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(folder);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        image.save(path, "JPG");
    }
    return QUrl::fromLocalFile(path);
}

QString applicationName(const QUrl& application)
{
    return NSWorkspace::sharedWorkspace().localizedNameForApplicationURL(application);
}

} // namespace

// Binds the selector strings to the methods. The menu items and sheet controls built below send
// these same strings, so a spelling changed in one place must be changed in the other or the click
// finds no method.
void MacCollectionViewController::registerOutsideEditingActions(NSActionTable& table)
{
    table.action(SEL("editWith:"), &MacCollectionViewController::editWith);
    table.action(
        SEL("externalAppMenuFileTypeChanged:"), &MacCollectionViewController::externalAppMenuFileTypeChanged);
    table.action(SEL("okButtonForExternalAppHit:"), &MacCollectionViewController::okButtonForExternalAppHit);
    table.action(
        SEL("cancelButtonForExternalAppHit:"), &MacCollectionViewController::cancelButtonForExternalAppHit);
    table.action(SEL("openWithExiftool:"), &MacCollectionViewController::openWithExiftool);
}

// Rebuilds the application list: old entries go, then each application that opens the sample JPEG
// and accepts file arguments gets an item. The application's URL travels as the represented
// object, which is where editWith looks for it. The last-used item is refreshed at the end.
void MacCollectionViewController::setupExternalAppMenu()
{
    if (!m_editWithMenu)
        return;
    const QUrl jpeg = sampleJPEG();
    // Collected first and removed afterwards, so that the item array is not changed while it is
    // being walked.
    QList<NSMenuItem*> stale;
    for (const NSMenuItemPtr& item : m_editWithMenu->itemArray())
        if (item->tag() >= 0)
            stale.append(item.get());
    for (NSMenuItem* item : stale)
        m_editWithMenu->removeItem(item);
    for (const QUrl& application : NSWorkspace::sharedWorkspace().URLsForApplicationsToOpenURL(jpeg)) {
        const std::optional<DesktopEntry> entry = DesktopEntry::entryAtPath(application.toLocalFile());
        // An unreadable desktop entry is passed over just like one whose command line has no place
        // for a file.
        if (!entry || !entryTakesFiles(*entry))
            continue;
        auto item = std::make_shared<NSMenuItem>(applicationName(application), SEL("editWith:"), QString());
        item->setEnabled(true);
        item->setRepresentedObject(application);
        m_editWithMenu->addItem(item);
    }
    updateLastEditWithApp();
}

// Points the menu's last-used item at the application stored by editWith. The desktop entry must
// still exist on disk: after an uninstall the stored path remains in the defaults, but the item
// turns into a disabled placeholder.
void MacCollectionViewController::updateLastEditWithApp()
{
    NSMenuItem* last = m_editWithMenu ? m_editWithMenu->itemWithTag(kLastAppItemTag) : nullptr;
    if (!last)
        return;
    const QString path = NSUserDefaults::standardUserDefaults().stringForKey(kLastAppKey);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const QUrl application = QUrl::fromLocalFile(path);
        last->setTitle(applicationName(application));
        last->setRepresentedObject(application);
        last->setEnabled(true);
    } else {
        last->setTitle(localizedString(QStringLiteral("No App Installed")));
        last->setEnabled(false);
    }
}

// An application can be removed or replaced while another program is in front, so the stored path
// is checked again on return.
void MacCollectionViewController::appCameToFront(const NSNotification&)
{
    updateLastEditWithApp();
}

// Builds the sheet on first use and hands back the same one afterwards, so its popups keep their
// state between uses. The controls send their actions to this controller. Right edges line up at x
// = 400, 20 short of the 420 wide panel: the popups span 156 + 244 and the OK button 304 + 96.
const MacCollectionViewController::EditWithSheet& MacCollectionViewController::editWithExternalAppSheet()
{
    if (m_editWithSheet)
        return *m_editWithSheet;
    m_editWithSheet = std::make_unique<EditWithSheet>();
    EditWithSheet& s = *m_editWithSheet;
    s.sheet = new NSPanel(NSMakeRect(0, 0, 420, 150));
    NSView* content = s.sheet->contentView();
    const auto label = [&](const char* key, double y) {
        NSTextField* field = NSTextField::labelWithString(localizedString(QString::fromLatin1(key)));
        field->setFrame(NSMakeRect(20, y + 3, 130, 18));
        content->addSubview(field);
    };
    label("File to send:", 106);
    label("Colour profile:", 72);
    s.editWithFileToSendPopup = new NSPopUpButton(NSMakeRect(156, 104, 244, 26));
    // These tags are more than menu positions: they are stored in the defaults and handed to the
    // batch service, which derives extension and bit depth from them. Renumbering would change the
    // meaning of choices already saved.
    const std::pair<const char*, long> types[]
        = { { "Original File", kOriginalTag }, { "JPEG 8-bit", 0 }, { "TIFF 8-bit", 1 }, { "TIFF 16-bit", 2 },
              { "PNG 8-bit", 3 }, { "PNG 16-bit", 4 }, { "HEIC 8-bit", 5 }, { "HEIC 10-bit", 6 } };
    for (const auto& [title, tag] : types) {
        s.editWithFileToSendPopup->addItemWithTitle(localizedString(QString::fromLatin1(title)));
        s.editWithFileToSendPopup->lastItem()->setTag(tag);
    }
    s.editWithFileToSendPopup->setTarget(this);
    s.editWithFileToSendPopup->setAction(SEL("externalAppMenuFileTypeChanged:"));
    s.editWithColorProfileToUse = new NSPopUpButton(NSMakeRect(156, 70, 244, 26));
    // With automatic enabling on, the menu would decide the state of its items by itself and undo
    // the setEnabled call that updateEditWithUI makes on "As Original".
    s.editWithColorProfileToUse->menu()->setAutoenablesItems(false);
    const std::pair<const char*, long> profiles[] = { { "As Original", kOriginalTag }, { "sRGB", 0 },
        { "Adobe RGB (1998)", 1 }, { "ProPhoto RGB", 2 }, { "Display P3", 3 } };
    for (const auto& [title, tag] : profiles) {
        s.editWithColorProfileToUse->addItemWithTitle(localizedString(QString::fromLatin1(title)));
        s.editWithColorProfileToUse->lastItem()->setTag(tag);
    }
    s.cancelButton = NSButton::buttonWithTitle(
        localizedString(QStringLiteral("Cancel")), this, SEL("cancelButtonForExternalAppHit:"));
    s.cancelButton->setFrame(NSMakeRect(200, 16, 96, 28));
    s.okButton = NSButton::buttonWithTitle(
        localizedString(QStringLiteral("OK")), this, SEL("okButtonForExternalAppHit:"));
    s.okButton->setFrame(NSMakeRect(304, 16, 96, 28));
    // Return triggers OK.
    s.okButton->setKeyEquivalent(QStringLiteral("\r"));
    for (NSView* view : std::initializer_list<NSView*> {
             s.editWithFileToSendPopup, s.editWithColorProfileToUse, s.cancelButton, s.okButton })
        content->addSubview(view);
    return s;
}

// Keeps the two popups consistent: "Original File" goes with "As Original" and nothing else, while
// a rendered format needs a real profile. Choosing the original while ProPhoto RGB (2) is selected
// sets the profile to -1 and locks the popup; going on to TIFF 8-bit unlocks it and turns -1 into
// 0, sRGB. Must run after each change of the file type, including changes made by code.
void MacCollectionViewController::updateEditWithUI()
{
    const EditWithSheet& s = editWithExternalAppSheet();
    const bool original = s.editWithFileToSendPopup->selectedTag() == kOriginalTag;
    s.editWithColorProfileToUse->setEnabled(!original);
    if (original)
        s.editWithColorProfileToUse->selectItemWithTag(kOriginalTag);
    else if (s.editWithColorProfileToUse->selectedTag() == kOriginalTag)
        s.editWithColorProfileToUse->selectItemWithTag(0);
    if (NSMenuItem* asOriginal = s.editWithColorProfileToUse->itemAtIndex(
            s.editWithColorProfileToUse->indexOfItemWithTag(kOriginalTag)))
        asOriginal->setEnabled(original);
}

void MacCollectionViewController::externalAppMenuFileTypeChanged(NSObject*)
{
    updateEditWithUI();
}

// Ends the sheet with code 1, the value that editWith's completion takes as consent; Cancel ends
// it with 0. The sending itself happens in that completion.
void MacCollectionViewController::okButtonForExternalAppHit(NSObject*)
{
    NSWindow* window = collectionView() ? collectionView()->window() : nullptr;
    if (window && m_editWithSheet)
        window->endSheet(m_editWithSheet->sheet, 1);
}

void MacCollectionViewController::cancelButtonForExternalAppHit(NSObject*)
{
    NSWindow* window = collectionView() ? collectionView()->window() : nullptr;
    if (window && m_editWithSheet)
        window->endSheet(m_editWithSheet->sheet, 0);
}

// Asks how to send the selection, then sends it to the application carried by the menu item. A
// sender that is no menu item, or one without an application, does nothing.
void MacCollectionViewController::editWith(NSObject* sender)
{
    const auto* chosen = dynamic_cast<const NSMenuItem*>(sender);
    const QUrl application = chosen ? chosen->representedObject().toUrl() : QUrl();
    NSWindow* window = collectionView() ? collectionView()->window() : nullptr;
    if (!window || application.isEmpty())
        return;
    const EditWithSheet& s = editWithExternalAppSheet();
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // A key that was never stored reads as 0, so the first use offers JPEG 8-bit and sRGB. The
    // stored pair is set as it is, and updateEditWithUI then settles a combination that does not
    // fit.
    s.editWithFileToSendPopup->selectItemWithTag(long(defaults.integerForKey(kLastFileTypeKey)));
    s.editWithColorProfileToUse->selectItemWithTag(long(defaults.integerForKey(kLastProfileKey)));
    updateEditWithUI();
    // The sheet can outlive the controller, so the completion tests this weak pointer before it
    // touches any member.
    const std::weak_ptr<bool> alive = m_alive;
    window->beginSheet(s.sheet, [this, alive, application](NSModalResponse code) {
        if (alive.expired() || code != 1)
            return;
        // The selection is read when OK is hit, not when the sheet opened. Folders, other
        // non-image files and assets without a file are left out; if nothing remains, the choices
        // are not stored either.
        QList<AssetPtr> images;
        for (const AssetPtr& asset : currentlySelectedAssetsSetAndLastItem())
            if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()); file && file->isImage())
                images.append(asset);
        if (images.isEmpty())
            return;
        const EditWithSheet& sheet = *m_editWithSheet;
        const long fileType = sheet.editWithFileToSendPopup->selectedTag();
        const long profile = sheet.editWithColorProfileToUse->selectedTag();
        NSUserDefaults& store = NSUserDefaults::standardUserDefaults();
        store.setObject(qlonglong(fileType), kLastFileTypeKey);
        store.setObject(qlonglong(profile), kLastProfileKey);
        store.setObject(application.toLocalFile(), kLastAppKey);
        // Originals are opened directly by path, with no rendering. The static cast holds because
        // the loop above let through PHURLAsset objects alone.
        if (fileType == kOriginalTag) {
            QList<QUrl> urls;
            for (const AssetPtr& asset : images)
                urls.append(
                    QUrl::fromLocalFile(static_cast<const PHURLAsset*>(asset.get())->localFilePath()));
            if (!urls.isEmpty())
                openURLsWithAppURL(urls, application);
            return;
        }
        // This callback captures the application by value and not the controller, so it can run
        // after the window has closed.
        renderAssetForExternalEdit(
            images, fileType, profile, [application](bool success, const NSError&, const QList<QUrl>& urls) {
                if (success)
                    openURLsWithAppURL(urls, application);
            });
    });
}

// Renders each asset to a new file and reports the written URLs through the completion. Without an
// installed batch service the completion gets an error at once, so a caller hears back in that
// case too.
void MacCollectionViewController::renderAssetForExternalEdit(const QList<AssetPtr>& assets,
    long fileFormatTag, long colorProfileTag, ExternalEditCompletion completion)
{
    BatchProcessingServices* batch = BatchProcessingServices::installed();
    if (!batch) {
        if (completion)
            completion(false, errorWithCode(1), {});
        return;
    }
    const QString extension = batch->extensionForFormat(fileFormatTag);
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Settings common to the whole run; each asset later takes a copy and adds its own target URL.
    BatchProcessingServices::ExportRender settings;
    settings.colorSpace = batch->profileForExport(colorProfileTag);
    settings.depth = batch->depthForExport(fileFormatTag);
    // PNG files get a fixed 72 dpi, the other formats the stored export resolution.
    settings.dpi = extension == QLatin1String("png") ? 72 : defaults.integerForKey(kLastDPIKey);
    settings.compression = defaults.integerForKey(kLastCompressionKey);
    // Held by shared pointer because both callbacks below may run after this function has
    // returned: the per-asset one appends, the final one reads.
    auto written = std::make_shared<QList<QUrl>>();
    batch->exportAssetsRenderingFiles(
        assets, localizedString(QStringLiteral("Export")),
        [settings, extension, written](const std::shared_ptr<PHAsset>& asset,
            const BatchProcessingServices::RenderToFile& render, std::function<void(const NSError&)> done) {
            const auto* file = dynamic_cast<const PHURLAsset*>(asset.get());
            // The result goes beside a file, so an asset without one cannot be handled, nor can a
            // format without an extension. Either way done is still called to report that this
            // asset is finished.
            if (!file || extension.isEmpty()) {
                done(errorWithCode(1));
                return;
            }
            // Beside the original under a free name: the original is never written over.
            const QFileInfo original(file->localFilePath());
            BatchProcessingServices::ExportRender target = settings;
            // Just the last suffix is replaced: "pier.v2.tif" with the extension "png" asks for
            // "pier.v2.png", which uniqueNameUsingNumber then turns into an unused name.
            target.url = QUrl::fromLocalFile(uniqueNameUsingNumber(original.absolutePath() + QLatin1Char('/')
                + original.completeBaseName() + QLatin1Char('.') + extension));
            render(target, [written, target, done](bool success, const NSError& error) {
                if (success)
                    written->append(target.url);
                else
                    NSLog(QStringLiteral("error exporting = %1").arg(error.localizedDescription()));
                // Called on success and failure alike; a failed asset is logged and missing from
                // the list, and the others go on.
                done(error);
            });
        },
        [completion, written] {
            if (completion)
                completion(true, NSError(), *written);
        });
}
