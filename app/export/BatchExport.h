#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/graphics/CGColorSpace.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <QUrl>
#include <memory>

class LMOpenPanel;
class NSMenu;
class NSMenuItem;
class NSOpenPanel;
class NSPopUpButton;
class NSSavePanel;
class NSView;
class NSWindow;
class PHAsset;
class PhotoEditingViewController;

/// File naming tags, as the naming popup carries them.
enum ExportFileNamingTag : long {
    kExportNamingOriginal = 0,
    kExportNamingOriginalPlusDate = 1,
    kExportNamingSequence = 2,
    kExportNamingSuffix = 3,
};

/// Output size tags, as the size popup carries them.
enum ExportSizeTag : long {
    kExportSizeCustom = -1,
    kExportSizeFull = 0,
    kExportSizeLarge = 1,
    kExportSizeMedium = 2,
    kExportSize2048 = 3,
    kExportSize1024 = 4,
};

/// The export of edited assets to files: the export dialog, and how the remembered settings
/// become a size and file names. Every name it makes is one path component, whatever the
/// asset's name or the typed suffix holds, so an export never leaves the chosen folder.
///
/// The dialog is a save panel (one edited photo: the file name is asked) or an open panel
/// choosing a folder (several photos, or originals), with the settings accessory below it.
/// The accessory is filled from the remembered settings, kept consistent while the user edits
/// it, validated before the panel may close, and written back only when the user confirms.
/// One per browser window. Main thread.
class BatchExport : public NSResponder, public NSTextFieldDelegate, public NSOpenSavePanelDelegate {
    LM_RESPONDER(BatchExport, NSResponder)
public:
    BatchExport();
    ~BatchExport() override;

    /// The longest side for the remembered "Last Export Size Tag" (0: full size); the custom
    /// size as stored, where anything outside 1…100000 counts as full size.
    qint64 exportSize() const;
    /// The file name with extension for naming tags 0 to 3 (others as 0). The sequence number
    /// is the index, at least 1, with at least padding + 1 digits.
    static QString customNameWithBaseName(const QString& baseName, long namingFormat, long paddingDigits,
                                          qint64 index, const QString& extension, const QString& suffix);
    /// The custom name in the folder, made free among its entries (compared without case).
    static QUrl outputFileURLWithBaseURL(const QUrl& folder, const QString& fileName, qint64 index,
                                         long namingFormat, long paddingDigits, const QString& extension,
                                         const QString& suffix);
    /// The asset's original file name, "Unknown File Name" when it has none, as one path
    /// component; without its extension when asked.
    static QString exportFileNameForAsset(const std::shared_ptr<PHAsset>& asset, bool removeExtension);
    /// The remembered settings one export works with, read once at its start.
    struct Settings {
        int depth = 8;
        CGColorSpaceRef colorSpace;
        QString extension;
        qint64 dpi = 0;
        qint64 compression = 0;
        qint64 finalSize = 0;
        long naming = 0;
        qint64 startingNumber = 1;
        QString customName;
        long padding = 0;
        QString suffix;
        QString watermarkName;
        bool several = false;
    };
    Settings settingsForExportOf(qsizetype assetCount) const;

    /// The editor of the photo open in the viewer, written through directly (nullptr: none).
    void setPevcForCurrentAsset(PhotoEditingViewController* controller) { m_pevcForCurrentAsset = controller; }
    /// Exports the assets with the remembered settings: one asset to the panel's file URL,
    /// several into the panel's folder under free names; originals are copied. Returns at
    /// once. Nothing already in the folder is ever replaced except the one file the save
    /// panel confirmed. The after-export action runs on what was written.
    /// Photos whose decoder said that only part of them could be read are named first in one
    /// question: written as they are (the first button, the default) or left out; originals
    /// are copied without asking.
    void exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& outputURL, bool exportOriginal);
    /// Copies the originals into the folder under free names, each whole or not at all.
    void exportOriginalAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& folder);
    /// Reveal (1), open with the default application of the first file (2), or with the
    /// chosen application (3); anything else does nothing.
    static void runAfterExportAction(long action, const QList<QUrl>& urls);
    /// Moves the finished file at `source` to `destination`, or to the next free "-n" name
    /// when that appeared meanwhile; never replaces. The path it took, or empty on failure.
    static QString commitWithoutReplacing(const QString& source, const QString& destination, QString* failure);
    /// Called once an export or copy has run its after-export action (tests).
    void setExportFinishedHandler(std::function<void(const QList<QUrl>& written)> handler)
    {
        m_finished = std::move(handler);
    }

    /// The name as one path component: no "/" or NUL, never "", "." or "..", and short
    /// enough for the file system with room for a "-n" and an extension.
    static QString safeFileNameComponent(const QString& name);

    // The dialog --------------------------------------------------------------------------------
    /// Shows the dialog as a sheet on the window for the assets; OK writes the settings back
    /// and exports.
    void presentExportDialog(NSWindow* window, const QList<std::shared_ptr<PHAsset>>& assets, bool exportOriginal);
    /// The same for one photo open in the viewer or editor, rendered through its editor.
    void presentExportDialog(NSWindow* window, const std::shared_ptr<PHAsset>& asset, PhotoEditingViewController* pevc,
                             bool exportOriginal);
    /// Fills the accessory and makes the panel: a save panel for one edited photo, else a
    /// folder chooser. Owned by this object until the next set-up.
    NSSavePanel* setupExportDialog(bool single, const QString& originalFileName, const QString& directory,
                                   bool exportOriginal);
    /// Whether the naming settings let the panel close.
    bool validateSettings() const;
    /// Writes every control back to the remembered settings.
    void updateDefaults();

    void outputSizePopupChanged(NSObject* sender);
    void formatPopupChanged(NSObject* sender);
    void paddingDigitsPopupChanged(NSObject* sender);
    void fileNamingPopupChanged(NSObject* sender);
    void externalAppPicked(NSObject* sender);
    void controlTextDidChange(const NSNotification& notification) override;
    void controlTextDidEndEditing(const NSNotification& notification) override;

    void handleCustomSizeField();
    void setupAfterExportApps();
    void updateFileNamingUI();
    void updateExampleName();
    static void setOpenPanelSizeIfNeeded(NSSavePanel* panel);
    NSPopUpButton* currentAfterExportPopup() const;
    NSMenu* currentAfterExportAppMenu() const;
    NSMenuItem* currentAfterExportAppMenuItem() const;

    struct Outlets {
        NSView* accessoryView = nullptr;
        NSView* accessoryOriginalView = nullptr;
        NSPopUpButton* outputSizePopup = nullptr;
        NSTextField* customSizeTextFieldLabel = nullptr;
        NSTextField* customSizeTextField = nullptr;
        NSTextField* customSizeHelpText = nullptr;
        NSPopUpButton* formatPopup = nullptr;
        NSPopUpButton* compressionPopup = nullptr;
        NSPopUpButton* colorProfilePopup = nullptr;
        NSPopUpButton* dpiPopup = nullptr;
        NSPopUpButton* metadataPopup = nullptr;
        NSTextField* copyrightTextField = nullptr;
        NSPopUpButton* watermarkPopup = nullptr;
        NSPopUpButton* afterExportPopup = nullptr;
        NSPopUpButton* afterExportAppPopup = nullptr; ///< a pull-down whose menu lists the applications
        NSMenuItem* afterExportAppMenuItem = nullptr;
        NSPopUpButton* afterExportOriginalPopup = nullptr;
        NSPopUpButton* afterExportOriginalAppPopup = nullptr;
        NSMenuItem* afterExportAppOriginalMenuItem = nullptr;
        NSView* fileNamingView = nullptr;
        NSPopUpButton* fileNamingPopup = nullptr;
        NSTextField* fileNamingTextLabel = nullptr;
        NSTextField* fileNamingSuffixTextField = nullptr;
        NSTextField* fileNamingCustomName = nullptr;
        NSPopUpButton* paddingDigitPopup = nullptr;
        NSTextField* fileNamingExample = nullptr;
    };
    /// The accessory's controls, made on first use.
    const Outlets& outlets();
    NSSavePanel* savePanel() const { return m_savePanel.get(); }
    /// The panel of the last set-up (the save panel or the folder chooser).
    NSSavePanel* currentPanel() const;
    bool exportsOriginal() const { return m_exportOriginal; }
    double accessoryHeight() const { return m_accessoryHeight; }
    /// Where the applications for action 3 are looked up from (tests; empty: the resources'
    /// sample JPEG).
    void setApplicationProbeURL(const QUrl& url) { m_probeURL = url; }

private:
    /// The one question about the damaged photos (each its name and the decoder's words): YES
    /// to write them.
    bool askToWriteDamagedPhotos(const QList<QPair<QString, QString>>& named);
    /// exportAssets once the damaged photos were asked about, with the settings read for all
    /// the photos the person chose (they decide between one file and a folder).
    void writeAssets(const QList<std::shared_ptr<PHAsset>>& assets, const Settings& settings, const QUrl& outputURL,
                     bool exportOriginal);
    void finishExport(const QList<QUrl>& written);
    void loadAccessoryViews();
    long currentFormatTag() const;

    PhotoEditingViewController* m_pevcForCurrentAsset = nullptr;
    std::function<void(const QList<QUrl>&)> m_finished;
    /// Expires with this object: work on other queues checks it before calling back.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    Outlets m_outlets;
    bool m_loaded = false;
    std::unique_ptr<NSView> m_accessoryOwner;
    std::unique_ptr<NSView> m_accessoryOriginalOwner;
    std::unique_ptr<NSSavePanel> m_savePanel;
    std::unique_ptr<LMOpenPanel> m_openPanel;
    bool m_exportOriginal = false;
    // The files of the photos being exported: an export never replaces one of them.
    QStringList m_sourcePaths;
    bool panelValidateURL(NSSavePanel* sender, const QUrl& url, NSError* error) override;
    QString m_exampleBaseString;
    double m_accessoryHeightDefault = 0;
    double m_accessoryHeight = 0;
    QUrl m_probeURL;
};

/// The folder chooser of an export: it closes on OK only while the export's naming settings
/// are valid.
class LMOpenPanel : public NSOpenPanel {
public:
    static LMOpenPanel* openPanelWithBatchExport(BatchExport* batchExport);
    BatchExport* batchExport() const { return m_batchExport; }
    void ok(NSObject* sender) override;

private:
    BatchExport* m_batchExport = nullptr;
};
