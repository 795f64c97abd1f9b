#pragma once

#include <QString>

/// "(%s)-(%@)-%llu-%ld-%ld": the file's name without extension, its extension, its inode
/// and its birth time in seconds and nanoseconds (the status-change time where the file
/// system keeps no birth time). A null string when the file cannot be examined.
QString identifierForFullFilePath(const QString& path);
