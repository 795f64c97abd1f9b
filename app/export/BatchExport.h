#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class PHAsset;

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
    /// The name as one path component: no "/" or NUL, never "", "." or "..", and short
    /// enough for the file system with room for a "-n" and an extension.
    static QString safeFileNameComponent(const QString& name);
};
