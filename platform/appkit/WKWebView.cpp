#include "platform/appkit/WKWebView.h"

#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResizeEvent>
#include <QTextBrowser>

namespace {

constexpr qint64 kMaximumPageBytes = 4 * 1024 * 1024;

/// Reads resources (pictures, style sheets) only from local files, so a page cannot make
/// the program reach the network.
class LocalTextBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int, const QUrl& name) override
    {
        const QUrl url = document()->baseUrl().resolved(name);
        if (!url.isLocalFile())
            return {};
        QFile file(url.toLocalFile());
        if (file.size() > kMaximumPageBytes || !file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
};

} // namespace

WKWebView::WKWebView(const NSRect& frame)
    : NSView(frame)
{
    auto* browser = new LocalTextBrowser(this);
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setGeometry(rect());
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [this](const QUrl& link) { followLink(link); });
    m_browser = browser;
}

WKWebView::~WKWebView() = default;

void WKWebView::resizeEvent(QResizeEvent* event)
{
    NSView::resizeEvent(event);
    m_browser->setGeometry(rect());
}

bool WKWebView::showHTMLFile(const QString& path)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() > kMaximumPageBytes || !file.open(QIODevice::ReadOnly)) {
        m_url = QUrl();
        m_browser->clear();
        return false;
    }
    m_url = QUrl::fromLocalFile(info.absoluteFilePath());
    m_browser->document()->setBaseUrl(m_url);
    m_browser->setHtml(QString::fromUtf8(file.readAll()));
    return true;
}

bool WKWebView::loadFileURL(const QUrl& url)
{
    if (!url.isLocalFile() || !showHTMLFile(url.toLocalFile()))
        return false;
    if (m_delegate)
        m_delegate->webViewDidFinishNavigation(this);
    return true;
}

bool WKWebView::readRTFDFromFile(const QString& path)
{
    if (!QFileInfo(path).isDir())
        return false;
    return showHTMLFile(QDir(path).filePath(QStringLiteral("TXT.html")));
}

void WKWebView::followLink(const QUrl& link)
{
    const QUrl url = m_url.isEmpty() ? link : m_url.resolved(link);
    if (m_delegate && !m_delegate->webViewDecidePolicyForNavigation(this, url))
        return;
    const QString scheme = url.scheme().toLower();
    if (url.isLocalFile()) {
        if (url.fileName().endsWith(QLatin1String(".rtfd"), Qt::CaseInsensitive))
            readRTFDFromFile(url.toLocalFile());
        else
            loadFileURL(url);
        return;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        NSWorkspace::sharedWorkspace().openURL(url);
        return;
    }
    // Other schemes are the program's own ("inapp"): the delegate has had its say.
}
