// The export road: the remembered settings made concrete, each photo rendered through an
// editor into a free name in the chosen folder, originals copied, then the after-export action.
#include "app/export/BatchExport.h"

#include "app/export/BatchProcessing.h"
#include "LumoraExtension/export/ExportSupport.h"
#include "LumoraExtension/foundation/DisplayImages.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHAssetResourceManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// These strings are the keys under which the values persist: renaming one makes the export forget
// what the user chose. The starting number is both read and written here; the other two are only
// read, once an export has ended.
const QString kAfterExportTagKey = QStringLiteral("Last Export After Export Tag");
const QString kAfterExportAppKey = QStringLiteral("Last Export After Export App Tag");
const QString kStartingNumberKey = QStringLiteral("Last Export File Naming Starting Number");

// Photos rendered at once: the next is opened and decoded (one core) while the last renders
// (all of them) and is written (one core again). Three full-size renders at most, which keeps
// a 24-megapixel export under 1.5 GB and gives the cores a third photo's decode or write to
// fill the gaps between renders; one on a machine with little memory.
int renderedStepsInFlight()
{
    // sysconf answers -1 when it cannot tell, and an unknown size counts as little memory. The
    // product is taken in double so that it cannot overflow a long: 2,097,152 pages of 4096 bytes
    // are exactly 8 GiB and give 3, one page fewer gives 1.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    constexpr double kEnough = 8.0 * 1024 * 1024 * 1024;
    return pages > 0 && pageSize > 0 && double(pages) * double(pageSize) >= kEnough ? 3 : 1;
}

// What the per-asset steps of one export share. Two steps may overlap, and a photo's step
// can begin before the one ahead of it (its input came sooner). Steps begin on the main
// queue; files are added from any thread.
struct ExportRun {
    // A copy, so a change to the defaults during the export does not reach the photos still
    // waiting. The copying of originals leaves it at its defaults and uses only the folder.
    BatchExport::Settings settings;
    QString folder;
    // Empty until the first claim sizes it. The lock does not cover it, so claim must stay on the
    // queue where the steps begin.
    QList<bool> started; // per place in the list: its step has begun

    // One position may be added several times, since a library photo can yield more than one file.
    void add(qsizetype position, const QUrl& url)
    {
        std::lock_guard<std::mutex> guard(lock);
        written.append({position, url});
    }

    /// The place of the first occurrence of `asset` whose step has not begun yet.
    qsizetype claim(const QList<std::shared_ptr<PHAsset>>& assets, const std::shared_ptr<PHAsset>& asset)
    {
        if (started.size() != assets.size())
            started = QList<bool>(assets.size(), false);
        // Assets are compared by pointer, and a photo listed twice must get two places. With the
        // list A, B, A the first step for A claims 0 and the second claims 2, because place 0 is
        // already marked.
        for (qsizetype i = 0; i < assets.size(); ++i)
            if (!started.at(i) && assets.at(i) == asset) {
                started[i] = true;
                return i;
            }
        // Either the asset is not in the list or each of its places is taken. Callers must cope
        // with -1: the rendering step clamps it to 0 for numbering, while a file added under it
        // sorts ahead of the rest.
        return -1;
    }
    /// The written files in the list's order, whichever finished first.
    QList<QUrl> writtenInOrder()
    {
        // Copied under the lock and sorted outside it, so a thread that is adding a file waits
        // only for the copy.
        QList<std::pair<qsizetype, QUrl>> sorted;
        {
            std::lock_guard<std::mutex> guard(lock);
            sorted = written;
        }
        // Stable, so the files of one photo, which share a position, keep the order in which they
        // were added.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<QUrl> urls;
        for (const auto& entry : sorted)
            urls << entry.second;
        return urls;
    }

private:
    std::mutex lock;
    QList<std::pair<qsizetype, QUrl>> written; // with the photo's place in the list
};

// A hidden name beside the destination, of the same type, that no user file takes.
QString privateNameBeside(const QString& destination)
{
    // The name must lie in the destination's own folder: a rename or hard link cannot cross file
    // systems. For /out/IMG_1.jpg the result is /out/.IMG_1.lumora-, then 32 hex digits, then
    // .jpg. The three parts go through a single arg call, so a photo name that itself contains %2
    // is not filled in a second time.
    const QFileInfo info(destination);
    return QDir(info.path()).filePath(QStringLiteral(".%1.lumora-%2.%3")
                                          .arg(info.completeBaseName(), QUuid::createUuid().toString(QUuid::Id128),
                                               info.suffix()));
}

// Runs the remembered action and then the handler on the main queue, a fifth of a second after the
// call. The action is read here, at the end of the export, so a choice changed while photos
// rendered still counts. The handler is called for an empty list too, which is how a caller learns
// that nothing was written.
void scheduleAfterExportAction(const QList<QUrl>& written, std::function<void(const QList<QUrl>&)> finished)
{
    const long action = long(NSUserDefaults::standardUserDefaults().integerForKey(kAfterExportTagKey));
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::int64_t(NSEC_PER_SEC) / 5), dispatch_get_main_queue(),
                   [action, written, finished] {
                       BatchExport::runAfterExportAction(action, written);
                       if (finished)
                           finished(written);
                   });
}

NSError exportError(const QString& text)
{
    return NSError(QStringLiteral("com.orvane"), 212, {{NSLocalizedDescriptionKey, text}});
}

} // namespace

// Gathers the remembered choices into one value that travels with the export. The count matters
// only for `several`, which later decides between one chosen file name and generated names in a
// folder.
BatchExport::Settings BatchExport::settingsForExportOf(qsizetype assetCount) const
{
    const NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    Settings settings;
    const long format = long(defaults.integerForKey(QStringLiteral("Last Export File Format Tag")));
    settings.depth = ExportSupport::depthForExport(format);
    settings.colorSpace =
        ExportSupport::profileForExport(long(defaults.integerForKey(QStringLiteral("Last Export Profile Tag"))));
    settings.extension = ExportSupport::extensionForFormat(format);
    // Without a format of its own the export keeps JPEG's extension rather than none.
    if (settings.extension.isEmpty())
        settings.extension = ExportSupport::extensionForFormat(kExportFormatJPEG);
    // Compared after the extension has had its fallback. A PNG gets 72 whatever number is stored.
    settings.dpi = settings.extension == QLatin1String("png") ? 72 : defaults.integerForKey(QStringLiteral("Last Export DPI"));
    settings.compression = defaults.integerForKey(QStringLiteral("Last Export Compression Quality Percentage"));
    settings.finalSize = exportSize();
    settings.naming = long(defaults.integerForKey(QStringLiteral("Last Export File Naming Tag")));
    // Numbering starts at 1 at the lowest, so a stored 0 or a negative number becomes 1.
    settings.startingNumber = std::max<qint64>(defaults.integerForKey(kStartingNumberKey), 1);
    settings.customName = defaults.stringForKey(QStringLiteral("Last Export File Naming Custom Name"));
    settings.padding = long(defaults.integerForKey(QStringLiteral("Padding Digit Popup Default Tag")));
    settings.suffix = defaults.stringForKey(QStringLiteral("Last Export File Naming Suffix"));
    if (defaults.integerForKey(QStringLiteral("Last Export Apply Watermark")) != 0)
        settings.watermarkName = QStringLiteral("Default");
    settings.several = assetCount > 1;
    return settings;
}

// Moves a finished file to `destination`, or to a numbered variant of it, and returns the path it
// got. An empty result means failure, with the reason in `failure` if that was given; the source
// is then still in place and the caller has to remove it.
QString BatchExport::commitWithoutReplacing(const QString& source, const QString& destination, QString* failure)
{
    QString candidate = destination;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Held in named variables because both system calls below use pointers into these bytes.
        const QByteArray from = QFile::encodeName(source);
        const QByteArray to = QFile::encodeName(candidate);
        // The test for an existing file and the move are one step in the kernel. Checking first
        // and renaming afterwards would leave a gap in which another program's new file could be
        // overwritten.
        int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link refuses an existing name as well.
            result = ::link(from.constData(), to.constData());
            if (result == 0)
                ::unlink(from.constData());
        }
        if (result == 0)
            return candidate;
        // Only a taken name is worth another attempt. A full disk, a missing folder or a denied
        // permission would fail the same way under the next name, so it is reported at once. After
        // the fallback, errno is the one link left.
        if (errno != EEXIST) {
            if (failure)
                *failure = QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
        // Someone took the name meanwhile: their file stays, ours takes the next number.
        candidate = uniqueNameUsingNumber(destination);
        // The numbering begins again from the wanted name, so numbers do not pile up on each other
        // over the attempts. If the name that came back is on disk as well, it is numbered in its
        // turn.
        if (QFileInfo::exists(candidate))
            candidate = uniqueNameUsingNumber(candidate);
    }
    if (failure)
        *failure = QStringLiteral("no free name");
    return QString();
}

// Fixes the settings, reserves the numbers and looks for damaged files before any photo is
// written. Originals and an empty list skip the damage check, since a plain copy needs no
// decoding.
void BatchExport::exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& outputURL,
                               bool exportOriginal)
{
    // Read, and the sequence numbers taken, now: an export started meanwhile numbers on after
    // this one.
    const Settings settings = settingsForExportOf(assets.size());
    // With a start of 5 and three photos this export uses 5, 6 and 7 and stores 8. The numbers are
    // reserved by the size of the whole selection, so leaving out damaged photos afterwards does
    // not give any back.
    if (settings.naming == kExportNamingSequence && settings.several)
        NSUserDefaults::standardUserDefaults().setInteger(settings.startingNumber + assets.size(), kStartingNumberKey);
    if (exportOriginal || assets.isEmpty())
        return writeAssets(assets, settings, outputURL, exportOriginal);
    // Found off the main thread (each is a decode, if a small one), asked about on it.
    auto damage = std::make_shared<QStringList>(assets.size());
    // The blocks carry a bare `this`. The weak pointer lets the part on the main queue stop if
    // m_alive has been released in the meantime.
    std::weak_ptr<bool> alive = m_alive;
    dispatch_async(dispatch_get_global_queue(), [this, assets, settings, outputURL, damage, alive] {
        // dispatch_apply returns only when the last pass is done, so capturing by reference is
        // valid here and the list is complete before the main queue sees it. Photos that are not
        // file based keep an empty entry and count as whole.
        dispatch_apply(std::size_t(assets.size()), dispatch_get_global_queue(), [&](std::size_t i) {
            if (const auto* file = dynamic_cast<const PHURLAsset*>(assets.at(qsizetype(i)).get()))
                (*damage)[qsizetype(i)] = decodeDamageForURL(file->url(), /*refusals*/ false);
        });
        dispatch_async(dispatch_get_main_queue(), [this, assets, settings, outputURL, damage, alive] {
            if (alive.expired())
                return;
            QList<std::shared_ptr<PHAsset>> whole;
            QList<QPair<QString, QString>> named;
            for (qsizetype i = 0; i < assets.size(); ++i) {
                if (damage->at(i).isEmpty())
                    whole << assets.at(i);
                else
                    named << qMakePair(exportFileNameForAsset(assets.at(i), false), damage->at(i));
            }
            // The settings still describe the original selection. If one of two photos is skipped,
            // `several` stays true for the one that remains, which is right because `outputURL`
            // was chosen for several files. If no whole photo is left, writeAssets gets an empty
            // list and ends the export there.
            if (!named.isEmpty() && !askToWriteDamagedPhotos(named))
                return writeAssets(whole, settings, outputURL, false);
            writeAssets(assets, settings, outputURL, false);
        });
    });
}

// Returns true to write the damaged photos too, false to leave them out. Each pair holds the file
// name and the description of its damage.
bool BatchExport::askToWriteDamagedPhotos(const QList<QPair<QString, QString>>& named)
{
    QString text;
    if (named.size() == 1) {
        // The name in the first line, which titles the alert.
        text = localizedString(QStringLiteral("Damaged Photo Export Question")).arg(named.first().first, named.first().second);
    } else {
        // A long list is cut: the question must fit on the screen with its buttons.
        constexpr qsizetype kNamesShown = 8;
        QStringList lines;
        // With eleven damaged photos, eight lines are listed and the closing line stands for the
        // other three; the question itself still gives the full count of eleven.
        for (qsizetype i = 0; i < std::min(named.size(), kNamesShown); ++i)
            lines << QStringLiteral("“%1”: %2").arg(named.at(i).first, named.at(i).second);
        if (named.size() > kNamesShown)
            lines << localizedString(QStringLiteral("Damaged Photos More")).arg(named.size() - kNamesShown);
        text = localizedString(QStringLiteral("Damaged Photos Export Question"))
                   .arg(QString::number(named.size()), lines.join(QLatin1Char('\n')));
    }
    return simpleAlertWithMessageText(text, QStringLiteral("Export Anyway"), QStringLiteral("Skip Damaged"))
           == NSAlertFirstButtonReturn;
}

// Picks one of four ways: nothing to write, copying originals, the editor that is already open, or
// a batch task that renders each photo.
void BatchExport::writeAssets(const QList<std::shared_ptr<PHAsset>>& assets, const Settings& settings,
                              const QUrl& outputURL, bool exportOriginal)
{
    if (assets.isEmpty() && !exportOriginal) {
        // Every photo was left out: the export ends with nothing written.
        scheduleAfterExportAction({}, m_finished);
        return;
    }
    // Shared by the blocks of the batch task, which outlive this call; the last of them to go
    // releases it.
    auto run = std::make_shared<ExportRun>();
    run->settings = settings;
    const QString path = outputURL.toLocalFile();
    // For several photos an existing folder is used as it is, otherwise the folder around the
    // path: /out/a.jpg gives /out. The next test widens this for originals, because a single
    // original may also be sent to a folder, and taking the parent would put it one level too
    // high.
    run->folder = run->settings.several && QFileInfo(path).isDir() ? path : QFileInfo(path).path();
    if (exportOriginal && QFileInfo(path).isDir())
        run->folder = path;
    if (!run->settings.colorSpace) {
        NSLog(QStringLiteral("unable to create colorspace for export"));
        return;
    }
    if (exportOriginal)
        return exportOriginalAssets(assets, QUrl::fromLocalFile(run->folder));

    // Copied out of the member so that the callbacks can use it without holding `this`.
    const auto finished = m_finished;
    const Settings& s = run->settings;
    // A lone photo with an editor at hand is rendered by that editor, straight to the chosen file,
    // without a batch task or a private name.
    if (m_pevcForCurrentAsset && !s.several) {
        m_pevcForCurrentAsset->saveEditsToURL(
            outputURL, s.colorSpace, s.depth, s.watermarkName, CGSizeZero, s.compression, s.dpi, s.finalSize,
            [outputURL, finished](const QByteArray&, const NSError& error, bool success) {
                if (!success) {
                    NSLog(QStringLiteral("error exporting = %1").arg(error.localizedDescription()));
                    return;
                }
                scheduleAfterExportAction({outputURL}, finished);
            });
        return;
    }

    BatchProcessing::sharedBatchProcessing().exportAssets(
        assets, QStringLiteral("Export"),
        [run, outputURL, assets](PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>& asset,
                                 BatchAssetProcessingTask::ProcessingCompletion completion) {
            const Settings& s = run->settings;
            // A photo that never reached this step (it could not be opened) still used its
            // number: the photo's place in the list gives it.
            const qsizetype position = run->claim(assets, asset);
            // For a single photo both names stay equal, and that equality later tells the callback
            // that there is nothing to move.
            QString destination = outputURL.toLocalFile();
            QString target = destination;
            if (s.several) {
                // The custom name is used only for sequence naming and only if it is not empty;
                // otherwise the base comes from the photo's own file name.
                const QString base = s.naming == kExportNamingSequence && !s.customName.isEmpty()
                                         ? s.customName
                                         : exportFileNameForAsset(asset, true);
                // Place plus start gives the number: with a start of 5 the third photo, at place
                // 2, gets 7, whichever photo finishes first.
                destination = outputFileURLWithBaseURL(QUrl::fromLocalFile(run->folder), base,
                                                       std::max<qsizetype>(position, 0) + s.startingNumber, s.naming, s.padding,
                                                       s.extension, s.suffix)
                                  .toLocalFile();
                // Rendered beside it first, then moved in without replacing what may appear.
                target = privateNameBeside(destination);
            }
            editor->saveEditsToURL(
                QUrl::fromLocalFile(target), s.colorSpace, s.depth, s.watermarkName, CGSizeZero, s.compression,
                s.dpi, s.finalSize,
                [run, target, destination, position, completion](const QByteArray&, const NSError& error, bool success) {
                    NSError failure = error;
                    QString placed = target;
                    if (success && target != destination) {
                        QString reason;
                        placed = commitWithoutReplacing(target, destination, &reason);
                        // The render succeeded but found no place, so the step turns into a
                        // failure and the hidden file goes, or it would stay in the user's folder
                        // unseen.
                        if (placed.isEmpty()) {
                            QFile::remove(target);
                            success = false;
                            failure = exportError(reason);
                        }
                    } else if (!success) {
                        // Only a private file is removed. When the target is the name the user
                        // chose, whatever stands there is left alone.
                        QFile::remove(target == destination ? QString() : target);
                    }
                    if (!success) {
                        // An empty NSError is what signals success to `completion`, so a failure
                        // that came without an error must be given one.
                        if (!failure)
                            failure = exportError(localizedString(QStringLiteral("Unknown Export Error")));
                        NSLog(QStringLiteral("error exporting = %1").arg(failure.localizedDescription()));
                        return completion(failure);
                    }
                    // Recorded before `completion`, because the task's end handler reads the list.
                    // The path is the one the file really got, which may carry a number the
                    // destination lacked.
                    run->add(position, QUrl::fromLocalFile(placed));
                    completion(NSError());
                });
        },
        [run, finished] { scheduleAfterExportAction(run->writtenInOrder(), finished); }, renderedStepsInFlight());
}

// Uses the same batch task as the rendering, but its step ignores the editor and copies files. The
// claimed place serves only to order the result, as the names come from the originals.
void BatchExport::exportOriginalAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& folderURL)
{
    auto run = std::make_shared<ExportRun>();
    run->folder = folderURL.toLocalFile();
    const auto finished = m_finished;
    BatchProcessing::sharedBatchProcessing().exportAssets(
        assets, QStringLiteral("Export"),
        [run, assets](PhotoEditingViewController*, const std::shared_ptr<PHAsset>& asset,
                      BatchAssetProcessingTask::ProcessingCompletion completion) {
            const qsizetype position = run->claim(assets, asset);
            // Copied beside the destination, then moved in whole under a free name.
            const auto copyInto = [run, position](const QString& source, const QString& destination, NSError* error) {
                // The copy can take long and can break off halfway; under the final name a partial
                // file would look like a finished one. `error` is written only on failure, so the
                // caller passes in an empty one and tests it afterwards.
                const QString temporary = privateNameBeside(destination);
                if (!QFile::copy(source, temporary)) {
                    QFile::remove(temporary);
                    *error = exportError(localizedString(QStringLiteral("Unable to copy original format"))
                                             .arg(QFileInfo(source).fileName()));
                    return;
                }
                QString reason;
                const QString placed = commitWithoutReplacing(temporary, destination, &reason);
                if (placed.isEmpty()) {
                    QFile::remove(temporary);
                    *error = exportError(reason);
                    return;
                }
                run->add(position, QUrl::fromLocalFile(placed));
            };
            if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get())) {
                const QString source = file->url().toLocalFile();
                const QFileInfo info(source);
                const QString destination =
                    outputFileURLWithBaseURL(QUrl::fromLocalFile(run->folder), info.completeBaseName(), 0,
                                             kExportNamingOriginal, 0, info.suffix(), QString())
                        .toLocalFile();
                // Copied on a global queue, since a large file would hold up the main queue where
                // the steps begin. `completion` is therefore called from that queue's thread.
                dispatch_async(dispatch_get_global_queue(), [copyInto, source, destination, completion] {
                    NSError error;
                    copyInto(source, destination, &error);
                    completion(error);
                });
                return;
            }
            // A library photo: each photo, video or alternate resource, fetched into a
            // private folder of this export, then copied in under its own (safe) name.
            QList<std::shared_ptr<PHAssetResource>> resources;
            if (catalinaOrLater())
                for (const auto& resource : assetResourcesForAsset(asset))
                    if (resource
                        && (resource->type() == PHAssetResourceTypePhoto || resource->type() == PHAssetResourceTypeVideo
                            || resource->type() == PHAssetResourceTypeAlternatePhoto))
                        resources << resource;
            if (resources.isEmpty())
                return completion(NSError());
            // The folder is deleted with its last owner. `settle` holds it, and each request's
            // handler holds `settle`, so it lasts until the requests have answered.
            auto scratch = std::make_shared<QTemporaryDir>();
            auto remaining = std::make_shared<std::atomic<qsizetype>>(resources.size());
            auto firstError = std::make_shared<std::pair<std::mutex, NSError>>();
            auto answered = std::make_shared<std::atomic<bool>>(false);
            // Answers for the whole photo exactly once: at the first error, or at the last
            // resource if there was none. If the second of three fails, `completion` gets that
            // error then, and the third finds `answered` already set.
            const auto settle = [completion, firstError, answered, scratch](bool last) {
                std::lock_guard<std::mutex> guard(firstError->first);
                if ((last || firstError->second) && !answered->exchange(true))
                    completion(firstError->second);
            };
            for (qsizetype i = 0; i < resources.size(); ++i) {
                const auto& resource = resources.at(i);
                const QString name = safeFileNameComponent(resource->originalFilename());
                // The index keeps apart two resources with the same file name, as 0-IMG_1.JPG and
                // 1-IMG_1.JPG. It is only for the scratch folder; the copy in the export folder
                // goes by the plain name.
                const QString temporary = QDir(scratch->path()).filePath(QStringLiteral("%1-%2").arg(i).arg(name));
                // Kept until the request answers.
                auto options = std::make_shared<PHAssetResourceRequestOptions>();
                // An original may be held only in iCloud, and without this the request could not
                // fetch it.
                options->setNetworkAccessAllowed(true);
                PHAssetResourceManager::defaultManager()->writeDataForAssetResource(
                    resource, QUrl::fromLocalFile(temporary), options.get(),
                    [run, copyInto, temporary, name, remaining, firstError, settle, options](const NSError& error) {
                        NSError failure = error;
                        if (!failure)
                            copyInto(temporary, QDir(run->folder).filePath(name), &failure);
                        // Removed as soon as it is copied, so a photo with several large resources
                        // does not keep them all on disk twice until the end.
                        QFile::remove(temporary);
                        if (failure) {
                            // This guard must end with its block: `settle` locks the same mutex,
                            // and std::mutex cannot be locked twice by one thread. Only the first
                            // error is kept.
                            std::lock_guard<std::mutex> guard(firstError->first);
                            if (!firstError->second)
                                firstError->second = failure;
                        }
                        // fetch_sub returns the value before the subtraction, so three resources
                        // see 3, 2 and 1, and the one that sees 1 is the last. The error is stored
                        // before this, so the last one cannot miss it.
                        settle(remaining->fetch_sub(1) == 1);
                    });
            }
        },
        [run, finished] { scheduleAfterExportAction(run->writtenInOrder(), finished); });
}

// 1 reveals the files in the file viewer, 2 opens them in the application the system picks, 3 in
// the one the user chose; another value does nothing.
void BatchExport::runAfterExportAction(long action, const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    switch (action) {
    case 1:
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs(urls);
        break;
    case 2:
        // The first file decides for the whole list: originals of mixed types all open in the
        // application found for the first.
        if (const QUrl app = NSWorkspace::sharedWorkspace().URLForApplicationToOpenURL(urls.first()); !app.isEmpty())
            openURLsWithAppURL(urls, app);
        break;
    case 3: {
        const QString app = NSUserDefaults::standardUserDefaults().stringForKey(kAfterExportAppKey);
        if (!app.isEmpty())
            openURLsWithAppURL(urls, QUrl::fromLocalFile(app));
        break;
    }
    default:
        break;
    }
}
