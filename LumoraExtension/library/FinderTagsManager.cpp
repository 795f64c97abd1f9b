#include "LumoraExtension/library/FinderTagsManager.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QPainter>

namespace {

const QString kBookmarkKey = QStringLiteral("Finder Bookmark Data");

struct TagColor {
    int fill[3];
    int frame[3];
};

// Index 0 and unknown indexes: no colour (light grey).
const TagColor kColors[8] = {
    {{219, 219, 219}, {169, 169, 169}}, {{157, 157, 157}, {138, 138, 138}}, {{118, 204, 112}, {96, 194, 83}},
    {{169, 117, 206}, {152, 87, 196}},  {{82, 140, 239}, {53, 116, 236}},   {{240, 208, 89}, {237, 198, 68}},
    {{229, 105, 95}, {226, 78, 63}},    {{235, 166, 80}, {231, 148, 55}},
};

const TagColor& colorFor(long index) { return kColors[(index >= 1 && index <= 7) ? index : 0]; }

QVariantMap defaultTagList()
{
    static const char* const kNames[] = {"Grey", "Green", "Purple", "Blue", "Yellow", "Red", "Orange"};
    QVariantList tags;
    for (int i = 0; i < 7; ++i)
        tags.append(QVariantMap{{QStringLiteral("n"), localizedString(QString::fromLatin1(kNames[i]))}, {QStringLiteral("l"), i + 1}});
    return {{QStringLiteral("values"),
             QVariantMap{{QStringLiteral("FinderTagDict"),
                          QVariantMap{{QStringLiteral("value"), QVariantMap{{QStringLiteral("FinderTags"), tags}}}}}}}};
}

} // namespace

void FinderTagsManager::registerActions(NSActionTable& table)
{
    table.action(SEL("promptForAccessToHomeDirectory:"), &FinderTagsManager::promptForAccessToHomeDirectory);
}

FinderTagsManager& FinderTagsManager::sharedManager()
{
    static FinderTagsManager* manager = new FinderTagsManager();
    return *manager;
}

FinderTagsManager::FinderTagsManager()
{
    // Tags changed elsewhere while we were in the background are picked up on return.
    m_activationObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        NSApplication::NSApplicationWillBecomeActiveNotification, nullptr, nullptr,
        [this](const NSNotification&) { parseFinderTagList(); });
    m_finderBookmarkData = NSUserDefaults::standardUserDefaults().dataForKey(kBookmarkKey);
    if (!m_finderBookmarkData.isEmpty()) {
        m_finderPreferenceURL = urlFromBookmarkData(m_finderBookmarkData);
        parseFinderTagList();
    } else {
        // Nothing stands between the program and its own list, so nobody is asked to set it
        // up: the colour tags are there from the first start.
        adoptOwnTagList();
    }
}

bool FinderTagsManager::adoptOwnTagList()
{
    const QString path = tagListPath();
    // A damaged list is kept aside and made again with the colour tags, as damaged settings
    // are: read as it was, it left the menus with a set-up whose Continue read it again and
    // failed again.
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && !propertyListFromData(file.readAll()).isValid()) {
            file.close();
            const QString kept = moveUnreadableFileAside(path);
            NSLog(QStringLiteral("the tag list '%1' could not be read; kept as '%2' and made again").arg(path, kept));
        }
    }
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        NSError error;
        if (!writePropertyListToFile(defaultTagList(), path, NSPropertyListXMLFormat_v1_0, &error)) {
            NSLog(QStringLiteral("failed to write the tag list: %1").arg(error.localizedDescription()));
            return false;
        }
    }
    const QUrl url = QUrl::fromLocalFile(path);
    const QUrl previous = m_finderPreferenceURL;
    m_finderPreferenceURL = url;
    parseFinderTagList();
    if (!m_hasFinderTagAccess) {
        // An unreadable list leaves the menus offering the set-up, which tries again.
        m_finderPreferenceURL = previous;
        return false;
    }
    return true;
}

FinderTagsManager::~FinderTagsManager()
{
    NSNotificationCenter::defaultCenter().removeObserver(m_activationObserver);
}

QString FinderTagsManager::tagListPath()
{
    return stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/Tags.plist"));
}

void FinderTagsManager::parseFinderTagList()
{
    m_hasFinderTagAccess = false;
    if (m_finderPreferenceURL.isEmpty())
        return;
    QFile file(m_finderPreferenceURL.toLocalFile());
    // An unreadable file must not compare equal to an empty last read.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray contents = file.readAll();
    if (!m_lastFinderData.isNull() && contents == m_lastFinderData) {
        m_hasFinderTagAccess = true;
        return;
    }
    NSError error;
    const QVariant plist = propertyListFromData(contents, &error);
    if (!plist.isValid()) {
        NSLog(QStringLiteral("failed to read finder list error = %1").arg(error.localizedDescription()));
        return;
    }
    const QVariant tags = plist.toMap()
                              .value(QStringLiteral("values")).toMap()
                              .value(QStringLiteral("FinderTagDict")).toMap()
                              .value(QStringLiteral("value")).toMap()
                              .value(QStringLiteral("FinderTags"));
    parseFinderTagDictionary(tags.toList());
    m_hasFinderTagAccess = true;
    m_lastFinderData = contents;
}

void FinderTagsManager::parseFinderTagDictionary(const QVariantList& entries)
{
    QList<QVariantMap> tags;
    QStringList names;
    QHash<QString, QImage> dots;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        const QString name = entry.value(QStringLiteral("n")).toString();
        if (name.isEmpty())
            continue;
        const long index = long(entry.value(QStringLiteral("l")).toLongLong());
        const QColor fill = indexToColor(index);
        const QColor frame = indexToFrameColor(index);
        const QImage dot12 = imageWithColor(fill, frame, 12);
        tags.append({{QStringLiteral("name"), name},
                     {QStringLiteral("color"), fill},
                     {QStringLiteral("frame color"), frame},
                     {QStringLiteral("image"), imageWithColor(fill, frame, 16)},
                     {QStringLiteral("image 12"), dot12}});
        names.append(name);
        dots.insert(name, dot12);
    }
    m_finderTags = tags;
    m_finderTagNames = names;
    m_finderTagDictionary = dots;
}

QColor FinderTagsManager::indexToColor(long index)
{
    const auto& c = colorFor(index);
    return QColor(c.fill[0], c.fill[1], c.fill[2]);
}

QColor FinderTagsManager::indexToFrameColor(long index)
{
    const auto& c = colorFor(index);
    return QColor(c.frame[0], c.frame[1], c.frame[2]);
}

QImage FinderTagsManager::imageWithColor(const QColor& fill, const QColor& frame, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The oval inset by 2 points, half a point up (y grows downwards here).
    const QRectF oval(2, 2 - 0.5, size - 4, size - 4);
    painter.setBrush(fill);
    painter.setPen(QPen(frame, 1.0));
    painter.drawEllipse(oval);
    return image;
}

void FinderTagsManager::updateTagsMenu(NSMenu* menu, NSResponder* target, SEL action, bool enabled,
                                       const QSet<QString>& tagsSet, const QSet<QString>& tagsMixed)
{
    if (!menu)
        return;
    for (long i = long(menu->itemArray().size()) - 1; i >= 0; --i) {
        if (menu->itemAtIndex(i)->tag() >= -1)
            menu->removeItemAtIndex(i);
    }
    const long fixed = long(menu->itemArray().size());
    if (m_finderPreferenceURL.isEmpty()) {
        auto item = std::make_shared<NSMenuItem>(localizedString(QStringLiteral("Set up Tags…")),
                                                 SEL("promptForAccessToHomeDirectory:"), QString());
        item->setTarget(this);
        item->setEnabled(true);
        menu->addItem(item);
        return;
    }
    for (long i = 0; i < long(m_finderTags.size()); ++i) {
        const QVariantMap& tag = m_finderTags.at(i);
        const QString name = tag.value(QStringLiteral("name")).toString();
        auto item = std::make_shared<NSMenuItem>(name, action, i < 9 ? QString::number(i + 1) : QString());
        if (i < 9)
            item->setKeyEquivalentModifierMask(NSEventModifierFlagCommand);
        item->setTarget(target);
        item->setImage(tag.value(QStringLiteral("image")).value<QImage>());
        item->setTag(i);
        item->setState(tagsSet.contains(name)     ? NSControlStateValueOn
                       : tagsMixed.contains(name) ? NSControlStateValueMixed
                                                  : NSControlStateValueOff);
        item->setEnabled(enabled);
        menu->insertItem(item, i + fixed);
    }
}

void FinderTagsManager::promptForAccessToHomeDirectory(NSObject*)
{
    // The title and the explanation, apart: the alert shows the first as its message.
    const QString text = localizedString(QStringLiteral("Tags Title")) + QStringLiteral("\n\n") +
                         localizedString(QStringLiteral("Tags Informative"));
    if (simpleAlertWithMessageText(text, QStringLiteral("Continue"), QStringLiteral("Cancel")) == NSAlertSecondButtonReturn)
        return;
    // No folder to choose here: the list is our own file, made with the colour tags when absent.
    if (!adoptOwnTagList()) {
        simpleAlertWithMessageText(localizedString(QStringLiteral("Tags Unreadable Format")).replace(QStringLiteral("%@"), tagListPath()));
        return;
    }
    const QByteArray bookmark = bookmarkDataFromURL(m_finderPreferenceURL);
    m_finderBookmarkData = bookmark;
    if (!bookmark.isEmpty())
        NSUserDefaults::standardUserDefaults().setObject(bookmark, kBookmarkKey);
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Finder Tags Setup Notification"));
}

QList<QImage> FinderTagsManager::imagesForTags(const QStringList& names) const
{
    QList<QImage> images;
    for (const QString& name : names) {
        const auto it = m_finderTagDictionary.constFind(name);
        if (it != m_finderTagDictionary.cend())
            images.append(it.value());
    }
    return images;
}

QString FinderTagsManager::tagNameForIndex(long index) const
{
    if (index < 0 || index >= long(m_finderTags.size()))
        return {};
    return m_finderTags.at(index).value(QStringLiteral("name")).toString();
}
