// Running exiftool over the selected files of a folder window. The tool runs as its own
// process with the files as arguments (never through a shell), in the background, and is
// stopped when it takes too long, so a hung tool never freezes the window.
#include "app/browser/MacCollectionViewController.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLBookmarks.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

const QString kBookmarkKey = QStringLiteral("exiftool bookmark data");
/// The install page's address: a setting, with the project's page as its default.
const QString kInstallPageKey = QStringLiteral("exiftool install page");
const QString kDefaultInstallPage = QStringLiteral("https://exiftool.org/install.html");

/// The first candidate that exists; empty when none does.
QString exiftoolPath()
{
    for (const QString& path : MacCollectionViewController::exiftoolCandidatePaths())
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

QUrl chooseInPanel(const QString& directory, const QString& message)
{
    NSOpenPanel* panel = NSOpenPanel::openPanel();
    panel->setDirectoryURL(QUrl::fromLocalFile(directory));
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(true);
    panel->setResolvesAliases(true);
    panel->setAllowsMultipleSelection(false);
    panel->setMessage(message);
    const QUrl chosen = panel->runModal() == NSModalResponseOK ? panel->URL() : QUrl();
    delete panel;
    return chosen;
}

} // namespace

QStringList& MacCollectionViewController::exiftoolCandidatePaths()
{
    // Debian installs it in /usr/bin; a hand installation goes to /usr/local/bin.
    static QStringList paths { QStringLiteral("/usr/bin/exiftool"),
        QStringLiteral("/usr/local/bin/exiftool") };
    return paths;
}

int& MacCollectionViewController::exiftoolTimeoutMilliseconds()
{
    static int timeout = 60'000;
    return timeout;
}

QProcess* MacCollectionViewController::exiftoolProcess() const
{
    return qobject_cast<QProcess*>(m_exiftool.data());
}

void MacCollectionViewController::openWithExiftool(NSObject*)
{
    const QString path = exiftoolPath();
    if (path.isEmpty()) {
        if (simpleAlertWithMessageText(localizedString(QStringLiteral("Exiftool not installed error")),
                QStringLiteral("Go to exiftool"), QStringLiteral("Cancel"))
            == NSAlertFirstButtonReturn) {
            const QString page = NSUserDefaults::standardUserDefaults().stringForKey(kInstallPageKey);
            NSWorkspace::sharedWorkspace().openURL(QUrl(page.isEmpty() ? kDefaultInstallPage : page));
        }
        return;
    }
    if (QFileInfo(path).isExecutable()) {
        // Nothing stands between the process and the tool here: remember it as the access grant.
        NSUserDefaults::standardUserDefaults().setObject(
            bookmarkDataWithOptions(QUrl::fromLocalFile(path),
                NSURLBookmarkCreationWithSecurityScope
                    | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess),
            kBookmarkKey);
        openExiftoolWithSandboxedAccess();
        return;
    }
    if (simpleAlertWithMessageText(localizedString(QStringLiteral("Need access to exiftool")),
            QStringLiteral("OK"), QStringLiteral("Cancel"))
        != NSAlertFirstButtonReturn)
        return;
    const ExiftoolChooser choose = m_exiftoolChooser ? m_exiftoolChooser : ExiftoolChooser(chooseInPanel);
    QUrl chosen;
    for (;;) {
        chosen = choose(QFileInfo(path).absolutePath(),
            localizedString(QStringLiteral("Select exiftool in /usr/local/bin"))
                .replace(QLatin1String("/usr/local/bin"), QFileInfo(path).absolutePath()));
        if (chosen.isEmpty())
            return; // the panel was cancelled: nothing to grant, nothing to say
        if (chosen.toLocalFile() == path)
            break;
    }
    NSError error;
    const QByteArray bookmark = bookmarkDataWithOptions(chosen,
        NSURLBookmarkCreationWithSecurityScope | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess, {},
        {}, &error);
    if (bookmark.isEmpty()) {
        simpleAlertWithMessageText(
            localizedString(QStringLiteral("Unable to get sandbox access formatted string"))
                .replace(QLatin1String("%@"), error.localizedDescription()));
        return;
    }
    NSUserDefaults::standardUserDefaults().setObject(bookmark, kBookmarkKey);
    openExiftoolWithSandboxedAccess();
}

void MacCollectionViewController::openExiftoolWithSandboxedAccess()
{
    const QByteArray bookmark = NSUserDefaults::standardUserDefaults().dataForKey(kBookmarkKey);
    const QUrl tool = bookmark.isEmpty() ? QUrl() : urlFromBookmarkData(bookmark);
    if (tool.isEmpty() || exiftoolProcess())
        return;
    QStringList files;
    for (const AssetPtr& asset : currentlySelectedAssetsSetAndLastItem())
        if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get()))
            files << QFileInfo(file->localFilePath()).absoluteFilePath();
    if (files.isEmpty())
        return; // the tool is run on the selection; with none there is nothing to ask it
    if (!startAccessingSecurityScopedResource(tool))
        NSLog(QStringLiteral("failed to get security scoped resource"));

    // "--" ends the options: a file named "-all=.jpg" is a file, never an instruction.
    auto* process = new QProcess;
    process->setProgram(tool.toLocalFile());
    process->setArguments(QStringList { QStringLiteral("--") } + files);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    m_exiftool = process;
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    const std::weak_ptr<bool> alive = m_alive;
    const auto finish = [this, alive, process, tool](const QString& outcome) {
        if (!alive.expired())
            m_exiftool.clear();
        const QByteArray output = process->readAll();
        NSLog(QStringLiteral("tool returned:\n%1").arg(QString::fromUtf8(output) + outcome));
        stopAccessingSecurityScopedResource(tool);
        process->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, process, [process] {
        NSLog(QStringLiteral("exiftool did not finish in time and was stopped"));
        process->kill();
    });
    QObject::connect(process, &QProcess::finished, process, [finish] { finish(QString()); });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError failure) {
            if (failure == QProcess::FailedToStart)
                finish(process->errorString());
        });
    timer->start(exiftoolTimeoutMilliseconds());
    process->start();
}
