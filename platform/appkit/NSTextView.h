#pragma once

#include "platform/appkit/NSText.h"

#include <QPointer>
#include <functional>

class NSTextView;
class QLineEdit;
class QWidget;

enum NSTextFinderAction : long {
    NSTextFinderActionShowFindInterface = 1,
    NSTextFinderActionNextMatch = 2,
    NSTextFinderActionPreviousMatch = 3,
    NSTextFinderActionHideFindInterface = 11,
};

/// The find bar of a text view: a search field shown at the top of its container (the
/// view's enclosing view, or the one set), searching the client's text as the user types
/// when incremental searching is on. Matches are selected in the client, the first one
/// after the selection first; no match leaves the selection alone.
class NSTextFinder {
public:
    NSTextFinder();
    ~NSTextFinder();
    NSTextFinder(const NSTextFinder&) = delete;
    NSTextFinder& operator=(const NSTextFinder&) = delete;

    NSTextView* client() const { return m_client; }
    void setClient(NSTextView* client) { m_client = client; }
    NSView* findBarContainer() const { return m_container; }
    void setFindBarContainer(NSView* container) { m_container = container; }
    bool isIncrementalSearchingEnabled() const { return m_incremental; }
    void setIncrementalSearchingEnabled(bool enabled) { m_incremental = enabled; }

    void performAction(NSTextFinderAction action);
    bool validateAction(NSTextFinderAction action) const;
    bool isFindBarVisible() const;
    /// The search field of the find bar, made when first shown.
    QLineEdit* searchField() const { return m_field; }
    /// Called with the search text whenever it changes, before the incremental search.
    void setSearchTextChangedHandler(std::function<void(const QString&)> handler) { m_changed = std::move(handler); }
    /// Selects the next (or previous) match of `text` in the client; NO without one.
    bool findMatch(const QString& text, bool forward);

private:
    void showFindBar();
    QPointer<NSTextView> m_client;
    QPointer<NSView> m_container;
    QPointer<QWidget> m_bar;
    QLineEdit* m_field = nullptr;
    bool m_incremental = false;
    std::function<void(const QString&)> m_changed;
};

/// The text view: NSText with the find bar and the text-view delegate calls. A window's
/// field editor is one of these.
class NSTextView : public NSText {
    LM_RESPONDER(NSTextView, NSText)
public:
    explicit NSTextView(const NSRect& frame = {});
    ~NSTextView() override;

    bool usesFindBar() const { return m_usesFindBar; }
    void setUsesFindBar(bool uses) { m_usesFindBar = uses; }
    bool isIncrementalSearchingEnabled() const { return m_incrementalSearching; }
    void setIncrementalSearchingEnabled(bool enabled) { m_incrementalSearching = enabled; }
    /// The finder the find actions go to; one of its own is made when none is set.
    NSTextFinder* textFinder() const;
    void setTextFinder(NSTextFinder* finder) { m_finder = finder; }

    /// performFindPanelAction: / performTextFinderAction: — the sender's tag is the action.
    void performFindPanelAction(NSObject* sender);
    /// find: — shows the find interface.
    virtual void find(NSObject* sender);

private:
    bool m_usesFindBar = false;
    bool m_incrementalSearching = false;
    NSTextFinder* m_finder = nullptr;
    mutable std::unique_ptr<NSTextFinder> m_ownFinder;
};
