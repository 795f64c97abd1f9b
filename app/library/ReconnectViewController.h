#pragma once

#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSViewController.h"

#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class DispatchQueue;
class NSCGImage;
class NSButton;
class NSImageView;
class NSNibContext;
class NSOpenPanel;
class NSProgressIndicator;
class NSTextField;
class NSWindow;

extern const QString kReconnectNewLocationPathKey;  // "New Location Path"
extern const QString kReconnectMatchArrayKey;       // "Match Array"
extern const QString kReconnectWhichMatchToUseKey;  // "Which Match To Use"
extern const QString kReconnectShouldSkipKey;       // "Should Skip"

/// The sheet that lists the images of a folder with the records of missing files sharing
/// their content signature, lets the user pick or skip a record per image, and hands the
/// choices to the metadata manager.
///
/// Life of one use: searching ("Analyzing") → choosing → reconnecting → result alert → the
/// sheet ends with 1; Cancel ends it with 0 and a scan still running then shows nothing.
/// Thread-safety: main thread; the scan runs on its own serial queue.
class ReconnectViewController : public NSViewController, public NSTableViewDataSource, public NSTableViewDelegate {
    LM_RESPONDER(ReconnectViewController, NSViewController)
public:
    ReconnectViewController();
    ~ReconnectViewController() override;

    /// Loads the sheet from its interface file, "ReconnectSheet" in the main bundle.
    void loadView() override;
    void viewDidLoad() override;
    /// Registers the sheet's interface file unless one is.
    static void registerInterface();

    /// Asks for the folder the originals are in now, as a sheet on `window` (a free panel
    /// without one): folders only, one. `completion` gets the folder on OK, an empty URL
    /// otherwise.
    void promptForNewLocationOfFilesWithWindow(NSWindow* window, std::function<void(const QUrl&)> completion);
    NSOpenPanel* locationPanel() const { return m_locationPanel.get(); }

    void startSearchWithDirectory(const QString& path, NSWindow* window, bool copyMode);
    void startSearchWithLocation(const QUrl& folder, NSWindow* window, bool copyMode);
    /// Folder → the rows of the sheet (runs on the search queue).
    QList<QVariantMap> searchUnderQueueWithNewLocation(const QUrl& folder);
    QList<QVariantMap> resultsDictToTableViewData(const QHash<QString, QList<QVariantMap>>& results);
    static bool skipItem(const QVariantMap& record, const QString& identifier);

    void doneButtonClicked(NSObject* sender);
    void cancelButtonClicked(NSObject* sender);
    void skipButtonClicked(NSObject* sender);
    void revealInFinderButtonClicked(NSObject* sender);

    QString currentSelectedPath() const;
    bool currentSkipState() const;
    static QString metadataInfoForDictionary(const QVariantMap& record);

    // Table data source and delegate.
    long numberOfRowsInTableView(NSTableView* tableView) override;
    NSView* viewForTableColumn(NSTableView* tableView, NSTableColumn* column, long row) override;
    void tableViewSelectionDidChange(NSTableView* tableView) override;
    NSTableRowView* rowViewForRow(NSTableView* tableView, long row) override;

    /// The "256" thumbnail of the record's edit document, else one of its old file, else nil.
    static std::shared_ptr<NSCGImage> adjustedThumbnailForDictionary(const QVariantMap& record, double size);
    void updateThumbnailForURL(const QUrl& url);
    NSImageView* thumbnailView() const { return m_thumbnailView; }
    /// How the sheet's file is shown in the file manager (tests record it).
    void setRevealHandler(std::function<void(const QList<QUrl>&)> handler) { m_reveal = std::move(handler); }
    /// Called with the sheet's return code when it ends.
    void setSheetEndedHandler(std::function<void(long)> handler) { m_sheetEnded = std::move(handler); }

    NSWindow* sheetWindow() const { return m_sheetWindow.get(); }
    /// Whether the records found are copied (YES) or moved to the files they match.
    bool copyMode() const { return m_copyMode; }
    NSTableView* futurePathTableView() const { return m_futurePathTableView; }
    NSTableView* matchesTableView() const { return m_matchesTableView; }
    NSButton* skipButton() const { return m_skipButton; }
    NSButton* revealInFinderButton() const { return m_revealInFinderButton; }
    NSButton* doneButton() const { return m_doneButton; }
    NSButton* cancelButton() const { return m_cancelButton; }
    NSTextField* spinnerText() const { return m_spinnerText; }
    NSProgressIndicator* spinner() const { return m_spinner; }
    NSTextField* fileName() const { return m_fileName; }
    const QList<QVariantMap>& pathArrayForTableView() const { return m_pathArrayForTableView; }
    /// The serial queue the folder scans and thumbnails run on (tests hold it to catch a scan mid-way).
    const std::shared_ptr<DispatchQueue>& searchQueue() const { return m_searchQueue; }

private:
    static void buildSheet(NSNibContext& nib);
    void showReconnectUIWithWindow(NSWindow* window, const QList<QVariantMap>& rows, std::uint64_t search);
    void endSheet(long code);
    QString rowText(long row) const;
    void updateSkipButton();

    std::shared_ptr<DispatchQueue> m_searchQueue;
    std::unique_ptr<NSWindow> m_sheetWindow;
    NSWindow* m_parentWindow = nullptr;
    NSProgressIndicator* m_spinner = nullptr;
    NSTextField* m_spinnerText = nullptr;
    NSImageView* m_thumbnailView = nullptr;
    double m_thumbnailSize = 88;
    NSTextField* m_fileName = nullptr;
    NSTextField* m_fileSize = nullptr;
    NSTableView* m_futurePathTableView = nullptr;
    NSTableView* m_matchesTableView = nullptr;
    NSButton* m_revealInFinderButton = nullptr;
    NSButton* m_skipButton = nullptr;
    NSButton* m_doneButton = nullptr;
    NSButton* m_cancelButton = nullptr;
    bool m_copyMode = false;
    QList<QVariantMap> m_pathArrayForTableView;
    QStringList m_ratingStrings;
    std::uint64_t m_search = 0; // a new search or a cancel makes older results stale
    bool m_sheetShown = false;
    std::function<void(const QList<QUrl>&)> m_reveal;
    std::function<void(long)> m_sheetEnded;
    std::unique_ptr<NSOpenPanel> m_locationPanel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
