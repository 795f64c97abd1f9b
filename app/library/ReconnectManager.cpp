/*
 * Matches image and movie files found on disk to the database rows and edit sidecars stored under
 * an earlier identifier, and moves those to the new one. A run chains its phases through
 * completion callbacks on one work queue: walk the folders, read the rows, match rows by signature
 * and name, then match leftover previews by name alone. The phases share the entries made by the
 * walk, whose matched flag keeps a file from being taken twice. Moves are journalled, linked under
 * the new name and committed in batches, and only then is the old name removed.
 */
#include "app/library/ReconnectManager.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString kReconnectEnumeratingOriginals = QStringLiteral("Enumerating Originals");
const QString kReconnectLookingInDatabase = QStringLiteral("Looking for Matches in Database");
const QString kReconnectLookingInSidecars = QStringLiteral("Looking for Matches in Sidecars");

namespace {

constexpr qint64 kProgressIntervalMs = 500;
// Upper bound on matches per database write, and so on the moves an interrupted run can leave for
// recoverInterruptedBatch().
constexpr int kBatchSize = 500;

// Guards both hooks below, which may be replaced while the work queue is running.
std::mutex g_hookMutex;
std::function<void(const char*)>& fileStepHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

// Copies the hook under the lock and calls the copy after releasing it. Calling it with the lock
// held would deadlock a hook that sets another hook.
void fileStep(const char* step)
{
    std::function<void(const char*)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = fileStepHook();
    }
    if (hook)
        hook(step);
}

std::function<void(const QString&)>& walkHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

void walkStep(const QByteArray& folder)
{
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = walkHook();
    }
    if (hook)
        hook(QFile::decodeName(folder));
}

// May return null. Callers then read no rows, drop the match, or treat the batch as not written.
std::shared_ptr<FBMetadataDBManager> filesStore()
{
    auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    return manager ? manager->fbMetadataManager() : nullptr;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const QString& path)
{
    struct stat st {};
    return lstat(encoded(path).constData(), &st) == 0;
}

/// Same inode, or (after a copy across file systems) the same bytes.
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (stat(encoded(a).constData(), &sa) != 0 || stat(encoded(b).constData(), &sb) != 0)
        return false;
    // Inode numbers are unique only within one device, so both numbers have to agree.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // Different sizes settle the question without reading either file.
    if (sa.st_size != sb.st_size)
        return false;
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    // Compares in chunks of 65536 bytes and stops at the first difference. The sizes are already
    // known to be equal, so reaching the end of one file is enough.
    while (!fa.atEnd()) {
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    }
    return true;
}

/// Makes `destination` a second name of `source` without ever replacing a file: a hard link,
/// or across file systems an exclusive copy. `created` tells whether a file was made (a name
/// left by an interrupted run of the same move counts as done, not as made).
bool linkWithoutReplacing(const QString& source, const QString& destination, bool* created)
{
    *created = false;
    const QByteArray from = encoded(source), to = encoded(destination);
    if (::link(from.constData(), to.constData()) == 0) {
        *created = true;
        return true;
    }
    // The name is taken. It counts as done only if it already holds the same content, and
    // `created` stays false so that a rollback does not delete a file this call did not make.
    if (errno == EEXIST)
        return sameFile(source, destination);
    // These errors mean that a hard link is not possible here: another file system, no link
    // support, or too many links to the file. They lead to the copy below; other errors fail the
    // move.
    if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        return false;
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL keeps the no-replace rule for the copy too: if the name has appeared since the link
    // attempt, the open fails.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    *created = true;
    char buffer[1 << 16];
    bool ok = true;
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        // A read interrupted by a signal leaves ok true, so the loop tries again; another error
        // ends it.
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        // A write that takes fewer bytes than were read counts as a failure, and the partial copy
        // is removed below.
        ok = ::write(out, buffer, size_t(n)) == n;
    }
    // The old name is deleted after the commit, so the copy has to be on disk by then. fsync
    // stands first in the expression so that it runs even after a failed copy.
    ok = ::fsync(out) == 0 && ok;
    ::close(in);
    // Close can still report a delayed write error, so its result counts as well.
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        ::unlink(to.constData());
        *created = false;
    }
    return ok;
}

QDateTime creationDateOf(const QByteArray& path)
{
    // The link itself is examined, not its target. The mask returned in stx_mask tells which times
    // the file system really filled in.
    struct statx stx {};
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
        return {};
    // File systems without a birth time give the modification time, the nearest they have.
    const auto& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    // Seconds and nanoseconds are joined to milliseconds: 2 s and 250000000 ns become 2250.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

/// The name as a string, or null when it is not valid UTF-8 (such files cannot be named
/// back to the store, so they are skipped).
QString decodedName(const char* name)
{
    // Invalid bytes decode to replacement characters, which encode back to different bytes, so
    // comparing the round trip detects them.
    const QByteArray bytes(name);
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : QString();
}

QString typeForName(const QString& name)
{
    // Only the last extension counts: "a.tar.gz" is looked up as "gz". A name without a dot gives
    // -1 and one such as ".profile" gives 0, and both return an empty type.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, name.mid(dot + 1));
}

// Tells whether a folder is of a package type, one presented as a single document. The walk does
// not enter such folders, so images inside them are not taken for originals.
bool isPackageName(const QString& name)
{
    const QString type = typeForName(name);
    return !type.isEmpty() && UTTypeConformsTo(type, kUTTypePackage);
}

// Limits progress calls in the loops. due() is true only when more than 500 ms have passed since
// construction or since it was last true, and a true answer restarts the clock.
class Throttle {
public:
    Throttle() { m_timer.start(); }
    bool due()
    {
        if (m_timer.elapsed() <= kProgressIntervalMs)
            return false;
        m_timer.restart();
        return true;
    }

private:
    QElapsedTimer m_timer;
};

// Passes one progress message on and returns the caller's wish to stop. Without a callback the
// answer is false, so the work runs to its end.
bool report(const ReconnectManager::Progress& progress, const QString& message, bool indeterminate, double fraction)
{
    bool stop = false;
    if (progress)
        progress(&stop, message, indeterminate, fraction);
    return stop;
}

// A fixed place, because a later run has to find the journal an interrupted one left behind.
QString journalPath()
{
    return QDir(EditDocument::documentsFolder()).filePath(QStringLiteral(".reconnect-journal"));
}

// Only the last extension is replaced: "x.NEF-7.jpg" becomes "x.NEF-7.lumora" in the same folder.
QString sidecarPathForPreview(const QString& preview)
{
    const QFileInfo info(preview);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".lumora"));
}

} // namespace

/// The matches applied since the last commit: their new names exist beside the old ones
/// until the rows are written, and the journal says which names belong to which identifier.
struct ReconnectManager::Batch {
    // These rows already carry their new identifier and path when they are added.
    QList<std::shared_ptr<FBMetadataCacheEntry>> rows;
    QStringList deletedIdentifiers;
    // Receives the moves of a match only after all of them succeeded, so flushBatch() can treat
    // each pair as complete.
    QList<QPair<QString, QString>> linked; // old name, new name
    QFile journal;
    bool commit = true;

    // Compares pointers, not contents: it asks whether this very row object is waiting.
    bool contains(const std::shared_ptr<FBMetadataCacheEntry>& row) const { return rows.contains(row); }
    // `linked` need not be checked, since a match that adds links also adds its row.
    bool empty() const { return rows.isEmpty() && deletedIdentifiers.isEmpty(); }
    // Appends one line for a planned move, opening the journal at the first one. A false result
    // means that nothing may be linked, as recovery could not know about the new name.
    bool journalLine(const QString& oldIdentifier, const QString& newIdentifier, const QString& oldPath,
                     const QString& newPath)
    {
        if (!journal.isOpen()) {
            journal.setFileName(journalPath());
            if (!journal.open(QIODevice::WriteOnly | QIODevice::Append))
                return false;
        }
        // Percent encoding turns a tab in a file name into %09 and a newline into %0A, so the raw
        // characters can serve as field and line separators.
        QByteArray line;
        for (const QString& field : {oldIdentifier, newIdentifier, oldPath, newPath})
            line += QUrl::toPercentEncoding(field) + '\t';
        // The loop leaves a tab after the fourth field, which becomes the end of the line.
        line.back() = '\n';
        // Written through to the kernel before the link, so that a killed process leaves it.
        return journal.write(line) == line.size() && journal.flush();
    }
};

ReconnectManager& ReconnectManager::shared()
{
    // Created on first use and not deleted, so blocks on the queue that hold `this` do not outlive
    // it at exit.
    static ReconnectManager* manager = new ReconnectManager;
    return *manager;
}

// The phases and the recovery all go through this queue, and their order relies on it running one
// block after another.
ReconnectManager::ReconnectManager() : m_workQueue(dispatch_queue_create(QStringLiteral("Reconnect Queue"))) {}

ReconnectManager::~ReconnectManager() = default;

void ReconnectManager::setFileStepHook(std::function<void(const char*)> hook)
{
    std::lock_guard lock(g_hookMutex);
    fileStepHook() = std::move(hook);
}

void ReconnectManager::setWalkHook(std::function<void(const QString&)> hook)
{
    std::lock_guard lock(g_hookMutex);
    walkHook() = std::move(hook);
}

// Phase 1 ----------------------------------------------------------------------------------

ReconnectOriginalDictionary ReconnectManager::reconnectDictionaryForDirectoryArray(const QStringList& directories,
                                                                                   const Progress& progress, bool* stopped)
{
    // Keyed by file name without its folder. "IMG_1.jpg" in two folders gives one key with two
    // entries, told apart later by signature and path.
    ReconnectOriginalDictionary originals;
    Throttle throttle;
    for (const QString& directory : directories) {
        bool stop = false;
        // An explicit stack takes the place of recursion, so deeply nested folders do not use up
        // the call stack. Paths stay raw bytes, since a folder name need not be valid UTF-8 to be
        // opened.
        std::vector<QByteArray> stack{encoded(directory)};
        while (!stack.empty() && !stop) {
            const QByteArray folder = std::move(stack.back());
            stack.pop_back();
            walkStep(folder);
            DIR* dir = opendir(folder.constData());
            if (!dir)
                continue; // deleted mid-walk or unreadable
            std::vector<QByteArray> subfolders;
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue; // hidden, and "." and ".."
                const QString name = decodedName(entry->d_name);
                QByteArray childPath = folder;
                childPath.append('/').append(entry->d_name);
                if (name.isNull()) {
                    NSLog(QStringLiteral("reconnect: skipping a name that is not valid UTF-8 in '%1'")
                              .arg(QFile::decodeName(folder)));
                    continue;
                }
                // Looks the name up relative to the open folder and does not follow a link, so
                // links are seen as links and skipped below.
                struct stat st {};
                if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISDIR(st.st_mode)) {
                    if (!isPackageName(name))
                        subfolders.push_back(childPath);
                    continue;
                }
                if (!S_ISREG(st.st_mode))
                    continue; // links are not followed, so loops cannot form
                const QString type = typeForName(name);
                if (type.isEmpty())
                    continue;
                if (UTTypeConformsTo(type, kUTTypeImage) || UTTypeConformsTo(type, kUTTypeMovie)) {
                    const QDateTime created = creationDateOf(childPath);
                    // Files whose creation date cannot be read are left out of the result and so
                    // cannot be matched.
                    if (created.isValid())
                        originals[name].append(
                            std::make_shared<ReconnectOriginalEntry>(QFile::decodeName(childPath), created));
                }
                if (throttle.due() && report(progress, kReconnectEnumeratingOriginals, true, 0))
                    stop = true;
                if (stop)
                    break;
            }
            closedir(dir);
            // Depth first, in name order within a folder, so results do not depend on readdir.
            std::sort(subfolders.begin(), subfolders.end(), std::greater<>());
            for (auto& sub : subfolders)
                stack.push_back(std::move(sub));
        }
        // Passed on separately because the caller asks for progress once more afterwards, and that
        // answer may no longer say stop.
        if (stop && stopped)
            *stopped = true;
    }
    return originals;
}

void ReconnectManager::makeDictionaryOfOriginalsAndSidecarsInDirectories(
    const QStringList& directories, const QString& sidecarDirectory, Progress progress,
    std::function<void(bool, const NSError&, const ReconnectOriginalDictionary&, const QStringList&)> completion)
{
    // The completion is called on the work queue. On a stop after the walk has begun it may
    // receive a partial dictionary, so callers must check the flag before using the lists.
    dispatch_async(m_workQueue, [this, directories, sidecarDirectory, progress, completion] {
        if (report(progress, kReconnectEnumeratingOriginals, true, 0)) {
            completion(false, {}, {}, {});
            return;
        }
        bool walkStopped = false;
        ReconnectOriginalDictionary originals = reconnectDictionaryForDirectoryArray(directories, progress, &walkStopped);
        bool stop = report(progress, kReconnectEnumeratingOriginals, false, 1);
        // A walk stopped part way is not a whole enumeration, whatever the last answer says.
        stop = stop || walkStopped;
        QStringList previews;
        // An empty sidecar directory means that no previews are wanted, as when ratings and edits
        // are deleted.
        if (!sidecarDirectory.isEmpty() && !stop) {
            // Lists this one folder only, without going into subfolders.
            const QFileInfoList items = QDir(sidecarDirectory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
            for (const QFileInfo& item : items) {
                const QString type = typeForName(item.fileName());
                if (!type.isEmpty() && UTTypeConformsTo(type, kUTTypeImage))
                    previews.append(item.absoluteFilePath());
            }
            stop = report(progress, kReconnectEnumeratingOriginals, false, 1);
        }
        completion(!stop, {}, originals, previews);
    });
}

// Phase 2 ----------------------------------------------------------------------------------

void ReconnectManager::readDatabaseRowsWithProgress(Progress,
                                                    std::function<void(bool, const NSError&, const ReconnectRowsDictionary&)> completion)
{
    // Groups the stored rows by signature for the matching phase. Without a store the result is
    // empty but still successful, so the run goes on to the sidecars.
    dispatch_async(m_workQueue, [completion] {
        ReconnectRowsDictionary rows;
        const auto store = filesStore();
        const auto entries = store ? store->allEntries() : QList<MetadataCacheEntryPtr>();
        NSLog(QStringLiteral("%1 entries").arg(entries.size()));
        for (const auto& entry : entries) {
            auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(entry);
            // Rows without a usable signature would otherwise land in one group and make unrelated
            // files look alike.
            if (!row || row->assetSignature.isEmpty() || row->assetSignature == kAssetSignatureNotChecked)
                continue;
            // Rows that share a signature, such as those of duplicates, gather in one list, from
            // which bestCandidate() chooses.
            rows[row->assetSignature].append(row);
        }
        completion(true, {}, rows);
    });
}

// Matching ---------------------------------------------------------------------------------

QString ReconnectManager::calculateSignatureForOriginal(const QString& path)
{
    EditDocument document;
    return document.documentSignatureFromURL(QUrl::fromLocalFile(path));
}

namespace {

// Puts the end of the path first, so that comparing from the start compares from the file name
// upwards. "/a/b/c.jpg" becomes "/", "c.jpg", "b", "a".
QStringList reversedComponents(const QString& path)
{
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    components.append(QStringLiteral("/"));
    std::reverse(components.begin(), components.end());
    return components;
}

// Counts how many leading items of two reversed paths agree, ignoring case. "/V/A/2020/x.jpg" and
// "/V/B/2020/x.jpg" agree on "/", "x.jpg" and "2020" and differ at "A" and "B", so the score is 3.
// The root item agrees for both and adds one to each such score, which does not change the
// ranking.
int trailingScore(const QStringList& a, const QStringList& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    if (n < 2)
        return 0;
    int score = 0;
    for (qsizetype i = 0; i < n - 1; ++i) {
        if (a.at(i).compare(b.at(i), Qt::CaseInsensitive) != 0)
            break;
        ++score;
    }
    return score;
}

} // namespace

// Picks the row whose old path shares the longest tail with the new one, as a moved folder usually
// keeps its inner structure. On equal scores a row with a sidecar on disk beats one without, so
// existing edits are preferred; otherwise the earlier row stays.
std::shared_ptr<FBMetadataCacheEntry> ReconnectManager::bestCandidate(
    const QString& originalPath, const QList<std::shared_ptr<FBMetadataCacheEntry>>& candidates)
{
    if (candidates.isEmpty())
        return nullptr;
    const QStringList original = reversedComponents(originalPath);
    // Starting with the first row makes sure a non-empty list gives a result even if each score is
    // 0.
    std::shared_ptr<FBMetadataCacheEntry> best = candidates.first();
    int bestScore = 0;
    bool hasSidecar = false;
    for (const auto& candidate : candidates) {
        const int score = trailingScore(original, reversedComponents(candidate->filePath));
        const bool sidecar = exists(EditDocument::fullEditDocumentPathForIdentifier(candidate->identifier()));
        if (score > bestScore) {
            best = candidate;
            bestScore = score;
            hasSidecar = sidecar;
        } else if (score == bestScore && !hasSidecar && sidecar) {
            best = candidate;
            hasSidecar = true;
        }
    }
    return best;
}

// Connects the files named `leaf` with a row or a preview. The database phase passes a signature
// and its rows; the sidecar phase passes neither, only a preview path, and the row then comes from
// the store. Each match is moved on disk, entered in the lists and queued in the batch, which the
// caller has to flush at the end.
void ReconnectManager::matchLeafFileName(const QString& leaf, const QString& oldSignature,
                                         const QList<std::shared_ptr<FBMetadataCacheEntry>>& candidateRows,
                                         const QString& previewPath, const ReconnectOriginalDictionary& originals,
                                         MatchLists& lists, Batch& batch)
{
    const auto found = originals.constFind(leaf);
    if (found == originals.cend())
        return;
    // A copy, so that rows already given to one file can be taken out without changing the
    // caller's list.
    auto candidates = candidateRows;
    for (const auto& original : found.value()) {
        // The entries are shared pointers, so a file matched in the database phase is still marked
        // in the sidecar phase although the dictionary was copied.
        if (original->matched)
            continue;
        // Computed only for files whose name already fits, and kept in the entry so that another
        // attempt at the same file does not repeat it.
        if (original->assetSignature.isEmpty())
            original->assetSignature = calculateSignatureForOriginal(original->fullPath);
        // Without an old signature the name alone decides, which is the case in the sidecar phase.
        if (!oldSignature.isEmpty() && original->assetSignature != oldSignature)
            continue;
        // Set before the work is done. The paths below that give the match up reset it, so that
        // another row or preview can still claim the file.
        original->matched = true;
        const QUrl url = QUrl::fromLocalFile(original->fullPath);
        auto asset = PHURLAsset::assetWithURL(url);
        const qint64 inode = inodeForFullPath(original->fullPath);

        std::shared_ptr<FBMetadataCacheEntry> row;
        // With several rows each file takes its best one out of the list: of three rows, the first
        // file chooses among three and the second among two.
        if (candidates.size() >= 2) {
            row = bestCandidate(original->fullPath, candidates);
            candidates.removeOne(row);
        } else if (!candidates.isEmpty()) {
            row = candidates.first();
        }
        const QString newIdentifier = identifierForFullFilePath(original->fullPath);
        // The file can no longer be examined, so there is no name to move its sidecar to.
        if (newIdentifier.isEmpty()) {
            original->matched = false;
            continue;
        }
        QString oldIdentifier, oldSidecar, oldPreview, oldFilePath;
        bool adjusted = false;
        if (!row) {
            const auto store = filesStore();
            // The store is asked for the row of the new file itself. If it gives none, there is
            // nothing to attach the edit to and the match is dropped.
            row = store ? std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->metadataForAsset(asset, true)) : nullptr;
            if (!row) {
                original->matched = false;
                continue;
            }
            oldPreview = previewPath;
            oldSidecar = sidecarPathForPreview(previewPath);
            EditDocument document;
            // The row counts as adjusted only if the sidecar opens, holds valid adjustment data
            // and that data differs from the defaults. A sidecar that cannot be read leaves it
            // false.
            if (document.openWithFullPath(oldSidecar, url, QString()) && !document.adjustmentData().isEmpty()
                && document.documentDataIsValidAlertIfInvalid(false)) {
                const auto model = EditModel::editModelFromAdjustmentData(document.adjustmentData());
                adjusted = model && !model->adjustmentsAtDefaults();
            }
        } else {
            // The old values are saved here because the same row object gets its new path and
            // identifier further down.
            oldIdentifier = row->identifier();
            oldFilePath = row->filePath;
            oldSidecar = EditDocument::fullEditDocumentPathForIdentifier(oldIdentifier);
            oldPreview = EditDocument::fullPreviewPathForIdentifier(oldIdentifier);
            // The identifier did not change, so there is nothing to move. The preview is still
            // noted, so that the sidecar phase does not offer it to another file.
            if (newIdentifier == oldIdentifier) {
                lists.unchangedSidecars.append(oldPreview);
                continue;
            }
        }
        const QString newSidecar = EditDocument::fullEditDocumentPathForIdentifier(newIdentifier);
        const QString newPreview = EditDocument::fullPreviewPathForIdentifier(newIdentifier);
        // Only logged. Whether an existing name stops the move is decided by
        // linkWithoutReplacing(), which accepts it if the content is the same.
        if (exists(newSidecar))
            NSLog(QStringLiteral("new sidecar already present"));
        if (exists(newPreview))
            NSLog(QStringLiteral("new preview already present"));

        // Without this flag no file is linked and the batch stays empty, while the match lists are
        // still filled.
        if (m_commitChanges) {
            // A row already waiting in this batch moves again (two originals, one row): commit
            // the first move before the second, so each batch holds one move per row.
            if (batch.contains(row))
                flushBatch(batch);
            struct Move {
                QString from, to, what;
                // Stays false for a move that was not reached, so the rollback touches only names
                // made here.
                bool created = false;
            };
            std::vector<Move> moves;
            // Sidecar and preview are moved independently; a match with neither on disk still gets
            // its row updated.
            if (exists(oldSidecar) && oldSidecar != newSidecar)
                moves.push_back({oldSidecar, newSidecar, QStringLiteral("sidecar")});
            if (exists(oldPreview) && oldPreview != newPreview)
                moves.push_back({oldPreview, newPreview, QStringLiteral("preview")});
            bool ok = true;
            for (Move& move : moves) {
                // The journal line has to come first. If the process died after the link but
                // before the line, nothing would tell which of the two names to remove.
                ok = batch.journalLine(oldIdentifier, newIdentifier, move.from, move.to)
                    && linkWithoutReplacing(move.from, move.to, &move.created);
                if (!ok) {
                    NSLog(QStringLiteral("failed to move %1 from '%2' to '%3'").arg(move.what, move.from, move.to));
                    break;
                }
                fileStep("link");
            }
            if (!ok) {
                // The match is dropped whole: its row and files stay as they were.
                for (const Move& move : moves)
                    if (move.created)
                        ::unlink(encoded(move.to).constData());
                original->matched = false;
                continue;
            }
            for (const Move& move : moves)
                batch.linked.append({move.from, move.to});
        }

        // A match from the database replaces the row's old identifier, which must be deleted from
        // the store and whose asset is out of date. A match from a sidecar has no old row, so the
        // row takes its state from the sidecar and the file instead.
        if (!oldIdentifier.isEmpty()) {
            lists.deletedIdentifiers.append(oldIdentifier);
            lists.assetsInvalidated.append(PHURLAsset::assetWithURL(QUrl::fromLocalFile(oldFilePath)));
        } else {
            row->setAdjusted(adjusted);
            if (!original->assetSignature.isEmpty())
                row->assetSignature = original->assetSignature;
        }
        // A negative inode means that none was found and is stored as 0, as the cast would turn -1
        // into a huge number.
        row->inode = inode < 0 ? 0 : quint64(inode);
        row->filePath = original->fullPath;
        // Changes the shared row object, so the rows dictionary held by the later phase sees the
        // new identifier too.
        row->setIdentifier(newIdentifier);
        lists.changedRows.append(row);
        lists.assetsReconnected.append(asset);
        lists.sidecarsMatched.append(oldPreview);
        if (m_commitChanges) {
            batch.rows.append(row);
            if (!oldIdentifier.isEmpty())
                batch.deletedIdentifiers.append(oldIdentifier);
            // A full batch is written at once, which keeps the journal short and starts a new one
            // for the next matches.
            if (batch.rows.size() >= kBatchSize)
                flushBatch(batch);
        }
    }
}

// Writes the waiting rows and then removes one name of each linked pair. The order matters: until
// the store has answered, both names exist, so either outcome still finds its files. An empty
// batch returns true.
bool ReconnectManager::flushBatch(Batch& batch)
{
    bool ok = true;
    if (!batch.empty()) {
        const auto store = filesStore();
        const QList<MetadataCacheEntryPtr> rows(batch.rows.cbegin(), batch.rows.cend());
        // New rows and deleted identifiers go to the store in one call, and its single result
        // decides the fate of the whole batch. No store counts as a failure.
        ok = store && store->replaceMetadataCacheEntries(rows, batch.deletedIdentifiers);
        fileStep("commit");
        for (const auto& [from, to] : std::as_const(batch.linked)) {
            // Committed: the old names go. Not committed: the new ones, so nothing half-moved stays.
            const QString& gone = ok ? from : to;
            // Checked again right before deleting: if one name is gone or the contents differ, the
            // other may be the only copy and both are left alone.
            if (exists(from) && exists(to) && sameFile(from, to))
                ::unlink(encoded(gone).constData());
            fileStep("unlink");
        }
        if (!ok)
            NSLog(QStringLiteral("reconnect: the rows of %1 matches could not be written; their files stay as they were")
                      .arg(batch.rows.size()));
    }
    batch.rows.clear();
    batch.deletedIdentifiers.clear();
    batch.linked.clear();
    // The journal goes last, after the unlinks. A process killed in between leaves it behind, and
    // the next run can finish the remaining pairs. It is also removed if each journalled match
    // failed and the batch is empty.
    if (batch.journal.isOpen()) {
        batch.journal.close();
        batch.journal.remove();
    }
    return ok;
}

// Finishes or undoes the moves of a run that ended between linking and removing the journal. The
// database decides for each line which of the two names stays.
void ReconnectManager::recoverInterruptedBatch(const QString&)
{
    QFile journal(journalPath());
    if (!journal.exists())
        return;
    const auto store = filesStore();
    // Returns with the journal still in place, so a later run with a working store can try again.
    if (!store || !journal.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = journal.readAll().split('\n');
    int finished = 0, undone = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 4)
            continue; // the last line may be cut short
        const QString oldIdentifier = QUrl::fromPercentEncoding(fields[0]);
        const QString newIdentifier = QUrl::fromPercentEncoding(fields[1]);
        const QString from = QUrl::fromPercentEncoding(fields[2]);
        const QString to = QUrl::fromPercentEncoding(fields[3]);
        // For a move from A to B, a row for B and none for A means the commit went through, so the
        // old name is removed. If A still has its row, the new name is removed instead. With an
        // empty old identifier the row for B decides alone.
        const bool committed = store->hasEntryForIdentifier(newIdentifier)
            && (oldIdentifier.isEmpty() || !store->hasEntryForIdentifier(oldIdentifier));
        // If only one name is left, this pair was already tidied before the interruption.
        if (!exists(from) || !exists(to) || !sameFile(from, to))
            continue;
        ::unlink(encoded(committed ? from : to).constData());
        ++(committed ? finished : undone);
    }
    journal.remove();
    NSLog(QStringLiteral("reconnect: an interrupted run was tidied up (%1 moves finished, %2 undone)").arg(finished).arg(undone));
}

// Phases 3 and 4 ---------------------------------------------------------------------------

void ReconnectManager::lookForMatchesInOriginalDictionary(const ReconnectOriginalDictionary& originals,
                                                          const ReconnectRowsDictionary& rows, Progress progress,
                                                          PhaseCompletion completion)
{
    dispatch_async(m_workQueue, [this, originals, rows, progress, completion] {
        if (report(progress, kReconnectLookingInDatabase, false, 0)) {
            NSLog(QStringLiteral("stopping"));
            completion(false, {}, {});
            return;
        }
        // The lists and the batch live for this one phase, so the batch has to be flushed before
        // the block ends.
        MatchLists lists;
        Batch batch;
        Throttle throttle;
        bool stop = false;
        const qsizetype n = rows.size();
        qsizetype i = 0;
        // With no rows the body is not entered, so the division by n below cannot have a zero
        // divisor.
        for (auto it = rows.cbegin(); it != rows.cend() && !stop; ++it, ++i) {
            const auto& signatureRows = it.value();
            if (!signatureRows.isEmpty()) {
                // The first row's file name stands for its whole signature group, and files on
                // disk are looked up by that name.
                const QString leaf = QFileInfo(signatureRows.first()->filePath).fileName();
                if (!leaf.isEmpty())
                    matchLeafFileName(leaf, it.key(), signatureRows, QString(), originals, lists, batch);
            }
            // Capped at 0.9, so that 1 is reported only after the last batch is written: item 950
            // of 1000 shows as 0.9, not 0.95.
            if (throttle.due())
                stop = report(progress, kReconnectLookingInDatabase, false, std::min(double(i) / double(n), 0.9));
        }
        // Finished matches are written even after a stop, so none is left half-moved.
        flushBatch(batch);
        if (!stop)
            stop = report(progress, kReconnectLookingInDatabase, false, 1);
        if (stop) {
            NSLog(QStringLiteral("stopping"));
            completion(false, {}, {});
            return;
        }
        // Joined so that the caller's filter also holds back previews whose identifier stayed the
        // same.
        lists.sidecarsMatched += lists.unchangedSidecars;
        completion(true, {}, lists);
    });
}

void ReconnectManager::processSidecarsFromArray(const QStringList& previews, const ReconnectOriginalDictionary& originals,
                                                const ReconnectRowsDictionary& rows, Progress progress,
                                                PhaseCompletion completion)
{
    dispatch_async(m_workQueue, [this, previews, originals, rows, progress, completion] {
        // A preview whose row still exists is not orphaned: its row kept it (a match that
        // could not move its files), and handing it to another file would take its edit.
        QSet<QString> rowIdentifiers;
        // Collected when this block runs, after the database phase, so rows moved there appear
        // with their new identifiers.
        for (const auto& list : rows)
            for (const auto& row : list)
                rowIdentifiers.insert(row->identifier());
        bool stop = report(progress, kReconnectLookingInSidecars, false, 0);
        MatchLists lists;
        Batch batch;
        Throttle throttle;
        const qsizetype n = previews.size();
        for (qsizetype i = 0; i < n && !stop; ++i) {
            const QFileInfo preview(previews.at(i));
            // The original's file name is recovered from the preview's name, as an orphaned
            // preview has no row to ask.
            const QString leaf = EditDocument::fileNameFromIdentifier(preview.fileName());
            // The name without its last extension is compared with the row identifiers. The empty
            // signature and empty row list make matchLeafFileName() match by name and fetch the
            // row from the store.
            if (!leaf.isEmpty() && !rowIdentifiers.contains(preview.completeBaseName()))
                matchLeafFileName(leaf, QString(), {}, previews.at(i), originals, lists, batch);
            if (throttle.due())
                stop = report(progress, kReconnectLookingInSidecars, false, std::min(double(i) / double(n), 0.9));
        }
        flushBatch(batch);
        if (!stop)
            stop = report(progress, kReconnectLookingInSidecars, false, 1);
        lists.unchangedSidecars.clear();
        // Unlike the database phase, a stop here still hands over the matches made so far,
        // together with a false flag.
        completion(!stop, {}, lists);
    });
}

// Commands ---------------------------------------------------------------------------------

void ReconnectManager::startReconnectOfDirectories(const QStringList& directories, const QString& sidecarDirectory,
                                                   Progress progress, ReconnectCompletion completion)
{
    // Queued before the walk, so that the previews listed and the rows read later already reflect
    // the tidied state. Skipped without the commit flag, as it deletes files.
    dispatch_async(m_workQueue, [this, sidecarDirectory] {
        if (m_commitChanges)
            recoverInterruptedBatch(sidecarDirectory);
    });
    makeDictionaryOfOriginalsAndSidecarsInDirectories(
        directories, sidecarDirectory, progress,
        [this, progress, completion](bool ok, const NSError&, const ReconnectOriginalDictionary& originals,
                                     const QStringList& previews) {
            // A stopped walk ends the run before the database is read, with empty lists.
            if (!ok) {
                completion(false, {}, {}, {}, {}, {});
                return;
            }
            readDatabaseRowsWithProgress(progress, [=, this](bool, const NSError&, const ReconnectRowsDictionary& rows) {
                lookForMatchesInOriginalDictionary(
                    originals, rows, progress, [=, this](bool ok3, const NSError&, const MatchLists& first) {
                        if (!ok3) {
                            completion(false, {}, {}, {}, {}, {});
                            return;
                        }
                        // Compared as plain strings, so the folder listing and EditDocument must
                        // spell a preview's path the same way for the filter to work.
                        const QSet<QString> used(first.sidecarsMatched.cbegin(), first.sidecarsMatched.cend());
                        QStringList remaining;
                        for (const QString& preview : previews)
                            if (!used.contains(preview))
                                remaining.append(preview);
                        // Gets the same originals as the database phase, so files matched there
                        // are passed over by their matched flag.
                        processSidecarsFromArray(
                            remaining, originals, rows, progress, [=](bool ok4, const NSError&, const MatchLists& second) {
                                // Joins both phases, database matches first. The flag is that of
                                // the sidecar phase alone, since this point is reached only if the
                                // database phase succeeded.
                                completion(ok4, {}, first.assetsReconnected + second.assetsReconnected,
                                           first.changedRows + second.changedRows,
                                           first.assetsInvalidated + second.assetsInvalidated,
                                           first.deletedIdentifiers + second.deletedIdentifiers);
                            });
                    });
            });
        });
}

// Finds the originals with the same walk as a reconnect but without a sidecar folder, then deletes
// each one's preview, sidecar and metadata. The original files themselves are not touched.
void ReconnectManager::deleteRatingsAndEditsForDirectories(const QStringList& directories, Progress progress,
                                                           DeleteCompletion completion)
{
    makeDictionaryOfOriginalsAndSidecarsInDirectories(
        directories, QString(), progress,
        [this, completion](bool ok, const NSError&, const ReconnectOriginalDictionary& originals, const QStringList&) {
            QList<std::shared_ptr<PHURLAsset>> assets;
            // Deleting is only safe on a whole enumeration: a stopped one deletes nothing.
            if (!ok) {
                completion(false, {}, assets);
                return;
            }
            for (const auto& list : originals) {
                for (const auto& original : list) {
                    assets.append(PHURLAsset::assetWithURL(QUrl::fromLocalFile(original->fullPath)));
                    // Without the commit flag the assets are only listed, which tells the caller
                    // what would be affected.
                    if (m_commitChanges) {
                        QFile::remove(EditDocument::fullPreviewPathForOriginalFullFilePath(original->fullPath));
                        QFile::remove(EditDocument::fullEditDocumentPathForOriginalFullFilePath(original->fullPath));
                    }
                }
            }
            if (m_commitChanges && !assets.isEmpty()) {
                auto manager = AssetMetadataManager::sharedAssetMetadataManager();
                if (auto store = manager ? manager->dbManagerForFileBrowser(true) : nullptr) {
                    // A list of derived pointers does not convert to a list of base pointers, so
                    // it is rebuilt item by item.
                    QList<std::shared_ptr<PHAsset>> plain(assets.cbegin(), assets.cend());
                    store->deleteMetadataForAssets(plain);
                }
            }
            completion(true, {}, assets);
        });
}
