/*
 * Keeps the edit of one photo: it finds the photo's sidecar, reads adjustment data, thumbnails and
 * dates from it, and writes them back as an XML property list with the full-size preview in a
 * separate JPEG. Opening looks in the folder of the chosen location before the Documents folder,
 * and saving falls back to Documents when that location fails. Marking the document dirty
 * schedules a save, and the destructor makes a last attempt. One non-recursive mutex guards data,
 * thumbnails, dates and metadata, so methods that take it must be called without it held.
 */
#include "LumoraExtension/model/EditDocument.h"

#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/SandboxFileWriter.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/MappedFile.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// These strings are the keys of the sidecar on disk. Reading and writing share them, so changing
// one makes existing sidecars lose that value.
const QString kVersionKey = QStringLiteral("version");
const QString kAdjustmentDataKey = QStringLiteral("currentAdjustmentData");
const QString kAdjustmentDateKey = QStringLiteral("currentAdjustmentData mod date");
const QString kThumbnailDatesKey = QStringLiteral("thumbnail mod date dictionary");
const QString kFullSizeDateKey = QStringLiteral("full size mod date");
const QString kThumbnailDataKey = QStringLiteral("thumbnailDataDictionary");
const QString kSidecarExtension = QStringLiteral(".lumora");
// The thumbnail key of the full-size preview. Its image lives in a file of its own and its date in
// a separate field, which is why the sidecar code skips this key.
const QString kFullSizeKey = QStringLiteral("0");
// All three sizes must be present and current before the thumbnails count as complete.
const QStringList kThumbnailKeys{QStringLiteral("256"), QStringLiteral("512"), QStringLiteral("1024")};
constexpr double kJPEGQuality = 0.98;
// Counted in encoded bytes, not characters: an accented letter takes two or more in UTF-8.
constexpr qsizetype kMaximumNameBytes = 255;
// In nanoseconds, so 2 seconds between marking the document dirty and saving it.
constexpr std::int64_t kAutosaveDelay = 2'000'000'000;

bool versionIsKnown(qint64 version)
{
    // Zero, the value before anything is read, counts as unknown, and so does any negative number.
    return version >= 1 && version <= EditDocument::kCurrentFormatVersion;
}

QString withoutExtension(const QString& path)
{
    // Only the last extension goes: "IMG_1.CR2.lumora" becomes "IMG_1.CR2". The added 1 is the
    // dot, and a name without a suffix comes back unchanged.
    const QFileInfo info(path);
    return info.suffix().isEmpty() ? path : path.chopped(info.suffix().size() + 1);
}

void removeFileIfPresent(const QString& path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

/// The typed reading of the sidecar's keys: a value of another type makes the whole sidecar
/// unreadable, so that it is kept aside rather than half taken in and then overwritten.
struct SidecarContents {
    // The optionals tell a missing key from an empty value, a difference that is kept when the
    // document is saved again. A missing date is an invalid QDateTime instead.
    qint64 version = 0;
    std::optional<QByteArray> adjustmentData;
    QDateTime adjustmentDate;
    std::optional<EditDocument::ThumbnailDates> thumbnailDates;
    QDateTime fullSizeDate;
    std::optional<EditDocument::ThumbnailData> thumbnailData;
};

// Fills the contents key by key and stops at the first problem, with the reason in words. On false
// the contents may be partly filled and must not be used, except for a reason left empty, which
// callers take as a sign that the types were fine.
bool readSidecarContents(const QVariantMap& dictionary, SidecarContents* contents, QString* reason)
{
    const QVariant version = dictionary.value(kVersionKey);
    if (!version.isValid()) {
        *reason = QStringLiteral("it has no version");
        return false;
    }
    // Booleans are turned away by name, so that a value of true cannot pass for version 1.
    if (!isPropertyListNumber(version) || version.typeId() == QMetaType::Bool) {
        *reason = QStringLiteral("its version is not a number");
        return false;
    }
    contents->version = version.toLongLong();
    // Returns false itself, so a caller can record the reason and fail in one statement.
    const auto wrongType = [&](const QString& key) {
        *reason = QStringLiteral("the value of \"%1\" has the wrong type").arg(key);
        return false;
    };
    // A missing date is fine and leaves the target invalid; only a value of another type fails.
    const auto readDate = [&](const QString& key, QDateTime* date) {
        const QVariant value = dictionary.value(key);
        if (!value.isValid())
            return true;
        if (value.typeId() != QMetaType::QDateTime)
            return false;
        *date = value.toDateTime();
        return true;
    };
    if (dictionary.contains(kAdjustmentDataKey)) {
        const QVariant value = dictionary.value(kAdjustmentDataKey);
        if (value.typeId() != QMetaType::QByteArray)
            return wrongType(kAdjustmentDataKey);
        contents->adjustmentData = value.toByteArray();
    }
    if (!readDate(kAdjustmentDateKey, &contents->adjustmentDate))
        return wrongType(kAdjustmentDateKey);
    if (!readDate(kFullSizeDateKey, &contents->fullSizeDate))
        return wrongType(kFullSizeDateKey);
    if (dictionary.contains(kThumbnailDatesKey)) {
        const QVariant value = dictionary.value(kThumbnailDatesKey);
        if (value.typeId() != QMetaType::QVariantMap)
            return wrongType(kThumbnailDatesKey);
        EditDocument::ThumbnailDates dates;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.value().typeId() != QMetaType::QDateTime)
                return wrongType(kThumbnailDatesKey);
            // The full-size entry is dropped, but only after its type was checked, so a wrong
            // value under "0" still makes the sidecar unreadable.
            if (it.key() != kFullSizeKey)
                dates.insert(it.key(), it.value().toDateTime());
        }
        contents->thumbnailDates = dates;
    }
    if (dictionary.contains(kThumbnailDataKey)) {
        const QVariant value = dictionary.value(kThumbnailDataKey);
        if (value.typeId() != QMetaType::QVariantMap)
            return wrongType(kThumbnailDataKey);
        EditDocument::ThumbnailData data;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it.value().typeId() != QMetaType::QByteArray)
                return wrongType(kThumbnailDataKey);
            // The preview's bytes belong in its own file, so data stored under "0" is not taken
            // in.
            if (it.key() != kFullSizeKey)
                data.insert(it.key(), it.value().toByteArray());
        }
        contents->thumbnailData = data;
    }
    return true;
}

NSError sidecarError(qint64 code, const QString& description, const QString& path)
{
    QVariantMap info{{NSLocalizedDescriptionKey, description}};
    if (!path.isEmpty())
        info.insert(NSFilePathErrorKey, path);
    return NSError(NSCocoaErrorDomain, code, info);
}

/// What makes a file the same file for the decode check: rewriting it changes its size or time.
struct FileStamp {
    // The defaults match no real file, since a size is never negative. Looking up a path that was
    // never checked yields such a stamp, and the comparison fails as it should.
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// Through the file system's bytes: a name that is not UTF-8 has a stamp too.
std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat info {};
    // Folders and devices have no stamp, so they are refused before anything tries to map or read
    // them.
    if (::stat(fileSystemRepresentation(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                     qint64(info.st_mtim.tv_nsec)};
}

// Guards the table of files that passed the check. It is shared by all documents, and the check
// can run on more than one thread.
std::mutex decodableLock;
QHash<QString, FileStamp>& decodableFiles()
{
    // Built on first use, which avoids depending on the order in which globals are initialised.
    static QHash<QString, FileStamp> files;
    return files;
}

/// The decode check on the file's bytes: empty when the image source reads them completely, its
/// declared size can be decoded and the RAW filter can be made for them, else the reason.
/// `owner` keeps bytes that the array does not own alive for whatever the filter keeps.
QString bytesProblem(const QByteArray& bytes, const QVariantMap& hint, const std::shared_ptr<void>& owner)
{
    const CGImageSourceRef source = CGImageSourceCreateWithData(bytes, hint);
    // The checks run from cheap to costly: readable structure first, then the declared size, and
    // the RAW filter last.
    if (!source || CGImageSourceGetStatus(source) != kCGImageStatusComplete)
        return QStringLiteral("it is not an image that can be read");
    // Refused here, from the header, rather than by an editor already open on a blank picture.
    const QString refusal = CGImageSourceCopyDecodeRefusalAtIndex(source, 0);
    if (!refusal.isEmpty())
        return refusal;
    if (!CIRAWFilter::filterWithImageData(bytes, hint, owner)) {
        // Asked only after the filter failed, to give the user a more exact reason when the image
        // source has one.
        const QString why = CGImageSourceCopyDecodeProblemAtIndex(source, 0);
        return why.isEmpty() ? QStringLiteral("it cannot be decoded") : QStringLiteral("it cannot be decoded: %1").arg(why);
    }
    return {};
}

/// Null when the image source reads the file completely and the RAW filter can be made for it;
/// else the reason. Both get the same bytes, and a file that passed and is unchanged since
/// passes at once: making the RAW filter decodes the whole original. The file is mapped rather
/// than read, since the check looks at little of a large RAW file's bytes; if it shrank while
/// mapped, what was seen is not trusted and the check reads the file as it is now.
QString decodeProblem(const QString& path)
{
    // Taken before the bytes are read. If the file changes during the check, the stored stamp is
    // the old one, so the next call sees a difference and checks again.
    const std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp)
        return QStringLiteral("it is not a file that can be read");
    {
        // The lock covers only the lookup. Holding it while decoding would make every other file
        // wait; the price is that two threads may check the same file at once.
        std::lock_guard<std::mutex> guard(decodableLock);
        if (decodableFiles().value(path) == *stamp)
            return {};
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    QVariantMap hint;
    // Tells the image source which type to expect, by the lower-cased extension; without an
    // extension it has to judge by the bytes alone.
    if (!suffix.isEmpty())
        hint.insert(kCGImageSourceTypeIdentifierHint,
                    UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, suffix));
    QString problem;
    bool checked = false;
    if (const std::shared_ptr<MappedFile> mapped = MappedFile::map(path)) {
        problem = bytesProblem(mapped->bytes(), hint, mapped);
        // A damaged mapping leaves this false and discards the verdict, good or bad, so the read
        // below decides. A file that could not be mapped takes the same route.
        checked = !mapped->damaged();
    }
    if (!checked) {
        QFile file;
        if (!openFileAtPath(file, path, QIODevice::ReadOnly))
            return QStringLiteral("it cannot be read");
        const QByteArray bytes = file.readAll();
        file.close();
        // No owner is needed here, because the array holds its own bytes.
        problem = bytesProblem(bytes, hint, nullptr);
    }
    if (!problem.isEmpty())
        return problem;
    // Only a pass is remembered. A file that failed is examined again next time, since it may have
    // been repaired or completed meanwhile.
    std::lock_guard<std::mutex> guard(decodableLock);
    decodableFiles().insert(path, *stamp);
    return {};
}

NSError newerFormatError(const QString& path)
{
    return sidecarError(NSFileWriteUnknownError, localizedString(QStringLiteral("adjustments too new")), path);
}

} // namespace

EditDocument::EditDocument() = default;

EditDocument::~EditDocument()
{
    // Documents that keep no file sidecar have nothing to save or rename on closing.
    if (!m_keepsFileSidecar)
        return;
    // Remembered before saving, because a successful save clears the flag and the renaming step
    // needs to know whether one was attempted.
    const bool wasDirty = m_dirty;
    if (wasDirty)
        saveWithError(nullptr);
    updateToNewExtension(wasDirty);
}

// Names and folders ------------------------------------------------------------------------

QString EditDocument::documentsFolder()
{
    return localDocumentsURL().toLocalFile();
}

QString EditDocument::fullDocumentPathCombiningLeafName(const QString& leaf, const QString&)
{
    // The second parameter is unused: every document goes to the same folder, whatever the
    // original was called.
    return QDir(documentsFolder()).filePath(leaf);
}

QString EditDocument::destFolderForSandboxWithOriginalFileName(const QString&)
{
    return documentsFolder();
}

QString EditDocument::editDocumentFileNameForAsset(const std::shared_ptr<PHAsset>& asset)
{
    const QString identifier = LibraryServices::shared()->identifierForAsset(asset);
    // Without an identifier the name is empty too. A bare ".lumora" would be one hidden file
    // shared by every photo that lacks an identifier.
    return identifier.isEmpty() ? QString() : identifier + kSidecarExtension;
}

QString EditDocument::editDocumentFileNameForOriginalFullFilePath(const QString& path)
{
    const QString identifier = LibraryServices::shared()->identifierForFullFilePath(path);
    return identifier.isEmpty() ? QString() : identifier + kSidecarExtension;
}

QString EditDocument::fullEditDocumentPathForAsset(const std::shared_ptr<PHAsset>& asset)
{
    return fullEditDocumentPathForIdentifier(LibraryServices::shared()->identifierForAsset(asset));
}

QString EditDocument::fullEditDocumentPathForOriginalFullFilePath(const QString& path)
{
    return fullEditDocumentPathForIdentifier(LibraryServices::shared()->identifierForFullFilePath(path));
}

QString EditDocument::fullEditDocumentPathForIdentifier(const QString& identifier)
{
    // An empty path means no sidecar, and callers test for it before they touch the disk.
    if (identifier.isEmpty())
        return {};
    return fullDocumentPathCombiningLeafName(identifier + kSidecarExtension, QString());
}

QString EditDocument::fullPreviewPathForIdentifier(const QString& identifier)
{
    if (identifier.isEmpty())
        return {};
    // The preview shares the sidecar's base name, so both can be found from the identifier alone.
    return fullDocumentPathCombiningLeafName(identifier + QStringLiteral(".jpg"), QString());
}

QString EditDocument::fullPreviewPathForOriginalFullFilePath(const QString& path)
{
    return fullPreviewPathForIdentifier(LibraryServices::shared()->identifierForFullFilePath(path));
}

QString EditDocument::sidecarPathBesideImage(const QString& imagePath)
{
    // Appended to the whole name, so that IMG_1.CR2 and IMG_1.JPG in one folder get sidecars of
    // their own.
    return imagePath.isEmpty() ? QString() : imagePath + kSidecarExtension;
}

QString EditDocument::formerSidecarPathBesideImage(const QString& imagePath)
{
    // Replaces the extension, so "IMG_1.CR2" gives "IMG_1.lumora". It is looked for when reading
    // but not used as a target for saving.
    return imagePath.isEmpty() ? QString() : withoutExtension(imagePath) + kSidecarExtension;
}

QString EditDocument::fileNameFromIdentifier(const QString& identifier)
{
    // Expects the form "(IMG_1)-(CR2)-" followed by more text. The last markers are sought, so
    // that a name containing brackets itself still splits at the extension.
    const qsizetype extensionEnd = identifier.lastIndexOf(QStringLiteral(")-"));
    const qsizetype extensionStart = identifier.lastIndexOf(QStringLiteral("-("));
    if (extensionEnd < 0 || extensionStart < 0)
        return {};
    // For "(IMG_1)-(CR2)-abc" the start marker is at 7 and the end marker at 12: the name is 7 - 2
    // = 5 characters from index 1, the extension 12 - 9 = 3 from index 9, and the result is
    // "IMG_1.CR2".
    const qsizetype nameLength = extensionStart - 2; // after the first "(", before the ")"
    const qsizetype extensionLength = extensionEnd - (extensionStart + 2);
    // Text with the markers in the wrong order or too close together gives a negative length and
    // no name.
    if (nameLength < 0 || extensionLength < 0)
        return {};
    return identifier.mid(1, nameLength) + QLatin1Char('.') + identifier.mid(extensionStart + 2, extensionLength);
}

QString EditDocument::_currentFormatVersion()
{
    return QString::number(kCurrentFormatVersion);
}

// Opening ----------------------------------------------------------------------------------

bool EditDocument::openWithAsset(const std::shared_ptr<PHAsset>& asset)
{
    // Kept even when opening fails, since saving later needs the asset to find the identifier of a
    // photo that has no sidecar yet.
    m_asset = asset;
    const auto services = LibraryServices::shared();
    const QUrl url = services->fileAssetURL(asset);
    if (url.isEmpty())
        return false;
    m_originalFileName = url.toLocalFile();
    const QString identifier = services->identifierForAsset(asset);
    if (identifier.isEmpty()) {
        NSLogf("unable to examine the image file '%s' for its sidecar", qPrintable(m_originalFileName));
        return false;
    }
    const QString documentsPath = fullEditDocumentPathForIdentifier(identifier);

    // Where the location writes comes first, so that edits saved in iCloud Drive or beside the
    // image are found again; then the Documents sidecar and its legacy forms.
    QStringList ownPaths;
    switch (sidecarLocation()) {
    case 1: {
        const QUrl drive = iCloudDriveDocumentsURL();
        if (!drive.isEmpty())
            ownPaths << QDir(drive.toLocalFile()).filePath(identifier + kSidecarExtension);
        break;
    }
    case 2:
        // The current name comes first, so it wins when both it and the older form are there.
        ownPaths << sidecarPathBesideImage(m_originalFileName) << formerSidecarPathBesideImage(m_originalFileName);
        break;
    default:
        break;
    }
    // The first sidecar that reads wins. One that turns out damaged does not end the search, so
    // the next candidate and finally the Documents folder still get their turn.
    for (const QString& path : std::as_const(ownPaths)) {
        if (!QFileInfo::exists(path))
            continue;
        // Both are set before reading: taking in a sidecar without edits deletes the preview, and
        // the preview's path is built from the encoded name.
        m_documentFullPathWhenReading = path;
        m_encodedDocumentFileName = identifier;
        if (takeInSidecarAt(path)) {
            setDbID(services->databaseIDForAsset(asset));
            return true;
        }
        // Going on would find an older sidecar and show outdated edits, which a later save could
        // then spread.
        if (m_holdsNewerSidecar)
            return false;
    }
    const bool read = openWithFullPath(documentsPath, url, QString());
    // Set even when nothing was read, so that the first save of a fresh edit knows its file name.
    // It replaces the name that openWithFullPath derived from the path.
    m_encodedDocumentFileName = identifier;
    if (read)
        setDbID(services->databaseIDForAsset(asset));
    return read;
}

bool EditDocument::openWithIdentifier(const QString& identifier, const QString& signature)
{
    // With no URL to compute a signature from, the caller's signature is what leads to a legacy
    // document.
    return openWithFullPath(fullEditDocumentPathForIdentifier(identifier), QUrl(), signature);
}

bool EditDocument::openWithFullPath(const QString& path, const QUrl& url, const QString& signature)
{
    // Before giving up on a missing file, the library services are handed the ".dat" document
    // named after the old signature. The path is tested again below, in case a sidecar is there
    // now.
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString legacySignature = url.isEmpty() ? signature : documentSignatureFromURL(url);
        if (!legacySignature.isEmpty())
            LibraryServices::shared()->processDocumentForOriginalFile(
                m_originalFileName, fullDocumentPathCombiningLeafName(legacySignature + QStringLiteral(".dat"), QString()),
                false);
    }
    m_documentFullPathWhenReading = path;
    // Strips only the last extension, so "IMG_1.CR2.lumora" gives "IMG_1.CR2".
    m_encodedDocumentFileName = QFileInfo(path).completeBaseName();
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path))
        return takeInSidecarAt(path);
    // The older extension of the same name in the Documents folder; closing renames it.
    const QString legacy = withoutExtension(path) + QStringLiteral(".dat");
    // Limited to the Documents folder, because a ".dat" file elsewhere may have nothing to do with
    // edits.
    if (QFileInfo(path).absolutePath() == QFileInfo(documentsFolder()).absoluteFilePath() && QFileInfo::exists(legacy))
        return takeInSidecarAt(legacy);
    return false;
}

std::optional<QVariantMap> EditDocument::readSidecarDictionary(const QString& path, NSError* error, bool* refused)
{
    *refused = false;
    NSError readError;
    QVariant plist = propertyListFromFile(path, &readError);
    // A denied read gets a second try through the file coordinator. The refused flag stays set
    // even if that succeeds, so that callers do not mistake missing permission for a damaged file.
    if (!plist.isValid() && readError.code() == NSFileReadNoPermissionError) {
        *refused = true;
        SandboxFileWriter writer(m_originalFileName, path);
        std::optional<QVariantMap> coordinated;
        const bool read = writer.tryReadingUsingCoordinatorWithOutputDictionary(&coordinated);
        writer.doneWithWriter();
        if (read)
            return coordinated;
        // The first error is passed on, as the coordinated read reports only success or failure.
        setError(error, readError);
        return std::nullopt;
    }
    if (!plist.isValid()) {
        setError(error, readError);
        return std::nullopt;
    }
    if (plist.typeId() != QMetaType::QVariantMap) {
        setError(error, sidecarError(NSFileReadCorruptFileError, QStringLiteral("its root is not a dictionary"), path));
        return std::nullopt;
    }
    return plist.toMap();
}

// Has four outcomes: the sidecar is taken in; it is newer and stays where it is; it cannot be
// accessed and stays where it is; or it is unreadable and is moved aside with an alert. Only the
// first returns true.
bool EditDocument::takeInSidecarAt(const QString& path)
{
    NSError error;
    bool refused = false;
    const std::optional<QVariantMap> dictionary = readSidecarDictionary(path, &error, &refused);
    QString reason;
    SidecarContents contents;
    if (!dictionary)
        reason = error.localizedDescription();
    else if (readSidecarContents(*dictionary, &contents, &reason) && versionIsKnown(contents.version)) {
        // The dictionary is parsed a second time in there, which succeeds because the same check
        // has just passed.
        openWithDictionary(*dictionary);
        return true;
    } else if (reason.isEmpty() && contents.version > kCurrentFormatVersion) {
        // Written by a newer version: hold its version and data so that editing refuses it,
        // and never take it in or save over it.
        m_holdsNewerSidecar = true;
        m_version = contents.version;
        std::lock_guard<std::mutex> guard(m_lock);
        // Data must be present, even if empty, for the later validity check to look at the version
        // at all; a document without data counts as valid.
        m_adjustmentData = contents.adjustmentData.value_or(QByteArray(""));
        NSLogf("sidecar '%s' has version %lld, newer than this program reads: kept as it is", qPrintable(path),
               contents.version);
        return false;
    } else if (reason.isEmpty()) {
        // Reached for versions below 1 only, since newer ones were handled above.
        reason = QStringLiteral("its version %1 is not one this program wrote").arg(contents.version);
    }
    // No access says nothing about the content, so the file is neither moved nor reported to the
    // user as damaged.
    if (refused) {
        NSLogf("unable to read sidecar '%s': %s", qPrintable(path), qPrintable(reason));
        return false;
    }
    const QString aside = moveUnreadableFileAside(path);
    NSLogf("unable to read sidecar '%s': %s; kept as '%s'", qPrintable(path), qPrintable(reason),
           qPrintable(aside.isEmpty() ? path : aside));
    // The edits vanish from the photo: say so, once, since the file is gone from its place now.
    const QString photo = QFileInfo(m_originalFileName).fileName();
    showAlertOnMainQueue(QStringLiteral("The edits of “%1” could not be read (%2), so the photo shows without them. "
                                        "The damaged edit document is kept as “%3”.")
                             .arg(photo.isEmpty() ? QFileInfo(path).completeBaseName() : photo, reason,
                                  aside.isEmpty() ? path : aside));
    return false;
}

void EditDocument::openWithDictionary(const QVariantMap& dictionary)
{
    SidecarContents contents;
    QString reason;
    // Leaves the document untouched when the dictionary does not parse.
    if (!readSidecarContents(dictionary, &contents, &reason))
        return;
    m_version = contents.version;
    bool hasEdits = false;
    {
        // All fields change under one lock, so another thread cannot pair new edits with old
        // thumbnails.
        std::lock_guard<std::mutex> guard(m_lock);
        m_adjustmentDataModDate = contents.adjustmentDate;
        m_adjustmentData = contents.adjustmentData;
        m_thumbnailModDateDictionary = contents.thumbnailDates;
        m_thumbnailDataDictionary = contents.thumbnailData;
        m_fullSizeModDate = contents.fullSizeDate;
        hasEdits = m_adjustmentData && !m_adjustmentData->isEmpty();
    }
    // Done after the lock is released, because removeAllThumbnailData takes it too. Without edits
    // the original is the picture, so thumbnails and preview have no use.
    if (!hasEdits)
        removeAllThumbnailData();
}

bool EditDocument::documentDataIsValidAlertIfInvalid(bool alert)
{
    // Without adjustment data there is nothing a wrong version could misread.
    if (!hasAdjustmentData() || versionIsKnown(m_version))
        return true;
    // Only a newer format is announced; for other unknown versions the caller gets just the false
    // result.
    if (alert && m_version > kCurrentFormatVersion) {
        showAlertOnMainQueue(localizedString(QStringLiteral("adjustments too new")));
        m_refusalAlerted = true;
    }
    return false;
}

bool EditDocument::openImageFileWithAsset(const std::shared_ptr<PHAsset>& asset, bool alertIfNotValid)
{
    if (m_imageFileCanBeOpened)
        return true;
    const auto services = LibraryServices::shared();
    const QUrl url = services->fileAssetURL(asset);
    if (url.isEmpty()) {
        m_imageFileCanBeOpened = false;
        return false;
    }
    // Logs in every case but alerts only on request and on the main thread, then returns false so
    // that callers can leave with it.
    const auto cannotOpen = [&](const QString& reason) {
        NSLogf("unable to open the image file '%s' for editing: %s", qPrintable(url.toLocalFile()), qPrintable(reason));
        // Callers that report on their own (batch work, prefetching) ask for no alert.
        if (alertIfNotValid && isMainThread()) {
            showAlertOnMainQueue(localizedString(QStringLiteral("Can't open file")).replace(QStringLiteral("%@"),
                                                                                           url.toLocalFile())
                                 + QStringLiteral("\n\n") + reason);
            m_refusalAlerted = true;
        }
        return false;
    };
    // Decoding comes before the bookmark, so a file that cannot be edited leaves no bookmark
    // behind.
    if (const QString problem = decodeProblem(url.toLocalFile()); !problem.isEmpty())
        return cannotOpen(problem);
    const NSError bookmarkError = services->insertURLIntoBookmarkList(QStringLiteral("singleFileEditor"), url, 0);
    if (bookmarkError) {
        NSLogf("unable to make a bookmark for URL = '%s', error = %s", qPrintable(url.toString()),
               qPrintable(bookmarkError.localizedDescription()));
        return cannotOpen(QStringLiteral("no bookmark could be kept for it"));
    }
    m_imageFileCanBeOpened = true;
    return documentDataIsValidAlertIfInvalid(alertIfNotValid);
}

void EditDocument::showAlertOnMainQueue(const QString& message)
{
    // Queued rather than shown at once, so the calling method finishes before the alert appears.
    // The message is captured by value, as the document may be gone by then.
    dispatch_async_main_queue([message] { simpleAlertWithMessageText(message); });
}

// Saving -----------------------------------------------------------------------------------

QString EditDocument::fullDocumentPathToWriteFromOriginalName(const QString& originalFileName,
                                                              const QString& encodedDocumentName, qint64 location)
{
    if (originalFileName.isEmpty())
        return {};
    // 0 is the Documents folder, 1 iCloud Drive and 2 the image's own folder. An unknown number or
    // an unavailable drive gives an empty path, which the writer refuses and saveWithError answers
    // by falling back to 0.
    switch (location) {
    case 0:
        return encodedDocumentName.isEmpty() ? QString()
                                             : fullDocumentPathCombiningLeafName(encodedDocumentName + kSidecarExtension,
                                                                                 originalFileName);
    case 1: {
        const QUrl drive = iCloudDriveDocumentsURL();
        if (drive.isEmpty() || encodedDocumentName.isEmpty())
            return {};
        return QDir(drive.toLocalFile()).filePath(encodedDocumentName + kSidecarExtension);
    }
    case 2:
        // Named after the image file rather than the identifier, so it works without an encoded
        // name.
        return sidecarPathBesideImage(originalFileName);
    default:
        return {};
    }
}

bool EditDocument::writeSidecarDictionary(const QVariantMap& dictionary, const QString& path, NSError* error)
{
    if (path.isEmpty()) {
        setError(error, sidecarError(NSFileWriteUnknownError,
                                     QStringLiteral("There is no sidecar folder for the location %1.").arg(sidecarLocation()),
                                     QString()));
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    // Checked up front for a clear message. The extension takes 7 of the 255 bytes, so an encoded
    // name of up to 248 bytes fits.
    if (QFile::encodeName(name).size() > kMaximumNameBytes) {
        setError(error, sidecarError(NSFileWriteUnknownError,
                                     QStringLiteral("The sidecar name \"%1\" is longer than %2 bytes.").arg(name).arg(kMaximumNameBytes),
                                     path));
        return false;
    }
    // Must come before any write: it refuses to replace a newer sidecar and moves an unreadable
    // one out of the way.
    if (!mayReplaceSidecarAt(path, error))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writePropertyListToFile(dictionary, path, NSPropertyListXMLFormat_v1_0, error);
}

// The second way to write beside the image, used after the plain write failed there. It repeats
// the check for a newer sidecar, because that rule holds for every way of writing.
bool EditDocument::writeSidecarThroughCoordinator(const QVariantMap& dictionary, QString* writtenPath, NSError* error)
{
    const QString path = sidecarPathBesideImage(m_originalFileName);
    if (!mayReplaceSidecarAt(path, error))
        return false;
    SandboxFileWriter writer(m_originalFileName, path);
    const bool written = writer.tryWritingDictionary(dictionary, writtenPath);
    // Called whatever the result, so that the writer is finished before the error is composed.
    writer.doneWithWriter();
    if (!written)
        setError(error, sidecarError(NSFileWriteNoPermissionError,
                                     QStringLiteral("The sidecar could not be written beside the image file."), path));
    return written;
}

bool EditDocument::mayReplaceSidecarAt(const QString& path, NSError* error)
{
    if (!QFileInfo::exists(path))
        return true;
    NSError readError;
    bool refused = false;
    const std::optional<QVariantMap> existing = readSidecarDictionary(path, &readError, &refused);
    if (refused && !existing)
        return true; // the write reports its own failure
    SidecarContents contents;
    QString reason;
    // Three cases follow: a newer version blocks the save, a known one may be overwritten, and
    // anything else falls through and is kept aside before the new file takes its name.
    if (existing && readSidecarContents(*existing, &contents, &reason)) {
        if (contents.version > kCurrentFormatVersion) {
            setError(error, newerFormatError(path));
            return false;
        }
        if (versionIsKnown(contents.version))
            return true;
    }
    const QString aside = moveUnreadableFileAside(path);
    NSLogf("unreadable sidecar '%s' kept as '%s' before saving", qPrintable(path), qPrintable(aside));
    return true;
}

std::shared_ptr<EditDocument> EditDocument::selfPointer()
{
    // Fails while the document is being destroyed, since its last owner is already gone, and for a
    // document that was never held by a shared pointer.
    if (auto owned = std::static_pointer_cast<EditDocument>(weak_from_this().lock()))
        return owned;
    // The empty deleter keeps this pointer from deleting the document a second time. It does not
    // prolong the document's life, so the receiver must not keep it beyond the call.
    return std::shared_ptr<EditDocument>(this, [](EditDocument*) {});
}

bool EditDocument::saveWithError(NSError* error)
{
    // Saving now would replace edits this format cannot express with an empty or partial version
    // of them.
    if (m_holdsNewerSidecar) {
        setError(error, newerFormatError(m_documentFullPathWhenReading));
        return false;
    }
    const QVariantMap dictionary = serializedDictionaryForDocument();
    const qint64 location = sidecarLocation();
    if (m_originalFileName.isEmpty()) {
        setError(error, sidecarError(NSFileWriteUnknownError, QStringLiteral("The document has no image file."), QString()));
        return false;
    }
    QString encodedName = m_encodedDocumentFileName;
    // A document that was never opened from a sidecar has no encoded name yet; it is stored as
    // well, because the preview's path depends on it.
    if (encodedName.isEmpty())
        encodedName = m_encodedDocumentFileName = LibraryServices::shared()->identifierForAsset(m_asset);

    NSError lastError;
    QString writtenPath = fullDocumentPathToWriteFromOriginalName(m_originalFileName, encodedName, location);
    bool written = writeSidecarDictionary(dictionary, writtenPath, &lastError);
    // Location 2 may lie in a folder the program cannot write to directly, hence the coordinated
    // attempt before falling back.
    if (!written && location == 2)
        written = writeSidecarThroughCoordinator(dictionary, &writtenPath, &lastError);
    // Last resort for locations 1 and 2: the Documents folder. The written path changes with it,
    // so that the cleanup below spares the new file.
    if (!written && location != 0) {
        writtenPath = fullDocumentPathToWriteFromOriginalName(m_originalFileName, encodedName, 0);
        written = writeSidecarDictionary(dictionary, writtenPath, &lastError);
    }
    if (!written)
        NSLogf("unable to write the sidecar of '%s': %s", qPrintable(m_originalFileName),
               qPrintable(lastError.localizedDescription()));
    // The error reported is that of the last attempt. A success on a fallback reports none,
    // although the earlier attempts failed.
    setError(error, written ? NSError() : lastError);

    CGImageRef fullSize;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the image reference is copied under the lock; encoding a full-size JPEG would hold
        // up every other user of the document.
        if (m_thumbnailImageDictionary)
            fullSize = m_thumbnailImageDictionary->value(kFullSizeKey);
    }
    const QString previewPath = fullSizeFileName();
    if (fullSize && !previewPath.isEmpty()) {
        documentSignature(); // the preview carries the image file's metadata
        const QByteArray jpeg = dataForCGImage(fullSize, true);
        QDir().mkpath(QFileInfo(previewPath).absolutePath());
        NSError previewError;
        // A failed preview is only logged. The result of the save depends on the sidecar alone,
        // which holds the edits.
        if (jpeg.isEmpty() || !writeDataAtomically(jpeg, previewPath, &previewError))
            NSLogf("unable to write the preview '%s': %s", qPrintable(previewPath),
                   qPrintable(jpeg.isEmpty() ? QStringLiteral("it could not be encoded") : previewError.localizedDescription()));
    }
    LibraryServices::shared()->storeSignatureForAsset(m_asset, true, selfPointer(), false);
    if (written) {
        // Old files go only once the new sidecar is on disk, so a failed save never leaves the
        // photo without any. The dirty flag also survives a failure, for another attempt.
        cleanupOldSidecarsForEncodedName(encodedName, true, writtenPath);
        m_dirty = false;
    }
    return written;
}

void EditDocument::cleanupOldSidecarsForEncodedName(const QString& encodedName, bool removePreviews)
{
    cleanupOldSidecarsForEncodedName(encodedName, removePreviews, QString());
}

void EditDocument::cleanupOldSidecarsForEncodedName(const QString& encodedName, bool removePreviews,
                                                    const QString& keptPath)
{
    if (encodedName.isEmpty())
        return;
    // Taking just the file name drops any folder part, so the deletions stay inside the Documents
    // folder.
    const QString base = QDir(documentsFolder()).filePath(QFileInfo(encodedName).fileName());
    const auto remove = [&](const QString& path) {
        // A save that fell back to the Documents folder keeps what it just wrote.
        if (QFileInfo(path).absoluteFilePath() != QFileInfo(keptPath).absoluteFilePath())
            removeFileIfPresent(path);
    };
    // For iCloud Drive the copies in Documents are outdated, preview included. For Documents
    // itself only the older ".dat" goes, and for the image's folder nothing is deleted.
    switch (sidecarLocation()) {
    case 1:
        remove(base + kSidecarExtension);
        remove(base + QStringLiteral(".dat"));
        if (removePreviews)
            remove(base + QStringLiteral(".jpg"));
        break;
    case 0:
        remove(base + QStringLiteral(".dat"));
        break;
    default:
        break;
    }
}

// Finishes the move from ".dat" to the current extension when the document closes, in the
// Documents folder only.
void EditDocument::updateToNewExtension(bool wasDirty)
{
    if (m_originalFileName.isEmpty() || m_documentFullPathWhenReading.isEmpty() || m_encodedDocumentFileName.isEmpty())
        return;
    // Only the Documents folder holds our ".dat" files; one beside the image is the user's.
    if (sidecarLocation() != 0)
        return;
    const QString sidecar = fullDocumentPathToWriteFromOriginalName(m_originalFileName, m_encodedDocumentFileName, 0);
    const QString legacy = withoutExtension(sidecar) + QStringLiteral(".dat");
    const bool sidecarExists = QFileInfo::exists(sidecar);
    const bool legacyExists = QFileInfo::exists(legacy);
    // With both files present the ".dat" is superseded. With only the ".dat" it is renamed, unless
    // the document was dirty: then the save did not produce the sidecar, and the older file is
    // left as it was.
    if (sidecarExists && legacyExists)
        QFile::remove(legacy);
    else if (!wasDirty && !sidecarExists && legacyExists)
        QFile::rename(legacy, sidecar);
}

QVariantMap EditDocument::serializedDictionaryForDocument()
{
    bool hasEdits;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hasEdits = m_adjustmentData && !m_adjustmentData->isEmpty();
    }
    // Runs before anything is collected, so stale thumbnails of a removed edit do not reach the
    // sidecar.
    if (!hasEdits)
        removeAllThumbnailData();
    m_version = kCurrentFormatVersion;
    // Noted first, because the next call always stores a dictionary. This way an absent thumbnail
    // key stays absent instead of turning into an empty one.
    const bool hadThumbnailData = thumbnailDataDictionary().has_value();
    // Takes the lock itself and encodes images, so it has to finish before the lock below is
    // taken.
    const ThumbnailData thumbnails = serializedThumbnailDictionary();

    std::lock_guard<std::mutex> guard(m_lock);
    QVariantMap dictionary{{kVersionKey, qint64(kCurrentFormatVersion)}};
    if (m_adjustmentData)
        dictionary.insert(kAdjustmentDataKey, *m_adjustmentData);
    // Invalid dates are left out rather than written; the reader treats a missing date as invalid,
    // so nothing is lost.
    if (m_adjustmentDataModDate.isValid())
        dictionary.insert(kAdjustmentDateKey, m_adjustmentDataModDate);
    if (m_thumbnailModDateDictionary) {
        QVariantMap dates;
        for (auto it = m_thumbnailModDateDictionary->constBegin(); it != m_thumbnailModDateDictionary->constEnd(); ++it)
            dates.insert(it.key(), it.value());
        dictionary.insert(kThumbnailDatesKey, dates);
    }
    if (m_fullSizeModDate.isValid())
        dictionary.insert(kFullSizeDateKey, m_fullSizeModDate);
    if (hadThumbnailData || !thumbnails.isEmpty()) {
        QVariantMap data;
        for (auto it = thumbnails.constBegin(); it != thumbnails.constEnd(); ++it)
            data.insert(it.key(), it.value());
        dictionary.insert(kThumbnailDataKey, data);
    }
    return dictionary;
}

// Merges the stored JPEG bytes with the images in memory. An image in memory wins over bytes under
// the same key, and a key that has only bytes keeps them without being encoded again.
EditDocument::ThumbnailData EditDocument::serializedThumbnailDictionary()
{
    ThumbnailData data;
    ThumbnailImages images;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Works on copies, so encoding happens without the lock.
        data = m_thumbnailDataDictionary.value_or(ThumbnailData());
        images = m_thumbnailImageDictionary.value_or(ThumbnailImages());
    }
    QStringList keys = data.keys();
    for (auto it = images.constBegin(); it != images.constEnd(); ++it)
        if (!keys.contains(it.key()))
            keys << it.key();
    for (const QString& key : std::as_const(keys)) {
        // Skips "0", the full-size preview, and any key that is not a number, since toInt gives 0
        // for those as well.
        if (key.toInt() == 0)
            continue;
        const CGImageRef image = images.value(key);
        if (!image)
            continue;
        const QByteArray jpeg = dataForCGImage(image, false);
        // If encoding fails, the earlier bytes for that size remain instead of being replaced by
        // nothing.
        if (!jpeg.isEmpty())
            data.insert(key, jpeg);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_thumbnailDataDictionary = data;
    return data;
}

QByteArray EditDocument::dataForCGImage(const CGImageRef& image, bool includeMetadata)
{
    if (!image)
        return {};
    QByteArray data;
    // Room for a typical JPEG, to avoid repeated growth while writing; larger images still fit.
    data.reserve(250000);
    const CGImageDestinationRef destination = CGImageDestinationCreateWithData(&data, kUTTypeJPEG, 1);
    if (!destination)
        return {};
    const QVariantMap quality{{kCGImageDestinationLossyCompressionQuality, kJPEGQuality}};
    CGImageDestinationAddImage(destination, image,
                               includeMetadata ? fullSizePreviewMetadataDictionaryWithCompression(quality) : quality);
    // The bytes are complete only after finalizing, so a failure returns nothing rather than a
    // truncated JPEG.
    if (!CGImageDestinationFinalize(destination))
        return {};
    return data;
}

QVariantMap EditDocument::fullSizePreviewMetadataDictionaryWithCompression(const QVariantMap& compression)
{
    // Filled as a side effect of documentSignatureFromURL, so the signature has to be computed
    // before this is called; otherwise only the compression settings come back.
    QVariantMap metadata = metadataDictionary();
    if (metadata.isEmpty())
        return compression;
    // These describe the original's pixels, profile and rotation. The preview is a rendered image
    // of another size, and a copied orientation would make viewers turn it once more.
    for (const QString& key : {kCGImagePropertyProfileName, QStringLiteral("{PictureStyle}"), kCGImagePropertyPixelHeight,
                               kCGImagePropertyPixelWidth, kCGImagePropertyDepth, kCGImagePropertyOrientation})
        metadata.remove(key);
    // The TIFF block repeats the orientation and names the original's compression, so both are
    // removed there too.
    if (metadata.contains(kCGImagePropertyTIFFDictionary)) {
        QVariantMap tiff = metadata.value(kCGImagePropertyTIFFDictionary).toMap();
        tiff.remove(kCGImagePropertyTIFFOrientation);
        tiff.remove(kCGImagePropertyTIFFCompression);
        metadata.insert(kCGImagePropertyTIFFDictionary, tiff);
    }
    // Added last, so the requested quality wins over an entry of the same name in the metadata.
    for (auto it = compression.constBegin(); it != compression.constEnd(); ++it)
        metadata.insert(it.key(), it.value());
    return metadata;
}

void EditDocument::prepareToRebuildThumbnails()
{
    {
        // The braces release the lock before saving, which takes it again. The adjustment data is
        // kept, so the sidecar is rewritten with the edits but without thumbnails.
        std::lock_guard<std::mutex> guard(m_lock);
        m_thumbnailModDateDictionary.reset();
        m_thumbnailDataDictionary.reset();
        m_thumbnailImageDictionary.reset();
        m_fullSizeModDate = QDateTime();
    }
    saveWithError(nullptr);
}

bool EditDocument::deleteThumbnailDataAndDocumentFileOnDiskWithError(NSError* error)
{
    // Memory is emptied first, so the document holds no edits even if deleting the file fails.
    removeAllThumbnailData();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_adjustmentData.reset();
    }
    // The file that was read is the one to delete, whatever location is set now. If it is already
    // gone, the call still counts as a success.
    const QString path = m_documentFullPathWhenReading;
    // The older name beside the image may hold a sibling's edit ("IMG_1.lumora" for both
    // IMG_1.CR2 and IMG_1.JPG), so it is never deleted on one file's behalf.
    if (path.isEmpty() || path == formerSidecarPathBesideImage(m_originalFileName) || !QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (file.remove())
        return true;
    setError(error, sidecarError(NSFileWriteUnknownError, file.errorString(), path));
    return false;
}

void EditDocument::removeAllThumbnailData()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The edit's date goes with the thumbnails, since it serves to judge whether they are
        // current.
        m_adjustmentDataModDate = QDateTime();
        m_thumbnailDataDictionary.reset();
        m_thumbnailImageDictionary.reset();
        m_fullSizeModDate = QDateTime();
    }
    // File work is done outside the lock, and a preview that does not exist is no error.
    removeFileIfPresent(fullSizeFileName());
}

// Thumbnails -------------------------------------------------------------------------------

bool EditDocument::thumbnailsAreUpToDate()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Without edits there is nothing to render, so nothing can be out of date.
    if (!m_adjustmentData || m_adjustmentData->isEmpty())
        return true;
    if (!m_thumbnailModDateDictionary || !m_fullSizeModDate.isValid())
        return false;
    // Four dates are gathered, the preview's and those of the three sizes, and a single missing
    // one is enough to answer no.
    QList<QDateTime> dates{m_fullSizeModDate};
    for (const QString& key : kThumbnailKeys) {
        const QDateTime date = m_thumbnailModDateDictionary->value(key);
        if (!date.isValid())
            return false;
        dates << date;
    }
    if (!m_adjustmentDataModDate.isValid())
        return true;
    // A thumbnail made at the very moment of the edit still counts as current. With an edit at
    // 10:00:05, one from 10:00:05 passes and one from 10:00:04 does not.
    for (const QDateTime& date : std::as_const(dates))
        if (date < m_adjustmentDataModDate)
            return false;
    return true;
}

bool EditDocument::hasAllThumbnails()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // No data at all means no thumbnails are needed; empty data, by contrast, goes on to the
        // checks below.
        if (!m_adjustmentData)
            return true;
        if (!m_thumbnailDataDictionary)
            return false;
        for (const QString& key : kThumbnailKeys)
            if (!m_thumbnailDataDictionary->contains(key))
                return false;
    }
    const QString preview = fullSizeFileName();
    // Evaluated after the lock is released, because thumbnailsAreUpToDate takes it again.
    return !preview.isEmpty() && QFileInfo::exists(preview) && thumbnailsAreUpToDate();
}

NSCGImagePtr EditDocument::thumbnailForSize(const QString& sizeKey)
{
    QByteArray data;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_thumbnailImageDictionary) {
            // An image already decoded is returned at once; the bytes below are only the second
            // choice.
            if (const CGImageRef cached = m_thumbnailImageDictionary->value(sizeKey))
                return NSCGImage::imageWithCGImage(cached);
        }
        if (sizeKey != kFullSizeKey && m_thumbnailDataDictionary)
            data = m_thumbnailDataDictionary->value(sizeKey);
    }
    if (sizeKey == kFullSizeKey) {
        // The preview is read from disk on each request that memory cannot answer. An empty name
        // means there is no location for it, and the file is not opened.
        QFile file(fullSizeFileName());
        if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly))
            data = file.readAll();
    }
    if (data.isEmpty())
        return nullptr;
    // Decoded without the lock, so other threads can go on using the document meanwhile.
    const CGImageSourceRef source = CGImageSourceCreateWithData(data);
    const CGImageRef image = source ? CGImageSourceCreateImageAtIndex(source, 0) : CGImageRef();
    if (!image) {
        NSLogf("unable to decode the %s thumbnail of '%s'", qPrintable(sizeKey), qPrintable(m_documentFullPathWhenReading));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Kept only if the image dictionary exists already; setThumbnailImage is what creates it.
        // No date is changed here, since decoding stored bytes does not make them newer.
        if (m_thumbnailImageDictionary)
            m_thumbnailImageDictionary->insert(sizeKey, image);
    }
    return NSCGImage::imageWithCGImage(image);
}

void EditDocument::setThumbnailImage(const CGImageRef& image, const QString& sizeKey)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thumbnailImageDictionary) {
        m_thumbnailImageDictionary = ThumbnailImages();
        m_thumbnailImageDictionary->reserve(10);
    }
    m_thumbnailImageDictionary->insert(sizeKey, image);
    // In UTC like the date of the adjustment data, with which it is later compared.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (sizeKey == kFullSizeKey) {
        // The full-size date has its own field and sidecar key, so "0" must not enter the
        // dictionary of dates.
        m_fullSizeModDate = now;
    } else {
        if (!m_thumbnailModDateDictionary)
            m_thumbnailModDateDictionary = ThumbnailDates();
        m_thumbnailModDateDictionary->insert(sizeKey, now);
    }
}

QUrl EditDocument::fullSizeImageURL()
{
    const QString path = fullSizeFileName();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString EditDocument::fullSizeFileName()
{
    return fullSizeFileNameForLocation(sidecarLocation());
}

QString EditDocument::fullSizeFileNameForLocation(qint64 location)
{
    const QString name = m_encodedDocumentFileName;
    if (name.isEmpty())
        return {};
    switch (location) {
    // With sidecars beside the image, previews still go to the Documents folder, so the user's
    // folder does not fill with extra JPEG files.
    case 0:
    case 2:
        return fullPreviewPathForIdentifier(name);
    case 1: {
        const QUrl drive = iCloudDriveDocumentsURL();
        return drive.isEmpty() ? QString() : QDir(drive.toLocalFile()).filePath(name + QStringLiteral(".jpg"));
    }
    default:
        return {};
    }
}

qint64 EditDocument::sidecarLocation()
{
    // Read afresh on each call, so a changed setting applies from the next read or save of an open
    // document.
    return NSUserDefaults::standardUserDefaults().integerForKey(kSidecarLocationDefaultsKey);
}

// Signatures -------------------------------------------------------------------------------

QString EditDocument::signatureKeyText(const QVariantMap& metadata)
{
    // A missing number reads as 0, so every photo yields a complete text.
    const auto number = [](const QVariantMap& map, const QString& key) {
        return map.value(key).toLongLong();
    };
    const auto text = [](const QVariantMap& map, const QString& key) {
        const QVariant value = map.value(key);
        return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("<none>");
    };
    const QVariantMap exif = metadata.value(kCGImagePropertyExifDictionary).toMap();
    const bool hasTIFF = metadata.contains(kCGImagePropertyTIFFDictionary);
    const QVariantMap tiff = metadata.value(kCGImagePropertyTIFFDictionary).toMap();
    return QStringLiteral("%1 x %2 x %3, %4, %5, %6, %7, %8")
        .arg(number(metadata, kCGImagePropertyPixelWidth))
        .arg(number(metadata, kCGImagePropertyPixelHeight))
        .arg(number(metadata, kCGImagePropertyDepth))
        .arg(text(exif, QStringLiteral("DateTimeOriginal")), text(exif, QStringLiteral("DateTimeDigitized")),
             text(tiff, kCGImagePropertyTIFFMake), text(tiff, kCGImagePropertyTIFFModel))
        .arg(hasTIFF ? number(tiff, kCGImagePropertyTIFFOrientation) : 1);
}

QString EditDocument::identifierKeyFromMetadataDictionary(const QVariantMap& metadata)
{
    // The hash gives a short key of fixed length that can stand in a file name, unlike the text
    // itself.
    return MD5String(signatureKeyText(metadata));
}

QString EditDocument::documentSignatureFromURL(const QUrl& url)
{
    if (url.isEmpty())
        return {};
    const QVariantMap metadata = metadataPropertiesForURL(url);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The metadata read for the hash is kept, so the preview can carry it without reading the
        // file again.
        m_metadataDictionary = metadata;
    }
    const QFileInfo info(url.toLocalFile());
    const QString extension = info.suffix().isEmpty() ? QStringLiteral("unknown") : info.suffix();
    // "IMG_1.CR2" gives "IMG_1-(CR2)-" followed by the hash. The name has no brackets here, so
    // fileNameFromIdentifier cannot take such a signature apart.
    return QStringLiteral("%1-(%2)-%3").arg(info.completeBaseName(), extension, identifierKeyFromMetadataDictionary(metadata));
}

QString EditDocument::documentSignature()
{
    // Computed once and then kept, so later changes to the image file do not alter it. The first
    // call reads the file's metadata and is the slow one.
    if (m_documentSignature.isEmpty() && !m_originalFileName.isEmpty())
        m_documentSignature = documentSignatureFromURL(QUrl::fromLocalFile(m_originalFileName));
    return m_documentSignature;
}

// Properties -------------------------------------------------------------------------------

void EditDocument::setDirty(bool dirty)
{
    // Every call with true starts a timer of its own. The first to fire saves and clears the flag,
    // and the others then find nothing to do. Clearing the flag does not stop a timer, but makes
    // it harmless.
    m_dirty = dirty;
    if (dirty)
        installSaveTimer();
}

void EditDocument::installSaveTimer()
{
    // Holding the document weakly lets it be released before the delay ends; its destructor then
    // does the saving. A document without a shared owner gets no delayed save.
    std::weak_ptr<NSObject> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kAutosaveDelay), dispatch_get_main_queue(), [weak] {
        const auto document = std::static_pointer_cast<EditDocument>(weak.lock());
        // A failed save leaves the document dirty, so that releasing it tries once more.
        if (document && document->dirty())
            document->saveWithError(nullptr);
    });
}

QByteArray EditDocument::adjustmentData() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns empty bytes both for absent and for empty data; hasAdjustmentData tells the two
    // apart.
    return m_adjustmentData.value_or(QByteArray());
}

bool EditDocument::hasAdjustmentData() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_adjustmentData.has_value();
}

void EditDocument::setAdjustmentData(const QByteArray& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Null bytes are stored as empty ones, so the edit counts as set but blank. The date moves
    // forward with each call, even for equal data, which makes existing thumbnails outdated. The
    // dirty flag is left to the caller.
    m_adjustmentData = data.isNull() ? QByteArray("") : data;
    m_adjustmentDataModDate = QDateTime::currentDateTimeUtc();
}

QDateTime EditDocument::adjustmentDataModDate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_adjustmentDataModDate;
}

void EditDocument::setAdjustmentDataModDate(const QDateTime& date)
{
    // Lets a caller put back a known date after setAdjustmentData has stamped the current time.
    std::lock_guard<std::mutex> guard(m_lock);
    m_adjustmentDataModDate = date;
}

std::optional<EditDocument::ThumbnailDates> EditDocument::thumbnailModDateDictionary() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returned as a copy made under the lock, so the caller can go through it while other threads
    // change the original.
    return m_thumbnailModDateDictionary;
}

void EditDocument::setThumbnailModDateDictionary(const std::optional<ThumbnailDates>& dates)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_thumbnailModDateDictionary = dates;
}

QDateTime EditDocument::fullSizeModDate() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fullSizeModDate;
}

void EditDocument::setFullSizeModDate(const QDateTime& date)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fullSizeModDate = date;
}

std::optional<EditDocument::ThumbnailData> EditDocument::thumbnailDataDictionary() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_thumbnailDataDictionary;
}

void EditDocument::setThumbnailDataDictionary(const std::optional<ThumbnailData>& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty optional removes the key from the next sidecar, whereas an empty dictionary is
    // still written if no edit removal clears it first.
    m_thumbnailDataDictionary = data;
}

std::optional<EditDocument::ThumbnailImages> EditDocument::thumbnailImageDictionary() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_thumbnailImageDictionary;
}

QVariantMap EditDocument::metadataDictionary() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Empty until a signature has been computed for the image file.
    return m_metadataDictionary;
}

void EditDocument::setPluginOutputDirectory(const QString& directory)
{
    m_pluginOutputDirectory = directory;
    m_pluginMode = true;
    // In plugin mode no sidecar supplies a version, so it is set here; otherwise
    // documentDataIsValidAlertIfInvalid would turn the data down.
    m_version = kCurrentFormatVersion;
}

QString EditDocument::description() const
{
    // Includes the object's address, so that two documents open on the same sidecar can be told
    // apart in a log.
    return QStringLiteral("<%1: %2> name = %3")
        .arg(className(), QString::asprintf("%p", static_cast<const void*>(this)),
             QFileInfo(m_documentFullPathWhenReading).fileName());
}
