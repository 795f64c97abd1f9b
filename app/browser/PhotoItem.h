#pragma once

#include "app/browser/FilePhotoItem.h"

class PHCollection;
class PHObjectChangeDetailsBase;

/// The sidebar node of one Photos collection: an album, a smart album, a folder (whose
/// children are the collections inside it) or the transient recently viewed collection.
///
/// Its selection identifier is the section's shown name followed by the local identifiers of
/// the collections on the node's path, joined by "|||"; it holds no titles, so renaming keeps
/// it, and it is computed once. Main thread.
class PhotoItem : public FilePhotoItem {
    LM_BROWSER_ITEM(PhotoItem)
public:
    static inline const QString kSeparator = QStringLiteral("|||");

    PhotoItem(const std::shared_ptr<PHCollection>& collection, const QString& name, const GenericBrowserItemPtr& parent);

    /// Of this class and for a collection with the same local identifier, wherever it sits.
    bool isEqualItem(const GenericBrowserItemPtr& other) const override;
    /// Takes the collection after the change and its title; the identifier stays.
    void updateWithChangeDetails(const PHObjectChangeDetailsBase& details);
    /// A folder's collections, each handed to the library model to watch; none for an album.
    GenericBrowserItemList fetchedChildren() override;
    bool itemExists() const override { return true; }
    static std::shared_ptr<NSImage> imageForCollection(const std::shared_ptr<PHCollection>& collection);
    /// Only the collection changes.
    void updateCollection(const std::shared_ptr<PHCollection>& collection) { m_collection = collection; }
    std::shared_ptr<NSImage> iconImageForSize(NSSize size) override;
    /// The nearest ancestor that is a section.
    GenericBrowserItemPtr sectionItem() const;
    QString partialPath() const override;
    QString selectionIdentifier() const override;
    QString description() const override;
    const QString& selectionIdentifierCached() const { return m_selectionIdentifierCached; }
    void setSelectionIdentifierCached(const QString& identifier) { m_selectionIdentifierCached = identifier; }
    bool isFolder() const;

    /// The first component: the shown section name.
    static QString sectionIdentifierFromSelectionIdentifier(const QString& identifier);
    /// The last component: the local identifier of the node's collection.
    static QString localIdentifierFromSelectionIdentifier(const QString& identifier);
    /// Every component but the last; empty for a one-component string.
    static QString parentIdentifierFromSelectionIdentifier(const QString& identifier);
    /// Fewer than two components: a section's name, or empty.
    static bool identifierIsRoot(const QString& identifier);

private:
    mutable QString m_selectionIdentifierCached;
};
