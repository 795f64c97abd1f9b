#pragma once

#include "platform/appkit/NSResponder.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class NSMenu;
class NSObserverHandle;

/// The user's tag list with colours and dot images, read from our own "Tags.plist" in
/// Application Support ("values.FinderTagDict.value.FinderTags", entries "n" name, "l"
/// colour index), and the tags menus built from it. A manager without a stored bookmark takes
/// that list at once, made with the seven colour tags when it is missing; only when it cannot
/// be made or read do the menus offer "Set up Tags…", which asks, tries again and remembers
/// the list as a bookmark. The list is read again whenever the application is about to
/// become active.
///
/// Thread-safety: main thread only.
class FinderTagsManager : public NSResponder {
    LM_RESPONDER(FinderTagsManager, NSResponder)
public:
    static FinderTagsManager& sharedManager();
    /// A fresh manager reading the user defaults again (tests use one per case).
    FinderTagsManager();
    ~FinderTagsManager() override;

    static QString tagListPath();
    bool hasFinderTagAccess() const { return m_hasFinderTagAccess; }
    QList<QVariantMap> finderTags() const { return m_finderTags; }
    QStringList finderTagNames() const { return m_finderTagNames; }
    QUrl finderPreferenceURL() const { return m_finderPreferenceURL; }
    QByteArray finderBookmarkData() const { return m_finderBookmarkData; }

    void parseFinderTagList();
    void parseFinderTagDictionary(const QVariantList& entries);
    static QColor indexToColor(long index);
    static QColor indexToFrameColor(long index);
    /// A size by size dot (device pixels = points here): the inset oval filled and outlined.
    static QImage imageWithColor(const QColor& fill, const QColor& frame, int size);
    /// Replaces the items of tag -1 and above with one item per tag (Ctrl+1…Ctrl+9 for the
    /// first nine), or "Set up Tags…" without access; items tagged below -1 stay first.
    void updateTagsMenu(NSMenu* menu, NSResponder* target, SEL action, bool enabled, const QSet<QString>& tagsSet,
                        const QSet<QString>& tagsMixed);
    void promptForAccessToHomeDirectory(NSObject* sender);
    /// The 12-point dots of the named tags, in order; unknown names are skipped.
    QList<QImage> imagesForTags(const QStringList& names) const;
    QString tagNameForIndex(long index) const;

private:
    /// Takes the own list (made when absent) as the one to read; NO, changing nothing, when it
    /// cannot be made or read.
    bool adoptOwnTagList();

    bool m_hasFinderTagAccess = false;
    QList<QVariantMap> m_finderTags;
    QStringList m_finderTagNames;
    QByteArray m_finderBookmarkData;
    QUrl m_finderPreferenceURL;
    QHash<QString, QImage> m_finderTagDictionary;
    QByteArray m_lastFinderData;
    std::shared_ptr<NSObserverHandle> m_activationObserver;
};
