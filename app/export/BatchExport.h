#pragma once

#include "platform/graphics/CGColorSpace.h"

#include <QList>
#include <QString>
#include <functional>
#include <QUrl>
#include <memory>

class PHAsset;
class PhotoEditingViewController;

/// File naming tags, as the naming popup carries them.
enum ExportFileNamingTag : long {
    kExportNamingOriginal = 0,
    kExportNamingOriginalPlusDate = 1,
    kExportNamingSequence = 2,
    kExportNamingSuffix = 3,
};

/// Output size tags, as the size popup carries them.
enum ExportSizeTag : long {
    kExportSizeCustom = -1,
    kExportSizeFull = 0,
    kExportSizeLarge = 1,
    kExportSizeMedium = 2,
    kExportSize2048 = 3,
    kExportSize1024 = 4,
};

/// The export of edited assets to files: how the remembered settings become a size and file
/// names. Every name it makes is one path component, whatever the asset's name or the typed
/// suffix holds, so an export never leaves the chosen folder. Main thread.
class BatchExport {
public:
    BatchExport() = default;
    virtual ~BatchExport() = default;

    /// The longest side for the remembered "Last Export Size Tag" (0: full size); the custom
    /// size as stored, where anything outside 1…100000 counts as full size.
    qint64 exportSize() const;
    /// The file name with extension for naming tags 0 to 3 (others as 0). The sequence number
    /// is the index, at least 1, with at least padding + 1 digits.
    static QString customNameWithBaseName(const QString& baseName, long namingFormat, long paddingDigits,
                                          qint64 index, const QString& extension, const QString& suffix);
    /// The custom name in the folder, made free among its entries (compared without case).
    static QUrl outputFileURLWithBaseURL(const QUrl& folder, const QString& fileName, qint64 index,
                                         long namingFormat, long paddingDigits, const QString& extension,
                                         const QString& suffix);
    /// The asset's original file name, "Unknown File Name" when it has none, as one path
    /// component; without its extension when asked.
    static QString exportFileNameForAsset(const std::shared_ptr<PHAsset>& asset, bool removeExtension);
    /// The remembered settings one export works with, read once at its start.
    struct Settings {
        int depth = 8;
        CGColorSpaceRef colorSpace;
        QString extension;
        qint64 dpi = 0;
        qint64 compression = 0;
        qint64 finalSize = 0;
        long naming = 0;
        qint64 startingNumber = 1;
        QString customName;
        long padding = 0;
        QString suffix;
        QString watermarkName;
        bool several = false;
    };
    Settings settingsForExportOf(qsizetype assetCount) const;

    /// The editor of the photo open in the viewer, written through directly (nullptr: none).
    void setPevcForCurrentAsset(PhotoEditingViewController* controller) { m_pevcForCurrentAsset = controller; }
    /// Exports the assets with the remembered settings: one asset to the panel's file URL,
    /// several into the panel's folder under free names; originals are copied. Returns at
    /// once. Nothing already in the folder is ever replaced except the one file the save
    /// panel confirmed. The after-export action runs on what was written.
    void exportAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& outputURL, bool exportOriginal);
    /// Copies the originals into the folder under free names, each whole or not at all.
    void exportOriginalAssets(const QList<std::shared_ptr<PHAsset>>& assets, const QUrl& folder);
    /// Reveal (1), open with the default application of the first file (2), or with the
    /// chosen application (3); anything else does nothing.
    static void runAfterExportAction(long action, const QList<QUrl>& urls);
    /// Moves the finished file at `source` to `destination`, or to the next free "-n" name
    /// when that appeared meanwhile; never replaces. The path it took, or empty on failure.
    static QString commitWithoutReplacing(const QString& source, const QString& destination, QString* failure);
    /// Called once an export or copy has run its after-export action (tests).
    void setExportFinishedHandler(std::function<void(const QList<QUrl>& written)> handler)
    {
        m_finished = std::move(handler);
    }

    /// The name as one path component: no "/" or NUL, never "", "." or "..", and short
    /// enough for the file system with room for a "-n" and an extension.
    static QString safeFileNameComponent(const QString& name);

private:
    void finishExport(const QList<QUrl>& written);

    PhotoEditingViewController* m_pevcForCurrentAsset = nullptr;
    std::function<void(const QList<QUrl>&)> m_finished;
};
