#pragma once

#include "LumoraExtension/model/DocumentEditor.h"
#include "platform/appkit/NSViewController.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class Adjustment;
class AdjustmentUIController;
class EditController;
class EditDocument;
class EditModel;
class HistogramUIController;
class ImageView2;
class NSButton;
class NSImage;
class NSMenuItem;
class NSPopUpButton;
class NSProgressIndicator;
class NSSavePanel;
class NSView;
class PHAdjustmentData;
class PHContentEditingOutput;
class SharedUIController;

/// The interface file every editing view controller is made from.
inline const QString kPhotoEditingViewControllerInterface = QStringLiteral("PhotoEditingViewController");
/// The program's adjustment-data format identifier.
inline const QString kLumoraFormatIdentifier = QStringLiteral("com.orvane.lumora");

/// The editing view controller of one photo edit: the principal class of the editing
/// extension, the editor of the application's edit mode and the windowless editor of batch
/// work. It picks the toolbar, paints the background, accepts and writes the program's
/// adjustment data (versions 1 to 7, writing "7"), starts and finishes the edit, and forwards
/// every editing command to the edit controller and the panel column of its interface file.
///
/// Always made from the interface file "PhotoEditingViewController" (makeFromInterfaceFile).
/// Main thread, except the body of the extension's finish.
class PhotoEditingViewController : public NSViewController, public DocumentEditor {
    LM_RESPONDER(PhotoEditingViewController, NSViewController)
public:
    /// The interface file's builder, registered once under the main bundle.
    static void registerInterface();
    /// A controller of the interface file (its view not loaded yet). The class set-up runs
    /// once, before the first controller.
    static std::unique_ptr<PhotoEditingViewController> makeFromInterfaceFile();
    /// Registers the shared suite's and the standard defaults' values and applies the GPU
    /// compatibility setting; once per process.
    static void initialize();
    /// "7".
    static QString _currentFormatVersion();
    /// The first appearance's usage pings may go again (tests).
    static void resetFirstAppearanceForTesting();

    explicit PhotoEditingViewController(const QString& nibName);
    ~PhotoEditingViewController() override;

    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
    void viewWillLayout() override;
    void viewDidAppear() override {}
    void viewInstalledInWindow();
    void cleanup();

    // Properties ------------------------------------------------------------------------------
    std::shared_ptr<PHContentEditingInput> input() const override { return m_input; }
    std::shared_ptr<PHAsset> asset() const override { return m_asset.lock(); }
    void setAsset(const std::shared_ptr<PHAsset>& asset) { m_asset = asset; }
    EditController* editController() const { return m_editController.get(); }
    AdjustmentUIController* adjustmentUIController() const { return m_adjustmentUIController.get(); }
    ImageView2* imageView() const;
    NSView* adjustmentView() const;
    std::shared_ptr<EditModel> editModelOnEntry() const { return m_editModelOnEntry; }
    bool adjustedOnEntry() const override { return m_adjustedOnEntry; }
    bool externallyEdited() const { return m_externallyEdited; }
    void setExternallyEdited(bool edited) { m_externallyEdited = edited; }
    bool rawOriginalPHAsset() const { return m_rawOriginalPHAsset; }
    void setRawOriginalPHAsset(bool raw) { m_rawOriginalPHAsset = raw; }
    bool assetIsRAWPlusJPEG() const { return m_assetIsRAWPlusJPEG; }
    void setAssetIsRAWPlusJPEG(bool value) { m_assetIsRAWPlusJPEG = value; }
    QString adjustmentData_FormatIdentifier() const { return m_formatIdentifier; }
    QString adjustmentData_FormatVersion() const { return m_formatVersion; }
    SharedUIController* sharedUIController() const { return m_sharedUIController.get(); }
    NSUserDefaults* sharedDefaults() const { return m_sharedDefaults.get(); }
    bool suppressGuidedTourLogic() const { return m_suppressGuidedTourLogic; }
    void setSuppressGuidedTourLogic(bool suppress) { m_suppressGuidedTourLogic = suppress; }
    bool deferredLoading() const { return m_deferredLoading; }
    void setDeferredLoading(bool deferred) { m_deferredLoading = deferred; }
    std::shared_ptr<EditDocument> pluginEditDocument() const { return m_pluginEditDocument; }
    void setPluginEditDocument(const std::shared_ptr<EditDocument>& document) { m_pluginEditDocument = document; }
    QString pluginOutputDirectory() const { return m_pluginOutputDirectory; }
    void setPluginOutputDirectory(const QString& directory) { m_pluginOutputDirectory = directory; }
    bool pluginMode() const { return m_pluginMode; }

    // Outlets (the interface file fills them) -------------------------------------------------
    QPointer<NSView> logoView;
    QPointer<NSView> bottomToolbarView;
    QPointer<NSView> appBottomToolbar;
    QPointer<NSView> extensionBottomToolbar;
    QPointer<NSView> pluginBottomToolbar;
    QPointer<NSButton> appRevertToOriginalButton;
    QPointer<NSButton> extensionRevertToOriginalButton;
    QPointer<NSButton> pluginRevertToOriginalButton;
    QPointer<NSButton> extensionExportButton;
    QPointer<NSView> savePanelAccessory;
    QPointer<NSPopUpButton> exportFileFormatPopupButton;
    QPointer<NSPopUpButton> exportProfilePopupButton;
    QPointer<NSButton> revealInFinderWhenExportCompletes;
    QPointer<NSView> lightroomPluginSaveView;
    QPointer<NSProgressIndicator> pluginSaveSpinner;
    /// The column's histogram panel, an object of the interface file kept by its owner.
    std::shared_ptr<HistogramUIController> histogramUIController;
    /// The interface file's own objects, held by their owner.
    void setInterfaceObjects(const std::shared_ptr<EditController>& editController,
                             const std::shared_ptr<AdjustmentUIController>& column, ImageView2* imageView,
                             NSView* adjustmentView);

    // The content-editing protocol ---------------------------------------------------------------
    /// Records the identifier and version; YES for the program's identifier with a version whose
    /// value, truncated toward zero, lies in 1..7. Anything that is not a plain finite number
    /// (NaN, infinities, out-of-range exponents) answers NO.
    bool canHandleAdjustmentData(const std::shared_ptr<PHAdjustmentData>& adjustmentData);
    void startContentEditingWithInput(const std::shared_ptr<PHContentEditingInput>& input,
                                      const std::shared_ptr<NSImage>& placeholderImage);
    /// (output, success, error) on the main thread. The output's adjustment data is version "7"
    /// of the current model; a failed write finishes with NO and the writer's error, so the
    /// host keeps the photo as it was.
    using FinishCompletion =
        std::function<void(const std::shared_ptr<PHContentEditingOutput>& output, bool success, const NSError& error)>;
    void finishContentEditingWithCompletionHandler(FinishCompletion completion);
    void cancelContentEditing() {}
    /// The window's undo manager can undo.
    bool shouldShowCancelConfirmation() const;

    // Commands ------------------------------------------------------------------------------------
    void zoomIn(NSObject* sender);
    void zoomOut(NSObject* sender);
    void zoomToFit(NSObject* sender);
    void zoomToActualSize(NSObject* sender);
    bool canZoomIn() const;
    bool canZoomOut() const;
    bool canZoomToFit() const;
    bool canZoomToActualSize() const;
    bool validateMenuItem(NSMenuItem* item) const;
    void hideToolbarButtons(bool hide);
    void setRevertToOriginalButtonName(const QString& key);
    void setExportButtonName(const QString& key);
    bool imageIsUnadjusted() const override;
    bool canCopyAdjustments() const;
    QList<std::shared_ptr<Adjustment>> copyAdjustments() const;
    bool canPasteAdjustments() const;
    void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace, bool undo);
    void applyAutoEnhanceWithSender(NSObject* sender);
    QByteArray serializedDataForEdits() override;
    QString currentEditModelOriginalLastPathComponent() const override;
    bool adjustmentsChanged() const;
    void saveLastEditPreset();
    void doGuidedTour(NSObject* sender);
    void showHelp(NSObject* sender);
    void showPreferencesModal(NSObject* sender);
    void aboutClicked(NSObject* sender);
    void exportButton(NSObject* sender);
    void cancelButton(NSObject* sender);

    // Saving from the editor ----------------------------------------------------------------------
    /// (archived edit model, error or nil, success); called once, on the main thread.
    using SaveCompletion = std::function<void(const QByteArray& editModelData, const NSError& error, bool success)>;
    /// Writes the current edit to `url` through the edit controller's writer: no metadata
    /// override, a zero output size for the full size, 0 for compression, dpi and final size
    /// meaning the user's defaults and no scaling. The general entry of export, batch export,
    /// rendering for another application and plug-in mode.
    void saveEditsToURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth, const QString& watermarkName,
                        CGSize outputSize, qint64 compression, qint64 dpi, qint64 finalSize,
                        SaveCompletion completionHandler);
    /// Full size, default compression and dpi. Without a completion the result is shown: the
    /// "Export completed plugin message" sheet with "OK" and "Reveal in Finder", or an alert
    /// made from the error.
    void _exportToURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth, const QString& watermarkName,
                      SaveCompletion completion);
    /// The editor's own save panel (the extension's export button).
    virtual void exportImage();
    /// The panel's format popup changed: name and allowed type follow the format.
    void exportFileFormatChanged(NSObject* sender);
    void cancelExport(NSObject*) {}
    /// Plug-in mode's save: the panel on the proposed name, then saveImageForPluginAtURL.
    virtual void saveImageForPlugin();
    /// The name plug-in mode proposes: never an existing folder nor the original itself.
    QString outputFileNameForPlugin() const;
    /// Writes for the plug-in host and reports through "outputFile.txt" and "Export Result.txt";
    /// a success closes the window, a failure alerts and keeps the editor for a retry.
    void saveImageForPluginAtURL(const QUrl& url, const CGColorSpaceRef& colorSpace, int depth);
    /// The save panel while one is shown, else nullptr.
    NSSavePanel* savePanel() const { return m_savePanel.get(); }

    /// The editing controller's export as the edit documents call it.
    void exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset, const CGColorSpaceRef& colorSpace,
                     int depth, double outputSize, double compression, double dpi, double finalSize,
                     bool overrideMetadata, const QString& watermarkName, std::function<void(double)> progressBlock,
                     ExportCompletion completion) override;

    /// The background grey of the shared suite's "viewerBrightness" (extension only).
    void observeViewerBrightness(const QVariant& value);

private:
    void addToolbarView(NSView* toolbar);
    void paintBackground(double white);
    void _updateProgress(double) {}
    NSSavePanel* ensureSavePanel();
    QString pluginPathWithExtension(const QString& extension) const;
    void releaseSavePanel();
    /// The save panel as a sheet on the view's window; `chosen` runs only after OK with a file.
    void runSavePanel(std::function<void(const QUrl& url)> chosen);
    void showExportResult(const QUrl& url, const NSError& error, bool success);
    void showPluginSavingOverlay(bool show);
    void finishPluginSave(const QUrl& url, const NSError& error, bool success);

    std::shared_ptr<PHContentEditingInput> m_input;
    std::weak_ptr<PHAsset> m_asset;
    std::shared_ptr<EditController> m_editController;
    std::shared_ptr<AdjustmentUIController> m_adjustmentUIController;
    QPointer<ImageView2> m_imageView;
    QPointer<NSView> m_adjustmentView;
    std::shared_ptr<EditModel> m_editModelOnEntry;
    bool m_adjustedOnEntry = false;
    bool m_externallyEdited = false;
    bool m_rawOriginalPHAsset = false;
    bool m_assetIsRAWPlusJPEG = false;
    bool m_suppressGuidedTourLogic = false;
    bool m_deferredLoading = false;
    bool m_pluginMode = false;
    QString m_formatIdentifier;
    QString m_formatVersion;
    std::shared_ptr<SharedUIController> m_sharedUIController;
    std::unique_ptr<NSUserDefaults> m_sharedDefaults;
    NSUserDefaultsObserverToken m_brightnessObserver;
    std::shared_ptr<EditDocument> m_pluginEditDocument;
    QString m_pluginOutputDirectory;
    std::unique_ptr<NSSavePanel> m_savePanel;
    bool m_pluginSaving = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
