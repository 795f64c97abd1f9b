/*
 * Runs exports and sidecar writes for tests on the calling thread and reads the tags of the
 * written files back. exportAndWait starts a BatchExport and then stays in waitUntil, whose loop
 * drains the main queue and Qt's events until the finish handler has run. The export works from
 * the shared user defaults, so a test clears the keys listed here, stores its own values and then
 * exports. saveSidecar builds an EditModel, serialises it and stores the bytes through the shared
 * EditDocumentManager, so it has to come before the export that should show the edit.
 */
#include "ExportTestSupport.h"

#include "app/export/BatchExport.h"
#include "app/export/BatchProcessing.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <algorithm>

namespace lumora::export_test {

// What is installed here outlives the calling test; the grid tests end by installing a null batch
// service and setting the shared LibraryServices to null.
void useRealBatchProcessing()
{
    PhotoEditingViewController::initialize();
    PhotoEditingViewController::registerInterface();
    FileLibraryServices::install();
    BatchProcessingServices::install(&BatchProcessing::sharedBatchProcessing());
}

bool waitUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds succeeds even with no
    // time left. The limit is checked only between rounds.
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        // Blocks posted to the main queue run here, on this thread; without the drain their
        // callbacks would not arrive and the wait would run out.
        dispatch_main_queue_drain();
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

long AlertRecorder::simpleAlertWithMessageText(const QString& text)
{
    alerts << text;
    return 1000;
}

long AlertRecorder::simpleAlertWithMessageText(const QString& text, const QString&, const QString&)
{
    // The two other strings are dropped: a test sees the message text alone and picks the reply
    // through questionAnswer.
    alerts << text;
    return questionAnswer;
}

const QStringList& exportSettingKeys()
{
    static const QStringList keys{"Last Export Size Tag",
                                  "Last Export File Format Tag",
                                  "Last Export Compression Quality Percentage",
                                  "Last Export Profile Tag",
                                  "Padding Digit Popup Default Tag",
                                  "Last Export DPI",
                                  "Last Export Custom Size",
                                  "Last Export Metadata Information Tag",
                                  "Last Export Copyright String",
                                  "Last Export After Export Tag",
                                  "Last Export After Export App Tag",
                                  "Last Export Apply Watermark",
                                  "Last Export File Naming Tag",
                                  "Last Export File Naming Custom Name",
                                  "Last Export File Naming Starting Number",
                                  "Last Export File Naming Suffix"};
    return keys;
}

void resetExportSettings()
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    for (const QString& key : exportSettingKeys())
        defaults.removeObjectForKey(key);
}

QList<QUrl> exportAndWait(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& target, bool originals,
                          double seconds)
{
    BatchExport exporter;
    bool done = false;
    QList<QUrl> written;
    // Set before the export starts, so that even an immediate finish is seen.
    exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
        written = urls;
        done = true;
    });
    exporter.exportAssets(assets, target, originals);
    if (!waitUntil([&] { return done; }, seconds))
        return {};
    return written;
}

bool saveSidecar(const QString& photoPath, const QList<std::shared_ptr<Adjustment>>& adjustments, int orientation,
                 QString* failure, int userOrientation)
{
    const QUrl url = QUrl::fromLocalFile(photoPath);
    auto model = std::make_shared<EditModel>(url);
    if (orientation > 0) {
        model->setFileOrientation(orientation);
        // With orientation 6 and no user turn both values become 6; with userOrientation 3 the
        // file's stays 6 and this one becomes 3.
        model->setTiffOrientation(userOrientation > 0 ? userOrientation : orientation);
        model->setOrientationSet(true);
    }
    QList<std::shared_ptr<Adjustment>> list = model->adjustments();
    for (const auto& adjustment : adjustments) {
        // This marks the caller's own object, since the list shares it by pointer.
        adjustment->setApplied(true);
        // A RAW adjustment given takes the place of the model's own: a model holds one.
        const auto own = std::find_if(list.begin(), list.end(),
                                      [](const auto& a) { return bool(std::dynamic_pointer_cast<RFTAdjustment>(a)); });
        // The search is repeated for each adjustment because appending can move the list's storage
        // and leave an older iterator dangling.
        if (std::dynamic_pointer_cast<RFTAdjustment>(adjustment) && own != list.end())
            *own = adjustment;
        else
            list << adjustment;
    }
    model->setAdjustments(list);
    const auto document =
        EditDocumentManager::sharedManager().editDocumentForAsset(PHURLAsset::assetWithURL(url), true, false);
    if (!document) {
        *failure = QStringLiteral("no edit document");
        return false;
    }
    document->setAdjustmentData(model->adjustmentData());
    NSError error;
    if (!document->saveWithError(&error)) {
        *failure = error.localizedDescription();
        return false;
    }
    return true;
}

QHash<QString, QJsonObject> exiftoolTags(const QStringList& paths, const QStringList& tags)
{
    // With -n an orientation comes as a number such as 6, not as words, so callers can compare it
    // with toInt().
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("-n")};
    // Naming tags limits the output to them, so the key the result is filed under is asked too.
    for (const QString& tag : tags.isEmpty() ? QStringList() : tags + QStringList{QStringLiteral("FileName")})
        arguments << QLatin1Char('-') + tag;
    arguments << QStringLiteral("--") << paths;
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), arguments);
    QHash<QString, QJsonObject> found;
    // Also false when exiftool could not be started, so both cases give an empty hash.
    if (!exiftool.waitForFinished(60000))
        return found;
    // Results are filed under the bare file name: of two equal names in different folders the
    // later one stays.
    for (const QJsonValue& value : QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array())
        found.insert(value.toObject().value(QStringLiteral("FileName")).toString(), value.toObject());
    return found;
}

} // namespace lumora::export_test
