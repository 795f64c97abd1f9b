#pragma once

#include "platform/graphics/CGGeometry.h"
#include "platform/photos/PHAsset.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>
#include <typeinfo>

class CIImage;
class DispatchQueue;
class PHContentEditingInput;
class PHFetchOptions;
class PHURLFetchResult;

/// One file (or folder) on disk presented as a library asset, so that the browser, the editor
/// and export treat files and Photos library photos alike. The asset answers from the file
/// system and caches what it read; it never notices later changes of the file. Two assets of
/// one URL are equal and hash alike.
///
/// Thread-safety: any thread may read; the lazy caches are filled under a lock (whichever
/// thread fills one first computes what any other would).
class PHURLAsset : public PHAsset {
    LM_OBJECT(PHURLAsset)
public:
    /// Classifies the file by the type of its name and reads its creation date; a URL that
    /// names nothing gives an asset whose type flags are all false.
    explicit PHURLAsset(const QUrl& url);
    ~PHURLAsset() override;

    static std::shared_ptr<PHURLAsset> assetWithURL(const QUrl& url);
    /// An asset of the input's full-size image, measured through its RAW filter: nullptr when
    /// no RAW filter can be made for that file. Sets neither the type flags nor a creation date.
    static std::shared_ptr<PHURLAsset> initWithPHContentEditingInput(const std::shared_ptr<PHContentEditingInput>& input);
    /// The local identifier a file asset of that URL has: its path.
    static QString localIdentifierForURL(const QUrl& url);

    // Sorting and fetching -----------------------------------------------------------------

    /// A sorted copy for a sort-order tag: 0 by file name, 1 newest first, 2 (and any other)
    /// oldest first. Names compare as a file manager lists them (case and width folded, runs
    /// of digits by value, the exact characters breaking ties) in the user's locale. Assets
    /// of one date keep name order of their paths; assets without a date come after every
    /// dated one, in name order of their paths, in both directions. Dates are read once.
    static QList<std::shared_ptr<PHAsset>> sortArray(const QList<std::shared_ptr<PHAsset>>& assets, int sortOrderTag);
    /// Paths sorted with the same comparison over the whole path.
    static QStringList sortPathArrayLikeFinder(const QStringList& paths);
    /// A result of new file assets for the paths, their Finder tags read, sorted by the
    /// options' sort-order tag (name order without options or sort descriptors). Paths are
    /// not checked: one that names nothing still gives an asset, with every type flag false.
    static std::shared_ptr<PHURLFetchResult> fetchAssetsWithLocalIdentifiers(const QStringList& identifiers,
                                                                              const PHFetchOptions* options);

    /// Answers before it returns, on the calling thread, with request identifier 0: an input
    /// over the file carrying its sidecar's adjustment data (empty data when the sidecar cannot
    /// be opened for editing). The options are not used.
    std::int32_t requestContentEditingInputWithOptions(
        const PHContentEditingInputRequestOptions* options,
        std::function<void(const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& info)> completionHandler)
        const override;

    QUrl url() const { return m_url; }
    /// The URL's local file path (empty for a URL that is not a file's), without decoding the
    /// URL again: the local identifier already holds it.
    QString localFilePath() const { return m_url.isLocalFile() ? m_privateLocalIdentifier : QString(); }
    bool isImage() const { return m_isImage; }
    bool isRAW() const { return m_isRAW; }
    bool isMovie() const { return m_isMovie; }

    /// Read once from the file system and cached; false for a URL that cannot be examined.
    bool isDirectory() const;
    /// A folder shown as one document (an application, a library bundle, …).
    bool isPackage() const;

    /// The image properties of the file as Core Image reads them; the decoded image is kept
    /// for later calls. Empty when the file cannot be opened (tried again next time).
    QVariantMap metadataDictionary() const;

    /// Zero until measured.
    CGSize pixelSize() const;
    void setPixelSize(CGSize size);
    bool pixelSizeIsCalculated() const;
    /// Measures the first image of the file without storing the result; zero when the file is
    /// not an image that can be opened.
    CGSize calculatePixelSize() const;
    /// Measures on the asset's serial queue "Calculation", stores the size, then runs the
    /// completion on the main queue.
    void calculatePixelSizeWithMainQueueCompletion(std::function<void()> completion);

    /// The file's Finder tag names as last read or written; empty until someone sets them.
    QStringList tags() const;
    void setTags(const QStringList& tags);

    std::shared_ptr<PHContentEditingInput> contentEditingInput() const { return m_contentEditingInput; }

    /// An optional in-memory copy of the original and its type, which stands in for the file.
    QByteArray rawImageData() const;
    void setRawImageData(const QByteArray& data);
    QString rawImageDataUTI() const;
    void setRawImageDataUTI(const QString& uti);
    QString originalFileName() const;
    void setOriginalFileName(const QString& name);

    // The platform asset's questions, answered from the file.
    QString localIdentifier() const override { return m_privateLocalIdentifier; }
    PHAssetMediaType mediaType() const override;
    unsigned mediaSubtypes() const override;
    unsigned sourceType() const override { return PHAssetSourceTypeUserLibrary; }
    /// Measured synchronously on first use; a file that cannot be measured is tried again.
    quint64 pixelWidth() const override;
    quint64 pixelHeight() const override;
    /// The file's birth time, or its modification time where the file system keeps no birth
    /// time; read again while unknown.
    QDateTime creationDate() const override;
    /// Stands in for the file's own date (birth times cannot be set on every file system).
    void setCreationDate(const QDateTime& date);
    /// creationDate() as milliseconds since 1970 UTC, none while it is unknown. Kept with the
    /// date: the date filter asks it of every file of a folder, and converting a zoned date
    /// costs more than the rest of the test.
    std::optional<qint64> creationDateMSecsSinceEpoch() const;
    QDateTime modificationDate() const override { return {}; }
    std::optional<CLLocation> location() const override;
    double duration() const override { return 0; }
    bool isHidden() const override { return false; }
    bool isFavorite() const override { return false; }
    QString burstIdentifier() const override { return {}; }
    unsigned burstSelectionTypes() const override { return PHAssetBurstSelectionTypeNone; }
    bool representsBurst() const override { return false; }

    /// Equal to any file asset of an equal URL.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    QString description() const override;

    /// The file name's collation key in the browser's name order, made once per asset and
    /// locale: repeated sorts of a folder compare keys instead of making them again.
    QByteArray nameSortKey(const QString& localeName) const;

private:
    PHURLAsset() = default;
    CGSize measuredPixelSize() const;
    /// Sets the date and forgets its instant; m_lock held.
    void storeCreationDate(const QDateTime& date) const;

    QUrl m_url;
    QString m_privateLocalIdentifier;
    bool m_isImage = false;
    bool m_isRAW = false;
    bool m_isMovie = false;
    std::shared_ptr<PHContentEditingInput> m_contentEditingInput;

    mutable std::mutex m_lock;
    mutable QDateTime m_internalCreationDate;
    mutable std::optional<qint64> m_creationMSecs; // of m_internalCreationDate once asked, unless in local time
    mutable CGSize m_pixelSize{0, 0};
    mutable bool m_isDirectoryValueCached = false;
    mutable bool m_isDirectoryCachedValue = false;
    mutable bool m_isPackageValueCached = false;
    mutable bool m_isPackageCachedValue = false;
    mutable std::shared_ptr<CIImage> m_image;
    mutable std::optional<QByteArray> m_nameSortKey;
    mutable QString m_nameSortKeyLocale;
    QStringList m_tags;
    QByteArray m_rawImageData;
    QString m_rawImageDataUTI;
    QString m_originalFileName;
    std::shared_ptr<DispatchQueue> m_calculationQueue;
};

using PHURLAssetPtr = std::shared_ptr<PHURLAsset>;

/// The asset as a file asset, null for a Photos library photo (or null). The exact class is
/// tried first: filtering asks this of every asset of a folder, and the general cast costs
/// more than the filter's own test.
inline const PHURLAsset* asURLAsset(const PHAsset* asset)
{
    if (asset && typeid(*asset) == typeid(PHURLAsset))
        return static_cast<const PHURLAsset*>(asset);
    return dynamic_cast<const PHURLAsset*>(asset);
}

/// True when the asset stands for a file rather than a Photos library photo.
bool isURLAsset(const PHAsset* asset);
inline bool isURLAsset(const std::shared_ptr<PHAsset>& asset) { return isURLAsset(asset.get()); }
