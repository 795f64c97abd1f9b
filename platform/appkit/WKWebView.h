#pragma once

#include "platform/appkit/NSView.h"

#include <QUrl>

class QTextBrowser;
class WKWebView;

/// Every method is optional.
class WKNavigationDelegate {
public:
    virtual ~WKNavigationDelegate() = default;
    /// webView:decidePolicyForNavigationAction:decisionHandler: — NO cancels the navigation.
    virtual bool webViewDecidePolicyForNavigation(WKWebView*, const QUrl&) { return true; }
    /// webView:didFinishNavigation:
    virtual void webViewDidFinishNavigation(WKWebView*) {}
};

/// A page of the program's own: local HTML shown by a QTextBrowser that follows no link by
/// itself and fetches nothing from the network. A clicked link goes to the delegate first;
/// allowed, a local page loads in place, and web and mail links open in the user's programs
/// through the workspace. Pictures load only from local files. Main thread.
class WKWebView : public NSView {
    LM_RESPONDER_NO_ACTIONS(WKWebView, NSView)
public:
    explicit WKWebView(const NSRect& frame = {});
    ~WKWebView() override;

    WKNavigationDelegate* navigationDelegate() const { return m_delegate; }
    void setNavigationDelegate(WKNavigationDelegate* delegate) { m_delegate = delegate; }

    /// Loads a local HTML file; NO (and an empty page) when it is missing, not a file or
    /// larger than 4 MB. The delegate hears of the finished load.
    bool loadFileURL(const QUrl& url);
    /// The platform's readRTFDFromFile: for our packages: the page "TXT.html" inside the
    /// ".rtfd" folder, with its pictures beside it. NO when there is no such page.
    bool readRTFDFromFile(const QString& path);
    /// The page shown; empty before the first load or after a failed one.
    QUrl URL() const { return m_url; }

    /// What a click on a link does (asked of the delegate, then followed as above).
    void followLink(const QUrl& link);

    QTextBrowser* textBrowser() const { return m_browser; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool showHTMLFile(const QString& path);

    QTextBrowser* m_browser = nullptr;
    WKNavigationDelegate* m_delegate = nullptr;
    QUrl m_url;
};
