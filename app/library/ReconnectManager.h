#pragma once

#include "app/library/ReconnectOriginalEntry.h"
#include "platform/foundation/NSError.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

class DispatchQueue;
class FBMetadataCacheEntry;
class PHURLAsset;

using ReconnectOriginalDictionary = QHash<QString, QList<ReconnectOriginalEntryPtr>>;
using ReconnectRowsDictionary = QHash<QString, QList<std::shared_ptr<FBMetadataCacheEntry>>>;

/// Progress keys.
extern const QString kReconnectEnumeratingOriginals;     // "Enumerating Originals"
extern const QString kReconnectLookingInDatabase;        // "Looking for Matches in Database"
extern const QString kReconnectLookingInSidecars;        // "Looking for Matches in Sidecars"

/// Finds moved or copied originals under new folders by leaf name and content signature,
/// moves their sidecars and previews to the names of their new identifiers and rewrites their
/// rows; or deletes the ratings and edits of every original under folders.
///
/// Each match is applied whole or not at all: its sidecar and preview are first linked under
/// the new names (never replacing a file), then its row is rewritten with the old one removed
/// in one transaction, then the old names go. A journal beside the sidecars lets the next run
/// finish or undo a batch that a crash interrupted, so every original always has its row,
/// sidecar and preview under one identifier.
///
/// Thread-safety: every phase runs on the serial "Reconnect Queue"; callbacks are called there.
class ReconnectManager {
public:
    /// Sets `*stop` to YES to stop the running phase.
    using Progress = std::function<void(bool* stop, const QString& message, bool indeterminate, double fraction)>;
    using ReconnectCompletion = std::function<void(bool success, const NSError& error,
                                                   const QList<std::shared_ptr<PHURLAsset>>& assetsReconnected,
                                                   const QList<std::shared_ptr<FBMetadataCacheEntry>>& updatedRows,
                                                   const QList<std::shared_ptr<PHURLAsset>>& assetsInvalidated,
                                                   const QStringList& identifiersToDelete)>;
    using DeleteCompletion =
        std::function<void(bool success, const NSError& error, const QList<std::shared_ptr<PHURLAsset>>& assets)>;

    struct MatchLists {
        QList<std::shared_ptr<PHURLAsset>> assetsReconnected;
        QStringList sidecarsMatched;
        QList<std::shared_ptr<FBMetadataCacheEntry>> changedRows;
        QList<std::shared_ptr<PHURLAsset>> assetsInvalidated;
        QStringList deletedIdentifiers;
        QStringList unchangedSidecars;
    };
    using PhaseCompletion = std::function<void(bool success, const NSError& error, const MatchLists& lists)>;

    static ReconnectManager& shared();
    ReconnectManager();
    ~ReconnectManager();

    bool commitChanges() const { return m_commitChanges; }
    void setCommitChanges(bool commit) { m_commitChanges = commit; }
    std::shared_ptr<DispatchQueue> workQueue() const { return m_workQueue; }

    void startReconnectOfDirectories(const QStringList& directories, const QString& sidecarDirectory, Progress progress,
                                     ReconnectCompletion completion);
    /// A stopped enumeration deletes nothing.
    void deleteRatingsAndEditsForDirectories(const QStringList& directories, Progress progress, DeleteCompletion completion);

    // Phases, each one block on the work queue.
    void makeDictionaryOfOriginalsAndSidecarsInDirectories(
        const QStringList& directories, const QString& sidecarDirectory, Progress progress,
        std::function<void(bool, const NSError&, const ReconnectOriginalDictionary&, const QStringList&)> completion);
    void readDatabaseRowsWithProgress(Progress progress,
                                      std::function<void(bool, const NSError&, const ReconnectRowsDictionary&)> completion);
    void lookForMatchesInOriginalDictionary(const ReconnectOriginalDictionary& originals, const ReconnectRowsDictionary& rows,
                                            Progress progress, PhaseCompletion completion);
    void processSidecarsFromArray(const QStringList& previews, const ReconnectOriginalDictionary& originals,
                                  const ReconnectRowsDictionary& rows, Progress progress, PhaseCompletion completion);

    // Steps run on the work queue.
    ReconnectOriginalDictionary reconnectDictionaryForDirectoryArray(const QStringList& directories, const Progress& progress,
                                                                     bool* stop);
    static QString calculateSignatureForOriginal(const QString& path);
    /// The best of two or more candidate rows for the path, by the longest common trailing
    /// path, ties going to the first with a sidecar.
    static std::shared_ptr<FBMetadataCacheEntry> bestCandidate(const QString& originalPath,
                                                               const QList<std::shared_ptr<FBMetadataCacheEntry>>& candidates);
    /// Finishes or undoes a batch that an interrupted run left in the journal of the folder.
    void recoverInterruptedBatch(const QString& sidecarDirectory);

    /// Called after every file or database step of a batch (tests interrupt runs there).
    static void setFileStepHook(std::function<void(const char* step)> hook);
    /// Called before the walk for originals reads each folder (tests change the tree there).
    static void setWalkHook(std::function<void(const QString& folder)> hook);

    struct Batch;

private:
    void matchLeafFileName(const QString& leaf, const QString& oldSignature,
                           const QList<std::shared_ptr<FBMetadataCacheEntry>>& candidateRows, const QString& previewPath,
                           const ReconnectOriginalDictionary& originals, MatchLists& lists, Batch& batch);
    bool flushBatch(Batch& batch);

    std::shared_ptr<DispatchQueue> m_workQueue;
    bool m_commitChanges = true;
};
