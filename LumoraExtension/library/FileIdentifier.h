#pragma once

#include <QString>
#include <memory>

class PHAsset;

/// "(%s)-(%@)-%llu-%ld-%ld": the file's name without extension, its extension, its inode
/// and its birth time in seconds and nanoseconds (the status-change time where the file
/// system keeps no birth time). A null string when the file cannot be examined.
QString identifierForFullFilePath(const QString& path);

/// The key of an asset's metadata row, sidecar and persistent thumbnails: a file asset's file
/// identifier (null when its file cannot be examined), else the asset's local identifier.
QString identifierForAsset(const std::shared_ptr<PHAsset>& asset);
