// The export dialog: the settings accessory under a save panel or a folder chooser, filled
// from the remembered settings and written back when the user confirms.
#include "app/export/BatchExport.h"

#include "app/foundation/PositiveNumberFormatter.h"

#include "LumoraExtension/export/ExportSupport.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSScreen.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/NSColor.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

const QString kSizeKey = QStringLiteral("Last Export Size Tag");
const QString kFormatKey = QStringLiteral("Last Export File Format Tag");
const QString kCompressionKey = QStringLiteral("Last Export Compression Quality Percentage");
const QString kProfileKey = QStringLiteral("Last Export Profile Tag");
const QString kPaddingKey = QStringLiteral("Padding Digit Popup Default Tag");
const QString kDPIKey = QStringLiteral("Last Export DPI");
const QString kCustomSizeKey = QStringLiteral("Last Export Custom Size");
const QString kMetadataKey = QStringLiteral("Last Export Metadata Information Tag");
const QString kCopyrightKey = QStringLiteral("Last Export Copyright String");
const QString kAfterExportKey = QStringLiteral("Last Export After Export Tag");
const QString kAfterExportAppKey = QStringLiteral("Last Export After Export App Tag");
const QString kWatermarkKey = QStringLiteral("Last Export Apply Watermark");
const QString kNamingKey = QStringLiteral("Last Export File Naming Tag");
const QString kCustomNameKey = QStringLiteral("Last Export File Naming Custom Name");
const QString kStartingNumberKey = QStringLiteral("Last Export File Naming Starting Number");
const QString kSuffixKey = QStringLiteral("Last Export File Naming Suffix");
const QString kUseCurrentDirectoryKey = QStringLiteral("Use Current Directory for Export");
// The Preferences' own, in the shared suite.
const QString kPreferredQualityKey = QStringLiteral("Compression Quality Percentage");
const QString kPreferredDPIKey = QStringLiteral("DPI");

constexpr long kActionOpenWithApplication = 3;

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

bool compressionApplies(long format)
{
    return format == kExportFormatJPEG || format == kExportFormatHEIC8 || format == kExportFormatHEIC10;
}

bool resolutionApplies(long format)
{
    return format != kExportFormatPNG8 && format != kExportFormatPNG16 && format != kExportFormatNoConversion;
}

QString applicationName(const QUrl& application)
{
    return NSWorkspace::sharedWorkspace().localizedNameForApplicationURL(application);
}

QString openInTitle(const QUrl& application)
{
    return localizedString(QStringLiteral("Open in %1")).arg(applicationName(application));
}

} // namespace

LMOpenPanel* LMOpenPanel::openPanelWithBatchExport(BatchExport* batchExport)
{
    auto* panel = new LMOpenPanel();
    panel->m_batchExport = batchExport;
    return panel;
}

void LMOpenPanel::ok(NSObject* sender)
{
    // Invalid naming keeps the panel open; the field itself shows what is wrong.
    if (m_batchExport && !m_batchExport->validateSettings())
        return;
    NSOpenPanel::ok(sender);
}

BatchExport::BatchExport() = default;

BatchExport::~BatchExport()
{
    // The panels show the accessories without owning them: let them go first.
    m_savePanel.reset();
    m_openPanel.reset();
}

void BatchExport::registerActions(NSActionTable& table)
{
    table.action(SEL("outputSizePopupChanged:"), &BatchExport::outputSizePopupChanged);
    table.action(SEL("formatPopupChanged:"), &BatchExport::formatPopupChanged);
    table.action(SEL("paddingDigitsPopupChanged:"), &BatchExport::paddingDigitsPopupChanged);
    table.action(SEL("fileNamingPopupChanged:"), &BatchExport::fileNamingPopupChanged);
    table.action(SEL("externalAppPicked:"), &BatchExport::externalAppPicked);
    // Read when the user confirms.
    for (const char* ignored : {"compressionPopupChanged:", "colorProfilePopupChanged:", "dpiPopupChanged:",
                                "watermarkPopupChanged:", "startingNumberChanged:"})
        table.answers(SEL(ignored));
}

const BatchExport::Outlets& BatchExport::outlets()
{
    if (!m_loaded)
        loadAccessoryViews();
    return m_outlets;
}

NSSavePanel* BatchExport::currentPanel() const
{
    if (m_openPanel)
        return m_openPanel.get();
    return m_savePanel.get();
}

long BatchExport::currentFormatTag() const
{
    return m_outlets.formatPopup ? m_outlets.formatPopup->selectedTag() : 0;
}

// Presenting ------------------------------------------------------------------------------------

void BatchExport::presentExportDialog(NSWindow* window, const QList<std::shared_ptr<PHAsset>>& assets,
                                      bool exportOriginal)
{
    if (assets.isEmpty())
        return;
    const std::shared_ptr<PHAsset>& first = assets.first();
    QString directory;
    const auto* file = dynamic_cast<const PHURLAsset*>(first.get());
    if (file && defaults().boolForKey(kUseCurrentDirectoryKey))
        directory = QFileInfo(file->url().toLocalFile()).path();
    NSSavePanel* panel =
        setupExportDialog(assets.size() == 1, exportFileNameForAsset(first, true), directory, exportOriginal);
    m_pevcForCurrentAsset = nullptr;
    m_sourcePaths.clear();
    for (const std::shared_ptr<PHAsset>& asset : assets)
        if (const auto* source = dynamic_cast<const PHURLAsset*>(asset.get()))
            m_sourcePaths << QFileInfo(source->url().toLocalFile()).canonicalFilePath();
    panel->setDelegate(this);
    auto handler = [this, panel, assets, exportOriginal](NSModalResponse response) {
        if (response != NSModalResponseOK)
            return;
        updateDefaults();
        exportAssets(assets, panel->URL(), exportOriginal);
    };
    if (window)
        panel->beginSheetModalForWindow(window, std::move(handler));
    else
        panel->beginWithCompletionHandler(std::move(handler));
}

bool BatchExport::panelValidateURL(NSSavePanel*, const QUrl& url, NSError* error)
{
    // The panel's first name is the photo's own, and in the photo's folder: a replace answered
    // yes would write the export over the original that every edit is made from.
    const QString target = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (target.isEmpty() || !m_sourcePaths.contains(target))
        return true;
    if (error)
        *error = NSError::withDescription(QStringLiteral("LumoraExport"), 1,
                                          QStringLiteral("“%1” is the photo being exported and cannot be replaced by "
                                                         "its export. Choose another name or folder.")
                                              .arg(url.fileName()));
    return false;
}

void BatchExport::presentExportDialog(NSWindow* window, const std::shared_ptr<PHAsset>& asset,
                                      PhotoEditingViewController* pevc, bool exportOriginal)
{
    presentExportDialog(window, QList<std::shared_ptr<PHAsset>>{asset}, exportOriginal);
    m_pevcForCurrentAsset = pevc;
}

// Setting up ------------------------------------------------------------------------------------

NSSavePanel* BatchExport::setupExportDialog(bool single, const QString& originalFileName, const QString& directory,
                                            bool exportOriginal)
{
    const Outlets& o = outlets();
    NSUserDefaults& d = defaults();
    m_exportOriginal = exportOriginal;

    o.outputSizePopup->selectItemWithTag(d.integerForKey(kSizeKey));
    const long format = d.integerForKey(kFormatKey);
    if (!o.formatPopup->selectItemWithTag(format))
        o.formatPopup->selectItemWithTag(kExportFormatJPEG);
    o.colorProfilePopup->selectItemWithTag(d.integerForKey(kProfileKey));
    // Nothing remembered yet: the Preferences' quality and resolution, which the writer takes
    // for a 0, rather than the pop-ups' first items that confirming would write back.
    NSUserDefaults& preferences = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    const long remembered = d.integerForKey(kCompressionKey);
    if (const long compression = remembered > 0 ? remembered : preferences.integerForKey(kPreferredQualityKey);
        compression > 0)
        o.compressionPopup->selectItemWithTag(compression);

    o.dpiPopup->setEnabled(resolutionApplies(currentFormatTag()));
    const long rememberedDPI = d.integerForKey(kDPIKey);
    const long dpi = !o.dpiPopup->isEnabled() ? 72
        : rememberedDPI > 0                   ? rememberedDPI
                                              : long(preferences.doubleForKey(kPreferredDPIKey));
    if (dpi > 0)
        o.dpiPopup->selectItemWithTag(dpi);

    const long customSize = d.integerForKey(kCustomSizeKey);
    o.customSizeTextField->setStringValue(customSize == 0 ? QString() : QString::number(customSize));

    o.metadataPopup->selectItemWithTag(d.integerForKey(kMetadataKey));
    o.copyrightTextField->setStringValue(d.stringForKey(kCopyrightKey));
    o.paddingDigitPopup->selectItemWithTag(d.integerForKey(kPaddingKey));

    setupAfterExportApps();
    handleCustomSizeField();
    o.compressionPopup->setEnabled(compressionApplies(currentFormatTag()));
    o.watermarkPopup->selectItemWithTag(d.integerForKey(kWatermarkKey) != 0 ? 1 : 0);

    o.customSizeTextField->setFormatter(PositiveNumberFormatter::newWithMinimumNumber(1, 100000));
    o.customSizeTextField->setDelegate(this);
    o.fileNamingCustomName->setDelegate(this);

    m_exampleBaseString = originalFileName;
    o.fileNamingView->setHidden(single);
    const NSRect naming = o.fileNamingView->frame();
    m_accessoryHeight =
        single ? m_accessoryHeightDefault - (naming.origin.y + naming.size.height) : m_accessoryHeightDefault;
    // The controls stay pinned to the top edge, so a shorter accessory loses the naming group.
    const double drop = m_accessoryHeightDefault - m_accessoryHeight;
    const NSRect frame = o.accessoryView->frame();
    o.accessoryView->setFrameSize({frame.size.width, m_accessoryHeight});
    for (NSView* view : o.accessoryView->subviews())
        if (view != o.fileNamingView)
            view->setFrameOrigin({view->frame().origin.x, view->property("lumoraDesignY").toDouble() - drop});
    o.accessoryView->setMinimumHeight(int(m_accessoryHeight));
    o.accessoryView->setMaximumHeight(int(m_accessoryHeight));

    if (const QString name = d.stringForKey(kCustomNameKey); !name.isEmpty())
        o.fileNamingCustomName->setStringValue(name);
    o.fileNamingPopup->selectItemWithTag(d.integerForKey(kNamingKey));
    updateFileNamingUI();

    m_savePanel.reset();
    m_openPanel.reset();
    if (single && !exportOriginal) {
        m_savePanel = std::make_unique<NSSavePanel>();
        NSSavePanel* panel = m_savePanel.get();
        panel->setExtensionHidden(true);
        panel->setCanSelectHiddenExtension(false);
        panel->setAccessoryView(o.accessoryView);
        panel->setShowsTagField(false);
        panel->setPrompt(localizedString(QStringLiteral("Export")));
        panel->setAllowsOtherFileTypes(false);
        panel->setCanCreateDirectories(true);
        if (!directory.isEmpty())
            panel->setDirectoryURL(QUrl::fromLocalFile(directory));
        if (!originalFileName.isEmpty()) {
            const QString extension = ExportSupport::extensionForFormat(currentFormatTag());
            panel->setNameFieldStringValue(originalFileName + QLatin1Char('.') + extension);
            panel->setAllowedFileTypes({extension});
        }
        setOpenPanelSizeIfNeeded(panel);
        return panel;
    }
    m_openPanel.reset(LMOpenPanel::openPanelWithBatchExport(this));
    LMOpenPanel* panel = m_openPanel.get();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAccessoryView(exportOriginal ? o.accessoryOriginalView : o.accessoryView);
    panel->setAccessoryViewDisclosed(true);
    panel->setPrompt(localizedString(QStringLiteral("Export")));
    panel->setAllowsOtherFileTypes(false);
    panel->setCanCreateDirectories(true);
    if (!exportOriginal)
        setOpenPanelSizeIfNeeded(panel);
    if (!directory.isEmpty())
        panel->setDirectoryURL(QUrl::fromLocalFile(directory));
    return panel;
}

void BatchExport::setOpenPanelSizeIfNeeded(NSSavePanel* panel)
{
    if (!panel)
        return;
    const NSScreen* screen = NSScreen::mainScreen();
    if (!screen || screen->frame().size.height <= 800)
        return;
    QFileDialog* dialog = panel->fileDialog();
    if (dialog && dialog->height() < 800)
        dialog->resize(dialog->width(), 800);
}

// Keeping the controls consistent ----------------------------------------------------------------

void BatchExport::handleCustomSizeField()
{
    const Outlets& o = m_outlets;
    const bool custom = o.outputSizePopup->selectedTag() == kExportSizeCustom;
    o.customSizeTextField->setEnabled(custom);
    o.customSizeTextField->setHidden(!custom);
    o.customSizeTextFieldLabel->setHidden(!custom);
    o.customSizeTextFieldLabel->setTextColor(custom ? NSColor::textColor() : NSColor::grayColor());
    const double y = custom ? o.dpiPopup->frame().origin.y - 10 : o.compressionPopup->frame().origin.y - 40;
    o.customSizeHelpText->setFrameOrigin({o.customSizeHelpText->frame().origin.x, y});
    // Help for a field that is not shown would explain nothing.
    o.customSizeHelpText->setHidden(!custom);
}

void BatchExport::outputSizePopupChanged(NSObject*) { handleCustomSizeField(); }

void BatchExport::formatPopupChanged(NSObject*)
{
    const Outlets& o = m_outlets;
    const long format = currentFormatTag();
    const QString extension = ExportSupport::extensionForFormat(format);
    if (m_savePanel && !extension.isEmpty()) {
        const QString name = m_savePanel->nameFieldStringValue();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        m_savePanel->setNameFieldStringValue((dot > 0 ? name.left(dot) : name) + QLatin1Char('.') + extension);
        m_savePanel->setAllowedFileTypes({extension});
    }
    o.compressionPopup->setEnabled(compressionApplies(format));
    o.dpiPopup->setEnabled(resolutionApplies(format));
    if (!o.dpiPopup->isEnabled())
        o.dpiPopup->selectItemWithTag(72);
    const bool converting = format != kExportFormatNoConversion;
    for (NSControl* control : std::initializer_list<NSControl*>{o.customSizeTextField, o.outputSizePopup,
                                                                o.colorProfilePopup, o.copyrightTextField,
                                                                o.metadataPopup})
        control->setEnabled(converting);
    if (converting)
        handleCustomSizeField();
    else
        o.customSizeHelpText->setHidden(true);
    updateExampleName();
}

void BatchExport::paddingDigitsPopupChanged(NSObject*) { updateExampleName(); }

void BatchExport::fileNamingPopupChanged(NSObject*) { updateFileNamingUI(); }

void BatchExport::updateFileNamingUI()
{
    const Outlets& o = m_outlets;
    const long naming = o.fileNamingPopup->selectedTag();
    o.fileNamingSuffixTextField->setEnabled(naming == kExportNamingSequence || naming == kExportNamingSuffix);
    o.fileNamingCustomName->setEnabled(naming == kExportNamingSequence);
    o.paddingDigitPopup->setEnabled(naming == kExportNamingSequence);
    if (naming == kExportNamingSequence) {
        o.fileNamingSuffixTextField->setFormatter(PositiveNumberFormatter::newWithMinimumNumber(1, 9999999));
        o.fileNamingSuffixTextField->setStringValue(
            QString::number(std::max<qint64>(1, defaults().integerForKey(kStartingNumberKey))));
        o.fileNamingTextLabel->setStringValue(localizedString(QStringLiteral("Starting Number:")));
    } else if (naming == kExportNamingSuffix) {
        o.fileNamingSuffixTextField->setFormatter(nullptr);
        o.fileNamingSuffixTextField->setStringValue(defaults().stringForKey(kSuffixKey));
        o.fileNamingTextLabel->setStringValue(localizedString(QStringLiteral("Suffix:")));
    }
    o.fileNamingSuffixTextField->setDelegate(this);
    updateExampleName();
}

void BatchExport::updateExampleName()
{
    const Outlets& o = m_outlets;
    const long naming = o.fileNamingPopup->selectedTag();
    const QString custom = o.fileNamingCustomName->stringValue();
    const QString base = naming == kExportNamingSequence && !custom.isEmpty() ? custom : m_exampleBaseString;
    const QString example = localizedString(QStringLiteral("fileNamingPatternPrefix")) + QLatin1Char(' ') + base;
    o.fileNamingExample->setStringValue(customNameWithBaseName(
        example, naming, o.paddingDigitPopup->selectedTag(), o.fileNamingSuffixTextField->integerValue(),
        ExportSupport::extensionForFormat(currentFormatTag()), o.fileNamingSuffixTextField->stringValue()));
}

namespace {

/// Whether the notification's field editor is a text view; logs it when not.
bool editedByTextView(const NSNotification& notification)
{
    QObject* editor = notification.userInfo.value(NSFieldEditorKey).value<QObject*>();
    if (dynamic_cast<NSTextView*>(editor))
        return true;
    NSLog(QStringLiteral("didn't get the right class type for the field editor -- got %1")
              .arg(editor ? QString::fromLatin1(editor->metaObject()->className()) : QStringLiteral("nil")));
    return false;
}

} // namespace

void BatchExport::controlTextDidChange(const NSNotification& notification)
{
    if (editedByTextView(notification))
        updateExampleName();
}

void BatchExport::controlTextDidEndEditing(const NSNotification& notification)
{
    if (!editedByTextView(notification))
        return;
    const Outlets& o = m_outlets;
    const auto* field = static_cast<const NSTextField*>(notification.object);
    const bool sizeField = field == o.customSizeTextField && o.outputSizePopup->selectedTag() == kExportSizeCustom;
    const bool startField =
        field == o.fileNamingSuffixTextField && o.fileNamingPopup->selectedTag() == kExportNamingSequence;
    if ((sizeField || startField) && field->stringValue().trimmed().toLongLong() < 1) {
        simpleAlertWithMessageText(localizedString(QStringLiteral("number must be greater than zero")));
    } else if (field == o.fileNamingCustomName) {
        const QString text = o.fileNamingCustomName->stringValue();
        if (text.isEmpty())
            simpleAlertWithMessageText(localizedString(QStringLiteral("Custom name field cannot be empty.")));
        else
            o.fileNamingCustomName->setStringValue(fileSystemSafeString(text));
    }
    updateExampleName();
}

bool BatchExport::validateSettings() const
{
    const Outlets& o = m_outlets;
    if (!o.fileNamingPopup || o.fileNamingPopup->selectedTag() != kExportNamingSequence)
        return true;
    const QString text = o.fileNamingSuffixTextField->stringValue().trimmed();
    bool ok = false;
    const qint64 start = text.toLongLong(&ok);
    return ok && start >= 1 && start <= 9999999;
}

// Applications for the after-export action ------------------------------------------------------

NSPopUpButton* BatchExport::currentAfterExportPopup() const
{
    return m_exportOriginal ? m_outlets.afterExportOriginalPopup : m_outlets.afterExportPopup;
}

NSMenu* BatchExport::currentAfterExportAppMenu() const
{
    NSPopUpButton* popup = m_exportOriginal ? m_outlets.afterExportOriginalAppPopup : m_outlets.afterExportAppPopup;
    return popup ? popup->menu().get() : nullptr;
}

NSMenuItem* BatchExport::currentAfterExportAppMenuItem() const
{
    return m_exportOriginal ? m_outlets.afterExportAppOriginalMenuItem : m_outlets.afterExportAppMenuItem;
}

void BatchExport::setupAfterExportApps()
{
    QUrl probe = m_probeURL;
    if (probe.isEmpty())
        probe = NSBundle::mainBundle().URLForResource(QStringLiteral("chevron"), QStringLiteral("jpg"));
    const QList<QUrl> applications =
        probe.isEmpty() ? QList<QUrl>() : NSWorkspace::sharedWorkspace().URLsForApplicationsToOpenURL(probe);
    NSMenu* menu = currentAfterExportAppMenu();
    // A pull-down's first item is its title.
    while (menu && menu->numberOfItems() > 1)
        menu->removeItemAtIndex(menu->numberOfItems() - 1);
    const QString remembered = defaults().stringForKey(kAfterExportAppKey);
    const QUrl rememberedURL = remembered.isEmpty() ? QUrl() : QUrl::fromLocalFile(remembered);
    bool found = false;
    for (const QUrl& application : applications) {
        auto item = std::make_shared<NSMenuItem>(applicationName(application), SEL("externalAppPicked:"));
        item->setTarget(this);
        item->setEnabled(true);
        item->setRepresentedObject(application);
        if (menu)
            menu->addItem(item);
        found = found || application == rememberedURL;
    }
    NSMenuItem* appItem = currentAfterExportAppMenuItem();
    appItem->setTitle(found ? openInTitle(rememberedURL) : localizedString(QStringLiteral("No App Installed")));
    appItem->setEnabled(found);
    long action = defaults().integerForKey(kAfterExportKey);
    if (action == kActionOpenWithApplication && !found)
        action = 0;
    currentAfterExportPopup()->selectItemWithTag(action);
}

void BatchExport::externalAppPicked(NSObject* sender)
{
    const auto* item = dynamic_cast<const NSMenuItem*>(sender);
    if (!item)
        return;
    const QUrl application = item->representedObject().toUrl();
    // Remembered at once: cancelling the dialog keeps the choice.
    defaults().setObject(application.toLocalFile(), kAfterExportAppKey);
    NSMenuItem* appItem = currentAfterExportAppMenuItem();
    appItem->setTitle(openInTitle(application));
    appItem->setEnabled(true);
    currentAfterExportPopup()->selectItemWithTag(kActionOpenWithApplication);
}

// Writing back ----------------------------------------------------------------------------------

void BatchExport::updateDefaults()
{
    const Outlets& o = outlets();
    NSUserDefaults& d = defaults();
    d.setInteger(o.outputSizePopup->selectedTag(), kSizeKey);
    d.setInteger(currentFormatTag(), kFormatKey);
    d.setInteger(o.compressionPopup->selectedTag(), kCompressionKey);
    d.setInteger(o.colorProfilePopup->selectedTag(), kProfileKey);
    d.setInteger(o.paddingDigitPopup->selectedTag(), kPaddingKey);
    if (o.dpiPopup->isEnabled())
        d.setInteger(o.dpiPopup->selectedTag(), kDPIKey);
    d.setInteger(o.customSizeTextField->integerValue(), kCustomSizeKey);
    d.setInteger(o.metadataPopup->selectedTag(), kMetadataKey);
    d.setObject(o.copyrightTextField->stringValue(), kCopyrightKey);
    d.setInteger(currentAfterExportPopup()->selectedTag(), kAfterExportKey);
    d.setInteger(o.watermarkPopup->selectedTag(), kWatermarkKey);
    const long naming = o.fileNamingPopup->selectedTag();
    if (naming == kExportNamingSuffix)
        d.setObject(o.fileNamingSuffixTextField->stringValue(), kSuffixKey);
    else if (naming == kExportNamingSequence)
        d.setInteger(std::max<long>(1, o.fileNamingSuffixTextField->integerValue()), kStartingNumberKey);
    d.setInteger(naming, kNamingKey);
    if (const QString name = o.fileNamingCustomName->stringValue(); !name.isEmpty())
        d.setObject(fileSystemSafeString(name), kCustomNameKey);
}
