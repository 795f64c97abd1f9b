// Feeds arbitrary bytes to the reader of the watermark settings file. Settings it accepts must
// copy whole, archive and read back; nothing it reads may crash the program later.
#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "tests/fuzz/SilentLog.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumora::fuzz::silenceLog();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NSError error;
    const WatermarkModelPtr model = WatermarkModel::watermarkModelFromArchive(bytes, &error);
    if (!model)
        return 0;
    NSError writeError;
    const QByteArray archived = NSKeyedArchiver::archivedDataWithRootObject(model, true, &writeError);
    if (archived.isEmpty())
        return 0;
    // Compared as written: a NaN read from the file is never equal to itself.
    const auto copy = std::static_pointer_cast<WatermarkModel>(model->copyObject());
    if (!copy || NSKeyedArchiver::archivedDataWithRootObject(copy, true, &writeError) != archived)
        std::abort();
    if (!WatermarkModel::watermarkModelFromArchive(archived))
        std::abort();
    return 0;
}
