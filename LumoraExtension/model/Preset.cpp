/*
 * Converts a named list of adjustments to a keyed archive and back, and gives it equality,
 * hashing, copying and a text form. On writing, each adjustment is archived separately and stored
 * beside its class name; on reading, adjustmentFromEntry checks an entry's shape and class before
 * unpacking it. Raw bytes come in through unarchivedPresetArchive, which fixes the classes
 * admitted, and presetWithData then narrows the root to a single preset.
 */
#include "LumoraExtension/model/Preset.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/Adjustment.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"

#include <QHash>

LM_REGISTER_CODING_CLASS(Preset, NSObject)

namespace {

// The key texts are the stored format, shared by encodeWithCoder and initWithCoder. With a
// different name key, for example, existing archives would seem to have no name and be refused.
const QString kNameKey = QStringLiteral("name");
const QString kVersionKey = QStringLiteral("version");
const QString kAdjustmentsKey = QStringLiteral("adjustments");
const QString kAdjustmentClassKey = QStringLiteral("adjustment class");
const QString kAdjustmentDataKey = QStringLiteral("adjustment data");

QString errorDetail(const NSError& error)
{
    // The debug text usually says more about a failed decode than the localized sentence, so it is
    // preferred when present.
    const QString debug = error.userInfo().value(QStringLiteral("NSDebugDescription")).toString();
    return debug.isEmpty() ? error.localizedDescription() : debug;
}

/// One adjustment from its own archive. Decoded securely: the archive must hold an
/// adjustment, and the adjustment decides what it admits inside itself.
AdjustmentPtr adjustmentFromEntry(const QVariant& entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QVariantMap map = entry.toMap();
    const QString className = map.value(kAdjustmentClassKey).toString();
    // Adjustments of kinds this build does not have are left out, quietly.
    if (className.isEmpty() || !NSCodingRegistry::isRegistered(className))
        return nullptr;
    const QVariant data = map.value(kAdjustmentDataKey);
    if (data.typeId() != QMetaType::QByteArray)
        return nullptr;
    // The class name has done its work as a filter and now only labels the log. The decoder is
    // asked for the Adjustment base class, and a failure costs this entry alone.
    NSError error;
    const QVariant object
        = NSKeyedUnarchiver::unarchivedObjectOfClass(Adjustment::staticClassName(), data.toByteArray(), &error);
    AdjustmentPtr adjustment = objectFromVariant<Adjustment>(object);
    if (!adjustment)
        NSLog(QStringLiteral("couldn't decode preset adjustment of class %1, error = %2")
                  .arg(className, errorDetail(error)));
    return adjustment;
}

} // namespace

Preset::Preset() : m_name(QStringLiteral("Anonymous Preset")) {}

Preset::Preset(const QString& name, const QList<AdjustmentPtr>& adjustments)
    : m_name(name), m_adjustments(adjustments)
{
}

Preset::~Preset() = default;

QString Preset::description() const
{
    QStringList items;
    for (const AdjustmentPtr& adjustment : m_adjustments)
        items << (adjustment ? adjustment->description() : QStringLiteral("(null)"));
    const QString list = items.isEmpty() ? QStringLiteral("()")
                                         : QStringLiteral("(\n    %1\n)").arg(items.join(QStringLiteral(",\n    ")));
    return QStringLiteral("name = %1, version = %2, adjustments = %3\n").arg(m_name).arg(m_version).arg(list);
}

bool Preset::isEqual(const NSObject* other) const
{
    // The cast gives null both for a null argument and for an object of another type, so either
    // compares unequal.
    const auto* preset = dynamic_cast<const Preset*>(other);
    if (!preset)
        return false;
    if (preset == this)
        return true;
    // The cheap comparisons come first, and the equal sizes checked here keep the shared index
    // below valid in both lists. Order counts: the same two adjustments swapped make a different
    // preset.
    if (m_version != preset->m_version || m_name != preset->m_name
        || m_adjustments.size() != preset->m_adjustments.size())
        return false;
    for (qsizetype i = 0; i < m_adjustments.size(); ++i)
        if (!NSObject::isEqual(m_adjustments[i].get(), preset->m_adjustments[i].get()))
            return false;
    return true;
}

// Equal presets have equal names, so they hash alike as isEqual requires. Renaming changes the
// hash, so a preset must not be renamed while a hashed container holds it.
std::size_t Preset::hash() const { return qHash(m_name); }

NSObjectPtr Preset::copyObject() const
{
    auto copy = std::make_shared<Preset>(m_name, m_adjustments);
    // The constructor leaves the version at kCurrentVersion, so the original's has to be carried
    // over by hand.
    copy->m_version = m_version;
    return copy;
}

void Preset::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(QVariant(m_name), kNameKey);
    coder.encodeInteger(m_version, kVersionKey);
    QVariantList entries;
    for (const AdjustmentPtr& adjustment : m_adjustments) {
        if (!adjustment)
            continue;
        NSError error;
        const QByteArray data = Utilities::archivedDataWithRootObject(adjustment, false, &error);
        // A half-written entry would only be dropped on reading; leave it out now.
        if (data.isEmpty())
            continue;
        entries.append(QVariantMap{{kAdjustmentClassKey, adjustment->className()}, {kAdjustmentDataKey, data}});
    }
    coder.encodeObject(QVariant(entries), kAdjustmentsKey);
}

PresetPtr Preset::initWithCoder(NSCoder& coder)
{
    // Read through decodeObjectForKey: a name of the wrong type refuses this preset only,
    // not the whole list that holds it.
    const QVariant name = coder.decodeObjectForKey(kNameKey);
    // An archive without a version counts as 0, which passes the check below; with kCurrentVersion
    // at 1, a stored 2 is refused.
    const qint64 version = coder.containsValueForKey(kVersionKey) ? coder.decodeIntegerForKey(kVersionKey) : 0;
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        return nullptr;
    if (version > kCurrentVersion) {
        NSLogf("preset is too new for this version (%ld)", static_cast<long>(version));
        return nullptr;
    }
    QList<AdjustmentPtr> adjustments;
    const QVariant entries = coder.decodeObjectOfClasses(
        {QStringLiteral("NSArray"), QStringLiteral("NSDictionary")}, kAdjustmentsKey);
    for (const QVariant& entry : entries.toList())
        if (AdjustmentPtr adjustment = adjustmentFromEntry(entry))
            adjustments.append(std::move(adjustment));
    auto preset = std::make_shared<Preset>(name.toString(), adjustments);
    // Keeps the version that was read, so saving the preset again does not raise it.
    preset->m_version = version;
    return preset;
}

QByteArray Preset::archivedData(NSError* error) const
{
    // An aliasing pointer with no owner: it points at this object but never deletes it, so even a
    // preset on the stack can be archived. It must not outlive this call.
    std::shared_ptr<const Preset> self(std::shared_ptr<const Preset>(), this);
    return Utilities::archivedDataWithRootObject(std::const_pointer_cast<Preset>(self), false, error);
}

QVariant Preset::unarchivedPresetArchive(const QByteArray& data, NSError* error)
{
    // A local error lets the outcome be tested and logged even when the caller passes no error
    // pointer.
    NSError decodeError;
    // No fall-back to the unchecked decoder: an archive that names another class is
    // refused whole.
    const QVariant root = NSKeyedUnarchiver::unarchivedObjectOfClasses(
        {staticClassName(), QStringLiteral("NSArray"), QStringLiteral("NSDictionary")}, data, &decodeError);
    if (!decodeError.isNull())
        NSLog(QStringLiteral("couldn't read preset archive, error = %1").arg(errorDetail(decodeError)));
    if (error)
        *error = decodeError;
    return decodeError.isNull() ? root : QVariant();
}

PresetPtr Preset::presetWithData(const QByteArray& data, NSError* error)
{
    const QVariant root = unarchivedPresetArchive(data, error);
    PresetPtr preset = objectFromVariant<Preset>(root);
    // Covers a readable root of another kind, such as an array of presets. When the root itself is
    // nil without an error, the error stays null, and importPreset supplies its own text for that
    // case.
    if (!preset && root.isValid() && error && error->isNull())
        *error = NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                          QStringLiteral("The archive does not hold a preset."));
    return preset;
}
