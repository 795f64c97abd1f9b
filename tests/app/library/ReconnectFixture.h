/*
 * Sets up originals that have been edited, moves them and compares what a reconnect made of them.
 * makeEdited() creates a file with its row and edit files, moveByCopy() gives the file a new
 * identity, run() turns the asynchronous manager into a blocking call that fills a RunResult, and
 * expectWhole() looks everything up again under the identifier of the moved file. The manager, its
 * hooks and the library services are shared beyond a single test, so SetUp and TearDown both bring
 * them to a known state.
 */
#pragma once

// What the reconnect tests share: a fresh metadata store with originals as the editor leaves them
// (a row with a rating, a sidecar and a preview), moves that change an original's identifier, and
// a reconnect run waited for.

#include "app/library/ReconnectManager.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>

#include <gtest/gtest.h>

namespace reconnect_test {

using lumora::test::MetadataStoreTest;

// Holds paths in place of assets and rows, so that tests can compare plain lists. The deleted list
// is different: it contains identifiers.
struct RunResult {
    bool success = false;
    QStringList reconnected;
    QStringList updatedPaths;
    QStringList invalidated;
    QStringList deleted;
    QStringList messages;
};

// A missing asset becomes an empty path, which shows as a mismatch in a list and not as a crash.
inline QString pathOf(const std::shared_ptr<PHURLAsset>& asset)
{
    return asset ? asset->url().toLocalFile() : QString();
}

class ReconnectTest : public MetadataStoreTest {
protected:
    void SetUp() override
    {
        MetadataStoreTest::SetUp();
        FileLibraryServices::install();
        ReconnectManager::shared().setCommitChanges(true);
        ReconnectManager::setFileStepHook(nullptr);
    }

    void TearDown() override
    {
        ReconnectManager::setFileStepHook(nullptr);
        ReconnectManager::setWalkHook(nullptr);
        ReconnectManager::shared().setCommitChanges(true);
        // The services are withdrawn before the base class takes the store down, the reverse of
        // the order in SetUp.
        LibraryServices::setShared(nullptr);
        MetadataStoreTest::TearDown();
    }

    std::shared_ptr<FBMetadataDBManager> store() { return manager()->fbMetadataManager(); }
    QString scratch(const QString& rel) const { return QDir(home()).filePath(QStringLiteral("scratch/") + rel); }

    /// An original with its row (rating), sidecar and preview, as the editor leaves them.
    QString makeEdited(const QString& rel, qint64 rating, bool withFiles = true)
    {
        // The contents are the relative path itself, so originals with different names also differ
        // in their bytes.
        const QString path = makeFile(rel, rel.toUtf8());
        addRow(path, rating);
        if (withFiles)
            writeEdits(identifierForFullFilePath(path), "edit of " + rel.toUtf8());
        return path;
    }

    void addRow(const QString& path, qint64 rating, const QString& identifier = QString())
    {
        const QString id = identifier.isEmpty() ? identifierForFullFilePath(path) : identifier;
        // An entry is handed out even for an identifier that has no row yet;
        // updateMetadataCacheEntry() below is what stores it.
        auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store()->cacheEntryForIdentifier(id));
        ASSERT_TRUE(row);
        row->filePath = path;
        row->assetSignature = ReconnectManager::calculateSignatureForOriginal(path);
        row->setRating(rating);
        row->inode = quint64(QFileInfo(path).size());
        ASSERT_TRUE(store()->updateMetadataCacheEntry(row));
    }

    // Sidecar and preview get the same bytes, so expectWhole() can check both against one value.
    static void writeEdits(const QString& identifier, const QByteArray& bytes)
    {
        QDir().mkpath(EditDocument::documentsFolder());
        for (const QString& p :
             {EditDocument::fullEditDocumentPathForIdentifier(identifier), EditDocument::fullPreviewPathForIdentifier(identifier)}) {
            QFile file(p);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    }

    /// Copies the file (a new inode, so a new identifier) and removes the old one.
    QString moveByCopy(const QString& from, const QString& to, bool removeOld = true)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        EXPECT_TRUE(QFile::copy(from, to));
        // Removed only once the copy exists, so the two files cannot end up with the same inode.
        // Keeping the old file lets a test make several copies of one original.
        if (removeOld)
            QFile::remove(from);
        return to;
    }

    // Progress calls are counted from 1, so the default of -1 is not reached and the run goes
    // through. With 3, the third call still records its message and then asks for the stop.
    RunResult run(const QStringList& folders, int stopAtCall = -1)
    {
        RunResult result;
        std::promise<void> done;
        int calls = 0;
        ReconnectManager::shared().startReconnectOfDirectories(
            folders, EditDocument::documentsFolder(),
            [&](bool* stop, const QString& message, bool, double) {
                result.messages.append(message);
                if (++calls == stopAtCall)
                    *stop = true;
            },
            [&](bool success, const NSError&, const QList<std::shared_ptr<PHURLAsset>>& reconnected,
                const QList<std::shared_ptr<FBMetadataCacheEntry>>& rows, const QList<std::shared_ptr<PHURLAsset>>& invalid,
                const QStringList& deleted) {
                result.success = success;
                for (const auto& a : reconnected)
                    result.reconnected.append(pathOf(a));
                for (const auto& r : rows)
                    result.updatedPaths.append(r->filePath);
                for (const auto& a : invalid)
                    result.invalidated.append(pathOf(a));
                result.deleted = deleted;
                // Set last, after the result is filled. A promise takes one value only, so a
                // second completion would throw here.
                done.set_value();
            });
        // The callbacks refer to locals of this method; waiting for the completion keeps them
        // alive for as long as they are needed.
        done.get_future().wait();
        return result;
    }

    // Searches the stored rows and does not ask for the identifier directly, because
    // cacheEntryForIdentifier() gives addRow() an entry even where no row exists. A check that a
    // row is gone could not rely on that.
    std::shared_ptr<FBMetadataCacheEntry> rowFor(const QString& identifier)
    {
        for (const auto& entry : store()->allEntries())
            if (entry->identifier() == identifier)
                return std::dynamic_pointer_cast<FBMetadataCacheEntry>(entry);
        return nullptr;
    }

    // A file that cannot be opened reads as empty, so a missing file and an empty one look alike
    // here.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// The original is wholly reconnected: its row, sidecar and preview carry its identifier.
    void expectWhole(const QString& path, qint64 rating, const QByteArray& edit)
    {
        // Computed from the file where it lies now, so row and edit files must have followed it to
        // this identifier.
        const QString id = identifierForFullFilePath(path);
        auto row = rowFor(id);
        ASSERT_TRUE(row) << path.toStdString();
        EXPECT_EQ(row->rating(), rating);
        EXPECT_EQ(row->filePath, path);
        EXPECT_EQ(read(EditDocument::fullEditDocumentPathForIdentifier(id)), edit);
        EXPECT_EQ(read(EditDocument::fullPreviewPathForIdentifier(id)), edit);
    }

    // Sidecars and previews are counted together, so one edited original counts as 2. Names that
    // go on after the .lumora ending, such as a damaged sidecar set aside, do not match.
    int filesInDocuments() const
    {
        return int(QDir(EditDocument::documentsFolder())
                       .entryList({QStringLiteral("*.lumora"), QStringLiteral("*.jpg")}, QDir::Files)
                       .size());
    }
};

} // namespace reconnect_test
