#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class PHAsset;

/// "(%s)-(%@)-%llu-%ld-%ld": the name without its extension, the extension (empty when the
/// name has none), the inode and the birth time in seconds and nanoseconds.
QString identifierForFileInfo(const QString& name, std::uint64_t inode, long birthSeconds, long birthNanoseconds);

/// The file identifier of the file at `path` (links followed, the link's own name kept). A
/// file system that records no birth time gives 0 and 0 for it, so that the identifier still
/// survives a move within the volume, a permission or tag change and a rewrite in place. A
/// null string when the file cannot be examined.
QString identifierForFullFilePath(const QString& path);

/// The key of an asset's metadata row, sidecar and persistent thumbnails: a file asset's file
/// identifier (null when its file cannot be examined), else the asset's local identifier.
QString identifierForAsset(const std::shared_ptr<PHAsset>& asset);

/// identifierForAsset of each asset, in order, for many assets at once.
QStringList identifiersForAssets(const QList<std::shared_ptr<PHAsset>>& assets);
