#pragma once

#include "LumoraExtension/render/LUTNode.h"
#include "LumoraExtension/render/LUTReader.h"
#include "platform/dispatch/Dispatch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

/// The library of LUTs: the user and built-in LUT folders, encoded storage paths relative
/// to them ("($USER_LUT)/Film/Warm.lumoraCubeData"), the tree of listed LUTs, a cache of
/// loaded cubes and the background conversion of ".cube" files into cube-data files.
///
/// One shared instance for the process. Path operations and the cube cache are safe on
/// any thread (renderers load cubes on their queues); the tree is built once and replaced
/// only by reloadLUTs.
class LUTSupport {
public:
    static LUTSupport& shared();

    LUTSupport();
    ~LUTSupport();
    LUTSupport(const LUTSupport&) = delete;
    LUTSupport& operator=(const LUTSupport&) = delete;

    /// The user root then the built-in root, each only when its folder lists a LUT. Built
    /// at the first call, then kept.
    QList<LUTNodePtr> luts();
    /// Builds the tree again (moving old user LUTs first) and replaces it.
    void reloadLUTs();
    QList<LUTNodePtr> loadLUTs() const;

    /// A folder node of the folder's cube-data files, named by the localized name; nullptr
    /// when the folder lists none.
    LUTNodePtr lutNodeForRootDirectory(const QString& path, const QString& unlocalizedName) const;
    /// The folder's files of the extension (any letter case), named without it, and its
    /// subfolders that list at least one, recursively; hidden entries are skipped. Each
    /// level is sorted by display name ignoring case, folders and LUTs together.
    QList<LUTNodePtr> lutsAtDirectoryURL(const QUrl& folder, const QString& fileExtension) const;

    /// The path relative to the user folder (tested first) or the built-in folder, behind
    /// its prefix; a folder's own path gives the bare prefix. Other paths come back as they
    /// are. A folder matches only as whole path components.
    QString encodedPathForStorage(const QString& fullPath) const;
    /// The inverse. A prefixed path that leaves its folder once "." and ".." are resolved,
    /// or whose folder is unavailable, answers a null string; unprefixed paths come back as
    /// they are. Symbolic links inside a folder are followed as the user made them.
    QString fullPathFromEncodedPath(const QString& encodedPath) const;
    /// The path inside its folder: the encoded path without prefix and separator.
    QString trimmedPathFromEncodedPath(const QString& encodedPath) const;

    /// "Custom LUTs" in the app-group container's "Library/Application Support", created on
    /// demand; a null string without the container.
    QString userLUTDirectory() const;
    /// "LUTs" in the main bundle's resources.
    QString builtInLUTDirectory() const;
    /// "Custom LUTs" in the user's own application-support folder, read only to move from.
    QString oldUserLUTDirectory() const;
    /// Moves the old user folder's direct ".cube" and ".lumoraCubeData" files (any case) into
    /// the user folder; a name already taken keeps the old file where it is.
    void migrateLUTsToSharedDirectory() const;

    /// The cached reader of the node's LUT file, loading it on a miss; nullptr (nothing
    /// cached) when the file cannot be read.
    LUTReaderPtr lutReaderForLUTNode(const LUTNodePtr& node);
    /// The cached reader, or on a miss one made from the given cube (when it is a valid
    /// cube) and cached.
    LUTReaderPtr lutReaderForLUTNode(const LUTNodePtr& node, const QByteArray& cubeData, qint64 cubeSize);
    /// The reader of the LUT file at a full path, read at most once while the file keeps its
    /// modification time and size; nullptr when it is missing or unreadable (then nothing is
    /// cached and the next call tries again). Thread-safe.
    LUTReaderPtr cachedReaderForFullPath(const QString& fullPath);

    /// The ".cube" files under the folder that lack an up-to-date cube-data file, in tree
    /// order.
    QList<LUTNodePtr> scanForForeignLUTsInDirectory(const QString& path) const;
    void processLUTNodeArrayForForeignLUTs(const QList<LUTNodePtr>& nodes, QList<LUTNodePtr>* nodesMissingCacheFiles) const;
    /// The same path with its extension replaced by "lumoraCubeData".
    static QString compressedFileNameForLUTName(const QString& path);

    /// Converts each node's ".cube" file into its cube-data file, in order, on the "LUT"
    /// queue, going on past files that do not convert. After each file the progress block
    /// gets done ÷ total on the main queue. The completion block then gets the outcome and
    /// the first full path that failed (null on success), on the main queue.
    void asyncMakeCacheFilesForLUTNodes(const QList<LUTNodePtr>& nodes, std::function<void(double)> progressBlock,
                                        std::function<void(bool, const QString&)> completionBlock);
    /// The same, the completion getting every full path that failed, in order. A file that
    /// failed is left out of later scans while it keeps its size and modification time, so
    /// that its failure is reported once.
    void asyncConvertLUTNodes(const QList<LUTNodePtr>& nodes, std::function<void(double)> progressBlock,
                              std::function<void(const QStringList& failedPaths)> completionBlock);
    /// Whether the file holds a 3D table this library can use (a ".cube" text or cube-data file).
    static bool isReadable3DLUTFile(const QString& fullPath);

    const dispatch_queue_t& lutQueue() const { return m_lutQueue; }

private:
    struct Cache;
    std::unique_ptr<Cache> m_cache;
    dispatch_queue_t m_lutQueue;
};
