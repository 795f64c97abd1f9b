#pragma once

#include "app/browser/GenericBrowserItem.h"

/// The invisible top of an outline's tree; its children are the sections.
class RootItem : public GenericBrowserItem {
    LM_BROWSER_ITEM(RootItem)
public:
    explicit RootItem(const QString& name = QString()) : GenericBrowserItem(name) {}
    const GenericBrowserItemList& sections() { return children(); }
    /// The first section; nullptr without one.
    virtual GenericBrowserItemPtr sectionItem() { return childAtIndex(0); }
};
