#pragma once

#include "app/browser/GenericBrowserItem.h"

#include "platform/foundation/NSError.h"

/// A header row grouping containers; filled by its subclasses or by the insert operations.
class SectionItem : public GenericBrowserItem {
    LM_BROWSER_ITEM(SectionItem)
public:
    explicit SectionItem(const QString& name = QString()) : GenericBrowserItem(name) {}
    /// The parent is not stored: a section has none.
    SectionItem(const QString& name, const GenericBrowserItemPtr& /*parent*/, const QString& sectionIdentifier)
        : GenericBrowserItem(name), m_sectionIdentifier(sectionIdentifier)
    {
    }

    /// Removes the child at the index (the node is not consulted); YES.
    virtual bool removeItem(const GenericBrowserItemPtr& item, long index);
    /// Base: nothing moves; a null error means success.
    virtual NSError moveItem(const GenericBrowserItemPtr& item, long oldIndex, long newIndex);
    void addChildItem(const GenericBrowserItemPtr& item);
    /// The index is clamped to 0…count.
    void insertChildItem(const GenericBrowserItemPtr& item, long index);
    /// An empty list.
    void loadChildren() override;

    const QString& sectionIdentifier() const { return m_sectionIdentifier; }
    void setSectionIdentifier(const QString& identifier) { m_sectionIdentifier = identifier; }

private:
    QString m_sectionIdentifier;
};
