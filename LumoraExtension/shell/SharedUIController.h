#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/WKWebView.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QPointer>
#include <memory>

class AboutURLTextField;
class CustomSlider;
class GuidedTour2;
class NSBundle;
class NSButton;
class NSPanel;
class NSPopUpButton;
class NSSlider;
class NSTabView;
class NSTextField;
class NSToolbar;
class NSToolbarDelegate;
class NSView;
class WatermarkController;

/// The owner of the interface file "SharedUI": the About panel, the application's
/// Preferences window and the extension's Preferences sheet, the What's New panels, the
/// watermark pane and the guided tour. Each editor and the application delegate load
/// their own. Settings controls store their key at once; the clipping fields and the
/// remembered tab are stored when the window closes, stops being key, or Done is pressed.
/// Main thread.
class SharedUIController : public NSResponder, public NSWindowDelegate, public WKNavigationDelegate {
    LM_RESPONDER(SharedUIController, NSResponder)
public:
    static const QString kSharedDefaultsSuite;

    SharedUIController();
    ~SharedUIController() override;

    /// The interface file's builder, registered once under the main bundle.
    static void registerInterface();
    /// Makes a controller and loads "SharedUI" with it as owner.
    static std::shared_ptr<SharedUIController> loadSharedUI(NSWindow* window = nullptr);

    NSWindow* window() const { return m_window; }
    /// The window the panels attach to.
    void setWindow(NSWindow* window);

    // Preferences ------------------------------------------------------------------------
    void showPreferences();
    void showPreferencesModal() { showPreferences(); }
    void donePreferences(NSObject* sender);
    void updateDefaults();
    void toolbarButtonClicked(NSObject* sender);
    void selectTabWithIdentifier(const QString& identifier);
    void resizePreferencesWindow();

    void showNextTime(NSObject* sender);
    void showNextTimeTextButton(NSObject* sender);
    void interfaceBrightnessChanged(NSObject* sender);
    void backgroundBrightnessChanged(NSObject* sender);
    void histogramSizeChanged(NSObject* sender);
    void cpuGPUExportChanged(NSObject* sender);
    void gpuCompatibilityChanged(NSObject* sender);
    void compressionQualityChanged(NSObject* sender);
    void exportDPIChanged(NSObject* sender);
    void extensionExportProfileChanged(NSObject* sender);
    void saveToCurrentDirectoryButtonPressed(NSObject* sender);
    void toggleSaveToCurrentDirectoryButton(NSObject* sender);
    void sidecarLocationPopupChanged(NSObject* sender);
    void saveEditsAutomaticallyButtonPressed(NSObject* sender);
    void toggleSaveEditsAutomaticallyButton(NSObject* sender);
    void changeNewBrowserWindow(NSObject* sender);

    // NSWindowDelegate of the application's Preferences window.
    void windowWillClose(const NSNotification& notification) override;
    void windowDidResignKey(const NSNotification& notification) override;

    // About, What's New, feedback, manual, tour -------------------------------------------
    void aboutClicked();
    NSModalResponse positionAndDisplayPanel(NSWindow* panel);
    void aboutDoneClicked(NSObject* sender);
    void reportIssueClicked(NSObject* sender);
    void logoClicked(NSObject* sender);
    void twitterClicked(NSObject* sender);
    void sendFeedback();
    /// The feedback mail's link: the recipient and the subject, each percent-encoded.
    QUrl feedbackURL() const;
    QString feedbackSubject() const;
    void showUserManual();
    void showUserManualAction(NSObject* sender);
    void showReleaseNotes();
    void showReleaseNotesAction(NSObject* sender);
    void closeWhatsNew(NSObject* sender);
    virtual void alertForAnythingImportantInWindow(NSWindow* window);
    void askAboutReleaseNotesInWindow(NSWindow* window);
    void showWhatsNewInWindow(NSWindow* window);
    void showWhatsNewInWindow(NSWindow* window, WKWebView* webView, const QString& fileName);
    QString pathToFileName(const QString& fileName, const QString& language) const;
    /// Whether the tour was shown.
    bool doGuidedTour(bool firstRun, bool openFileAfter);

    // WKNavigationDelegate of the What's New pages.
    void webViewDidFinishNavigation(WKWebView* webView) override;
    bool webViewDecidePolicyForNavigation(WKWebView* webView, const QUrl& url) override;

    /// Where Info.plist values, pages and strings come from: the main bundle unless set.
    const NSBundle& bundle() const;
    void setBundle(std::shared_ptr<NSBundle> bundle) { m_bundle = std::move(bundle); }
    /// A value of the build (Info.plist), trimmed; empty when absent.
    QString buildValue(const QString& key) const;

    // Outlets ---------------------------------------------------------------------------------
    QPointer<NSWindow> appPreferencesPanel;
    QPointer<NSPanel> preferencesPanel;
    QPointer<NSTabView> preferencesTabView;
    std::shared_ptr<NSToolbar> preferencesToolbar;
    QPointer<NSButton> preferencesDoneButton;
    std::shared_ptr<WatermarkController> watermarkController;
    QPointer<NSButton> showGuidedTourCheckbox;
    QPointer<CustomSlider> interfaceBrightnessSlider, viewerBrightnessSlider;
    QPointer<NSSlider> interfaceBrightnessSlider_ext, viewerBrightnessSlider_ext;
    QPointer<NSPopUpButton> histogramSizeNSPopup, cpuGPUExportNSPopup, gpuCompatibilityNSPopup;
    QPointer<NSPopUpButton> histogramSizeNSPopup_ext, cpuGPUExportNSPopup_ext, gpuCompatibilityNSPopup_ext;
    QPointer<NSTextField> autoBlackClippingTextField, autoWhiteClippingTextField;
    QPointer<NSTextField> autoBlackClippingTextField_ext, autoWhiteClippingTextField_ext;
    QPointer<NSPopUpButton> compressionQualityNSPopup, dpiNSPopup;
    QPointer<NSView> extensionExportProfileView;
    QPointer<NSPopUpButton> extensionExportProfilePopup;
    QPointer<NSPopUpButton> sidecarLocationNSPopup;
    QPointer<NSButton> saveEditsAutomaticallyCheckbox, saveToCurrentDirectoryCheckbox;
    QPointer<NSPopUpButton> browserWindowPopup;
    QPointer<NSTextField> browserWindowLabel;

    QPointer<NSPanel> aboutPanel;
    QPointer<AboutURLTextField> aboutURLField;
    QPointer<NSTextField> aboutPanelVersionLabel;
    QPointer<NSView> aboutPanelWash;
    QPointer<NSTextField> ratingsTextField;
    QPointer<NSButton> reportAnIssueButton, aboutPanelDoneButton, aboutPanelManualButton;
    QPointer<NSWindow> appWhatsNewPanel, extensionWhatsNewPanel;
    QPointer<WKWebView> appWhatsNewWebView, extensionWhatsNewWebView;
    QPointer<WKWebView> webView;
    std::shared_ptr<GuidedTour2> guidedTour;

    void awakeFromNib() override;

    // The interface file keeps the toolbar's delegate here.
    NSToolbarDelegate* toolbarDelegate() const { return m_toolbarDelegate.get(); }
    void setToolbarDelegate(std::shared_ptr<NSToolbarDelegate> delegate) { m_toolbarDelegate = std::move(delegate); }

private:
    /// Opens a link of the build's values; nothing when it is empty or not a web address.
    void openBuildAddress(const QString& key);

    QPointer<NSWindow> m_window;
    std::shared_ptr<NSBundle> m_bundle;
    NSUserDefaultsObserverToken m_saveEditsObservation;
    QList<std::shared_ptr<NSObject>> m_topLevelObjects;
    std::shared_ptr<NSToolbarDelegate> m_toolbarDelegate;
};
