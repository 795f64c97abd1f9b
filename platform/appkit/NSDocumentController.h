#pragma once

#include <QList>
#include <QUrl>

/// The application's documents as the desktop remembers them: the freedesktop
/// recently-used list ($XDG_DATA_HOME/recently-used.xbel) that file choosers and docks read.
/// Main thread.
class NSDocumentController {
public:
    static NSDocumentController& sharedDocumentController();

    /// Records that the file was opened now: its entry (or a new one) is stamped with this
    /// time and counts one more use by this application; the entries of other applications
    /// stay as they are. The list is written atomically; an unreadable list is kept aside
    /// ("….corrupt-<time>") and a new one started. Non-file URLs are ignored with a log line.
    void noteNewRecentDocumentURL(const QUrl& url);
    /// This application's recent files, the most recently used first.
    QList<QUrl> recentDocumentURLs() const;
    /// The application name the list records uses are made under ("Lumora").
    static QString applicationName();
};
