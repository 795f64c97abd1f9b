/*
 * Keeps the recent documents in the desktop's shared XBEL file, where other programs have entries
 * too. noteNewRecentDocumentURL() reads the whole list, finds or adds the document's bookmark,
 * updates this application's record inside it and writes everything back. recentDocumentURLs()
 * reads the file afresh and returns the bookmarks that carry such a record, latest first. The
 * lookup helpers share a create flag: writing passes true to build missing elements, reading
 * passes false and leaves the tree unchanged.
 */
#include "platform/appkit/NSDocumentController.h"

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <algorithm>

namespace {

const QString kBookmarkNamespace = QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks");
const QString kMimeNamespace = QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info");

QString listPath()
{
    return xdgBaseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/recently-used.xbel");
}

QString timestamp(const QDateTime& time)
{
    // UTC and a fixed number of digits make the strings sort in time order, which
    // recentDocumentURLs() relies on.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDomDocument emptyList()
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("xbel"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    root.setAttribute(QStringLiteral("xmlns:bookmark"), kBookmarkNamespace);
    root.setAttribute(QStringLiteral("xmlns:mime"), kMimeNamespace);
    document.appendChild(root);
    return document;
}

/// The list as it stands; an empty one when there is none. A file that does not read as a
/// list is moved aside so that writing ours does not destroy it.
QDomDocument readList(const QString& path)
{
    QFile file(path);
    // A missing file is an ordinary start, so nothing is moved aside or logged.
    if (!file.exists())
        return emptyList();
    QDomDocument document;
    // The content is parsed without namespace processing, so tags keep their prefixes and the
    // helpers below can look up names such as "bookmark:applications" literally.
    if (file.open(QIODevice::ReadOnly) && document.setContent(&file)
        && document.documentElement().tagName() == QLatin1String("xbel"))
        return document;
    // Closed first, as the file is about to be moved.
    file.close();
    const QString aside = moveUnreadableFileAside(path);
    NSLogf("Recent documents: %s cannot be read%s", qPrintable(path),
        aside.isEmpty() ? "" : qPrintable(QStringLiteral("; kept as ") + QFileInfo(aside).fileName()));
    return emptyList();
}

// QDomElement is a handle to a shared node, so elements passed by value still change the document.
// Without create, a missing child comes back as a null element.
QDomElement child(QDomElement parent, const QString& tag, bool create)
{
    QDomElement found = parent.firstChildElement(tag);
    if (found.isNull() && create) {
        found = parent.ownerDocument().createElement(tag);
        parent.appendChild(found);
    }
    return found;
}

/// <info><metadata owner="http://freedesktop.org">, made when asked.
QDomElement metadataOf(QDomElement bookmark, bool create)
{
    QDomElement info = child(bookmark, QStringLiteral("info"), create);
    if (info.isNull())
        return {};
    for (QDomElement m = info.firstChildElement(QStringLiteral("metadata")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("metadata"))) {
        // Metadata of other owners is passed over and stays in the file.
        if (m.attribute(QStringLiteral("owner")) == QLatin1String("http://freedesktop.org"))
            return m;
    }
    if (!create)
        return {};
    QDomElement metadata = bookmark.ownerDocument().createElement(QStringLiteral("metadata"));
    metadata.setAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    info.appendChild(metadata);
    return metadata;
}

QDomElement ourApplication(QDomElement bookmark, bool create)
{
    QDomElement metadata = metadataOf(bookmark, create);
    if (metadata.isNull())
        return {};
    QDomElement applications = child(metadata, QStringLiteral("bookmark:applications"), create);
    if (applications.isNull())
        return {};
    for (QDomElement a = applications.firstChildElement(QStringLiteral("bookmark:application")); !a.isNull();
         a = a.nextSiblingElement(QStringLiteral("bookmark:application"))) {
        // Each application has its own record under the bookmark; only the one with our name is
        // returned, so the times and counts of others stay as they are.
        if (a.attribute(QStringLiteral("name")) == NSDocumentController::applicationName())
            return a;
    }
    if (!create)
        return {};
    QDomElement application = bookmark.ownerDocument().createElement(QStringLiteral("bookmark:application"));
    application.setAttribute(QStringLiteral("name"), NSDocumentController::applicationName());
    application.setAttribute(QStringLiteral("exec"), QStringLiteral("'lumora %u'"));
    // Zero, because noteNewRecentDocumentURL() adds one straight after: the first note gives 1.
    application.setAttribute(QStringLiteral("count"), 0);
    applications.appendChild(application);
    return application;
}

} // namespace

NSDocumentController& NSDocumentController::sharedDocumentController()
{
    static NSDocumentController controller;
    return controller;
}

QString NSDocumentController::applicationName()
{
    return QStringLiteral("Lumora");
}

void NSDocumentController::noteNewRecentDocumentURL(const QUrl& url)
{
    if (!url.isLocalFile()) {
        NSLogf("Recent documents: %s is not a file", qPrintable(url.toDisplayString()));
        return;
    }
    const QString path = listPath();
    QDomDocument document = readList(path);
    QDomElement root = document.documentElement();
    // Rebuilt from the local path so that one file always gives the same text for the comparison
    // below; "a b.txt", for example, ends in "a%20b.txt".
    const QString href = QUrl::fromLocalFile(url.toLocalFile()).toString(QUrl::FullyEncoded);
    const QString now = timestamp(QDateTime::currentDateTimeUtc());

    QDomElement bookmark;
    for (QDomElement b = root.firstChildElement(QStringLiteral("bookmark")); !b.isNull();
         b = b.nextSiblingElement(QStringLiteral("bookmark"))) {
        if (b.attribute(QStringLiteral("href")) == href) {
            bookmark = b;
            break;
        }
    }
    // Only a new bookmark gets the added time and the MIME type; a known one keeps what it has.
    if (bookmark.isNull()) {
        bookmark = document.createElement(QStringLiteral("bookmark"));
        bookmark.setAttribute(QStringLiteral("href"), href);
        bookmark.setAttribute(QStringLiteral("added"), now);
        root.appendChild(bookmark);
        QDomElement mime = document.createElement(QStringLiteral("mime:mime-type"));
        mime.setAttribute(QStringLiteral("type"), QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name());
        // This creates the info and metadata elements, and ourApplication() then finds the same
        // ones.
        metadataOf(bookmark, true).appendChild(mime);
    }
    bookmark.setAttribute(QStringLiteral("modified"), now);
    bookmark.setAttribute(QStringLiteral("visited"), now);
    QDomElement application = ourApplication(bookmark, true);
    application.setAttribute(QStringLiteral("modified"), now);
    // A missing or non-numeric count reads as 0 and becomes 1, while "4" becomes "5".
    application.setAttribute(QStringLiteral("count"), application.attribute(QStringLiteral("count")).toInt() + 1);

    // The data directory may not exist yet. The result is not tested here, since a failure shows
    // up in the write below.
    QDir().mkpath(QFileInfo(path).path());
    NSError error;
    if (!writeDataAtomically(document.toByteArray(2), path, &error))
        NSLogf("Recent documents: %s cannot be written: %s", qPrintable(path), qPrintable(error.localizedDescription()));
}

QList<QUrl> NSDocumentController::recentDocumentURLs() const
{
    QFile file(listPath());
    QDomDocument document;
    // Unlike readList(), a file that cannot be read just gives an empty result here and is not
    // moved.
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {};
    // Pairs of our modified time and the address. The sort is descending, and entries with equal
    // times keep their order in the file.
    QList<std::pair<QString, QUrl>> entries;
    const QDomElement root = document.documentElement();
    for (QDomElement b = root.firstChildElement(QStringLiteral("bookmark")); !b.isNull();
         b = b.nextSiblingElement(QStringLiteral("bookmark"))) {
        // A null element means that only other programs noted this document, so it is left out.
        const QDomElement application = ourApplication(b, false);
        if (!application.isNull())
            entries.append({ application.attribute(QStringLiteral("modified")),
                QUrl(b.attribute(QStringLiteral("href")), QUrl::StrictMode) });
    }
    // ISO times in UTC sort as text.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QUrl> urls;
    for (const auto& entry : entries)
        urls << entry.second;
    return urls;
}
