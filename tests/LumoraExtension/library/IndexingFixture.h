#pragma once

#include "LibraryFixture.h"
#include "MetadataStoreFixture.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class BackgroundIndexingTask;
class BackgroundTask;
class PHAsset;
class PHMetadataDBManager;
class PhotoLibraryIndexer;

namespace lumora::test {

/// A stand-in library made with the tool from real camera files, kept for the whole run:
///   cr2 nef dng raf   the RAW headers of raw-metadata (one asset each)
///   heic              heic/example.heic
///   f1 … f8           the orientation JPEGs
///   pair              a RAW+JPEG pair (IMG_0042.CR2 with IMG_0042.JPG)
struct IndexingLibrary {
    QString path;
    QHash<QString, QString> ids; // name → local identifier
    bool ready = false;
    QString problem;
    static IndexingLibrary& shared();
};

/// A fresh library of its own holding `count` assets without files, plus the named fixture
/// files (relative to the fixtures folder); answers its path, empty on failure.
QString makeLibrary(const QString& name, qint64 syntheticCount, const QStringList& fixtures = {});
/// Every local identifier of the library the service points at, in fetch order.
QStringList allIdentifiers();

/// An asset with those resources in the shared resource library of the run (see
/// libraryAssetWithResources), made outside the test's own home so it outlives the test.
std::shared_ptr<PHAsset> assetWithResources(const QList<ResourceEntry>& resources);

/// One row of "phmetadata.db" as stored.
struct StoredRow {
    bool favorite = false, isRAW = false, rawPlusJPEG = false;
    QString uti, originalFileName;
    bool operator==(const StoredRow&) const = default;
};
/// The rows of the database file, read with a connection of their own.
QHash<QString, StoredRow> readRows(const QString& databasePath);
/// Writes a RAW list file ("RAW Asset Identifiers.txt" or "Non RAW Asset Identifiers.txt").
bool writeList(const QString& fileName, const QByteArray& bytes);
/// Replaces both list files: a missing value removes that file.
bool writeLists(const std::optional<QByteArray>& raw, const std::optional<QByteArray>& nonRAW);
QByteArray linesOf(const QStringList& identifiers, const char* ending = "\n");

/// A metadata-store test whose Photos store indexes the library the service points at; the
/// task manager starts empty, the indexer's seams and the library model's albums are reset.
class IndexingTest : public MetadataStoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::shared_ptr<PHMetadataDBManager> store();
    std::shared_ptr<PhotoLibraryIndexer> indexer();
    /// Points the service at the library and forgets the albums of an earlier one.
    void useLibrary(const QString& path);
    /// Runs the main queue until `done` (NO after 20 seconds).
    bool pumpUntil(const std::function<bool()>& done, int seconds = 20);
    /// Identifiers named by each "Assets Metadata Changed" so far.
    QList<QStringList> metadataChanges;
    /// Names of the tasks registered with the manager so far, with their class names.
    QList<std::shared_ptr<BackgroundTask>> registeredTasks;

private:
    QList<std::shared_ptr<void>> m_tokens;
};

/// A library of its own per test, with scans that the test drives.
class PrivateLibraryTest : public IndexingTest {
protected:
    /// A library of `synthetic` assets without files plus the fixtures; NO when it cannot be made.
    bool makeAndUse(qint64 synthetic, const QStringList& fixtures = {});
    /// Runs a whole-library scan to its end: the handler's value (none when it never ended).
    std::optional<bool> scan(std::shared_ptr<BackgroundIndexingTask>* made = nullptr);
    /// The sizes of the "Assets Metadata Changed" notifications so far.
    QList<qsizetype> changeSizes() const;
    QString libraryPath;
    QStringList identifiers;
};

#define REQUIRE_LIBRARY(...)                                                            \
    if (!makeAndUse(__VA_ARGS__))                                                       \
    GTEST_SKIP() << "library or fixtures not available"

} // namespace lumora::test
