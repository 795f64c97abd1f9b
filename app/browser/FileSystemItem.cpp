/*
 * Builds the tree nodes for folders on disk and lists their subfolders. A node keeps one path
 * component as its name, so fullPath() and partialPath() are rebuilt on request by walking up two
 * separate parent links, which may end at different nodes. initWithURL() makes the chain above a
 * top-level folder, and fetchedChildren() makes the nodes below it. While listing, a parent also
 * leaves each child a hint about subfolders, which hasChildren() uses until the child's own list
 * is loaded.
 */
#include "app/browser/FileSystemItem.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FolderListing.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "platform/appkit/NSImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace {

QString lastPathComponent(const QString& path)
{
    // The root has no last component to cut out, so it stays "/".
    if (path == QLatin1String("/"))
        return path;
    QString trimmed = path;
    // Trailing slashes go first, or the name would come out empty: "/data/Photos/" becomes
    // "/data/Photos" and then "Photos". The size test keeps one character, so "//" ends as "/".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

/// The label names in /dev/disk/by-label escape bytes as "\xNN".
QString unescapeLabel(const QString& name)
{
    // Bytes are gathered first and decoded together at the end, because one UTF-8 character can
    // span several escapes: "\xc3\xa9" is a single letter.
    QByteArray bytes;
    const QByteArray raw = QFile::encodeName(name);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        // The bound makes sure both hex digits are there; a cut-off or malformed escape is copied
        // as it stands. After a good one, the 3 added here and the loop's own step pass all four
        // bytes.
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bool ok = false;
            const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

FileSystemItem::FileSystemItem(const QString& pathOrName, const GenericBrowserItemPtr& parent, bool retainParent)
    : FilePhotoItem(lastPathComponent(pathOrName), parent, retainParent)
{
    // Null when there is no parent or it is not a FilePhotoItem; the partial path then starts at
    // this node.
    m_partialPathParent = std::dynamic_pointer_cast<FilePhotoItem>(parent);
}

std::shared_ptr<PHCollection> FileSystemItem::collection() const
{
    // A collection given through setCollection() earlier is kept; otherwise the one made here is
    // stored and returned on later calls.
    if (!m_collection)
        m_collection = std::make_shared<PHURLAssetCollection>(name());
    return m_collection;
}

std::shared_ptr<FileSystemItem> FileSystemItem::initWithURL(const QUrl& url, bool rootNode)
{
    // A URL that is not a local file gives an empty path, and so no node.
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path.isEmpty())
        return nullptr;
    // Splitting drops the leading slash, so "/" is put back as a component of its own:
    // "/data/Photos" becomes "/", "data", "Photos".
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        components.prepend(QStringLiteral("/"));
    std::shared_ptr<FileSystemItem> last;
    // Each node holds its parent strongly, since only the last one is returned. With weak links
    // the nodes above would be gone on return and fullPath() would shrink to the last name.
    for (const QString& component : components)
        last = std::make_shared<FileSystemItem>(component, last, /*retainParent*/ true);
    if (!last)
        return nullptr;
    // Just the partial-path link is cut. For "/data/Photos" the partial path becomes "Photos",
    // while parent() still leads up to "/" and the full path stays whole.
    if (rootNode)
        last->setPartialPathParent(nullptr);
    // The label goes into the display name; the name must remain "/" because paths are built from
    // it.
    if (path == QLatin1String("/")) {
        const QString label = volumeLabelForPath(path);
        if (!label.isEmpty())
            last->setDisplayName(label);
    }
    return last;
}

QString FileSystemItem::volumeLabelForPath(const QString& path)
{
    struct stat target {};
    if (stat(QFile::encodeName(path).constData(), &target) != 0)
        return QString();
    const QDir labels(QStringLiteral("/dev/disk/by-label"));
    for (const QString& entry : labels.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // stat() follows the label's link to the block device. The device's own number (st_rdev)
        // is then matched with the number of the device that holds the path (st_dev).
        struct stat device {};
        if (stat(QFile::encodeName(labels.filePath(entry)).constData(), &device) == 0 && S_ISBLK(device.st_mode) &&
            device.st_rdev == target.st_dev)
            return unescapeLabel(entry);
    }
    return QString();
}

bool FileSystemItem::itemExists() const
{
    // lstat() looks at the entry itself, so a link whose target is gone still counts as existing.
    struct stat info {};
    return lstat(QFile::encodeName(fullPath()).constData(), &info) == 0;
}

GenericBrowserItemList FileSystemItem::fetchedChildren()
{
    const QString path = fullPath();
    struct stat info {};
    // stat() follows links, so a node whose own path is a link to a folder can be listed, although
    // links found inside a folder are skipped below.
    if (stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || isPackagePath(path)) {
        m_isDirectory = false;
        return {};
    }
    m_isDirectory = true;
    const QList<FolderEntry> entries = listFolder(path, /*linkCounts*/ true);
    struct Child {
        QString key; // case-folded, for the order
        QString name;
        int hint;
    };
    std::vector<Child> found;
    found.reserve(size_t(entries.size()));
    // Length of the part to cut from each entry's path, separator included: 1 for "/", 6 for
    // "/data", so "/data/Photos" leaves "Photos".
    const qsizetype prefix = path.endsWith(QLatin1Char('/')) ? path.size() : path.size() + 1;
    for (const FolderEntry& entry : entries) {
        // A link's own type is a link, not a folder: linked folders are never children, so a
        // tree linked into itself cannot be walked forever.
        if (!entry.isDirectory || entry.isSymbolicLink || isPackagePath(entry.path))
            continue;
        QString name = entry.path.mid(prefix);
        // Only file systems that count subfolders in the link count give 2 or more.
        const int hint = entry.linkCount >= 2 ? (entry.linkCount > 2 ? 1 : 0) : -1;
        // A link count of 2 gives hint 0, 5 gives 1, and 1 gives -1. Braced values are evaluated
        // left to right, so the key is folded before the name is moved away.
        found.push_back({name.toCaseFolded(), std::move(name), hint});
    }
    // Names that differ only in case have equal keys; comparing the names themselves then gives a
    // fixed order, whatever order the disk listed them in.
    std::sort(found.begin(), found.end(), [](const Child& a, const Child& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    GenericBrowserItemList children;
    children.reserve(qsizetype(found.size()));
    // Needs this node to be owned by a shared_ptr already. The children hold it weakly, as it will
    // list them.
    const auto self = std::static_pointer_cast<FileSystemItem>(shared_from_this());
    for (Child& child : found) {
        auto node = std::make_shared<FileSystemItem>(child.name, self);
        node->m_subfolderHint = child.hint;
        children.append(std::move(node));
    }
    return children;
}

bool FileSystemItem::hasChildren()
{
    // Counted subfolders may all be hidden, packages or links; the triangle then opens onto
    // nothing, which is cheaper than listing every row's folder to draw it.
    if (!childrenLoaded() && m_subfolderHint >= 0)
        return m_subfolderHint == 1;
    // Reached once the children are loaded, when the real count replaces the hint, or when the
    // hint is -1; the latter lists the folder now.
    return childrenCount() != 0;
}

QString FileSystemItem::appendingPathComponent(const QString& base, const QString& name)
{
    // An empty base adds no slash, so a partial path never gains a leading one from a parent
    // without a path.
    if (base.isEmpty())
        return name;
    return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

bool FileSystemItem::pathIsInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || !path.startsWith(folder))
        return false;
    // The prefix test alone would let "/AB" pass for "/A". The last check stays in range because
    // the path is longer than the folder by then.
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

QString FileSystemItem::fullPath() const
{
    const auto parentItem = std::dynamic_pointer_cast<FileSystemItem>(parent());
    return parentItem ? appendingPathComponent(parentItem->fullPath(), name()) : name();
}

QString FileSystemItem::partialPath() const
{
    const auto from = m_partialPathParent.lock();
    return from ? appendingPathComponent(from->partialPath(), name()) : name();
}

QString FileSystemItem::description() const
{
    return QStringLiteral("%1\r        [FileSystemItem: partialPath = '%2'\rfullPath = '%3']")
        .arg(FilePhotoItem::description(), partialPath(), fullPath());
}

bool FileSystemItem::isEqualItem(const GenericBrowserItemPtr& other) const
{
    const auto item = std::dynamic_pointer_cast<FileSystemItem>(other);
    // Compares full paths, so two nodes whose partial paths start at different folders can still
    // match.
    return item && isOfClassOf(item.get()) && item->fullPath() == fullPath();
}

std::shared_ptr<NSImage> FileSystemItem::iconImageForSize(NSSize)
{
    // Loaded on the first call and shared by all folder nodes; the requested size is not used.
    static const std::shared_ptr<NSImage> folderIcon = NSImage::imageNamed(QStringLiteral("sidebar_folder"));
    return folderIcon;
}

// The leading :: picks the free function, which the member of the same name would otherwise hide.
// The stored m_isDirectory is left as it was.
bool FileSystemItem::checkIfDirectory() const { return ::checkIfDirectory(fullPath()); }
