#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class NSError;

/// The desktop's services for files and links. Applications are ".desktop" entries: an
/// application URL is the file URL of its entry, and every launch runs the entry's Exec as
/// an argument list (DesktopEntry), never through a shell. The environment (XDG folders, the
/// session bus address) is read at every call. Main thread; completion handlers run on the
/// main queue.
class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();

    /// Shows the files selected in the file manager through the freedesktop FileManager1
    /// ShowItems call on the session bus. When nobody answers (no bus, no such service, an
    /// error or no reply within a few seconds), opens each distinct parent folder with the
    /// file manager instead: the default application for folders (inode/directory), else an
    /// application that lists folders and calls itself a file manager (category FileManager).
    /// With neither, nothing starts and the person is told so (the problem handler).
    void activateFileViewerSelectingURLs(const QList<QUrl>& fileURLs);
    /// Where the workspace tells of what it could not do for the person; without one (the
    /// default) an alert shows the message. Main thread.
    using ProblemHandler = std::function<void(const QString& message)>;
    static void setProblemHandler(ProblemHandler handler);

    /// Moves the files to the desktop's trash. `completion` gets each trashed file's URL
    /// mapped to its URL in the trash, and the error of the last file that could not be
    /// trashed (nullptr when all were). Non-file URLs count as failures.
    using RecycleCompletion = std::function<void(const QMap<QUrl, QUrl>& newURLs, const NSError* error)>;
    void recycleURLs(const QList<QUrl>& urls, RecycleCompletion completion);

    /// Opens a file, folder, web or mail link with its default application: the type's
    /// default for a file, "x-scheme-handler/<scheme>" for other links. Without one, web and
    /// mail links and files go to the desktop's own opener; other schemes are refused.
    /// NO (with a log line) when nothing could be started. The desktop's openers are
    /// xdg-email for mail links and xdg-open for the rest, each given the link as its one
    /// argument.
    bool openURL(const QUrl& url);
    /// Replaces what openURL does (tests; empty restores it).
    using URLOpener = std::function<bool(const QUrl& url)>;
    static void setURLOpener(URLOpener opener);
    /// Opens files with an application (its entry's URL). `completion` (may be empty) gets
    /// nullptr, or the error when the entry is missing or malformed or its program cannot
    /// start: then nothing is launched.
    void openURLs(const QList<QUrl>& urls, const QUrl& applicationURL, std::function<void(const NSError*)> completion);

    /// The default application for a file or link (by its MIME type or URL scheme), empty
    /// when there is none.
    QUrl URLForApplicationToOpenURL(const QUrl& url) const;
    /// Every application that can open a file or link: the defaults, then the added
    /// associations of mimeapps.list, then the entries whose MimeType lists the type, less
    /// the removed associations; each once, in that order. Entries that hide themselves
    /// (NoDisplay) are left out unless they are a default.
    QList<QUrl> URLsForApplicationsToOpenURL(const QUrl& url) const;
    /// An application's name for menus (its entry's Name in the user's language); the entry
    /// file's name without ".desktop" when the entry cannot be read.
    QString localizedNameForApplicationURL(const QUrl& applicationURL) const;

    /// The MIME type of a URL for the lookups above: the content type of a local file (by
    /// name, then contents), "inode/directory" for folders, "x-scheme-handler/<scheme>"
    /// for other links.
    static QString typeForURL(const QUrl& url);
};
