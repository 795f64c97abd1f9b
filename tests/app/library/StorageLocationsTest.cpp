/*
 * Takes the device storage location through a file's whole life on disk. Loose files in the
 * sandbox Documents folder are sorted into Originals, a FilesLibrary is built over that
 * collection, and a file is then added, matched, edited and deleted there. Each step works on what
 * the one before left behind, so the order matters. The two notification counters run through the
 * second half and show which calls post and which stay quiet.
 */
#include "app/library/FilesLibrary.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLCollectionList.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Writes a single byte, replacing what was there. QFile makes no folders, so the parent must
// exist, hence the mkpath before the first call. A failed open leaves only this helper, not the
// calling test.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("x");
}

} // namespace

// The storage locations are made once per process, so one test walks them all.
TEST_F(MetadataStoreTest, StorageLocationsOverTheProgramsOwnFolders)
{
    FileLibraryServices::install();
    const QDir documents(localDocumentsURL().toLocalFile());
    ASSERT_TRUE(documents.absolutePath().startsWith(home())) << "the sandbox Documents folder, never the user's";
    QDir().mkpath(documents.absolutePath());
    // All three are written before the first lookup, so they are already there when the collection
    // is set up.
    touch(documents.filePath("beach.jpg"));
    touch(documents.filePath("(beach)-(jpg)-77-0-0.jpg")); // a preview of ours
    touch(documents.filePath("metadata.txt"));

    const auto device = PHURLCollectionList::urlCollectionListWithIdentifier("On My Device");
    ASSERT_TRUE(device);
    EXPECT_EQ(PHURLCollectionList::urlCollectionListWithIdentifier("On My Device"), device) << "kept for the process";
    EXPECT_FALSE(PHURLCollectionList::urlCollectionListWithIdentifier("Somewhere Else"));
    const auto drive = PHURLCollectionList::urlCollectionListWithIdentifier("iCloud Drive");
    ASSERT_TRUE(drive);
    EXPECT_TRUE(drive->collections().isEmpty()) << "no iCloud Drive configured";
    ASSERT_EQ(device->collections().size(), 1);
    const auto originals = device->collections().first();
    EXPECT_EQ(originals->directory(), documents.filePath("Originals"));
    EXPECT_TRUE(QFile::exists(documents.filePath("Originals/beach.jpg")));
    EXPECT_TRUE(QFile::exists(documents.filePath("(beach)-(jpg)-77-0-0.jpg")));
    // Of the three files only beach.jpg counts: the preview stayed in Documents and the text file
    // is no asset.
    EXPECT_EQ(originals->assetDictionary().size(), 1);

    auto library = std::make_shared<FilesLibrary>();
    library->setCollectionList("On My Device", device);
    EXPECT_EQ(library->collectionListWithIdentifier("On My Device"), device);
    int changed = 0, updated = 0;
    auto& center = NSNotificationCenter::defaultCenter();
    const auto changedToken = center.addObserverForName(FilesLibraryChangedNotification, nullptr, nullptr,
                                                        [&](const NSNotification&) { ++changed; });
    // Filtered on the originals collection, while the observer above hears every sender. Both
    // lambdas write to local counters, so the tokens are removed before the test returns.
    const auto updatedToken = center.addObserverForName(FilesLibraryUpdatedNotification, originals.get(), nullptr,
                                                        [&](const NSNotification&) { ++updated; });
    // Nothing changed on disk yet, so this returns false. The count of 1 after the second call
    // shows that the two together posted once.
    EXPECT_FALSE(library->updateLibrary());
    touch(documents.filePath("Originals/new.jpg"));
    EXPECT_TRUE(library->updateLibrary());
    EXPECT_EQ(changed, 1);

    const QString incoming = makeFile("incoming.jpg");
    EXPECT_TRUE(library->addURLs({QUrl::fromLocalFile(incoming)}, originals, true).isEmpty());
    EXPECT_EQ(updated, 1);
    // No such folder exists; the file name alone finds the asset.
    const auto asset = library->matchURLAssetWithIdentifier("/elsewhere/incoming.jpg", originals);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->localIdentifier(), documents.filePath("Originals/incoming.jpg"));

    // Deleting takes the sidecar with the file.
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(asset);
    document->setAdjustmentData("edits");
    ASSERT_TRUE(document->saveWithError(nullptr));
    const QString sidecar = document->documentFullPathWhenReading().isEmpty()
                                ? EditDocument::fullEditDocumentPathForAsset(asset)
                                : document->documentFullPathWhenReading();
    ASSERT_TRUE(QFile::exists(sidecar)) << qPrintable(sidecar);
    // The sidecar path was read first, as the document is gone from here on.
    document.reset();
    library->deleteAssets({asset}, originals);
    EXPECT_EQ(updated, 2);
    EXPECT_FALSE(QFile::exists(asset->localIdentifier()));
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_FALSE(originals->assetDictionary().contains(asset->localIdentifier()));
    center.removeObserver(changedToken);
    center.removeObserver(updatedToken);
    LibraryServices::setShared(nullptr);
}
