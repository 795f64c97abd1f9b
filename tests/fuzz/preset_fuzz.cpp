// Feeds arbitrary bytes to the readers of the preset files: an exported preset, and the user's
// preset list. What they accept must copy whole, archive and read back; what they
// refuse must not bring the program down.
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/foundation/NSCoding.h"
#include "tests/fuzz/SilentLog.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void checkPreset(const PresetPtr& preset)
{
    NSError error;
    const QByteArray archived = preset->archivedData(&error);
    if (archived.isEmpty())
        return; // some accepted values cannot be written; the writer says so
    // Compared as written: a NaN read from the file is never equal to itself.
    if (preset->copy()->archivedData() != archived)
        std::abort();
    const PresetPtr again = Preset::presetWithData(archived);
    if (!again || again->name() != preset->name())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        lumora::fuzz::silenceLog();
        ensureRenderClassesRegistered();
        return true;
    }();
    (void)registered;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const PresetPtr preset = Preset::presetWithData(bytes))
        checkPreset(preset);

    NSError listError;
    const QVariant root = Preset::unarchivedPresetArchive(bytes, &listError);
    if (root.typeId() == QMetaType::QVariantList)
        for (const PresetPtr& preset : objectsFromVariantList<Preset>(root.toList()))
            checkPreset(preset);
    return 0;
}
