#pragma once

#include "app/browser/GenericBrowserItem.h"
#include "platform/appkit/NSOutlineView.h"

#include <QSet>
#include <QStringList>

class NSMenu;
class WindowControllerServices;

/// What a sidebar outline asks of its controller beyond the data source and the delegate.
class FileBrowserOutlineViewOwner {
public:
    virtual ~FileBrowserOutlineViewOwner() = default;
    /// The live expand list of the outline in the window's configuration; nullptr without one.
    virtual QStringList* expandListForOutlineView(NSOutlineView* outlineView) = 0;
    virtual GenericBrowserItemPtr matchChildItems(const GenericBrowserItemPtr& node, const QString& identifier) = 0;
    virtual void switchToCollectionView() = 0;
    virtual void deleteSelectedItem() = 0;
    virtual void goToFirstImage() = 0;
    virtual std::shared_ptr<NSMenu> adjustContextualMenu(NSOutlineView* outlineView, std::shared_ptr<NSMenu> menu,
                                                         long row) = 0;
};

/// A sidebar outline: it records which containers are expanded in the window's expand list
/// (by selection identifier, so the state survives the window and rebuilt nodes), turns
/// Return, Delete and Ctrl-Down into sidebar commands and lets its owner prepare the
/// contextual menu.
class FileBrowserOutlineView : public NSOutlineView {
    LM_RESPONDER_NO_ACTIONS(FileBrowserOutlineView, NSOutlineView)
public:
    explicit FileBrowserOutlineView(const NSRect& frame = {});

    FileBrowserOutlineViewOwner* owner() const { return m_owner; }
    void setOwner(FileBrowserOutlineViewOwner* owner) { m_owner = owner; }
    WindowControllerServices* documentController() const { return m_documentController; }
    void setDocumentController(WindowControllerServices* controller) { m_documentController = controller; }
    const QString& outlineViewName() const { return m_outlineViewName; }
    void setOutlineViewName(const QString& name) { m_outlineViewName = name; }
    bool leftAlignFirstColumn() const { return m_leftAlignFirstColumn; }
    void setLeftAlignFirstColumn(bool align) { m_leftAlignFirstColumn = align; }

    /// The owner's list; an empty one without an owner.
    QStringList expandList() const;
    bool expandListContainsItem(const NSOutlineItem& item) const;
    /// Records a container in the expand list, then expands.
    void expandItem(const NSOutlineItem& item, bool expandChildren = false) override;
    /// Drops a container's identifier (every copy) from the list, then collapses.
    void collapseItem(const NSOutlineItem& item, bool collapseChildren = false) override;
    /// A container in the expand list counts as expanded whatever the rows show.
    bool isItemExpanded(const NSOutlineItem& item) const override;
    /// Expands the listed containers below a section; identifiers matching nothing stay.
    void expandOnStartup(const NSOutlineItem& section);

    void keyDown(NSEvent* event) override;
    std::shared_ptr<NSMenu> menuForEvent(NSEvent* event) override;
    NSRect frameOfCellAtColumn(long column, long row) const override;
    NSRect frameOfOutlineCellAtRow(long row) const override;
    QString description() const;
    void awakeFromNib() override;

private:
    /// The identifiers of the list as a set, rebuilt when the list was changed: a copy of the
    /// list is kept, so any change to the live one detaches it and shows.
    const QSet<QString>& expandSet() const;

    FileBrowserOutlineViewOwner* m_owner = nullptr;
    WindowControllerServices* m_documentController = nullptr;
    QString m_outlineViewName;
    bool m_leftAlignFirstColumn = false;
    mutable QStringList m_cachedList;
    mutable QSet<QString> m_cachedSet;
    mutable bool m_cacheValid = false;
};
