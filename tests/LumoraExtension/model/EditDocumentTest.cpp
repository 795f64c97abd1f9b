#include "EditDocumentTestSupport.h"

#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QStringList kSizes{QStringLiteral("256"), QStringLiteral("512"), QStringLiteral("1024")};

QByteArray editData(const QString& imagePath)
{
    EditModel model(QUrl::fromLocalFile(imagePath));
    model.rotate(90);
    return model.adjustmentData();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QVariantMap validSidecar(const QByteArray& data)
{
    return {{QStringLiteral("version"), qint64(7)},
            {QStringLiteral("currentAdjustmentData"), data},
            {QStringLiteral("currentAdjustmentData mod date"), QDateTime::currentDateTimeUtc()}};
}

QStringList asideFiles(const QString& sidecar)
{
    const QFileInfo info(sidecar);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

/// A document whose plain writes fail beside the image (a folder we may not write), and
/// optionally its coordinated write too, as a sandbox refuses them.
class RefusedBesideImage : public EditDocument {
public:
    bool refuseCoordinated = false;
    bool refuseEverything = false;
    int plainWrites = 0;

protected:
    bool writeSidecarDictionary(const QVariantMap& dictionary, const QString& path, NSError* error) override
    {
        ++plainWrites;
        if (refuseEverything || path == sidecarPathBesideImage(originalFileName())) {
            setError(error, NSError::withDescription(NSCocoaErrorDomain, NSFileWriteNoPermissionError,
                                                     QStringLiteral("refused: ") + path));
            return false;
        }
        return EditDocument::writeSidecarDictionary(dictionary, path, error);
    }
    bool writeSidecarThroughCoordinator(const QVariantMap& dictionary, QString* writtenPath, NSError* error) override
    {
        if (refuseCoordinated || refuseEverything) {
            setError(error, NSError::withDescription(NSCocoaErrorDomain, NSFileWriteNoPermissionError,
                                                     QStringLiteral("coordinated write refused")));
            return false;
        }
        return EditDocument::writeSidecarThroughCoordinator(dictionary, writtenPath, error);
    }
};

} // namespace

// Every location writes its sidecar and preview where it should, as an XML list of exactly the
// sidecar keys, and reopening reads back the data, the thumbnails and their dates.
TEST_F(DocumentTest, SidecarsRoundTripForEveryLocation)
{
    struct Row {
        const char* name;
        qint64 location;
        bool iCloud;
        bool sidecarInDrive, sidecarBesideImage, previewInDrive, previewWritten;
    };
    const Row rows[] = {
        {"documents", 0, false, false, false, false, true},
        {"iCloud", 1, true, true, false, true, true},
        {"iCloud absent", 1, false, false, false, false, false},
        {"beside the image", 2, false, false, true, false, true},
    };
    const QString drive = QDir(folder).filePath(QStringLiteral("drive"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setLocation(row.location);
        if (row.iCloud) {
            QDir().mkpath(drive + QStringLiteral("/Documents"));
            qputenv("LUMORA_ICLOUD_DRIVE", drive.toUtf8());
        } else {
            qunsetenv("LUMORA_ICLOUD_DRIVE");
        }
        const QString image = makeJPEG(QStringLiteral("IMG_%1.JPG").arg(row.location * 10 + row.iCloud));
        const QString identifier = identifierForFullFilePath(image);
        const QByteArray data = editData(image);
        const QString expectedSidecar = row.sidecarInDrive ? drive + QStringLiteral("/Documents/") + identifier + QStringLiteral(".lumora")
                                        : row.sidecarBesideImage ? image + QStringLiteral(".lumora")
                                                                 : documents() + QLatin1Char('/') + identifier + QStringLiteral(".lumora");
        const QString expectedPreview = (row.previewInDrive ? drive + QStringLiteral("/Documents/") : documents() + QLatin1Char('/'))
                                        + identifier + QStringLiteral(".jpg");
        {
            auto document = std::make_shared<EditDocument>();
            EXPECT_FALSE(document->openWithAsset(fileAsset(image)));
            document->setAdjustmentData(data);
            for (const QString& size : kSizes)
                document->setThumbnailImage(solidImage(size.toInt() / 8, size.toInt() / 16, Qt::red), size);
            document->setThumbnailImage(solidImage(80, 60, Qt::blue), QStringLiteral("0"));
            EXPECT_TRUE(document->hasAdjustmentData());
            EXPECT_FALSE(document->hasAllThumbnails()) << "nothing is stored yet";
            NSError error = NSError::withDescription(QStringLiteral("stale"), 1, QStringLiteral("stale"));
            EXPECT_TRUE(document->saveWithError(&error));
            EXPECT_FALSE(error);
            EXPECT_FALSE(document->dirty());
        }
        ASSERT_TRUE(QFileInfo::exists(expectedSidecar)) << qPrintable(expectedSidecar);
        EXPECT_TRUE(fileBytes(expectedSidecar).startsWith("<?xml"));
        const QVariantMap written = propertyListFromFile(expectedSidecar).toMap();
        EXPECT_EQ(QStringList(written.keys()),
                  (QStringList{QStringLiteral("currentAdjustmentData"), QStringLiteral("currentAdjustmentData mod date"),
                               QStringLiteral("full size mod date"), QStringLiteral("thumbnail mod date dictionary"),
                               QStringLiteral("thumbnailDataDictionary"), QStringLiteral("version")}));
        EXPECT_EQ(written.value(QStringLiteral("version")).toLongLong(), 7);
        EXPECT_EQ(QStringList(written.value(QStringLiteral("thumbnailDataDictionary")).toMap().keys()),
                  (QStringList{QStringLiteral("1024"), QStringLiteral("256"), QStringLiteral("512")}));
        EXPECT_EQ(QFileInfo::exists(expectedPreview), row.previewWritten);

        auto reopened = std::make_shared<EditDocument>();
        EXPECT_TRUE(reopened->openWithAsset(fileAsset(image)));
        EXPECT_EQ(reopened->adjustmentData(), data);
        EXPECT_EQ(reopened->documentFullPathWhenReading(), expectedSidecar);
        EXPECT_EQ(reopened->encodedDocumentFileName(), identifier);
        EXPECT_EQ(reopened->dbID(), 42);
        EXPECT_TRUE(reopened->thumbnailsAreUpToDate());
        EXPECT_EQ(reopened->hasAllThumbnails(), row.previewWritten);
        const auto thumbnail = reopened->thumbnailForSize(QStringLiteral("512"));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(CGImageGetWidth(thumbnail->cgImage()), 64u);
        if (row.previewWritten) {
            const auto preview = reopened->thumbnailForSize(QStringLiteral("0"));
            ASSERT_TRUE(preview);
            EXPECT_EQ(CGImageGetWidth(preview->cgImage()), 80u);
        }
        QFile::remove(expectedSidecar);
        QFile::remove(expectedPreview);
    }
}

TEST_F(DocumentTest, ThumbnailsAreUpToDateOnlyWhenEveryDateFollowsTheEdit)
{
    const QString image = makeJPEG(QStringLiteral("dates.jpg"));
    const QDateTime edit = QDateTime::currentDateTimeUtc();
    const QDateTime before = edit.addSecs(-60), after = edit.addSecs(60);
    struct Row {
        const char* name;
        QList<QDateTime> thumbs; // 256, 512, 1024
        QDateTime fullSize;
        bool upToDate;
    };
    const Row rows[] = {
        {"all after", {after, after, after}, after, true},
        {"all equal", {edit, edit, edit}, edit, true},
        {"one thumbnail earlier", {after, before, after}, after, false},
        {"full size earlier", {after, after, after}, before, false},
        {"a thumbnail date missing", {after, QDateTime(), after}, after, false},
        {"full size date missing", {after, after, after}, QDateTime(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(fileAsset(image));
        document->setAdjustmentData(editData(image));
        document->setAdjustmentDataModDate(edit);
        EditDocument::ThumbnailDates dates;
        for (int i = 0; i < 3; ++i)
            if (row.thumbs[i].isValid())
                dates.insert(kSizes[i], row.thumbs[i]);
        document->setThumbnailModDateDictionary(dates);
        document->setFullSizeModDate(row.fullSize);
        EXPECT_EQ(document->thumbnailsAreUpToDate(), row.upToDate);
    }
    auto unedited = std::make_shared<EditDocument>();
    unedited->openWithAsset(fileAsset(image));
    EXPECT_TRUE(unedited->thumbnailsAreUpToDate());
    EXPECT_TRUE(unedited->hasAllThumbnails()) << "never edited: nothing to make";
}

// A folder that refuses the plain write takes the coordinated write beside the image; when
// that is refused too, the sidecar lands in the Documents folder; when every write fails the
// save answers NO with the last write's error and the document stays dirty.
TEST_F(DocumentTest, UnwritableFolderFallsBackToCoordinatedWriteThenDocuments)
{
    setLocation(2);
    const QString image = makeJPEG(QStringLiteral("refused.jpg"));
    const QString beside = image + QStringLiteral(".lumora");
    const QString inDocuments = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));

    auto coordinated = std::make_shared<RefusedBesideImage>();
    coordinated->openWithAsset(fileAsset(image));
    coordinated->setAdjustmentData(editData(image));
    EXPECT_TRUE(coordinated->saveWithError(nullptr));
    EXPECT_TRUE(QFileInfo::exists(beside));
    EXPECT_FALSE(QFileInfo::exists(inDocuments));
    QFile::remove(beside);

    auto documentsOnly = std::make_shared<RefusedBesideImage>();
    documentsOnly->refuseCoordinated = true;
    documentsOnly->openWithAsset(fileAsset(image));
    documentsOnly->setAdjustmentData(editData(image));
    EXPECT_TRUE(documentsOnly->saveWithError(nullptr));
    EXPECT_FALSE(QFileInfo::exists(beside));
    EXPECT_TRUE(QFileInfo::exists(inDocuments));
    QFile::remove(inDocuments);

    // A real obstacle: a folder where the sidecar would go.
    QDir().mkpath(beside);
    {
        auto blocked = std::make_shared<EditDocument>();
        blocked->openWithAsset(fileAsset(image));
        blocked->setAdjustmentData(editData(image));
        blocked->setThumbnailImage(solidImage(40, 30, Qt::green), QStringLiteral("0"));
        EXPECT_TRUE(blocked->saveWithError(nullptr));
        EXPECT_TRUE(QFileInfo::exists(inDocuments));
    }
    QDir(beside).removeRecursively();
    QFile::remove(inDocuments);

    auto failing = std::make_shared<RefusedBesideImage>();
    failing->refuseEverything = true;
    failing->openWithAsset(fileAsset(image));
    failing->setAdjustmentData(editData(image));
    failing->setThumbnailImage(solidImage(40, 30, Qt::green), QStringLiteral("0"));
    failing->setDirty(true);
    const qsizetype signaturesBefore = library->signatures.size();
    NSError error;
    EXPECT_FALSE(failing->saveWithError(&error));
    EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    EXPECT_TRUE(error.localizedDescription().contains(inDocuments)) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(failing->dirty());
    EXPECT_TRUE(QFileInfo::exists(failing->fullSizeFileName())) << "the preview is written all the same";
    EXPECT_EQ(library->signatures.size(), signaturesBefore + 1) << "and the signature recorded";
}

// "IMG_1.CR2" and "IMG_1.JPG" keep their own sidecars beside the images; the older shared name
// "IMG_1.lumora" is read when a file has nothing of its own, and never deleted.
TEST_F(DocumentTest, SidecarsBesideImagesAreNamedAfterTheWholeFileName)
{
    setLocation(2);
    const QString raw = stage(QStringLiteral("raw-metadata/CanonRaw.cr2"), QStringLiteral("IMG_1.CR2"));
    if (raw.isEmpty())
        GTEST_SKIP() << "RAW fixture not present";
    const QString jpeg = makeJPEG(QStringLiteral("IMG_1.JPG"));
    const QString former = QDir(folder).filePath(QStringLiteral("IMG_1.lumora"));
    const QByteArray siblingEdit = editData(raw);
    ASSERT_TRUE(writePropertyListToFile(validSidecar(siblingEdit), former, NSPropertyListXMLFormat_v1_0));

    auto jpegDocument = std::make_shared<EditDocument>();
    EXPECT_TRUE(jpegDocument->openWithAsset(fileAsset(jpeg))) << "falls back to the shared older name";
    EXPECT_EQ(jpegDocument->adjustmentData(), siblingEdit);
    const QByteArray jpegEdit = editData(jpeg) + QByteArray(1, '\0');
    jpegDocument->setAdjustmentData(jpegEdit);
    EXPECT_TRUE(jpegDocument->saveWithError(nullptr));
    EXPECT_TRUE(jpegDocument->deleteThumbnailDataAndDocumentFileOnDiskWithError(nullptr));
    EXPECT_TRUE(QFileInfo::exists(former)) << "the older name may hold the sibling's edit";

    auto rawDocument = std::make_shared<EditDocument>();
    rawDocument->openWithAsset(fileAsset(raw));
    rawDocument->setAdjustmentData(siblingEdit);
    EXPECT_TRUE(rawDocument->saveWithError(nullptr));
    EXPECT_TRUE(QFileInfo::exists(raw + QStringLiteral(".lumora")));
    EXPECT_TRUE(QFileInfo::exists(jpeg + QStringLiteral(".lumora")));
    EXPECT_NE(fileBytes(raw + QStringLiteral(".lumora")), fileBytes(jpeg + QStringLiteral(".lumora")));
    EXPECT_TRUE(QFileInfo::exists(former));
}

// Opening looks where the location writes, then in the Documents folder, then in the legacy
// forms: a "<signature>.dat" migrated through the metadata store, and "<identifier>.dat", which
// closing renames. A ".dat" beside the image is the user's and is left alone.
TEST_F(DocumentTest, OpeningFindsDocumentsAndLegacySidecars)
{
    const QString image = makeJPEG(QStringLiteral("legacy.jpg"));
    const QString identifier = identifierForFullFilePath(image);
    const QByteArray data = editData(image);

    // Location 2 without a sidecar beside the image reads the Documents one.
    setLocation(2);
    const QString inDocuments = EditDocument::fullEditDocumentPathForIdentifier(identifier);
    ASSERT_TRUE(writePropertyListToFile(validSidecar(data), inDocuments, NSPropertyListXMLFormat_v1_0));
    {
        auto document = std::make_shared<EditDocument>();
        EXPECT_TRUE(document->openWithAsset(fileAsset(image)));
        EXPECT_EQ(document->documentFullPathWhenReading(), inDocuments);
    }
    QFile::remove(inDocuments);

    // The oldest form, named by the content signature, comes in through the metadata store.
    setLocation(0);
    auto probe = std::make_shared<EditDocument>();
    const QString signature = probe->documentSignatureFromURL(QUrl::fromLocalFile(image));
    const QString signed_ = documents() + QLatin1Char('/') + signature + QStringLiteral(".dat");
    ASSERT_TRUE(writePropertyListToFile(validSidecar(data), signed_, NSPropertyListXMLFormat_v1_0));
    {
        auto document = std::make_shared<EditDocument>();
        EXPECT_TRUE(document->openWithAsset(fileAsset(image)));
        EXPECT_EQ(document->adjustmentData(), data);
        EXPECT_EQ(document->encodedDocumentFileName(), identifier);
    }
    EXPECT_EQ(library->migrations.value(0), image + QLatin1Char('|') + signed_);
    EXPECT_FALSE(QFileInfo::exists(signed_));
    EXPECT_TRUE(QFileInfo::exists(inDocuments));
    QFile::remove(inDocuments);

    // "<identifier>.dat": read, and renamed to ".lumora" when the clean document closes.
    const QString named = documents() + QLatin1Char('/') + identifier + QStringLiteral(".dat");
    ASSERT_TRUE(writePropertyListToFile(validSidecar(data), named, NSPropertyListXMLFormat_v1_0));
    {
        auto document = std::make_shared<EditDocument>();
        EXPECT_TRUE(document->openWithAsset(fileAsset(image)));
    }
    EXPECT_FALSE(QFileInfo::exists(named));
    EXPECT_TRUE(QFileInfo::exists(inDocuments));
    // Both present: saving keeps the new one and drops the leftover.
    ASSERT_TRUE(writePropertyListToFile(validSidecar(data), named, NSPropertyListXMLFormat_v1_0));
    {
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(fileAsset(image));
        EXPECT_TRUE(document->saveWithError(nullptr));
    }
    EXPECT_FALSE(QFileInfo::exists(named));

    // Beside the image, a ".dat" of the same base name is the user's own file.
    setLocation(2);
    const QString users = QDir(folder).filePath(QStringLiteral("legacy.dat"));
    writeBytes(users, "the user's data");
    {
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(fileAsset(image));
        document->setAdjustmentData(data);
        EXPECT_TRUE(document->saveWithError(nullptr));
    }
    EXPECT_EQ(fileBytes(users), QByteArray("the user's data"));
}

// After a save with the location 1, the Documents copies of the same identifier go; with
// iCloud Drive absent the Documents sidecar is the one written, and it stays.
TEST_F(DocumentTest, LocationOneCleansUpDocumentsCopies)
{
    setLocation(1);
    const QString drive = QDir(folder).filePath(QStringLiteral("drive"));
    QDir().mkpath(drive + QStringLiteral("/Documents"));
    qputenv("LUMORA_ICLOUD_DRIVE", drive.toUtf8());
    const QString image = makeJPEG(QStringLiteral("cloud.jpg"));
    const QString base = documents() + QLatin1Char('/') + identifierForFullFilePath(image);
    for (const char* extension : {".lumora", ".dat", ".jpg"})
        writeBytes(base + QLatin1String(extension), "old");
    {
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(fileAsset(image));
        document->setAdjustmentData(editData(image));
        EXPECT_TRUE(document->saveWithError(nullptr));
    }
    for (const char* extension : {".lumora", ".dat", ".jpg"})
        EXPECT_FALSE(QFileInfo::exists(base + QLatin1String(extension))) << extension;

    qunsetenv("LUMORA_ICLOUD_DRIVE");
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    document->setAdjustmentData(editData(image));
    document->setThumbnailImage(solidImage(20, 20, Qt::red), QStringLiteral("0"));
    EXPECT_TRUE(document->saveWithError(nullptr));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral(".lumora")));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral(".jpg"))) << "no preview without a folder for it";
}

// Damaged sidecars open as NO and empty, with a log line naming the file and the reason; the
// file is kept aside (never deleted) so that the next save cannot replace what the user had.
TEST_F(DocumentTest, DamagedSidecarsAreKeptAsideAndOpenEmpty)
{
    const QString image = makeJPEG(QStringLiteral("damaged.jpg"));
    const QByteArray imageDigest = digest(image);
    const QString sidecar = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    const QByteArray good = dataFromPropertyList(validSidecar("edit"), NSPropertyListXMLFormat_v1_0);
    const auto list = [](const QVariantMap& map) { return dataFromPropertyList(map, NSPropertyListBinaryFormat_v1_0); };
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Row rows[] = {
        {"truncated", good.left(good.size() / 2), "couldn"},
        {"garbage", QByteArray("\x89PNG not a list at all\x01\x02", 24), "couldn"},
        {"an array", dataFromPropertyList(QVariantList{1, 2}, NSPropertyListXMLFormat_v1_0), "not a dictionary"},
        {"no version", list({{QStringLiteral("currentAdjustmentData"), QByteArray("x")}}), "no version"},
        {"version 0", list({{QStringLiteral("version"), qint64(0)}, {QStringLiteral("currentAdjustmentData"), QByteArray("x")}}),
         "version 0"},
        {"version text", list({{QStringLiteral("version"), QStringLiteral("7")}}), "not a number"},
        {"data as text", list({{QStringLiteral("version"), qint64(7)}, {QStringLiteral("currentAdjustmentData"), QStringLiteral("x")}}),
         "wrong type"},
        {"thumbnail as text",
         list({{QStringLiteral("version"), qint64(7)},
               {QStringLiteral("thumbnailDataDictionary"), QVariantMap{{QStringLiteral("256"), QStringLiteral("jpeg?")}}}}),
         "wrong type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& aside : asideFiles(sidecar))
            QFile::remove(QFileInfo(sidecar).absolutePath() + QLatin1Char('/') + aside);
        writeBytes(sidecar, row.bytes);
        log->clear();
        alerts->messages.clear();
        auto document = std::make_shared<EditDocument>();
        EXPECT_FALSE(document->openWithAsset(fileAsset(image)));
        EXPECT_FALSE(document->hasAdjustmentData());
        const QString line = log->join(QLatin1Char('\n'));
        EXPECT_TRUE(line.contains(sidecar)) << qPrintable(line);
        EXPECT_TRUE(line.contains(QLatin1String(row.reason), Qt::CaseInsensitive)) << qPrintable(line);
        const QStringList aside = asideFiles(sidecar);
        ASSERT_EQ(aside.size(), 1);
        // The person is told once, with the photo and where its edits are kept.
        auto again = std::make_shared<EditDocument>();
        again->openWithAsset(fileAsset(image));
        drainMainQueue();
        ASSERT_EQ(alerts->messages.size(), 1) << qPrintable(alerts->messages.join(QLatin1Char('\n')));
        EXPECT_TRUE(alerts->messages.first().contains(QFileInfo(image).fileName())) << qPrintable(alerts->messages.first());
        EXPECT_TRUE(alerts->messages.first().contains(QFileInfo(sidecar).absolutePath() + QLatin1Char('/') + aside.first()))
            << qPrintable(alerts->messages.first());
        EXPECT_EQ(fileBytes(QFileInfo(sidecar).absolutePath() + QLatin1Char('/') + aside.first()), row.bytes);
        EXPECT_EQ(digest(image), imageDigest);
        // The next save writes a fresh sidecar next to the kept one.
        document->setAdjustmentData(editData(image));
        EXPECT_TRUE(document->saveWithError(nullptr));
        EXPECT_EQ(asideFiles(sidecar).size(), 1);
    }
}

// A photo whose header declares more pixels than can be decoded is refused before an editor
// opens on it, in one alert that gives the reason.
TEST_F(DocumentTest, AnImageTooLargeToDecodeIsRefusedWithTheReason)
{
    const QString image = makeJPEG(QStringLiteral("forged.jpg"));
    QByteArray bytes = fileBytes(image);
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int i = 5; i < 9; ++i)
        bytes[sof + i] = char(i % 2 ? 0xFD : 0xE8); // 65000 x 65000
    writeBytes(image, bytes);
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    EXPECT_FALSE(document->openImageFileWithAsset(fileAsset(image), true));
    drainMainQueue();
    ASSERT_EQ(alerts->messages.size(), 1) << qPrintable(alerts->messages.join(QLatin1Char('\n')));
    EXPECT_TRUE(alerts->messages.first().contains(QStringLiteral("65000x65000"))) << qPrintable(alerts->messages.first());
    EXPECT_TRUE(alerts->messages.first().contains(image)) << qPrintable(alerts->messages.first());
}

// A sidecar of a newer format keeps its version and data: it is not taken in, editing refuses
// it with "adjustments too new", and saving never replaces it.
TEST_F(DocumentTest, NewerSidecarIsKeptAndNeverOverwritten)
{
    const QString image = makeJPEG(QStringLiteral("newer.jpg"));
    const QString sidecar = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    QVariantMap newer = validSidecar("from the future");
    newer.insert(QStringLiteral("version"), qint64(8));
    ASSERT_TRUE(writePropertyListToFile(newer, sidecar, NSPropertyListXMLFormat_v1_0));
    const QByteArray before = fileBytes(sidecar);

    auto document = std::make_shared<EditDocument>();
    EXPECT_FALSE(document->openWithAsset(fileAsset(image)));
    EXPECT_TRUE(document->holdsNewerSidecar());
    EXPECT_EQ(document->version(), 8);
    EXPECT_FALSE(document->openImageFileWithAsset(fileAsset(image), true));
    drainMainQueue();
    EXPECT_EQ(alerts->messages, QStringList{localizedString(QStringLiteral("adjustments too new"))});
    document->setAdjustmentData("an edit over it");
    NSError error;
    EXPECT_FALSE(document->saveWithError(&error));
    EXPECT_TRUE(error);
    document->setDirty(true);
    document.reset();
    EXPECT_EQ(fileBytes(sidecar), before);
    EXPECT_TRUE(asideFiles(sidecar).isEmpty());
}

TEST_F(DocumentTest, EmptyAdjustmentDataOpensAndDropsThePreview)
{
    const QString image = makeJPEG(QStringLiteral("empty.jpg"));
    const QString identifier = identifierForFullFilePath(image);
    QVariantMap sidecar = validSidecar(QByteArray(""));
    sidecar.insert(QStringLiteral("thumbnailDataDictionary"), QVariantMap{{QStringLiteral("256"), QByteArray("jpeg")}});
    ASSERT_TRUE(writePropertyListToFile(sidecar, EditDocument::fullEditDocumentPathForIdentifier(identifier),
                                        NSPropertyListXMLFormat_v1_0));
    const QString preview = EditDocument::fullPreviewPathForIdentifier(identifier);
    writeBytes(preview, "preview");
    auto document = std::make_shared<EditDocument>();
    EXPECT_TRUE(document->openWithAsset(fileAsset(image)));
    EXPECT_TRUE(document->adjustmentData().isEmpty());
    EXPECT_FALSE(document->thumbnailDataDictionary());
    EXPECT_FALSE(QFileInfo::exists(preview));
}

// Hostile thumbnail bytes decode to nothing (and a log line), never a crash.
TEST_F(DocumentTest, HostileThumbnailDataGivesNoImage)
{
    const QString image = makeJPEG(QStringLiteral("hostile.jpg"));
    const QString sidecarPath = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    QByteArray truncatedJPEG;
    {
        auto document = std::make_shared<EditDocument>();
        document->openWithAsset(fileAsset(image));
        truncatedJPEG = document->dataForCGImage(solidImage(64, 64, Qt::yellow), false);
    }
    ASSERT_FALSE(truncatedJPEG.isEmpty());
    QByteArray hugeHeader = truncatedJPEG.left(200);
    hugeHeader[163] = char(0xff); // sizes in the frame header made absurd
    QVariantMap sidecar = validSidecar("edit");
    sidecar.insert(QStringLiteral("thumbnailDataDictionary"),
                   QVariantMap{{QStringLiteral("256"), QByteArray(5000, '\xff')},
                               {QStringLiteral("512"), truncatedJPEG.left(truncatedJPEG.size() / 3)},
                               {QStringLiteral("1024"), hugeHeader}});
    ASSERT_TRUE(writePropertyListToFile(sidecar, sidecarPath, NSPropertyListXMLFormat_v1_0));
    auto document = std::make_shared<EditDocument>();
    ASSERT_TRUE(document->openWithAsset(fileAsset(image)));
    EXPECT_FALSE(document->thumbnailForSize(QStringLiteral("256")));
    document->thumbnailForSize(QStringLiteral("512")); // a partial picture or none, never a crash
    document->thumbnailForSize(QStringLiteral("1024"));
    EXPECT_TRUE(log->join(QLatin1Char('\n')).contains(sidecarPath)) << qPrintable(log->join(QLatin1Char('\n')));
}

TEST_F(DocumentTest, OverlongSidecarNameFailsClearly)
{
    const QString image = makeJPEG(QString(240, QLatin1Char('n')) + QStringLiteral(".jpg"));
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    document->setAdjustmentData(editData(image));
    NSError error;
    EXPECT_FALSE(document->saveWithError(&error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("longer than 255 bytes")))
        << qPrintable(error.localizedDescription());
    EXPECT_TRUE(QDir(documents()).entryList(QDir::Files).isEmpty());
}

// The key text of the content signature: missing text prints "<none>", missing numbers 0, the
// orientation 1 without a "{TIFF}" dictionary and 0 with one that lacks it.
TEST_F(DocumentTest, SignatureTextsOfHandMadeAndCameraFiles)
{
    const QVariantMap exif{{QStringLiteral("DateTimeOriginal"), QStringLiteral("2020:01:02 03:04:05")}};
    const struct {
        const char* name;
        QVariantMap metadata;
        const char* text;
    } handMade[] = {
        {"nothing", {}, "0 x 0 x 0, <none>, <none>, <none>, <none>, 1"},
        {"empty TIFF", {{QStringLiteral("{TIFF}"), QVariantMap()}}, "0 x 0 x 0, <none>, <none>, <none>, <none>, 0"},
        {"some",
         {{QStringLiteral("PixelWidth"), 10}, {QStringLiteral("Depth"), 8}, {QStringLiteral("{Exif}"), exif},
          {QStringLiteral("{TIFF}"), QVariantMap{{QStringLiteral("Model"), QStringLiteral("M"), }, {QStringLiteral("Orientation"), 6}}}},
         "10 x 0 x 8, 2020:01:02 03:04:05, <none>, <none>, M, 6"},
    };
    for (const auto& row : handMade) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EditDocument::signatureKeyText(row.metadata).toStdString(), row.text);
    }

    const struct {
        const char* fixture;
        const char* text;
    } cameras[] = {
        // RAW sizes as LibRaw's raw-identify reports them (the sensor's 3456 x 2304 for the
        // header-only CR2), at the 16 bits per sample the image source gives RAW images.
        {"jpeg/sony-a6000.jpg", "6000 x 4000 x 8, 2014:04:18 20:33:53, 2014:04:18 20:33:53, SONY, ILCE-6000, 1"},
        {"raw-metadata/CanonRaw.cr2", "3456 x 2304 x 16, 2005:08:03 18:59:18, 2005:08:03 18:59:18, Canon, Canon EOS 350D DIGITAL, 1"},
        {"raw-metadata/Nikon.nef", "3039 x 2014 x 16, 2004:06:09 16:02:35, 2004:06:09 16:02:35, NIKON CORPORATION, NIKON D70, 1"},
        {"raw-metadata/Panasonic.rw2", "3664 x 2754 x 16, 2008:08:06 15:21:56, 2008:08:06 15:21:56, Panasonic, DMC-LX3, 1"},
    };
    for (const auto& row : cameras) {
        SCOPED_TRACE(row.fixture);
        const QString path = stage(QLatin1String(row.fixture), QFileInfo(QLatin1String(row.fixture)).fileName());
        if (path.isEmpty())
            GTEST_SKIP() << "fixture " << row.fixture << " not present";
        auto document = std::make_shared<EditDocument>();
        const QString signature = document->documentSignatureFromURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(EditDocument::signatureKeyText(document->metadataDictionary()).toStdString(), row.text);
        const QFileInfo info(path);
        EXPECT_EQ(signature.toStdString(), QStringLiteral("%1-(%2)-%3")
                                 .arg(info.completeBaseName(), info.suffix(),
                                      QString::fromLatin1(QCryptographicHash::hash(QByteArray(row.text), QCryptographicHash::Md5)
                                                              .toHex()
                                                              .toUpper()))
                                               .toStdString());
    }
    const QString bare = makeJPEG(QStringLiteral("no-extension"));
    EXPECT_TRUE(std::make_shared<EditDocument>()->documentSignatureFromURL(QUrl::fromLocalFile(bare))
                    .startsWith(QStringLiteral("no-extension-(unknown)-")));
}

TEST(EditDocumentNames, FileNameFromIdentifierSplitsAtTheLastMarks)
{
    const struct {
        const char* identifier;
        const char* name; // nullptr: no name
    } rows[] = {
        {"(IMG_1)-(CR2)-1234-1600000000-5", "IMG_1.CR2"},
        {"(a)-(b)-(c)-(jpg)-9-0-0", "a)-(b)-(c.jpg"},
        {"(my.photo)-(jpeg)-1-2-3", "my.photo.jpeg"},
        {"(name)-()-1-2-3", "name."},
        {"no marks at all", nullptr},
        {"(name)-jpg)-1-2", nullptr},
        {"(name-(jpg-1", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        const QString name = EditDocument::fileNameFromIdentifier(QLatin1String(row.identifier));
        if (row.name) {
            EXPECT_EQ(name, QLatin1String(row.name));
        } else {
            EXPECT_TRUE(name.isNull()) << qPrintable(name);
        }
    }
}

// The preview keeps the original's descriptive metadata but none of what would misdescribe
// it (its size, depth, orientation, profile, compression).
TEST_F(DocumentTest, PreviewCarriesMetadataWithoutTheListedKeys)
{
    const QString image = stage(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("DSC0001.JPG"));
    if (image.isEmpty())
        GTEST_SKIP() << "sony fixture not present";
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    document->documentSignature();
    QVariantMap original = document->metadataDictionary();
    original.insert(QStringLiteral("ProfileName"), QStringLiteral("sRGB"));
    original.insert(QStringLiteral("{PictureStyle}"), QVariantMap{{QStringLiteral("x"), 1}});
    ASSERT_TRUE(original.contains(QStringLiteral("{TIFF}")));
    const QVariantMap stripped = [&] {
        // The listed keys go from a copy of what the file said.
        auto probe = std::make_shared<EditDocument>();
        probe->openWithAsset(fileAsset(image));
        probe->documentSignature();
        return probe->fullSizePreviewMetadataDictionaryWithCompression({{QStringLiteral("quality"), 0.98}});
    }();
    for (const char* key : {"ProfileName", "{PictureStyle}", "PixelHeight", "PixelWidth", "Depth", "Orientation"})
        EXPECT_FALSE(stripped.contains(QLatin1String(key))) << key;
    const QVariantMap tiff = stripped.value(QStringLiteral("{TIFF}")).toMap();
    EXPECT_FALSE(tiff.contains(QStringLiteral("Orientation")));
    EXPECT_FALSE(tiff.contains(QStringLiteral("Compression")));
    EXPECT_EQ(tiff.value(QStringLiteral("Make")).toString(), QStringLiteral("SONY"));
    EXPECT_EQ(stripped.value(QStringLiteral("quality")).toDouble(), 0.98);

    document->setAdjustmentData(editData(image));
    document->setThumbnailImage(solidImage(120, 80, Qt::magenta), QStringLiteral("0"));
    ASSERT_TRUE(document->saveWithError(nullptr));
    const CGImageSourceRef preview = CGImageSourceCreateWithURL(document->fullSizeImageURL());
    ASSERT_TRUE(preview);
    const QVariantMap written = CGImageSourceCopyPropertiesAtIndex(preview, 0);
    EXPECT_EQ(written.value(QStringLiteral("PixelWidth")).toInt(), 120);
    EXPECT_EQ(written.value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Model")).toString(), QStringLiteral("ILCE-6000"));
    EXPECT_EQ(written.value(QStringLiteral("{Exif}")).toMap().value(QStringLiteral("DateTimeOriginal")).toString(),
              QStringLiteral("2014:04:18 20:33:53"));
    EXPECT_LE(written.value(QStringLiteral("Orientation"), 1).toInt(), 1);
}

// setDirty: arms one save 2.0 s later on the main queue; a save that fails keeps the document
// dirty, so that releasing it tries again.
TEST_F(DocumentTest, AutosaveComesTwoSecondsAfterSetDirty)
{
    DispatchVirtualClock::install();
    const QString image = makeJPEG(QStringLiteral("autosave.jpg"));
    const QString sidecar = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    document->setAdjustmentData(editData(image));
    document->setDirty(true);
    DispatchVirtualClock::advance(1'999'000'000);
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    EXPECT_TRUE(document->dirty());
    DispatchVirtualClock::advance(1'000'000);
    EXPECT_TRUE(QFileInfo::exists(sidecar));
    EXPECT_FALSE(document->dirty());

    // A released document's timer does nothing.
    QFile::remove(sidecar);
    document->setDirty(true);
    document->setDirty(false);
    std::weak_ptr<EditDocument> gone = document;
    document.reset();
    DispatchVirtualClock::advance(3'000'000'000);
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(QFileInfo::exists(sidecar));

    auto failing = std::make_shared<RefusedBesideImage>();
    failing->refuseEverything = true;
    failing->openWithAsset(fileAsset(image));
    failing->setAdjustmentData(editData(image));
    failing->setDirty(true);
    DispatchVirtualClock::advance(2'000'000'000);
    EXPECT_GE(failing->plainWrites, 1);
    EXPECT_TRUE(failing->dirty());
    DispatchVirtualClock::uninstall();
}

// The editor's bridge: a file's input carries our marks and the stored data; saving takes the
// editor's data only when the editor is still on this file.
TEST_F(DocumentTest, EditorBridgeForFiles)
{
    const QString image = makeJPEG(QStringLiteral("bridge.jpg"));
    const QString sidecar = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(fileAsset(image));
    const QByteArray data = editData(image);
    document->setAdjustmentData(data);
    bool called = false;
    EXPECT_EQ(document->contentEditingInputWithRAWPlusJPEGOverride(
                  true, true, nullptr,
                  [&](const std::shared_ptr<PHContentEditingInput>& input, const std::shared_ptr<AssetInfo>& info,
                      const QString& identifier, const NSError& error) {
                      called = true;
                      ASSERT_TRUE(input && input->adjustmentData());
                      EXPECT_EQ(input->adjustmentData()->formatIdentifier(), QStringLiteral("com.orvane.lumora"));
                      EXPECT_EQ(input->adjustmentData()->formatVersion(), QStringLiteral("7"));
                      EXPECT_EQ(input->adjustmentData()->data(), data);
                      EXPECT_EQ(input->uniformTypeIdentifier(), QStringLiteral("public.jpeg"));
                      EXPECT_EQ(input->fullSizeImageURL(), QUrl::fromLocalFile(image));
                      EXPECT_FALSE(info);
                      EXPECT_TRUE(identifier.isNull());
                      EXPECT_FALSE(error);
                  }),
              0);
    EXPECT_TRUE(called) << "at once, on this thread";

    EditorDouble editor;
    editor.edits = editData(image) + "moved on";
    editor.lastPathComponent = QStringLiteral("another.jpg");
    bool success = false;
    document->saveUsingPhotoEditingViewController(editor, false, [&](bool ok, const NSError&) { success = ok; });
    EXPECT_TRUE(success);
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    EXPECT_EQ(document->adjustmentData(), data) << "another photo's edit is not taken";

    editor.lastPathComponent = QStringLiteral("bridge.jpg");
    document->saveUsingPhotoEditingViewController(editor, false, [&](bool ok, const NSError&) { success = ok; });
    EXPECT_TRUE(success);
    EXPECT_EQ(propertyListFromFile(sidecar).toMap().value(QStringLiteral("currentAdjustmentData")).toByteArray(), editor.edits);

    // An editor that could not archive its edit answers null data: the stored edit stays,
    // and the save reports failure. Empty data is a real "unedited" and is stored.
    const QByteArray stored = editor.edits;
    editor.edits = QByteArray();
    document->saveUsingPhotoEditingViewController(editor, false, [&](bool ok, const NSError&) { success = ok; });
    EXPECT_FALSE(success);
    EXPECT_EQ(document->adjustmentData(), stored);
    EXPECT_EQ(propertyListFromFile(sidecar).toMap().value(QStringLiteral("currentAdjustmentData")).toByteArray(), stored);
    editor.edits = QByteArray("");
    document->saveUsingPhotoEditingViewController(editor, false, [&](bool ok, const NSError&) { success = ok; });
    EXPECT_TRUE(success);
    EXPECT_TRUE(document->adjustmentData().isEmpty());
    EXPECT_TRUE(document->hasAdjustmentData());
}
