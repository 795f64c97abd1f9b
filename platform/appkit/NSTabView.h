#pragma once

#include "platform/appkit/NSView.h"

#include <QPointer>
#include <QVariant>

class NSTabView;
class QTabBar;

/// One page of a tab view: an identifier, a label and the view it shows.
class NSTabViewItem : public NSObject {
    LM_OBJECT(NSTabViewItem)
public:
    explicit NSTabViewItem(QVariant identifier = {}) : m_identifier(std::move(identifier)) {}
    ~NSTabViewItem() override;

    QVariant identifier() const { return m_identifier; }
    void setIdentifier(const QVariant& identifier) { m_identifier = identifier; }
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    /// The item owns its view until the tab view shows it (then the tab view's widget does).
    NSView* view() const { return m_view; }
    void setView(NSView* view);
    NSTabView* tabView() const { return m_tabView; }

    // Internal, kept by the tab view.
    void setTabView(NSTabView* tabView) { m_tabView = tabView; }

private:
    QVariant m_identifier;
    QString m_label;
    QPointer<NSView> m_view;
    NSTabView* m_tabView = nullptr;
};
using NSTabViewItemPtr = std::shared_ptr<NSTabViewItem>;

class NSTabViewDelegate {
public:
    virtual ~NSTabViewDelegate() = default;
    virtual bool tabViewShouldSelectTabViewItem(NSTabView*, NSTabViewItem*) { return true; }
    virtual void tabViewWillSelectTabViewItem(NSTabView*, NSTabViewItem*) {}
    virtual void tabViewDidSelectTabViewItem(NSTabView*, NSTabViewItem*) {}
    virtual void tabViewDidChangeNumberOfTabViewItems(NSTabView*) {}
};

enum NSTabViewType : unsigned long {
    NSTopTabsBezelBorder = 0,
    NSNoTabsBezelBorder = 4,
    NSNoTabsLineBorder = 5,
    NSNoTabsNoBorder = 6,
};

/// Pages of which one shows, filling the content rectangle: the whole view when tabless,
/// else the area under a tab bar. Adding the first item selects it.
class NSTabView : public NSView {
    LM_RESPONDER(NSTabView, NSView)
public:
    explicit NSTabView(const NSRect& frame = {});
    ~NSTabView() override;

    NSTabViewType tabViewType() const { return m_type; }
    void setTabViewType(NSTabViewType type);
    NSTabViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSTabViewDelegate* delegate) { m_delegate = delegate; }

    QList<NSTabViewItemPtr> tabViewItems() const { return m_items; }
    long numberOfTabViewItems() const { return long(m_items.size()); }
    void addTabViewItem(const NSTabViewItemPtr& item);
    void insertTabViewItem(const NSTabViewItemPtr& item, long index);
    void removeTabViewItem(const NSTabViewItemPtr& item);
    NSTabViewItemPtr tabViewItemAtIndex(long index) const;
    /// -1 (NSNotFound here) when absent.
    long indexOfTabViewItem(const NSTabViewItem* item) const;
    long indexOfTabViewItemWithIdentifier(const QVariant& identifier) const;

    NSTabViewItemPtr selectedTabViewItem() const { return m_selected; }
    void selectTabViewItem(const NSTabViewItemPtr& item);
    void selectTabViewItemAtIndex(long index);
    void selectTabViewItemWithIdentifier(const QVariant& identifier);
    void selectNextTabViewItem(NSObject* sender);
    void selectPreviousTabViewItem(NSObject* sender);
    void takeSelectedTabViewItemFromSender(NSObject* sender);

    /// Where the selected item's view goes, in the tab view's coordinates.
    NSRect contentRect() const;
    void layout() override;

    // Internal: an item's view or label changed.
    void noteItemChanged(NSTabViewItem* item);

private:
    void showSelected();
    void refreshTabBar();

    QList<NSTabViewItemPtr> m_items;
    NSTabViewItemPtr m_selected;
    NSTabViewDelegate* m_delegate = nullptr;
    NSTabViewType m_type = NSTopTabsBezelBorder;
    QTabBar* m_tabBar = nullptr;
    bool m_refreshing = false;
};
