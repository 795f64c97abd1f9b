#pragma once

#include "LumoraExtension/foundation/NSCGImage.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGImage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AssetInfo;
class DocumentEditor;
class EditDocument;
class PHAsset;
class PHContentEditingInput;
class PHContentEditingOutput;
using EditDocumentPtr = std::shared_ptr<EditDocument>;

/// "Sidecar Location Defaults Key" (standard user defaults, integer, missing = 0).
inline const QString kSidecarLocationDefaultsKey = QStringLiteral("Sidecar Location Defaults Key");
/// The format identifier that marks the program's adjustment data.
inline const QString kLumoraAdjustmentFormatIdentifier = QStringLiteral("com.orvane.lumora");

/// The edit of one image file: the adjustment data (the keyed archive of its edit model) with
/// its date, three JPEG thumbnails with their dates, and a full-size preview JPEG.
///
/// It lives in a sidecar property list named after the file's identifier ("<identifier>.lumora")
/// in the folder the sidecar location chooses: 0 the Documents folder, 1 the iCloud Drive folder,
/// 2 beside the image file (named "<image file name>.lumora"). The preview is "<identifier>.jpg"
/// in the Documents folder (in iCloud Drive for location 1). Opening reads the location's own
/// sidecar, then the Documents one, then the legacy forms; every write is atomic. A sidecar that
/// cannot be read is moved aside ("….corrupt-<time>") before anything can replace it, and one of
/// a newer format is kept as it is: the document then holds its version and data without taking
/// them in, so it neither opens for editing nor saves over it.
///
/// Also the base of the Photos library document, which answers "nothing" to every file
/// operation. Handed out by EditDocumentManager; one document is used by one thread at a time,
/// the properties marked atomic may be read from any.
class EditDocument : public NSObject {
    LM_OBJECT(EditDocument)
public:
    using ThumbnailDates = QHash<QString, QDateTime>;
    using ThumbnailData = QHash<QString, QByteArray>;
    using ThumbnailImages = QHash<QString, CGImageRef>;
    /// (input, the photo's record (nil for files), the offered format identifier, error)
    using ContentEditingInputCompletion =
        std::function<void(const std::shared_ptr<PHContentEditingInput>& input, const std::shared_ptr<AssetInfo>& info,
                           const QString& formatIdentifier, const NSError& error)>;
    using SaveCompletion = std::function<void(bool success, const NSError& error)>;
    using FinishCompletion =
        std::function<void(bool success, const NSError& error, const std::shared_ptr<PHContentEditingOutput>& output)>;

    EditDocument();
    /// A dirty file document saves first; then legacy ".dat" files are renamed or removed.
    ~EditDocument() override;

    // Names and folders --------------------------------------------------------------------
    static QString documentsFolder();
    static QString fullDocumentPathCombiningLeafName(const QString& leaf, const QString& originalFileName);
    static QString destFolderForSandboxWithOriginalFileName(const QString& originalFileName);
    static QString editDocumentFileNameForAsset(const std::shared_ptr<PHAsset>& asset);
    static QString editDocumentFileNameForOriginalFullFilePath(const QString& path);
    static QString fullEditDocumentPathForAsset(const std::shared_ptr<PHAsset>& asset);
    static QString fullEditDocumentPathForOriginalFullFilePath(const QString& path);
    static QString fullEditDocumentPathForIdentifier(const QString& identifier);
    static QString fullPreviewPathForIdentifier(const QString& identifier);
    static QString fullPreviewPathForOriginalFullFilePath(const QString& path);
    /// The sidecar beside an image file: its full name plus ".lumora" ("IMG_1.CR2.lumora"), so
    /// that IMG_1.CR2 and IMG_1.JPG keep apart.
    static QString sidecarPathBesideImage(const QString& imagePath);
    /// The older name beside an image file ("IMG_1.lumora"); read, never written or deleted.
    static QString formerSidecarPathBesideImage(const QString& imagePath);
    /// "name.extension" from an identifier, split at the last ")-" and the last "-(";
    /// null when either mark is missing.
    static QString fileNameFromIdentifier(const QString& identifier);
    /// "7".
    static QString _currentFormatVersion();
    static constexpr qint64 kCurrentFormatVersion = 7;

    // Bridge to the editor -----------------------------------------------------------------
    /// An image input for the file with the program's marks on the data (an empty adjustment
    /// data object for empty or no data).
    static std::shared_ptr<PHContentEditingInput> contentEditingInputForAdjustmentData(const QByteArray& data,
                                                                                        const QUrl& url);
    /// Exports the editor's edit into a content-editing output of the input, in sRGB or
    /// Display P3 ("Photos Library Should Use sRGB"), and marks the output's data as ours.
    static void finishProcessingUsingPhotoEditingViewController(DocumentEditor& editor,
                                                               const std::shared_ptr<PHContentEditingInput>& input,
                                                               FinishCompletion completion);
    /// Files: the completion runs at once on this thread with (the input, nil, null, nil); 0.
    virtual std::int32_t contentEditingInputWithRAWPlusJPEGOverride(bool override, bool overrideValue,
                                                                    std::function<void(double)> progress,
                                                                    ContentEditingInputCompletion completionHandler);
    virtual void saveUsingPhotoEditingViewController(DocumentEditor& editor, bool forceRevert, SaveCompletion completion);

    // Opening ------------------------------------------------------------------------------
    /// YES when a sidecar was read.
    virtual bool openWithAsset(const std::shared_ptr<PHAsset>& asset);
    virtual bool openWithIdentifier(const QString& identifier, const QString& signature);
    /// Reads one sidecar; a missing one is first looked for in the legacy forms.
    virtual bool openWithFullPath(const QString& path, const QUrl& url, const QString& signature);
    /// Takes in the sidecar keys of a dictionary.
    virtual void openWithDictionary(const QVariantMap& dictionary);
    /// YES without adjustment data or with a version of 1 to 7; a newer version alerts
    /// "adjustments too new" (from the main queue) when asked.
    virtual bool documentDataIsValidAlertIfInvalid(bool alert);
    /// The image file can be decoded and bookmarked (checked once), and the data is valid;
    /// "Can't open file" otherwise (when called on the main thread and asked).
    virtual bool openImageFileWithAsset(const std::shared_ptr<PHAsset>& asset, bool alertIfNotValid);
    /// Whether a failed check above showed its alert (with the reason), so callers add none.
    bool refusalWasAlerted() const { return m_refusalAlerted; }

    // Saving -------------------------------------------------------------------------------
    /// The sidecar path that location writes; null for another location, no iCloud Drive, or
    /// no image.
    virtual QString fullDocumentPathToWriteFromOriginalName(const QString& originalFileName,
                                                            const QString& encodedDocumentName, qint64 location);
    /// Writes the sidecar (falling back to the coordinated write and the Documents folder) and
    /// the preview; YES when a sidecar was written, else NO with the last write's error.
    virtual bool saveWithError(NSError* error);
    virtual void prepareToRebuildThumbnails();
    virtual bool deleteThumbnailDataAndDocumentFileOnDiskWithError(NSError* error);
    virtual void removeAllThumbnailData();
    virtual QVariantMap serializedDictionaryForDocument();
    virtual ThumbnailData serializedThumbnailDictionary();
    /// A JPEG of quality 0.98, with the preview's metadata when asked; empty when the image
    /// cannot be encoded.
    virtual QByteArray dataForCGImage(const CGImageRef& image, bool includeMetadata);
    virtual QVariantMap fullSizePreviewMetadataDictionaryWithCompression(const QVariantMap& compression);
    virtual void cleanupOldSidecarsForEncodedName(const QString& encodedName, bool removePreviews);
    virtual void updateToNewExtension(bool wasDirty);

    // Thumbnails ---------------------------------------------------------------------------
    virtual bool thumbnailsAreUpToDate();
    virtual bool hasAllThumbnails();
    virtual NSCGImagePtr thumbnailForSize(const QString& sizeKey);
    virtual void setThumbnailImage(const CGImageRef& image, const QString& sizeKey);
    virtual QUrl fullSizeImageURL();
    virtual QString fullSizeFileName();
    virtual QString fullSizeFileNameForLocation(qint64 location);
    virtual qint64 sidecarLocation();

    // Signatures ---------------------------------------------------------------------------
    virtual QString documentSignature();
    virtual QString documentSignatureFromURL(const QUrl& url);
    /// "%ld x %ld x %ld, %@, %@, %@, %@, %ld" of the size, depth, dates, make, model and
    /// orientation ("<none>" for missing text, 0 for missing numbers, orientation 1 without
    /// "{TIFF}").
    virtual QString identifierKeyFromMetadataDictionary(const QVariantMap& metadata);
    /// The text whose digest that key is.
    static QString signatureKeyText(const QVariantMap& metadata);

    // Properties ---------------------------------------------------------------------------
    bool dirty() const { return m_dirty; }
    /// YES arms one save 2.0 s later on the main queue (while the document lives and is dirty).
    void setDirty(bool dirty);
    virtual void installSaveTimer();
    bool imageFileCanBeOpened() const { return m_imageFileCanBeOpened; }
    bool pluginMode() const { return m_pluginMode; }
    qint64 version() const { return m_version; }
    void setVersion(qint64 version) { m_version = version; }
    qint64 dbID() const { return m_dbID; }
    void setDbID(qint64 dbID) { m_dbID = dbID; }
    /// Empty data: no edits; none (hasAdjustmentData NO, a null array): never edited.
    QByteArray adjustmentData() const;
    bool hasAdjustmentData() const;
    /// Stores the data (empty data counts as data) and stamps its date now.
    void setAdjustmentData(const QByteArray& data);
    QDateTime adjustmentDataModDate() const;
    void setAdjustmentDataModDate(const QDateTime& date);
    std::optional<ThumbnailDates> thumbnailModDateDictionary() const;
    void setThumbnailModDateDictionary(const std::optional<ThumbnailDates>& dates);
    QDateTime fullSizeModDate() const;
    void setFullSizeModDate(const QDateTime& date);
    std::optional<ThumbnailData> thumbnailDataDictionary() const;
    void setThumbnailDataDictionary(const std::optional<ThumbnailData>& data);
    std::optional<ThumbnailImages> thumbnailImageDictionary() const;
    std::shared_ptr<PHAsset> asset() const { return m_asset; }
    const QString& originalFileName() const { return m_originalFileName; }
    const QString& pluginOutputDirectory() const { return m_pluginOutputDirectory; }
    void setPluginOutputDirectory(const QString& directory);
    virtual QString encodedDocumentFileName() const { return m_encodedDocumentFileName; }
    const QString& documentFullPathWhenReading() const { return m_documentFullPathWhenReading; }
    QVariantMap metadataDictionary() const;
    /// The sidecar that was read is of a newer format: kept, never taken in or overwritten.
    bool holdsNewerSidecar() const { return m_holdsNewerSidecar; }

    QString description() const override;

protected:
    /// The plain atomic write of a sidecar dictionary (the first route and the fallback).
    virtual bool writeSidecarDictionary(const QVariantMap& dictionary, const QString& path, NSError* error);
    /// The coordinated write beside the image file; `writtenPath` receives its path.
    virtual bool writeSidecarThroughCoordinator(const QVariantMap& dictionary, QString* writtenPath, NSError* error);
    /// Whether this document keeps a file sidecar (the Photos document does not).
    bool m_keepsFileSidecar = true;

private:
    /// Reads the dictionary at `path` by either route; nullopt with the reason otherwise.
    std::optional<QVariantMap> readSidecarDictionary(const QString& path, NSError* error, bool* refused);
    /// Takes in the sidecar at `path`; an unreadable one is moved aside, a newer one kept.
    bool takeInSidecarAt(const QString& path);
    /// NO when the file at a write target must not be replaced (a newer format); an
    /// unreadable one is moved aside first.
    bool mayReplaceSidecarAt(const QString& path, NSError* error);
    /// Cleans up as the public form does, never deleting `keptPath` (what the save just wrote).
    void cleanupOldSidecarsForEncodedName(const QString& encodedName, bool removePreviews, const QString& keptPath);
    /// This document as a shared pointer, also while it is being destroyed (then not owning).
    std::shared_ptr<EditDocument> selfPointer();
    static void showAlertOnMainQueue(const QString& message);

    std::atomic<bool> m_dirty{false};
    bool m_imageFileCanBeOpened = false;
    bool m_refusalAlerted = false;
    bool m_pluginMode = false;
    bool m_holdsNewerSidecar = false;
    std::atomic<qint64> m_version{0};
    std::atomic<qint64> m_dbID{0};
    std::shared_ptr<PHAsset> m_asset;
    QString m_originalFileName;
    QString m_pluginOutputDirectory;
    QString m_encodedDocumentFileName;
    QString m_documentSignature;
    QString m_documentFullPathWhenReading;

    mutable std::mutex m_lock; // the atomic properties below
    std::optional<QByteArray> m_adjustmentData;
    QDateTime m_adjustmentDataModDate;
    std::optional<ThumbnailDates> m_thumbnailModDateDictionary;
    QDateTime m_fullSizeModDate;
    std::optional<ThumbnailData> m_thumbnailDataDictionary;
    std::optional<ThumbnailImages> m_thumbnailImageDictionary;
    QVariantMap m_metadataDictionary;
};
