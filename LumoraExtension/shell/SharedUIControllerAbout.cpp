// The About panel, What's New, the feedback mail, the manual and release notes, and the tour.

#include "LumoraExtension/shell/SharedUIController.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/foundation/WindowPositioning.h"
#include "platform/appkit/NSAnimationContext.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWorkspace.h"
#include "LumoraExtension/shell/GuidedTour2.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSProcessInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Holds the leading part of the build number whose What's New page was last offered;
// askAboutReleaseNotesInWindow compares against it.
const QString kLastReleaseNotes = QStringLiteral("Last Release Notes Shown");
const QString kHideGuidedTour = QStringLiteral("hideGuidedTour");
// The whole text is the key, so correcting its wording would forget the answer already given.
const QString kDontShowAgain = QStringLiteral("Important Info - Lumora for iOS 1.0: Don't Show Again");

} // namespace

// Every web link of the build goes through this scheme check. An address written without its
// scheme has an empty one, so nothing opens.
void SharedUIController::openBuildAddress(const QString& key)
{
    const QUrl url(buildValue(key));
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        NSWorkspace::sharedWorkspace().openURL(url);
}

// About ---------------------------------------------------------------------------------------

void SharedUIController::aboutClicked()
{
    if (aboutPanelVersionLabel) {
        const QString format = localizedStringInBundle(bundle(), QStringLiteral("Version %@ (%@)"));
        QString text = format;
        // Qt's arg() needs numbered markers, so the two %@ are renamed in turn: "Version %@ (%@)"
        // becomes "Version %1 (%@)", then "Version %1 (%2)". The first marker always takes the
        // short version, so a translation has to keep that order.
        const qsizetype first = text.indexOf(QLatin1String("%@"));
        if (first >= 0)
            text.replace(first, 2, QStringLiteral("%1"));
        const qsizetype second = text.indexOf(QLatin1String("%@"));
        if (second >= 0)
            text.replace(second, 2, QStringLiteral("%2"));
        // Both values go in with one call, so a percent sign in the first is not taken for a
        // marker. With 3.2 and 310 the label reads "Version 3.2 (310)".
        aboutPanelVersionLabel->setStringValue(text.arg(buildValue(QStringLiteral("CFBundleShortVersionString")),
            buildValue(QStringLiteral("CFBundleVersion"))));
    }
    positionAndDisplayPanel(aboutPanel);
}

NSModalResponse SharedUIController::positionAndDisplayPanel(NSWindow* panel)
{
    return positionAndRunModalPanel(panel, m_window);
}

void SharedUIController::aboutDoneClicked(NSObject*)
{
    // Ending the modal run does not hide the panel by itself, hence the separate orderOut.
    NSApplication::sharedApplication()->stopModal();
    if (aboutPanel)
        aboutPanel->orderOut(nullptr);
}

void SharedUIController::reportIssueClicked(NSObject* sender)
{
    // The mail is opened first, then the panel is dismissed as if Done had been pressed.
    sendFeedback();
    aboutDoneClicked(sender);
}

void SharedUIController::logoClicked(NSObject* sender)
{
    openBuildAddress(QStringLiteral("LumoraWebSiteAddress"));
    aboutDoneClicked(sender);
}

void SharedUIController::twitterClicked(NSObject* sender)
{
    openBuildAddress(QStringLiteral("LumoraSocialPageAddress"));
    aboutDoneClicked(sender);
}

// Feedback, manual, release notes -----------------------------------------------------------

QString SharedUIController::feedbackSubject() const
{
    const NSOperatingSystemVersion os = NSProcessInfo::processInfo().operatingSystemVersion();
    // A result might read "Feedback: Lumora App 3.2 (macOS 14.5.0)". Each later arg() fills the
    // lowest marker left, so major, minor and patch must come in this order.
    return QStringLiteral("%1: Lumora %2 %3 (macOS %4.%5.%6)")
        .arg(localizedStringInBundle(bundle(), QStringLiteral("Feedback")),
            gRunningInExtension ? QStringLiteral("Extension") : QStringLiteral("App"),
            buildValue(QStringLiteral("CFBundleShortVersionString")))
        .arg(os.majorVersion)
        .arg(os.minorVersion)
        .arg(os.patchVersion);
}

QUrl SharedUIController::feedbackURL() const
{
    const QString recipient = buildValue(QStringLiteral("LumoraFeedbackRecipient"));
    // One plain address: anything that could add headers or recipients is refused.
    if (recipient.isEmpty() || recipient.contains(QRegularExpression(QStringLiteral("[\\s?&#,;<>\"%]"))))
        return {};
    // The "@" stays bare while the subject is fully encoded, so "Feedback: Lumora" becomes
    // "Feedback%3A%20Lumora" and cannot start another mail field.
    const QString link = QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(recipient, "@"))
        + QStringLiteral("?Subject=") + QString::fromLatin1(QUrl::toPercentEncoding(feedbackSubject()));
    // The link is already encoded, so it is parsed as such rather than encoded twice. Strict
    // parsing makes a malformed link invalid, which sendFeedback then ignores.
    return QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
}

void SharedUIController::sendFeedback()
{
    const QUrl url = feedbackURL();
    if (url.isValid() && !url.isEmpty())
        NSWorkspace::sharedWorkspace().openURL(url);
}

void SharedUIController::showUserManual()
{
    // Code 1 picks the French manual; every other language gets the general one.
    openBuildAddress(currentLanguageCode() == 1 ? QStringLiteral("LumoraUserManualAddressFrench")
                                                : QStringLiteral("LumoraUserManualAddress"));
}

void SharedUIController::showUserManualAction(NSObject*)
{
    showUserManual();
}

void SharedUIController::showReleaseNotes()
{
    // The position in this table is the language code, so its order must follow the codes of
    // currentLanguageCode().
    static const char* const keys[] = { "LumoraReleaseNotesAddress", "LumoraReleaseNotesAddressFrench",
        "LumoraReleaseNotesAddressGerman", "LumoraReleaseNotesAddressChineseHongKong",
        "LumoraReleaseNotesAddressChineseSimplified" };
    const int code = currentLanguageCode();
    // Code 2 picks the German address, while 0, 7 or a negative code falls back to the first
    // entry.
    openBuildAddress(QString::fromLatin1(keys[code >= 1 && code <= 4 ? code : 0]));
}

namespace {

void endSheetOf(NSObject* sender)
{
    // Works from the clicked view to its window and then to the parent, since the parent is what
    // ends a sheet. A sender outside a sheet changes nothing.
    auto* view = dynamic_cast<NSView*>(sender);
    NSWindow* sheet = view ? view->window() : nullptr;
    if (sheet && sheet->sheetParent())
        sheet->sheetParent()->endSheet(sheet);
}

} // namespace

void SharedUIController::showReleaseNotesAction(NSObject* sender)
{
    showReleaseNotes();
    endSheetOf(sender);
}

void SharedUIController::closeWhatsNew(NSObject* sender)
{
    endSheetOf(sender);
}

// What's New ------------------------------------------------------------------------------------

void SharedUIController::alertForAnythingImportantInWindow(NSWindow* window)
{
    askAboutReleaseNotesInWindow(window);
}

void SharedUIController::askAboutReleaseNotesInWindow(NSWindow* window)
{
    // Only the part before the first dot counts: build 310.2 gives "310", which shows the page if
    // "309" is stored, and 310.5 does not show it again.
    const QString current = buildValue(QStringLiteral("CFBundleVersion")).section(QLatin1Char('.'), 0, 0);
    const QString stored = NSUserDefaults::standardUserDefaults().stringForKey(kLastReleaseNotes);
    // Plain string order, as the stored value has always been compared.
    if (stored.isEmpty() || QString::compare(current, stored) > 0) {
        showWhatsNewInWindow(window);
        NSUserDefaults::standardUserDefaults().setObject(current, kLastReleaseNotes);
    }
}

void SharedUIController::showWhatsNewInWindow(NSWindow* window)
{
    if (gRunningInExtension)
        showWhatsNewInWindow(window, extensionWhatsNewWebView, QStringLiteral("What is new (Mac Extension).html"));
    else
        showWhatsNewInWindow(window, appWhatsNewWebView, QStringLiteral("What is new (Mac App).html"));
}

// Only builds the path, such as "fr.lproj/" followed by the name; the caller checks whether the
// file exists.
QString SharedUIController::pathToFileName(const QString& fileName, const QString& language) const
{
    return QDir(bundle().resourcePath()).filePath(language + QStringLiteral(".lproj/") + fileName);
}

void SharedUIController::showWhatsNewInWindow(NSWindow* window, WKWebView* page, const QString& fileName)
{
    // A name with ".." or a slash is refused, which keeps the path inside the resource folder.
    if (!page || fileName.contains(QLatin1String("..")) || fileName.contains(QLatin1Char('/')))
        return;
    // The page is looked for in the preferred language, then in Base, then directly in the
    // resources. An empty language list gives an empty name, which ends up at the same fallbacks.
    const QString language = bundle().preferredLocalizations().value(0);
    QString path = pathToFileName(fileName, language);
    if (!QFileInfo::exists(path))
        path = pathToFileName(fileName, QStringLiteral("Base"));
    if (!QFileInfo::exists(path))
        path = QDir(bundle().resourcePath()).filePath(fileName);
    // Remembered so that webViewDecidePolicyForNavigation can find the panel to close.
    webView = page;
    page->setWantsLayer(true);
    if (page->layer()) {
        page->layer()->setBackgroundColor(Qt::transparent);
        page->layer()->setBorderColor(Qt::white);
        page->layer()->setBorderWidth(0.5);
    }
    // The page starts invisible, and webViewDidFinishNavigation fades it in. The delegate is set
    // before loading begins so that this call is not missed.
    page->setAlphaValue(0);
    page->setNavigationDelegate(this);
    page->loadFileURL(QUrl::fromLocalFile(path));
    NSWindow* panel = page->window();
    if (!window || !panel)
        return;
    // The sheet can outlast this call, and either window may be destroyed meanwhile; the QPointers
    // then read as null.
    QPointer<NSWindow> host = window;
    QPointer<NSWindow> sheet = panel;
    window->beginSheet(panel, [host, sheet](NSModalResponse) {
        if (sheet)
            sheet->orderOut(nullptr);
        if (host)
            host->makeKeyAndOrderFront(nullptr);
    });
}

void SharedUIController::webViewDidFinishNavigation(WKWebView* page)
{
    if (!page)
        return;
    // Fades the page from 0 to fully visible over half a second once its content is there.
    NSAnimationContext::runAnimationGroup(
        [page](NSAnimationContext& context) {
            context.setDuration(0.5);
            page->animator().setAlphaValue(1);
        },
        {});
}

bool SharedUIController::webViewDecidePolicyForNavigation(WKWebView*, const QUrl& url)
{
    // Hosts come back in lower case from the link parser.
    if (url.scheme().compare(QLatin1String("inapp"), Qt::CaseInsensitive) == 0
        && url.host().compare(QLatin1String("dontShowAgain"), Qt::CaseInsensitive) == 0) {
        NSUserDefaults::standardUserDefaults().setBool(true, kDontShowAgain);
        // The sheet is ended through its parent before the panel closes, so the host window is
        // released from it.
        if (webView && webView->window()) {
            NSWindow* panel = webView->window();
            if (panel->sheetParent())
                panel->sheetParent()->endSheet(panel);
            panel->close();
        }
        // False keeps the web view from trying to load the link, which is a command and not a
        // page.
        return false;
    }
    return true;
}

// The tour ---------------------------------------------------------------------------------------

bool SharedUIController::doGuidedTour(bool firstRun, bool openFileAfter)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    // Only a first run respects the flag; a tour asked for with firstRun false opens regardless.
    if (firstRun && defaults.boolForKey(kHideGuidedTour))
        return false;
    NSWindow* host = gRunningInExtension ? m_window.data() : nullptr;
    // Set before the tour opens, so a later first-run call returns false even if this tour is left
    // halfway.
    if (firstRun)
        defaults.setBool(true, kHideGuidedTour);
    if (guidedTour)
        guidedTour->showGuidedTour(host, openFileAfter);
    return true;
}
