#pragma once

#include "platform/appkit/NSTableView.h"
#include "platform/foundation/NSObject.h"
#include "platform/appkit/NSNibAwakening.h"

#include <QPointer>
#include <QStringList>
#include <memory>

class NSBundle;
class NSPanel;
class NSWindow;
class WKWebView;

/// The guided tour: a floating panel listing the help pages and showing the chosen one, a
/// ".rtfd" package of the bundle's language folder ("Base.lproj" unless the interface is
/// French). Main thread.
class GuidedTour2 : public NSObject, public NSNibAwakening, public NSTableViewDataSource, public NSTableViewDelegate {
    LM_OBJECT(GuidedTour2)
public:
    GuidedTour2();
    ~GuidedTour2() override;

    /// The application's pages, in list order.
    static QStringList applicationPageStrings();
    /// The extension's shorter list.
    static QStringList extensionPageStrings();

    void awakeFromNib() override;
    /// Brings the panel to the front and reloads the list; the selection and the page stay.
    void showGuidedTour(NSWindow* hostWindow, bool openUntitledFile);
    /// "<name> Help Page".
    QString pageNameForRow(long row) const;
    /// "<name> Help Page.rtfd".
    QString helpNameForRow(long row) const;
    /// The help file of a row in the language folder.
    QString helpPathForRow(long row) const;

    long numberOfRowsInTableView(NSTableView* tableView) override;
    NSView* viewForTableColumn(NSTableView* tableView, NSTableColumn* column, long row) override;
    void tableViewSelectionDidChange(NSTableView* tableView) override;

    QStringList pageStrings() const { return m_pageStrings; }
    void setPageStrings(const QStringList& pages) { m_pageStrings = pages; }
    /// Where the pages are read from: the main bundle unless set (tests).
    void setBundle(std::shared_ptr<NSBundle> bundle) { m_bundle = std::move(bundle); }

    QPointer<NSPanel> guidedTourPanel;
    QPointer<NSTableView> tableView;
    QPointer<WKWebView> textView;
    QPointer<NSView> guidedTourView, pageViewSuperview, scrollViewContainerView;

private:
    const NSBundle& bundle() const;

    QStringList m_pageStrings;
    std::shared_ptr<NSBundle> m_bundle;
};
