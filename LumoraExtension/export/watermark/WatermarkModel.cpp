/*
 * Keeps one watermark's settings in memory and stores them as a keyed archive in a single settings
 * file, next to a copy of the chosen picture. saveChanges() archives the model through
 * encodeWithCoder() and writes the file; watermarkModelFromData() reads it back through
 * watermarkModelFromArchive() and initWithCoder(), and falls back to defaults when that fails. The
 * picture travels separately: saveWatermarkImageAtURL() copies the file and changes only the name
 * in memory, so saveChanges() has to follow for the name to last. File names are checked when a
 * path is built from them, not when they are set or decoded.
 */
#include "LumoraExtension/export/watermark/WatermarkModel.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/NSColor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

LM_REGISTER_CODING_CLASS(WatermarkModel, NSObject)

namespace {

const QString kSettingsFileName = QStringLiteral("watermarkData.dat");

// These strings are the stored format. Renaming one makes existing files read as if that setting
// were missing.
const QString kUseImageKey = QStringLiteral("useImage");
const QString kImageLeafFileNameKey = QStringLiteral("imageLeafFileName");
const QString kWatermarkTextKey = QStringLiteral("watermarkText");
const QString kFamilyNameKey = QStringLiteral("watermarkTextFamilyName");
const QString kFontNameKey = QStringLiteral("watermarkTextFontName");
const QString kTextColorKey = QStringLiteral("watermarkTextColor");
const QString kOutlineKey = QStringLiteral("outlineTextOption");
const QString kOpacityKey = QStringLiteral("opacity");
const QString kSizeKey = QStringLiteral("size");
const QString kXInsetKey = QStringLiteral("xInset");
const QString kYInsetKey = QStringLiteral("yInset");
const QString kPositionKey = QStringLiteral("position");

// Keeps null and empty apart in the archive: a null string becomes an invalid QVariant, an empty
// one is still stored as a string.
QVariant stringObject(const QString& s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

/// The name comes from a file anyone may edit: only a plain name inside the folder may
/// become a path we read, replace or delete.
bool isPlainLeafName(const QString& name)
{
    // The settings name is refused as well, because a picture of that name would replace the
    // settings on copying and take them along on deletion.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != kSettingsFileName;
}

void logError(const char* method, const QString& description)
{
    NSLogf("error in %s: %s", method, qPrintable(description));
}

} // namespace

// Only the colour needs setting here. Text and font names start empty, so a new model is not valid
// until they are filled in.
WatermarkModel::WatermarkModel()
    : m_watermarkTextColor(NSColor::whiteColor())
{
}

bool WatermarkModel::watermarkIsValid() const
{
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(m_opacity > 0) || !(m_size > 0))
        return false;
    if (m_useImage)
        return !m_imageLeafFileName.isEmpty();
    return !m_watermarkText.isEmpty() && !m_watermarkTextFamilyName.isEmpty()
        && !m_watermarkTextFontName.isEmpty() && m_watermarkTextColor;
}

CGPoint WatermarkModel::unitizedPointForPosition(qint32 position, bool flipY) const
{
    // The default inset of 0.1 gives 0.02, which is 20 pixels on an image 1000 pixels wide;
    // position 2 then lies at 0.98. Centred coordinates ignore their inset.
    const CGFloat dx = 0.2 * m_xInset;
    const CGFloat dy = 0.2 * m_yInset;
    // With a yInset of 0.1, top is 0.02 and bottom 0.98 when y runs down; flipY swaps the two
    // values, so the cases below need no second version.
    const CGFloat top = flipY ? 1 - dy : dy;
    const CGFloat bottom = flipY ? dy : 1 - dy;
    switch (position) {
    case 0:
        return { dx, top };
    case 1:
        return { 0.5, top };
    case 2:
        return { 1 - dx, top };
    case 3:
        return { 1 - dx, bottom };
    case 4:
        return { 0.5, bottom };
    case 5:
        return { dx, bottom };
    case 6:
        return { 0.5, 0.5 };
    case 7:
        return { dx, 0.5 };
    case 8:
        return { 1 - dx, 0.5 };
    default:
        return { 0, 0 };
    }
}

QUrl WatermarkModel::watermarkModelDirectoryURL()
{
    return NSFileManager::defaultManager().URLForDirectory(
        NSApplicationSupportDirectory, NSUserDomainMask, QUrl(), true);
}

QUrl WatermarkModel::watermarkImageURL() const
{
    // Checked on each call because the setter and initWithCoder() accept any string.
    if (!isPlainLeafName(m_imageLeafFileName))
        return {};
    const QUrl folder = watermarkImageDirectoryURL();
    if (folder.isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(m_imageLeafFileName));
}

QString WatermarkModel::fullPath()
{
    const QUrl folder = watermarkModelDirectoryURL();
    // Never a path relative to wherever the process happens to run.
    if (folder.isEmpty())
        return QString();
    return QDir(folder.toLocalFile()).filePath(kSettingsFileName);
}

void WatermarkModel::saveChanges() const
{
    // The archiver takes a shared object; a model not held by one is archived as a copy.
    NSObjectPtr self = std::const_pointer_cast<NSObject>(weak_from_this().lock());
    // weak_from_this() yields nothing for a model that lives on the stack or in a plain member.
    if (!self)
        self = copyObject();
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(self), false, &error);
    // Logging does not end the method. Empty data or an empty path does, and the existing file
    // then stays untouched.
    if (error)
        logError("WatermarkModel::saveChanges", error.localizedDescription());
    const QString path = fullPath();
    if (data.isEmpty() || path.isEmpty())
        return;
    writeDataAtomically(data, path);
}

WatermarkModelPtr WatermarkModel::watermarkModelFromData()
{
    const QString path = fullPath();
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return std::make_shared<WatermarkModel>();
    // A file that exists but cannot be opened stays where it is; only one that was read and failed
    // to decode is moved aside.
    if (!file.open(QIODevice::ReadOnly)) {
        logError("WatermarkModel::watermarkModelFromData", file.errorString());
        return std::make_shared<WatermarkModel>();
    }
    const QByteArray data = file.readAll();
    file.close();

    NSError error;
    auto model = watermarkModelFromArchive(data, &error);
    if (model)
        return model;

    QString reason = error ? error.localizedDescription() : QStringLiteral("the file holds no watermark settings");
    // Kept for the user instead of letting the next save replace it.
    const QString aside = moveUnreadableFileAside(path);
    reason += aside.isEmpty() ? QStringLiteral(" (the file could not be moved aside)")
                              : QStringLiteral(" (kept as %1)").arg(QFileInfo(aside).fileName());
    logError("WatermarkModel::watermarkModelFromData", reason);
    return std::make_shared<WatermarkModel>();
}

WatermarkModelPtr WatermarkModel::watermarkModelFromArchive(const QByteArray& data, NSError* error)
{
    // The list must cover every class that encodeWithCoder() stores, so a new field holding
    // another kind of object needs its class added here.
    return objectFromVariant<WatermarkModel>(NSKeyedUnarchiver::unarchivedObjectOfClasses(
        { WatermarkModel::staticClassName(), NSColor::staticClassName(), QStringLiteral("NSString"),
            QStringLiteral("NSNumber") },
        data, error));
}

void WatermarkModel::deleteWatermarkImage() const
{
    // The URL is empty for a missing or unsuitable name, so nothing is removed then.
    const QUrl url = watermarkImageURL();
    if (!url.isEmpty())
        QFile::remove(url.toLocalFile());
}

bool WatermarkModel::saveWatermarkImageAtURL(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QString source = url.toLocalFile();
    const QString leaf = QFileInfo(source).fileName();
    const QString folder = watermarkImageDirectoryURL().toLocalFile();
    // isFile() also proves that the source exists. canonicalFilePath() is empty for a missing
    // file, so without this check a missing source and a missing destination would compare equal
    // below and the name would be accepted with no picture.
    if (!isPlainLeafName(leaf) || folder.isEmpty() || !QFileInfo(source).isFile())
        return false;
    const QString destination = QDir(folder).filePath(leaf);

    // Choosing the copy itself: replacing it would first destroy the only source.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(destination).canonicalFilePath()) {
        m_imageLeafFileName = leaf;
        return true;
    }
    // Copy beside the target and rename over it, so a failed copy never leaves half a picture.
    QString partial = destination + QStringLiteral(".partial");
    // QFile::copy() refuses to overwrite, so a leftover from an interrupted attempt would block
    // every later one.
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        return false;
    }
    // QFile::copy() carries over the source's permissions; this makes the copy readable and
    // writable by the owner alone, whatever the source had.
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
    std::error_code failed;
    // Unlike QFile::rename(), this replaces an existing destination on the same path, and with the
    // error code it reports failure without throwing.
    std::filesystem::rename(partial.toStdString(), destination.toStdString(), failed);
    if (failed) {
        QFile::remove(partial);
        return false;
    }
    // Set only after the rename succeeds, so every failure above leaves the earlier name in force.
    m_imageLeafFileName = leaf;
    return true;
}

bool WatermarkModel::isEqual(const NSObject* other) const
{
    const auto* o = dynamic_cast<const WatermarkModel*>(other);
    // Numbers must match exactly, while a null and an empty QString count as equal. A null or
    // foreign object fails the cast and gives false.
    return o && o->m_useImage == m_useImage && o->m_outlineTextOption == m_outlineTextOption
        && o->m_position == m_position && o->m_imageLeafFileName == m_imageLeafFileName
        && o->m_watermarkText == m_watermarkText && o->m_watermarkTextFamilyName == m_watermarkTextFamilyName
        && o->m_watermarkTextFontName == m_watermarkTextFontName
        && NSObject::isEqual(o->m_watermarkTextColor.get(), m_watermarkTextColor.get())
        && o->m_opacity == m_opacity && o->m_size == m_size && o->m_xInset == m_xInset
        && o->m_yInset == m_yInset;
}

QString WatermarkModel::description() const
{
    return QStringLiteral("%1 useImage = %2, text = \"%3\", font = %4 (%5), outline = %6, position = %7, "
                          "opacity = %8, size = %9, insets = %10 × %11, picture = %12")
        .arg(NSObject::description(), m_useImage ? QStringLiteral("YES") : QStringLiteral("NO"), m_watermarkText,
            m_watermarkTextFontName, m_watermarkTextFamilyName)
        .arg(m_outlineTextOption)
        .arg(m_position)
        .arg(m_opacity)
        .arg(m_size)
        .arg(m_xInset)
        .arg(m_yInset)
        .arg(m_imageLeafFileName);
}

NSObjectPtr WatermarkModel::copyObject() const
{
    auto copy = std::make_shared<WatermarkModel>(*this);
    // The copy constructor shares the colour object, so it is replaced here. The picture file is
    // not duplicated: both models name the same one.
    copy->m_watermarkTextColor = copyOf(m_watermarkTextColor);
    return copy;
}

void WatermarkModel::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeBool(m_useImage, kUseImageKey);
    if (!m_imageLeafFileName.isEmpty())
        coder.encodeObject(QVariant(m_imageLeafFileName), kImageLeafFileNameKey);
    coder.encodeObject(stringObject(m_watermarkText), kWatermarkTextKey);
    coder.encodeObject(stringObject(m_watermarkTextFamilyName), kFamilyNameKey);
    coder.encodeObject(stringObject(m_watermarkTextFontName), kFontNameKey);
    coder.encodeObject(m_watermarkTextColor, kTextColorKey);
    coder.encodeInt32(m_outlineTextOption, kOutlineKey);
    // Single precision, as the settings files have always stored them.
    coder.encodeFloat(float(m_opacity), kOpacityKey);
    coder.encodeFloat(float(m_size), kSizeKey);
    // 0.1 has no exact single-precision form and returns as roughly 0.1000000015, so a reloaded
    // model can differ from the saved one under isEqual(). 0.75 and 1.0 survive unchanged.
    coder.encodeFloat(float(m_xInset), kXInsetKey);
    coder.encodeFloat(float(m_yInset), kYInsetKey);
    coder.encodeInt32(m_position, kPositionKey);
}

WatermarkModelPtr WatermarkModel::initWithCoder(NSCoder& coder)
{
    // The defaults do not stand in for missing keys, since every setter below runs regardless:
    // without a "size" key the size becomes 0, not 0.75, and watermarkIsValid() answers false.
    auto model = std::make_shared<WatermarkModel>();
    model->setUseImage(coder.decodeBoolForKey(kUseImageKey));
    model->setImageLeafFileName(coder.decodeStringForKey(kImageLeafFileNameKey));
    model->setWatermarkText(coder.decodeStringForKey(kWatermarkTextKey));
    model->setWatermarkTextFamilyName(coder.decodeStringForKey(kFamilyNameKey));
    model->setWatermarkTextFontName(coder.decodeStringForKey(kFontNameKey));
    model->setWatermarkTextColor(coder.decodeObjectOfClass<NSColor>(kTextColorKey));
    model->setOutlineTextOption(coder.decodeInt32ForKey(kOutlineKey));
    model->setOpacity(coder.decodeFloatForKey(kOpacityKey));
    model->setSize(coder.decodeFloatForKey(kSizeKey));
    model->setXInset(coder.decodeFloatForKey(kXInsetKey));
    model->setYInset(coder.decodeFloatForKey(kYInsetKey));
    model->setPosition(coder.decodeInt32ForKey(kPositionKey));
    // One check after all the reads covers every field. Returning nullptr discards the partly
    // filled model and lets watermarkModelFromData() keep the file aside.
    if (coder.error())
        return nullptr;
    return model;
}
