#pragma once

#include "platform/foundation/NSError.h"

#include <QString>
#include <QStringList>

/// A file's tag names (NSURLTagNamesKey): the "user.xdg.tags" extended attribute, names
/// separated by commas. A file without the attribute has no tags.

/// The tag names of the file; empty with a null error when it has none. A file system
/// without user attributes answers an error with code ENOTSUP in NSPOSIXErrorDomain.
QStringList tagNamesForPath(const QString& path, NSError* error = nullptr);

/// Writes the names (an empty list removes the attribute). A name holding a comma, or an
/// empty name, cannot be stored and leaves the file untouched with an error.
bool setTagNamesForPath(const QString& path, const QStringList& tags, NSError* error = nullptr);
