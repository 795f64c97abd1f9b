/*
 * Turns the remembered export settings and an asset's original name into an output size and a file
 * URL. A name is first looked up for the asset, then shaped by the naming format, cleaned into a
 * single path component, given its extension and finally made unique in the target folder. The
 * cleaning step is shared by the lookup and the shaping, because a pattern or a typed suffix can
 * bring in characters or length that the original name did not have. No state is held here between
 * calls; the size is read from the user defaults each time.
 */
#include "app/export/BatchExport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAssetResource.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

namespace {

const QString kUnknownFileName = QStringLiteral("Unknown File Name");
// Room under the usual 255-byte name limit for "-<n>" and an extension.
constexpr qsizetype kMaxStemBytes = 200;

// Cuts at the last dot only, so "a.b.jpg" becomes "a.b". A dot in first place does not count,
// which keeps ".hidden" whole instead of leaving an empty name.
QString removingExtension(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString sequenceNumber(qint64 index, long paddingDigits)
{
    // The padding counts extra digits beyond the first: padding 2 gives a width of 3, so index 7
    // becomes "007", while 1234 keeps all its digits. The clamp holds the width between 1 and 20
    // whatever was stored.
    const int digits = int(std::clamp(paddingDigits, 0L, 19L)) + 1;
    return QStringLiteral("%1").arg(std::max<qint64>(index, 1), digits, 10, QLatin1Char('0'));
}

} // namespace

qint64 BatchExport::exportSize() const
{
    const NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    switch (defaults.integerForKey(QStringLiteral("Last Export Size Tag"))) {
    case kExportSizeCustom: {
        const qint64 custom = defaults.integerForKey(QStringLiteral("Last Export Custom Size"));
        return custom >= 1 && custom <= 100000 ? custom : 0;
    }
    case kExportSizeLarge:
        return 4096;
    case kExportSizeMedium:
        return 3072;
    case kExportSize2048:
        return 2048;
    case kExportSize1024:
        return 1024;
    // The full-size tag has no case of its own and lands here together with unknown tags.
    default:
        return 0;
    }
}

QString BatchExport::safeFileNameComponent(const QString& name)
{
    QString safe = name;
    safe.remove(QLatin1Char('/'));
    safe.remove(QChar(0));
    // Cut whole characters (never half a surrogate pair) until the bytes fit.
    while (safe.toUtf8().size() > kMaxStemBytes) {
        // QString counts UTF-16 units, so removing the low half of a pair leaves its high half at
        // the end, and that has to go too.
        safe.chop(1);
        if (!safe.isEmpty() && safe.back().isHighSurrogate())
            safe.chop(1);
    }
    // Tested last because the removals above can produce these names: "//" ends up empty and "./"
    // ends up as ".".
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return kUnknownFileName;
    return safe;
}

QString BatchExport::customNameWithBaseName(const QString& baseName, long namingFormat, long paddingDigits,
                                            qint64 index, const QString& extension, const QString& suffix)
{
    // One-pass arguments: a "%1" inside a name stays text.
    QString name;
    switch (namingFormat) {
    case kExportNamingOriginalPlusDate:
        name = localizedString(QStringLiteral("fileNamingOriginalNamePlusDatePattern"))
                   .arg(baseName, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        break;
    case kExportNamingSequence:
        name = localizedString(QStringLiteral("fileNamingSequencePattern"))
                   .arg(baseName, sequenceNumber(index, paddingDigits));
        break;
    case kExportNamingSuffix:
        name = baseName + suffix;
        break;
    default:
        name = localizedString(QStringLiteral("fileNamingOriginalNamePattern")).arg(baseName);
        break;
    }
    // Cleaned before the extension is added, so that shortening a long name cannot cut the
    // extension off.
    name = safeFileNameComponent(name);
    const QString safeExtension = QString(extension).remove(QLatin1Char('/')).remove(QChar(0));
    return safeExtension.isEmpty() ? name : name + QLatin1Char('.') + safeExtension;
}

QUrl BatchExport::outputFileURLWithBaseURL(const QUrl& folder, const QString& fileName, qint64 index,
                                           long namingFormat, long paddingDigits, const QString& extension,
                                           const QString& suffix)
{
    const QString name = customNameWithBaseName(fileName, namingFormat, paddingDigits, index, extension, suffix);
    // The name is free only as of this call; commitWithoutReplacing handles a file that appears
    // before the finished one is moved into place.
    return QUrl::fromLocalFile(uniqueNameUsingNumber(QDir(folder.toLocalFile()).filePath(name)));
}

// A file asset is named from its URL; other assets use the metadata cache first and their
// resources only when that gives no name. A null asset passes both branches and gets the fallback
// name.
QString BatchExport::exportFileNameForAsset(const std::shared_ptr<PHAsset>& asset, bool removeExtension)
{
    QString name;
    if (const auto* file = dynamic_cast<const PHURLAsset*>(asset.get())) {
        // A name that is not UTF-8 is written as it reads, with U+FFFD for its odd bytes.
        name = displayableFileName(QFileInfo(file->url().toLocalFile()).fileName());
    } else if (asset) {
        const auto entry = AssetMetadataManager::metadataCacheEntryForAsset(asset);
        if (const auto* cached = dynamic_cast<const PHMetadataCacheEntry*>(entry.get()))
            name = cached->originalFileName;
        if (name.isEmpty() && catalinaOrLater()) {
            const auto resources = assetResourcesForAsset(asset);
            // Walks backwards, so with several photo resources the last one listed supplies the
            // name.
            for (auto it = resources.crbegin(); it != resources.crend(); ++it)
                if (*it && (*it)->type() == PHAssetResourceTypePhoto) {
                    name = (*it)->originalFilename();
                    break;
                }
        }
    }
    name = safeFileNameComponent(name);
    return removeExtension ? removingExtension(name) : name;
}
