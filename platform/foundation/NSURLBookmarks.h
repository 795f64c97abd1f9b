#pragma once

#include <QByteArray>
#include <QStringList>
#include <QUrl>

class NSError;

enum NSURLBookmarkCreationOptions : unsigned {
    NSURLBookmarkCreationMinimalBookmark = 1u << 9,
    NSURLBookmarkCreationSuitableForBookmarkFile = 1u << 10,
    NSURLBookmarkCreationWithSecurityScope = 1u << 11,
    NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess = 1u << 12,
};

enum NSURLBookmarkResolutionOptions : unsigned {
    NSURLBookmarkResolutionWithoutUI = 1u << 8,
    NSURLBookmarkResolutionWithoutMounting = 1u << 9,
    NSURLBookmarkResolutionWithSecurityScope = 1u << 10,
};

// Bookmarks are records of a file's absolute path and identity (device and inode); there
// is no sandbox, so security scope is recorded but grants nothing.

/// Bookmark data for an existing local file or folder. A missing file gives
/// NSFileReadNoSuchFileError, a URL that is not a local file NSFileReadUnknownError; with a
/// security scope, a file the process cannot read or a folder it cannot list gives
/// NSFileReadNoPermissionError.
/// The resource keys and the relative URL are accepted and not used.
QByteArray bookmarkDataWithOptions(const QUrl& url, unsigned options,
    const QStringList& includingResourceValuesForKeys = QStringList(), const QUrl& relativeToURL = QUrl(),
    NSError* error = nullptr);

/// Resolves bookmark data. The recorded path when it still holds the same file; when that
/// path holds another file, still the path, but stale; when the path is gone, the file with
/// the recorded identity in the recorded folder (a rename), stale. Otherwise an empty URL and
/// NSFileReadNoSuchFileError; data that is not a bookmark gives NSFileReadCorruptFileError.
/// `isStale` (optional) tells whether the bookmark should be made again.
QUrl URLByResolvingBookmarkData(const QByteArray& data, unsigned options, const QUrl& relativeToURL = QUrl(),
    bool* isStale = nullptr, NSError* error = nullptr);

/// Whether the data records read-only security scope; NO for anything else.
bool bookmarkDataIsReadOnly(const QByteArray& data);

/// Security-scoped access: nothing to grant here, so these only count per path (balanced
/// calls matter to callers; tests check them). Start answers YES for local file URLs.
bool startAccessingSecurityScopedResource(const QUrl& url);
void stopAccessingSecurityScopedResource(const QUrl& url);
/// Starts minus stops for the URL's path (never below 0).
int securityScopedAccessCount(const QUrl& url);
