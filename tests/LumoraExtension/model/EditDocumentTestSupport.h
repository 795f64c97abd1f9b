#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/DocumentEditor.h"
#include "platform/graphics/CGImage.h"

#include <QColor>
#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>

class PHURLAsset;

/// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

/// The library as the documents meet it, with the metadata store recorded: file assets and
/// records are the real library's; signatures, migrations, bookmarks and re-indexing are
/// recorded, and a migration moves "<signature>.dat" into place as the store does.
class RecordingLibrary : public FileLibraryServices {
public:
    struct SignatureCall {
        QString localIdentifier;
        bool checkAdjusted = false;
        bool force = false;
        bool documentHadData = false;
    };
    struct UpdateCall {
        bool downloadIfMissing = false, fetchRAW = false, isRAW = false, preferJPEG = false;
    };

    qint64 databaseIDForAsset(const std::shared_ptr<PHAsset>& asset) override;
    bool processDocumentForOriginalFile(const QString& imagePath, const QString& oldEditDocumentPath, bool force) override;
    void storeSignatureForAsset(const std::shared_ptr<PHAsset>& asset, bool checkAdjusted,
                                const std::shared_ptr<EditDocument>& document, bool force) override;
    void updateIndexForAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QString& identifier,
                              const QString& indexerName, std::function<void(bool)> completion) override;
    NSError insertURLIntoBookmarkList(const QString& listName, const QUrl& url, qsizetype index) override;
    void updateAssetInfoForAsset(const std::shared_ptr<PHAsset>& asset, bool downloadIfMissing, bool fetchRAW, bool isRAW,
                                 bool preferJPEG, std::function<void(double)> progressHandler,
                                 AssetInfoCompletion completionHandler) override;

    std::mutex lock;
    QList<SignatureCall> signatures;
    QStringList migrations; // "image|legacy"
    QStringList bookmarks;  // "list|path|index"
    QStringList reindexed;  // "identifier|indexer|asset"
    QList<UpdateCall> updates;
    NSError bookmarkFailure;
};

/// Records the alerts instead of showing them.
class RecordingAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override;
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override;
    QStringList messages;
};

/// Every document test: a fresh $LUMORA_HOME Documents folder, the recording library and
/// alerts installed, the sidecar location 0, and a scratch folder for image files.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Copies a fixture (or skips the test when it is absent) into the scratch folder.
    QString stage(const QString& fixture, const QString& name);
    /// A small image file of our own.
    QString makeJPEG(const QString& name, int width = 64, int height = 48);
    std::shared_ptr<PHURLAsset> fileAsset(const QString& path) const;
    static void setLocation(qint64 location);
    static QString documents();
    /// Drains the main queue (alerts, autosaves, library completions).
    static void drainMainQueue();
    /// Runs the main queue until `done` or about ten seconds passed.
    static bool waitFor(const std::function<bool()>& done);
    static CGImageRef solidImage(int width, int height, const QColor& color);
    QStringList capturedLog() const;

    std::shared_ptr<RecordingLibrary> library;
    std::shared_ptr<RecordingAlerts> alerts;
    QString folder;
    std::shared_ptr<QStringList> log;
};

/// An editor double: fixed answers and an export that writes a small JPEG, or fails.
class EditorDouble : public DocumentEditor {
public:
    QByteArray serializedDataForEdits() override { return edits; }
    QString currentEditModelOriginalLastPathComponent() const override { return lastPathComponent; }
    bool adjustedOnEntry() const override { return onEntry; }
    bool imageIsUnadjusted() const override { return unadjusted; }
    std::shared_ptr<PHContentEditingInput> input() const override { return editingInput; }
    std::shared_ptr<PHAsset> asset() const override { return photo; }
    void exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset, const CGColorSpaceRef& colorSpace, int depth,
                     double outputSize, double compression, double dpi, double finalSize, bool overrideMetadata,
                     const QString& watermarkName, std::function<void(double)> progressBlock,
                     ExportCompletion completion) override;

    QByteArray edits;
    QString lastPathComponent;
    bool onEntry = false;
    bool unadjusted = false;
    std::shared_ptr<PHContentEditingInput> editingInput;
    std::shared_ptr<PHAsset> photo;
    NSError exportFailure;
    int exports = 0;
    int exportDepth = 0;
    bool exportOverrodeMetadata = false;
    QString exportColorSpace;
};
