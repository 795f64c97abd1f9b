/*
 * Runs photo documents against a real library on disk: which stored adjustment data they accept,
 * which original they ask for, and what a save or a failed save leaves behind. The library is
 * built once per process and shared by the fixture's tests, so SetUp points the shared photo
 * library at it and reverts both photos before each test body. Tests put data in with store(),
 * drive the document through requestInput() and save(), which wait for the asynchronous
 * completions, and read the outcome back with anyInput(). Calls made on the way are checked in the
 * fixture's library->updates and library->reindexed, and in the editor double's counters.
 */
#include "EditDocumentTestSupport.h"

#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

namespace {

// The rotation is the same in every call, so two results differ only through the JPEG flag. The
// pair test needs that flag to survive in the bytes, and the failed-export test uses the two
// variants to tell old data from new.
QByteArray modelData(bool editJPEG)
{
    EditModel model(QUrl::fromLocalFile(QStringLiteral("/photos/IMG_0042.CR2")));
    model.rotate(90);
    model.setEditJPEGAsOriginal(editJPEG);
    return model.adjustmentData();
}

/// A library with a plain JPEG ("plain") and a RAW+JPEG pair ("pair"), made with the tool.
struct TestLibrary {
    QString path;
    QString plain, pair;
    // Empty when the library was built. Otherwise it holds the reason, which SetUp gives as the
    // skip message.
    QString problem;
};

// The lambda runs on the first call only, and its result is kept for the whole process. A failure
// is kept too: every later test of the fixture then skips for the same reason instead of trying to
// build again.
const TestLibrary& testLibrary()
{
    static const TestLibrary library = [] {
        TestLibrary made;
        const QString jpeg = lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg"));
        const QString raw = lumora::test::fixturePath(QStringLiteral("raw-metadata/CanonRaw.cr2"));
        if (jpeg.isEmpty() || raw.isEmpty()) {
            made.problem = QStringLiteral("fixtures not present");
            return made;
        }
        const QString home = lumora::test::testHome();
        const QString staging = QDir(home).filePath(QStringLiteral("photos-staging"));
        // Creates the staging folder and its pair subfolder in one call. It has to come before the
        // copies, because QFile::copy does not create folders.
        QDir().mkpath(staging + QStringLiteral("/pair"));
        QFile::copy(jpeg, staging + QStringLiteral("/plain.jpg"));
        QFile::copy(raw, staging + QStringLiteral("/pair/IMG_0042.CR2"));
        // The same JPEG fixture serves twice. Here it takes the RAW's base name, IMG_0042, so that
        // the import can join the two files into one asset.
        QFile::copy(jpeg, staging + QStringLiteral("/pair/IMG_0042.JPG"));
        // The random part gives each run its own library, so one left in the same home by an
        // earlier run is not opened again.
        made.path = QDir(home).filePath(QStringLiteral("documents-%1.photoslibrary").arg(QUuid::createUuid().toString(QUuid::Id128)));
        NSError error;
        if (!PhotosTool::createLibrary(made.path, &error)) {
            made.problem = error.localizedDescription();
            return made;
        }
        const QStringList ids = PhotosTool::importFiles(
            made.path,
            {staging + QStringLiteral("/plain.jpg"), staging + QStringLiteral("/pair/IMG_0042.CR2"),
             staging + QStringLiteral("/pair/IMG_0042.JPG")},
            {}, &error);
        // Three files go in and two assets must come out: the plain JPEG and the joined pair.
        // Three ids would mean that the pair was imported as separate photos, and the pair test
        // would have nothing to work on.
        if (ids.size() != 2) {
            made.problem = QStringLiteral("import gave %1 assets: %2").arg(ids.size()).arg(error.localizedDescription());
            return made;
        }
        // Relies on the ids following the order of the file list above, where the plain JPEG comes
        // first.
        made.plain = ids[0];
        made.pair = ids[1];
        return made;
    }();
    return library;
}

// Adds the on-disk library and its two photos to DocumentTest. The static helpers turn
// callback-style calls into plain ones by waiting for the callback.
class PhotosDocumentTest : public DocumentTest {
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        // This local hides the `library` that the test bodies use with an arrow. Here it is only
        // the record of paths and identifiers.
        const TestLibrary& library = testLibrary();
        // A skip in SetUp returns at once and the test body does not run, so `plain` and `pair`
        // stay null. TearDown still runs.
        if (!library.problem.isEmpty())
            GTEST_SKIP() << qPrintable(library.problem);
        // The path is set before the reset, and both come before the first fetch, so that the
        // fetches go to this library and not to one opened earlier.
        PHPhotoLibrary::setLibraryPath(library.path);
        PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
        plain = fetch(library.plain);
        pair = fetch(library.pair);
        ASSERT_TRUE(plain && pair);
        // Edits are stored on disk and outlive the test that made them. Without these reverts, a
        // test expecting an unadjusted photo would depend on which tests ran before it.
        revert(plain);
        revert(pair);
    }
    void TearDown() override
    {
        // One test lowers the system version for the whole process. Putting it back here, and not
        // at the end of that test, also covers the case where an assertion ends the test early.
        NSProcessInfo::setOperatingSystemVersion({12, 0, 0});
        DocumentTest::TearDown();
    }

    static PHAssetPtr fetch(const QString& identifier)
    {
        return PHAsset::fetchAssetsWithLocalIdentifiers({identifier}, nullptr)->firstObject();
    }
    /// The photo's input as another program would ask for it: with whatever data it has.
    static PHContentEditingInputPtr anyInput(const PHAssetPtr& asset)
    {
        // Accepting everything is what makes this an independent check: the data is returned
        // whatever its identifier or version, while a document's own request declines some of it.
        PHContentEditingInputRequestOptions options;
        options.canHandleAdjustmentData = [](const PHAdjustmentDataPtr&) { return true; };
        PHContentEditingInputPtr input;
        bool done = false;
        asset->requestContentEditingInputWithOptions(&options, [&](const PHContentEditingInputPtr& in, const QVariantMap&) {
            input = in;
            done = true;
        });
        waitFor([&] { return done; });
        return input;
    }
    /// Stores adjustment data with a rendered image, as an editing program would.
    static void store(const PHAssetPtr& asset, const QString& identifier, const QString& version, const QByteArray& data)
    {
        auto output = std::make_shared<PHContentEditingOutput>(anyInput(asset));
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::gray);
        // The image must be at the output's URL before the change is performed. The format is
        // named, so it does not depend on the file's extension.
        ASSERT_TRUE(image.save(output->renderedContentURL().toLocalFile(), "JPEG"));
        output->setAdjustmentData(std::make_shared<PHAdjustmentData>(identifier, version, data));
        NSError error;
        ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
            [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); }, &error))
            << qPrintable(error.localizedDescription());
    }
    // The outcome is ignored on purpose of use: SetUp also calls this for photos that have nothing
    // to revert.
    static void revert(const PHAssetPtr& asset)
    {
        PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
            [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->revertAssetContentToOriginal(); }, nullptr);
    }

    struct Answer {
        // Tells a completion that brought a null input from one that never came.
        bool done = false;
        PHContentEditingInputPtr input;
        std::shared_ptr<AssetInfo> info;
        QString identifier;
        NSError error;
    };
    static Answer requestInput(EditDocument& document, bool override = false, bool overrideValue = false)
    {
        // The callback shares ownership of the answer, so a completion that comes after the wait
        // has ended still writes to live memory.
        auto answer = std::make_shared<Answer>();
        document.contentEditingInputWithRAWPlusJPEGOverride(
            override, overrideValue, nullptr,
            [answer](const PHContentEditingInputPtr& input, const std::shared_ptr<AssetInfo>& info, const QString& identifier,
                     const NSError& error) {
                answer->input = input;
                answer->info = info;
                answer->identifier = identifier;
                answer->error = error;
                answer->done = true;
            });
        waitFor([&] { return answer->done; });
        return *answer;
    }
    struct Saved {
        // `onMainThread` is taken inside the completion, since only there can the thread it was
        // called on be seen.
        bool done = false, success = false, onMainThread = false;
        NSError error;
    };
    static Saved save(EditDocument& document, EditorDouble& editor, bool forceRevert)
    {
        auto saved = std::make_shared<Saved>();
        document.saveUsingPhotoEditingViewController(editor, forceRevert, [saved](bool success, const NSError& error) {
            saved->success = success;
            saved->error = error;
            saved->onMainThread = isMainThread();
            saved->done = true;
        });
        waitFor([&] { return saved->done; });
        return *saved;
    }

    PHAssetPtr plain, pair;
};

} // namespace

namespace {

/// Adjustment data offered by the library, and whether it is ours; `throughLibrary` marks
/// the rows also stored in a real library.
struct OfferedRow {
    const char* identifier;
    const char* version;
    bool accepted;
    bool throughLibrary;
};
// The rows bracket both ends of the range: "0.9" is refused and "1" taken, "7.9" is taken and "8"
// refused. "nan" has its own row because a parser may read it as a number, and every comparison
// with NaN is false: a check that only rejects values below 1 or from 8 up would let it through.
const OfferedRow kOffered[] = {
    {"com.orvane.lumora", "7", true, true},     {"com.orvane.lumora", "7.9", true, true},
    {"com.orvane.lumora", "7.5", true, true},   {"com.orvane.lumora", "1", true, false},
    {"com.orvane.lumora", "8", false, true},    {"com.orvane.lumora", "0.9", false, true},
    {"com.orvane.lumora", "-1", false, false},  {"com.orvane.lumora", "seven", false, false},
    {"com.orvane.lumora", "", false, false},    {"com.orvane.lumora", "nan", false, false},
    {"com.other.editor", "3", false, true},     {"", "7", false, false},
};

} // namespace

TEST(PhotosAdjustmentData, OnlyOurIdentifierWithVersionsOneToSevenIsAccepted)
{
    for (const auto& row : kOffered) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(PHEditDocument::canHandleAdjustmentData(QLatin1String(row.identifier), QLatin1String(row.version)),
                  row.accepted);
    }
}

// The input request declines data that is not ours, through the real library: "7", "7.9" and
// "7.5" come with the input, "8", "0.9" and another program's "3" do not.
TEST_F(PhotosDocumentTest, InputCarriesOnlyOurAcceptedData)
{
    for (const auto& row : kOffered) {
        if (!row.throughLibrary)
            continue;
        SCOPED_TRACE(row.version);
        const QByteArray data = modelData(false);
        // No revert is needed between rows, as each store replaces the data of the row before. The
        // bytes are the same in each row, so only identifier and version can decide the outcome.
        store(plain, QLatin1String(row.identifier), QLatin1String(row.version), data);
        auto document = EditDocumentManager::sharedManager().editDocumentForAsset(plain, true, true);
        ASSERT_TRUE(document);
        const Answer answer = requestInput(*document);
        ASSERT_TRUE(answer.input);
        EXPECT_FALSE(answer.error);
        // The identifier is reported for declined data too, so a caller can tell a photo edited by
        // another program from an unedited one.
        EXPECT_EQ(answer.identifier, QLatin1String(row.identifier));
        EXPECT_TRUE(answer.info);
        ASSERT_EQ(bool(answer.input->adjustmentData()), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(answer.input->adjustmentData()->data(), data);
        }
    }
    EXPECT_TRUE(library->updates.isEmpty()) << "a plain photo needs no record update";
}

// For a RAW+JPEG pair the record is brought up to date with fetch-RAW = the JPEG decision and
// the own-or-unmarked flag: another program's data never asks for the RAW.
TEST_F(PhotosDocumentTest, PairAsksForTheOriginalTheEditChose)
{
    // Checks the ground the rows stand on: if the asset were not seen as a pair with a RAW, the
    // expectations below would say nothing about pairs.
    ASSERT_TRUE(library->assetInfoIsRAWPlusJPEG(library->assetInfoForAsset(pair, true)));
    ASSERT_TRUE(library->assetInfoHasRAW(library->assetInfoForAsset(pair, false)));
    // An override wins over the flag in the stored edit. In the last row the edit says JPEG but
    // the override value is false, so preferJPEG is false, and fetchRAW with it. In the second row
    // the override makes preferJPEG true, yet fetchRAW stays false because the data is foreign.
    const struct {
        const char* name;
        QString identifier; // empty: no data
        bool editJPEG;
        bool override, overrideValue;
        bool fetchRAW, preferJPEG;
    } rows[] = {
        {"unmarked, override JPEG", QString(), false, true, true, true, true},
        {"another program's data, override JPEG", QStringLiteral("com.other.editor"), false, true, true, false, true},
        {"our edit of the JPEG", QStringLiteral("com.orvane.lumora"), true, false, false, true, true},
        {"our edit of the RAW", QStringLiteral("com.orvane.lumora"), false, false, false, false, false},
        {"our edit of the JPEG, override RAW", QStringLiteral("com.orvane.lumora"), true, true, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the data of the previous row, and gives a row without an identifier a photo that
        // really has none.
        revert(pair);
        // The other program's row also carries bytes made by our model, so the identifier and
        // version alone mark it as foreign.
        if (!row.identifier.isEmpty())
            store(pair, row.identifier, row.identifier == QStringLiteral("com.other.editor") ? QStringLiteral("3") : QStringLiteral("7"),
                  modelData(row.editJPEG));
        // Cleared just before the request, so the size check below counts what this one request
        // caused.
        library->updates.clear();
        auto document = EditDocumentManager::sharedManager().editDocumentForAsset(pair);
        const Answer answer = requestInput(*document, row.override, row.overrideValue);
        ASSERT_EQ(library->updates.size(), 1);
        const auto update = library->updates.first();
        EXPECT_TRUE(update.downloadIfMissing);
        EXPECT_TRUE(update.isRAW);
        EXPECT_EQ(update.fetchRAW, row.fetchRAW);
        EXPECT_EQ(update.preferJPEG, row.preferJPEG);
        EXPECT_EQ(answer.identifier, row.identifier.isEmpty() ? QString() : row.identifier);
        EXPECT_FALSE(answer.error);
    }
}

// Saving stores our output (identifier, version "7", the export's data) and re-indexes; a photo
// adjusted on entry and now unadjusted is reverted even without the force flag.
TEST_F(PhotosDocumentTest, SaveStoresOurOutputAndRevertsAnUndoneEdit)
{
    auto document = EditDocumentManager::sharedManager().editDocumentForAsset(plain, true, true);
    EditorDouble editor;
    editor.photo = plain;
    editor.editingInput = requestInput(*document).input;
    editor.edits = modelData(false);
    ASSERT_TRUE(editor.editingInput);
    const Saved saved = save(*document, editor, false);
    ASSERT_TRUE(saved.done);
    EXPECT_TRUE(saved.success) << qPrintable(saved.error.localizedDescription());
    EXPECT_TRUE(saved.onMainThread);
    EXPECT_EQ(editor.exports, 1);
    EXPECT_EQ(editor.exportDepth, 8);
    EXPECT_TRUE(editor.exportOverrodeMetadata);
    EXPECT_EQ(editor.exportColorSpace, kCGColorSpaceDisplayP3);
    // Read back without the document's own filter, so a wrong identifier or version would show up
    // in the checks below and not as missing data.
    const auto stored = anyInput(plain);
    ASSERT_TRUE(stored && stored->adjustmentData());
    EXPECT_EQ(stored->adjustmentData()->formatIdentifier(), QStringLiteral("com.orvane.lumora"));
    EXPECT_EQ(stored->adjustmentData()->formatVersion(), QStringLiteral("7"));
    EXPECT_EQ(stored->adjustmentData()->data(), editor.edits);
    EXPECT_EQ(library->reindexed, QStringList{QStringLiteral("Library|Library|") + plain->localIdentifier()});

    // Both flags together cause the revert: the photo had an edit when the editor opened and has
    // none now. The force flag passed below is still false.
    editor.onEntry = true;
    editor.unadjusted = true;
    const Saved reverted = save(*document, editor, false);
    EXPECT_TRUE(reverted.success);
    EXPECT_TRUE(reverted.onMainThread);
    // The count carries over from the first save, so 1 means that the second added none.
    EXPECT_EQ(editor.exports, 1) << "a revert renders nothing";
    const auto original = anyInput(plain);
    ASSERT_TRUE(original);
    EXPECT_FALSE(original->adjustmentData());
    // One entry for each save: a revert changes the photo as well and is re-indexed like a stored
    // edit.
    EXPECT_EQ(library->reindexed.size(), 2);
}

TEST_F(PhotosDocumentTest, FailedExportChangesNothing)
{
    // Made with the JPEG flag set, while the editor's edits below have it clear. If both were the
    // same, the final comparison could not show whether the old data had been overwritten.
    const QByteArray before = modelData(true);
    store(plain, QStringLiteral("com.orvane.lumora"), QStringLiteral("7"), before);
    auto document = EditDocumentManager::sharedManager().editDocumentForAsset(plain, true, true);
    EditorDouble editor;
    editor.photo = plain;
    editor.editingInput = requestInput(*document).input;
    editor.edits = modelData(false);
    editor.exportFailure = NSError::withDescription(QStringLiteral("test"), 7, QStringLiteral("the disk is full"));
    const Saved saved = save(*document, editor, false);
    ASSERT_TRUE(saved.done);
    EXPECT_FALSE(saved.success);
    // The export's own error must reach the completion, not a general one put in its place.
    EXPECT_EQ(saved.error, editor.exportFailure);
    EXPECT_TRUE(saved.onMainThread);
    const auto stored = anyInput(plain);
    ASSERT_TRUE(stored && stored->adjustmentData());
    EXPECT_EQ(stored->adjustmentData()->data(), before);
    EXPECT_TRUE(library->reindexed.isEmpty());
}

// Systems before 10.15 cannot edit library photos: every completion still comes, with an error.
TEST_F(PhotosDocumentTest, BeforeTenFifteenCompletionsCarryAnError)
{
    // Set before the document is requested, so that everything in this test sees the old system.
    // TearDown restores the version.
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    auto document = EditDocumentManager::sharedManager().editDocumentForAsset(plain);
    const Answer answer = requestInput(*document);
    EXPECT_TRUE(answer.done);
    EXPECT_FALSE(answer.input);
    EXPECT_TRUE(answer.error);
    EditorDouble editor;
    editor.photo = plain;
    // Covers both ways through a save, the export and the forced revert. Each must end in a
    // completion on the main thread.
    for (const bool revertIt : {false, true}) {
        const Saved saved = save(*document, editor, revertIt);
        EXPECT_TRUE(saved.done);
        EXPECT_FALSE(saved.success);
        EXPECT_TRUE(saved.error);
        EXPECT_TRUE(saved.onMainThread);
    }
    // The refusal comes before any rendering: neither save got as far as an export.
    EXPECT_EQ(editor.exports, 0);
}
