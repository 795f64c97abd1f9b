#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class Adjustment;
class PHAsset;

namespace lumora::export_test {

/// Pumps the main queue and Qt's events until `done` answers YES or `seconds` pass.
bool waitUntil(const std::function<bool()>& done, double seconds = 60);

/// The application delegate's alerts, recorded; every alert answers the first button, a
/// question with two buttons `questionAnswer`.
class AlertRecorder : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override;
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override;
    QStringList alerts;
    long questionAnswer = 1000;
};

/// Files as the library and the real batch processing with its windowless editor, as the
/// application runs them.
void useRealBatchProcessing();

/// A folder window as its grid sees it.
struct FolderWindow : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return false; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override {}
    const void* notificationObject() const override { return this; }
};

/// Every remembered export setting the dialog and the export road read.
const QStringList& exportSettingKeys();
/// Forgets them all, so each test starts from the defaults and leaves none behind.
void resetExportSettings();

/// Runs one export with the remembered settings and waits for its end, after-export action
/// included; the files it reports written (empty when it did not end in time).
QList<QUrl> exportAndWait(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& target, bool originals = false,
                          double seconds = 60);

/// Saves a sidecar for the photo holding the adjustments (each applied; a RAW adjustment
/// replaces the model's default one). `orientation` > 0
/// settles the file's and the user's turn as the editor does on opening; 0 leaves them as a
/// model never shown stores them. `userOrientation` > 0 is the user's own turn instead.
bool saveSidecar(const QString& photoPath, const QList<std::shared_ptr<Adjustment>>& adjustments, int orientation,
                 QString* failure, int userOrientation = 0);

/// exiftool's numeric tags (`-j -n`) of the files or folders, by file name; `tags` picks
/// which (empty: all).
QHash<QString, QJsonObject> exiftoolTags(const QStringList& paths, const QStringList& tags = {});

} // namespace lumora::export_test
