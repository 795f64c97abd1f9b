#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <memory>

class Adjustment;
class NSError;
class Preset;
using AdjustmentPtr = std::shared_ptr<Adjustment>;
using PresetPtr = std::shared_ptr<Preset>;

/// The user's presets: one ordered list shared by the whole program, built-in and user
/// presets alike, the presets assigned to camera models, and the previous edit offered as
/// a preset of its own.
///
/// The list ("Lumora Preset List.lumoraPresetsList", a keyed archive of the presets) and
/// the order file ("Lumora Preset Order.plist") live in "Library/Application Support" of
/// the app group's container, so the application and the editing extension share them.
/// Every change is written at once and atomically. A list file that exists but cannot be
/// read is renamed aside ("….corrupt-<time>") before the built-in presets take its place.
/// Without the container the manager works in memory: the built-in presets, nothing written.
///
/// No lock: used from the main thread.
class PresetManager : public NSObject {
    LM_OBJECT(PresetManager)
public:
    /// Posted (no object) by reloadPresets on the calling thread.
    static inline const QString PresetsDidChangeNotification = QStringLiteral("Presets Did Change");
    /// The extension of an exported preset file.
    static inline const QString PresetFileExtension = QStringLiteral("lumoraPreset");
    /// Standard user-defaults key of the stored previous edit.
    static inline const QString LastEditPresetDefaultsKey = QStringLiteral("Last Edit Preset Default");

    /// A manager that has loaded the presets. The program uses the shared one.
    PresetManager();
    ~PresetManager() override;
    static PresetManager& sharedPresetManager();

    const QList<PresetPtr>& presets() const { return m_presets; }
    void setPresets(const QList<PresetPtr>& presets) { m_presets = presets; }
    /// Camera model to the name of the preset assigned to it.
    const QMap<QString, QString>& cameraPresetsDictionary() const { return m_cameraPresets; }
    void setCameraPresetsDictionary(const QMap<QString, QString>& dictionary) { m_cameraPresets = dictionary; }

    /// Loads again and posts PresetsDidChangeNotification.
    void reloadPresets();
    /// Renames the preset while its name clashes, ignoring case, with one in the list
    /// ("-2" appended each time), appends it and saves the list.
    void savePreset(const PresetPtr& preset);
    /// Removes every preset equal to one given and saves the list.
    void deletePresets(const QList<PresetPtr>& presets);
    /// Writes the list file from presets().
    void saveAllPresets();
    /// Writes the order file: the names in list order and the camera assignments.
    void savePresetOrder();
    /// Assigns the preset name to the camera model, or with an empty name removes the
    /// assignment, and writes the order file.
    void assignPresetName(const QString& presetName, const QString& cameraModel);

    /// The stored previous edit; nil when none is stored or it cannot be read.
    PresetPtr loadLastEditPreset() const;
    /// Stores the adjustments as the previous edit, each as its copy for a stored edit.
    void saveLastEditPresetWithAdjustments(const QList<AdjustmentPtr>& adjustments);

    /// The built-in presets, new objects on every call.
    static QList<PresetPtr> defaultPresets();
    /// The same with localized names.
    static QList<PresetPtr> localizedDefaultPresets();
    /// The list with built-in presets still carrying their English names replaced by their
    /// localized versions; nothing when no preset was replaced.
    static std::optional<QList<PresetPtr>> convertEnglishToLocalizedPresets(const QList<PresetPtr>& presets);

    /// Writes an exported preset file (atomically).
    static bool exportPreset(const PresetPtr& preset, const QString& path, NSError* error = nullptr);
    /// Reads an exported preset file; nil and the error when it holds no readable preset.
    static PresetPtr importPreset(const QString& path, NSError* error = nullptr);

    /// The preset folder; empty when the app group's container is unavailable.
    static QString _presetsDirectory();
    /// Full paths of the list and order files (empty without a folder).
    static QString _presetListFileName();
    static QString _presetOrderFileName();

private:
    std::optional<QList<PresetPtr>> _loadUserPresets(bool* changed);
    QList<PresetPtr> _orderPresets(const QList<PresetPtr>& presets);
    void _loadPresets();
    void _migratePresetsToFilesContainer() {}
    /// Creates the folder for a write; false (logged) when there is nowhere to write.
    static bool prepareFolderForWriting();

    QList<PresetPtr> m_presets;
    QMap<QString, QString> m_cameraPresets;
    /// Off when an unreadable list could not be put aside: writing would destroy it.
    bool m_listWritable = true;
};
