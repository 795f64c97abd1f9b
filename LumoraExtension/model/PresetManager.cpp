/*
 * Loads, merges, orders and writes the shared preset list, and handles camera assignments, the
 * previous edit and single-preset files. Construction and reloadPresets both run _loadPresets,
 * which takes the list file or the built-in presets, applies one-time steps guarded by
 * user-defaults flags, drops repeated names, sorts by the order file and saves if something
 * changed. _loadUserPresets decides through m_listWritable whether saveAllPresets may write, so it
 * runs before that save. List and order are separate files joined by preset name.
 */
#include "LumoraExtension/model/PresetManager.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/DefaultPresets.h"
#include "LumoraExtension/model/Preset.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

namespace {

const QString kGroupIdentifier = QStringLiteral("Q2ZK7W4TX9.group.com.orvane.Lumora");
const QString kListFileName = QStringLiteral("Lumora Preset List.lumoraPresetsList");
const QString kOrderFileName = QStringLiteral("Lumora Preset Order.plist");
// Both keys belong to the order file's format: savePresetOrder writes them and _orderPresets looks
// them up. A changed text would make existing orders or assignments read as empty.
const QString kPresetsInOrderKey = QStringLiteral("Presets in order");
const QString kCameraPresetsKey = QStringLiteral("Camera Presets");
// This flag and the two after it each record that a step of _loadPresets has run. A changed key
// text would make that step run again on lists already treated.
const QString kCheckedVersion3Key = QStringLiteral("Checked Version 3 Presets Key");
const QString kCheckedVersion2Key = QStringLiteral("Checked Version 2.1+Localization Presets Key");
const QString kCheckedRAWLightenKey = QStringLiteral("Checked RAW Lighten (2.1)");
const QString kRAWLightenName = QStringLiteral("RAW Lighten");
const QString kPreviousEditName = QStringLiteral("Previous Edit");

QString localized(const QString& key) { return localizedStringAndWarn(key, nullptr); }

QString errorText(const NSError& error)
{
    const QString debug = error.userInfo().value(QStringLiteral("NSDebugDescription")).toString();
    return debug.isEmpty() ? error.localizedDescription() : debug;
}

// An exact, case-sensitive match, unlike the clash test in savePreset. The list must hold no null
// pointers.
bool containsName(const QList<PresetPtr>& presets, const QString& name)
{
    for (const PresetPtr& preset : presets)
        if (preset->name() == name)
            return true;
    return false;
}

// Compares pairwise and in order, leaving names and versions out, so that
// convertEnglishToLocalizedPresets can recognise the same preset under another name.
bool adjustmentsEqual(const QList<AdjustmentPtr>& a, const QList<AdjustmentPtr>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!NSObject::isEqual(a[i].get(), b[i].get()))
            return false;
    return true;
}

/// Renames an unreadable file beside itself so that nothing written later replaces it.
bool keepAside(const QString& path, const QString& reason)
{
    // An empty result means the move failed. The false returned for it ends up in m_listWritable
    // and holds back later saves.
    const QString aside = moveUnreadableFileAside(path);
    if (aside.isEmpty()) {
        NSLog(QStringLiteral("preset list unreadable (%1) and could not be moved aside; it will not be overwritten")
                  .arg(reason));
        return false;
    }
    NSLog(QStringLiteral("preset list unreadable (%1); kept as %2").arg(reason, aside));
    return true;
}

} // namespace

// Loading can also write: on a first start the built-in presets are saved from inside this
// constructor.
PresetManager::PresetManager() { _loadPresets(); }

PresetManager::~PresetManager() = default;

PresetManager& PresetManager::sharedPresetManager()
{
    // Built on the first call, which therefore reads the files; later calls return the same object
    // without going to disk.
    static PresetManager manager;
    return manager;
}

QString PresetManager::_presetsDirectory()
{
    const QUrl container
        = NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(kGroupIdentifier);
    // The empty string stands for "no folder". The two path methods below pass it on, because
    // joining a file name to it would give a path relative to the working directory.
    if (!container.isLocalFile())
        return {};
    return QDir(container.toLocalFile()).filePath(QStringLiteral("Library/Application Support"));
}

QString PresetManager::_presetListFileName()
{
    const QString folder = _presetsDirectory();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kListFileName);
}

QString PresetManager::_presetOrderFileName()
{
    const QString folder = _presetsDirectory();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kOrderFileName);
}

bool PresetManager::prepareFolderForWriting()
{
    // Both save methods call this before asking for a path, so they stop here when there is no
    // folder, and the list in memory stays as it is.
    const QString folder = _presetsDirectory();
    if (folder.isEmpty()) {
        NSLog(QStringLiteral("no app group container; presets are kept in memory only"));
        return false;
    }
    // The platform gives every container this folder; here it is made on first use.
    if (QDir().mkpath(folder))
        return true;
    NSLog(QStringLiteral("couldn't create the preset folder %1; presets are kept in memory only").arg(folder));
    return false;
}

std::optional<QList<PresetPtr>> PresetManager::_loadUserPresets(bool* changed)
{
    m_cameraPresets.clear();
    // Each load starts afresh: a block left by an earlier unreadable file is lifted, so
    // reloadPresets can bring saving back once the file is readable or gone.
    m_listWritable = true;
    const QString path = _presetListFileName();
    // A missing file is no failure. The caller falls back to the built-in presets and the list
    // stays writable.
    if (path.isEmpty() || !QFile::exists(path))
        return std::nullopt;

    QFile file(path);
    // Stays empty while the read succeeds. The different failures only fill in this text, and one
    // branch further down handles them together.
    QString problem;
    QVariant root;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        NSError error;
        root = Preset::unarchivedPresetArchive(file.readAll(), &error);
        if (!error.isNull())
            problem = errorText(error);
        else if (root.typeId() != QMetaType::QVariantList)
            problem = QStringLiteral("its root is not an array");
    }
    // Closed before the file may be renamed or copied below, since some platforms refuse to rename
    // an open file.
    file.close();

    // A root that is not an array gives an empty list here, so these lines need no check of their
    // own after a failed read.
    const QVariantList entries = root.toList();
    QList<PresetPtr> presets = objectsFromVariantList<Preset>(entries);
    // Presets this version refuses (a newer one wrote them) would vanish with the next save.
    if (problem.isEmpty() && !entries.isEmpty() && presets.isEmpty())
        problem = QStringLiteral("none of its presets can be read");
    if (!problem.isEmpty()) {
        NSLog(QStringLiteral("unable to deserialize preset list into an array"));
        m_listWritable = keepAside(path, problem);
        return std::nullopt;
    }
    // With 5 entries and 3 readable presets, 2 are reported and the whole file is copied first;
    // only then does *changed ask for a rewrite with the 3. If the copy fails, saving is switched
    // off instead and the 3 are still returned.
    if (presets.size() < entries.size()) {
        // Keep a copy of what could not be read, then write the list without it once.
        const QString copy = path + QStringLiteral(".unread-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (QFile::exists(copy) || QFile::copy(path, copy)) {
            NSLog(QStringLiteral("%1 of the stored presets cannot be read; the list is kept as %2")
                      .arg(entries.size() - presets.size())
                      .arg(copy));
            *changed = true;
        } else {
            m_listWritable = false;
        }
    }
    return presets;
}

void PresetManager::_loadPresets()
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    bool changed = false;
    const std::optional<QList<PresetPtr>> user = _loadUserPresets(&changed);
    QList<PresetPtr> list;
    if (user && !user->isEmpty()) {
        QList<PresetPtr> added;
        // Compares with the user's list only, not with what was already added, so a name found in
        // both later sets is collected twice. The pass that fills unique removes the second one.
        const auto collectMissing = [&](const QList<PresetPtr>& later) {
            for (const PresetPtr& preset : later)
                if (!containsName(*user, preset->name()))
                    added.append(preset);
        };
        // The version 3 set goes first, so where both sets have a preset of the same name, this
        // one is kept.
        if (!defaults.boolForKey(kCheckedVersion3Key))
            collectMissing(DefaultPresets::defaultPresets_3());
        if (!defaults.boolForKey(kCheckedVersion2Key))
            collectMissing(DefaultPresets::defaultPresets_2());
        // The user's presets stand in front, so they win over added ones when repeated names are
        // dropped.
        list = *user + added;
        if (!added.isEmpty())
            changed = true;
        // Runs after the merge so that added presets with English names are converted too. A
        // conversion can produce a name already in the list, which is why repeats are removed
        // afterwards.
        if (std::optional<QList<PresetPtr>> converted = convertEnglishToLocalizedPresets(list)) {
            list = *converted;
            changed = true;
        }
        defaults.setBool(true, kCheckedVersion2Key);
        defaults.setBool(true, kCheckedVersion3Key);
    } else {
        // First start, an unreadable list or one the user emptied: the built-in presets.
        list = localizedDefaultPresets();
        m_presets = list;
        changed = true;
        // They hold the later sets already; merging those again would bring back presets
        // the user deletes before the next start.
        defaults.setBool(true, kCheckedVersion2Key);
        defaults.setBool(true, kCheckedVersion3Key);
    }

    // The first preset of a name stays: Warm, Cool, Warm becomes Warm, Cool. The order file and
    // the camera assignments refer to presets by name alone, so a repeated name would be ambiguous
    // there.
    QSet<QString> seen;
    QList<PresetPtr> unique;
    for (const PresetPtr& preset : list)
        if (!seen.contains(preset->name())) {
            seen.insert(preset->name());
            unique.append(preset);
        }
    list = unique;

    // Runs once per set of user defaults, on a first start as well. It looks for the preset under
    // its English or localized name, since the list may hold either, and switches on the first
    // "Enhance" adjustment in it.
    if (!defaults.boolForKey(kCheckedRAWLightenKey)) {
        const QString localizedName = localized(kRAWLightenName);
        for (const PresetPtr& preset : list) {
            if (preset->name() != kRAWLightenName && preset->name() != localizedName)
                continue;
            for (const AdjustmentPtr& adjustment : preset->adjustments())
                if (adjustment && adjustment->name() == QLatin1String("Enhance")) {
                    adjustment->setApplied(true);
                    changed = true;
                    break;
                }
            // Names are unique by now, and only the first preset that matches is considered,
            // whether or not it had the adjustment.
            break;
        }
        // Set even when no such preset was found, so one that turns up later is left as it is.
        defaults.setBool(true, kCheckedRAWLightenKey);
    }

    // Ordering comes last because it matches on final names, after localization and the removal of
    // repeats. A different order alone does not cause a save, as the order file already records
    // it.
    m_presets = _orderPresets(list);
    if (changed)
        saveAllPresets();
}

QList<PresetPtr> PresetManager::_orderPresets(const QList<PresetPtr>& presets)
{
    // Cleared before the early returns, so a missing or unreadable order file leaves no
    // assignments from an earlier load.
    m_cameraPresets.clear();
    const QString path = _presetOrderFileName();
    if (path.isEmpty() || !QFile::exists(path))
        return presets;
    NSError error;
    const QVariant plist = propertyListFromFile(path, &error);
    if (plist.typeId() != QMetaType::QVariantMap) {
        // A file can parse well and still have another kind of root, which leaves no error; one is
        // made here so the log has something to say.
        if (error.isNull())
            error = NSError::withDescription(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                                             QStringLiteral("The order file's root is not a dictionary."));
        NSLog(QStringLiteral("couldn't read property list for preset order, got error = %1").arg(errorText(error)));
        return presets;
    }
    const QVariantMap order = plist.toMap();

    QList<PresetPtr> ordered;
    // Presets move from here into ordered as the file names them. With A, B, C loaded and C, A, C
    // in the file, C and A are taken, the second C finds nothing, and B follows at the end. Names
    // without a preset are skipped, and presets the file does not mention keep their relative
    // order.
    QList<PresetPtr> remaining = presets;
    for (const QVariant& name : order.value(kPresetsInOrderKey).toList()) {
        if (name.typeId() != QMetaType::QString)
            continue;
        // Each preset once, even when the file names it twice.
        for (qsizetype i = 0; i < remaining.size(); ++i)
            if (remaining[i]->name() == name.toString()) {
                ordered.append(remaining.takeAt(i));
                break;
            }
    }
    ordered += remaining;

    // Assignments to presets that are not in the list are left out of memory. They stay in the
    // file until savePresetOrder next writes it.
    const QVariantMap cameras = order.value(kCameraPresetsKey).toMap();
    for (auto it = cameras.cbegin(); it != cameras.cend(); ++it)
        if (it->typeId() == QMetaType::QString && containsName(ordered, it->toString()))
            m_cameraPresets.insert(it.key(), it->toString());
    return ordered;
}

void PresetManager::reloadPresets()
{
    // The load finishes before the notification goes out, so observers see the new list. Presets
    // read from disk are new objects, and pointers kept from before no longer belong to the list.
    _loadPresets();
    NSNotificationCenter::defaultCenter().postNotificationName(PresetsDidChangeNotification);
}

void PresetManager::savePreset(const PresetPtr& preset)
{
    if (!preset)
        return;
    for (qsizetype i = 0; i < m_presets.size(); ++i)
        if (m_presets[i]->name().compare(preset->name(), Qt::CaseInsensitive) == 0) {
            // Changes the caller's own object, so its name after the call is the one stored in the
            // list.
            preset->setName(preset->name() + QStringLiteral("-2"));
            // Starts over from the first entry, because the new name may clash with one already
            // passed. With "warm-2" and "Warm" in the list, a new "Warm" becomes "Warm-2" at the
            // second entry, then "Warm-2-2" on the next pass.
            i = -1;
        }
    m_presets.append(preset);
    saveAllPresets();
}

void PresetManager::deletePresets(const QList<PresetPtr>& presets)
{
    // Compares by value rather than by pointer, so a copy of a listed preset also removes it. The
    // order file is not rewritten here; the next load skips names that have lost their preset.
    m_presets.removeIf([&](const PresetPtr& candidate) {
        for (const PresetPtr& gone : presets)
            if (NSObject::isEqual(candidate.get(), gone.get()))
                return true;
        return false;
    });
    saveAllPresets();
}

void PresetManager::saveAllPresets()
{
    if (!m_listWritable) {
        NSLog(QStringLiteral("preset list not written: the unreadable list could not be kept aside"));
        return;
    }
    if (!prepareFolderForWriting())
        return;
    NSError error;
    const QByteArray data = Utilities::archivedDataWithRootObject(QVariant(variantListFromObjects(m_presets)), false, &error);
    if (data.isEmpty()) {
        NSLog(QStringLiteral("couldn't convert preset list to plist, error = %1").arg(errorText(error)));
        return;
    }
    // A failed write is only logged. The callers are not told, and the change lives on in memory
    // until a later save succeeds.
    if (!writeDataAtomically(data, _presetListFileName(), &error))
        NSLog(QStringLiteral("couldn't write preset list to disk, error = %1").arg(errorText(error)));
}

void PresetManager::savePresetOrder()
{
    if (!prepareFolderForWriting())
        return;
    // The position in this array is the order itself; _orderPresets follows it from front to back.
    QVariantList names;
    for (const PresetPtr& preset : m_presets)
        names.append(preset->name());
    QVariantMap cameras;
    for (auto it = m_cameraPresets.cbegin(); it != m_cameraPresets.cend(); ++it)
        cameras.insert(it.key(), it.value());
    NSError error;
    const QByteArray data = dataFromPropertyList(
        QVariantMap{{kPresetsInOrderKey, names}, {kCameraPresetsKey, cameras}}, NSPropertyListXMLFormat_v1_0, &error);
    if (data.isEmpty()) {
        NSLog(QStringLiteral("couldn't convert presets to plist, error = %1").arg(errorText(error)));
        return;
    }
    writeDataAtomically(data, _presetOrderFileName());
}

void PresetManager::assignPresetName(const QString& presetName, const QString& cameraModel)
{
    if (presetName.isEmpty())
        m_cameraPresets.remove(cameraModel);
    else
        m_cameraPresets.insert(cameraModel, presetName);
    savePresetOrder();
}

PresetPtr PresetManager::loadLastEditPreset() const
{
    // A missing value has another type than a byte array, so this one test covers both nothing
    // stored and a value of the wrong kind.
    const QVariant stored = NSUserDefaults::standardUserDefaults().objectForKey(LastEditPresetDefaultsKey);
    if (stored.typeId() != QMetaType::QByteArray)
        return nullptr;
    return Preset::presetWithData(stored.toByteArray());
}

void PresetManager::saveLastEditPresetWithAdjustments(const QList<AdjustmentPtr>& adjustments)
{
    QList<AdjustmentPtr> stored;
    for (const AdjustmentPtr& adjustment : adjustments)
        if (adjustment)
            stored.append(adjustment->copyForStoredEdit());
    // The preset exists only to be archived and goes away with this call. Its name is localized
    // now, so the stored edit keeps the language in use when it was saved.
    const Preset preset(localized(kPreviousEditName), stored);
    const QByteArray data = preset.archivedData();
    // If archiving fails, the previous edit stored earlier stays in place.
    if (!data.isEmpty())
        NSUserDefaults::standardUserDefaults().setObject(data, LastEditPresetDefaultsKey);
}

QList<PresetPtr> PresetManager::defaultPresets() { return DefaultPresets::defaultPresets(); }

QList<PresetPtr> PresetManager::localizedDefaultPresets()
{
    // Renaming changes the objects themselves, which works because each call gets new ones; with
    // shared objects the built-in presets would lose their English names.
    QList<PresetPtr> presets = DefaultPresets::defaultPresets();
    for (const PresetPtr& preset : presets)
        preset->setName(localized(preset->name()));
    return presets;
}

std::optional<QList<PresetPtr>> PresetManager::convertEnglishToLocalizedPresets(const QList<PresetPtr>& presets)
{
    QList<PresetPtr> list = presets;
    bool replaced = false;
    for (const PresetPtr& builtIn : localizedDefaultPresets()) {
        // If "Warm" is localized as "Chaud", a listed "Warm" with the adjustments of the built-in
        // "Chaud" is replaced where it stands. One whose adjustments the user changed keeps its
        // name and content. Where localization returns the same text, the first test fails and
        // nothing is replaced.
        for (qsizetype i = 0; i < list.size(); ++i) {
            const PresetPtr& candidate = list[i];
            if (candidate->name() != builtIn->name() && localized(candidate->name()) == builtIn->name()
                && adjustmentsEqual(candidate->adjustments(), builtIn->adjustments())) {
                list[i] = builtIn;
                replaced = true;
                // One replacement for each built-in preset; a second match further down the list
                // stays as it is.
                break;
            }
        }
    }
    // Returning nothing, rather than an equal list, tells _loadPresets that this step gives no
    // reason to save.
    if (!replaced)
        return std::nullopt;
    return list;
}

bool PresetManager::exportPreset(const PresetPtr& preset, const QString& path, NSError* error)
{
    if (!preset)
        return false;
    const QByteArray data = preset->archivedData(error);
    // The write is reached only with data in hand, so a failed archive leaves a file already at
    // the path untouched.
    return !data.isEmpty() && writeDataAtomically(data, path, error);
}

PresetPtr PresetManager::importPreset(const QString& path, NSError* error)
{
    // Only reads the file: the preset returned is not in the list until it is handed to
    // savePreset.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = NSError(NSCocoaErrorDomain, file.exists() ? NSFileReadNoPermissionError : NSFileReadNoSuchFileError,
                             {{NSFilePathErrorKey, path}, {NSLocalizedDescriptionKey, file.errorString()}});
        return nullptr;
    }
    NSError decodeError;
    PresetPtr preset = Preset::presetWithData(file.readAll(), &decodeError);
    // A preset refused while decoding (no name, a newer version) leaves no error of its own;
    // the person importing it is still told why nothing came in.
    if (!preset && decodeError.isNull())
        decodeError = NSError::withDescription(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                                               QStringLiteral("The file holds no preset this version can read."));
    // Assigned on success too, so an error left in the caller's variable from before is cleared.
    if (error)
        *error = decodeError;
    return preset;
}
