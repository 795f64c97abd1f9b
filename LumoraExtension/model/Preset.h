#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class Adjustment;
class Preset;
using AdjustmentPtr = std::shared_ptr<Adjustment>;
using PresetPtr = std::shared_ptr<Preset>;

/// A named list of adjustments that the user applies to a photo. Its keyed archive is the
/// content of the preset list, of an exported preset file and of the stored previous edit:
/// "name", "version" and "adjustments", one {"adjustment class", "adjustment data"}
/// dictionary per adjustment, each data a keyed archive of its own.
///
/// Presets arrive from files users keep and exchange, so archives of presets are decoded
/// admitting only presets, adjustments and plain values (see unarchivedPresetArchive); an
/// adjustment whose class this build lacks, or whose data does not decode, is dropped from
/// its preset and the rest kept.
class Preset : public NSObject, public NSSecureCoding {
    LM_OBJECT(Preset)
public:
    /// Presets newer than this are refused when read.
    static constexpr qint64 kCurrentVersion = 1;

    /// "Anonymous Preset", version 1, no adjustments.
    Preset();
    Preset(const QString& name, const QList<AdjustmentPtr>& adjustments);
    ~Preset() override;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    qint64 version() const { return m_version; }
    void setVersion(qint64 version) { m_version = version; }
    const QList<AdjustmentPtr>& adjustments() const { return m_adjustments; }
    void setAdjustments(const QList<AdjustmentPtr>& adjustments) { m_adjustments = adjustments; }

    bool allowsMultipleInstances() const { return false; }
    /// Decoding checks the class of everything it builds.
    static bool supportsSecureCoding() { return true; }

    // NSObject
    /// "name = …, version = …, adjustments = …\n".
    QString description() const override;
    /// A preset (or subclass) with the same version, exact name and pairwise equal
    /// adjustments.
    bool isEqual(const NSObject* other) const override;
    bool isEqualTo(const NSObject* other) const { return isEqual(other); }
    /// From the name alone.
    std::size_t hash() const override;
    /// A new preset with the name, the version and a new array of the same adjustment
    /// objects.
    NSObjectPtr copyObject() const override;
    PresetPtr copy() const { return std::static_pointer_cast<Preset>(copyObject()); }

    void encodeWithCoder(NSCoder& coder) const override;
    /// Nil for an empty or missing name, or a version of 2 or more (logged).
    static PresetPtr initWithCoder(NSCoder& coder);

    /// The archive of this preset as a root object (empty data and the error on failure).
    QByteArray archivedData(NSError* error = nullptr) const;
    /// The root of an archive holding presets (a preset, or arrays and dictionaries of
    /// them): nil and the error, logged, when it is not a keyed archive or names a class
    /// other than Preset or a plain value class.
    static QVariant unarchivedPresetArchive(const QByteArray& data, NSError* error = nullptr);
    /// unarchivedPresetArchive whose root must be a preset.
    static PresetPtr presetWithData(const QByteArray& data, NSError* error = nullptr);

private:
    QString m_name;
    qint64 m_version = kCurrentVersion;
    QList<AdjustmentPtr> m_adjustments;
};
