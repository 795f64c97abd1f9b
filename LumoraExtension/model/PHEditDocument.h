#pragma once

#include "LumoraExtension/model/EditDocument.h"

/// The edit document of a Photos library photo. Nothing is kept on disk: the edit is the
/// photo's adjustment data in the library, beside its rendered image, read and written through
/// the library's content-editing service. Every file operation of the base answers "nothing";
/// marking it dirty or releasing it writes nothing.
///
/// Adjustment data is the program's when its format identifier is "com.orvane.lumora" and its
/// version, read as a number and truncated towards zero, is 1 to 7.
class PHEditDocument : public EditDocument {
    LM_OBJECT(PHEditDocument)
public:
    PHEditDocument();
    ~PHEditDocument() override;

    /// The acceptance rule for adjustment data offered by the library.
    static bool canHandleAdjustmentData(const QString& formatIdentifier, const QString& formatVersion);
    /// The library operations need 10.15; earlier systems get this error in every completion.
    static NSError unsupportedSystemError();

    /// Asks the library for the photo's input with our adjustment data when there is some; for
    /// a RAW+JPEG pair the record is brought up to date first, choosing the RAW or the JPEG
    /// original as the edit (or the override) says. The completion comes on the library's or
    /// the record's threads.
    std::int32_t contentEditingInputWithRAWPlusJPEGOverride(bool override, bool overrideValue,
                                                            std::function<void(double)> progress,
                                                            ContentEditingInputCompletion completionHandler) override;
    /// Saves the editor's output into the library, or reverts the photo to its original (when
    /// asked, or when it was adjusted on entry and is now unadjusted); completes on the main
    /// queue.
    void saveUsingPhotoEditingViewController(DocumentEditor& editor, bool forceRevert, SaveCompletion completion) override;
    /// Re-indexes the asset in the metadata store under the localized "Library".
    void reindexAsset(const std::shared_ptr<PHAsset>& asset);

    // The file operations: nothing here.
    bool openWithAsset(const std::shared_ptr<PHAsset>& asset) override;
    bool openWithIdentifier(const QString&, const QString&) override { return false; }
    bool openWithFullPath(const QString&, const QUrl&, const QString&) override { return false; }
    void openWithDictionary(const QVariantMap&) override {}
    bool documentDataIsValidAlertIfInvalid(bool) override { return false; }
    bool openImageFileWithAsset(const std::shared_ptr<PHAsset>&, bool) override { return false; }
    QString fullDocumentPathToWriteFromOriginalName(const QString&, const QString&, qint64) override { return {}; }
    bool saveWithError(NSError*) override { return false; }
    void prepareToRebuildThumbnails() override {}
    bool deleteThumbnailDataAndDocumentFileOnDiskWithError(NSError*) override { return false; }
    void removeAllThumbnailData() override {}
    QVariantMap serializedDictionaryForDocument() override { return {}; }
    ThumbnailData serializedThumbnailDictionary() override { return {}; }
    QByteArray dataForCGImage(const CGImageRef&, bool) override { return {}; }
    QVariantMap fullSizePreviewMetadataDictionaryWithCompression(const QVariantMap&) override { return {}; }
    void cleanupOldSidecarsForEncodedName(const QString&, bool) override {}
    void updateToNewExtension(bool) override {}
    bool thumbnailsAreUpToDate() override { return false; }
    bool hasAllThumbnails() override { return false; }
    NSCGImagePtr thumbnailForSize(const QString&) override { return nullptr; }
    void setThumbnailImage(const CGImageRef&, const QString&) override {}
    QUrl fullSizeImageURL() override { return {}; }
    QString fullSizeFileName() override { return {}; }
    QString fullSizeFileNameForLocation(qint64) override { return {}; }
    qint64 sidecarLocation() override { return 0; }
    QString documentSignature() override { return {}; }
    QString documentSignatureFromURL(const QUrl&) override { return {}; }
    QString identifierKeyFromMetadataDictionary(const QVariantMap&) override { return {}; }
    QString encodedDocumentFileName() const override { return {}; }
    void installSaveTimer() override {}
};
