// Feeds arbitrary bytes to an edit document as opening it from disk reads them: the property
// list, its typed keys, then the adjustments inside. Adjustments it takes in must write back
// out and read again.
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/foundation/PropertyList.h"
#include "tests/fuzz/SilentLog.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        lumora::fuzz::silenceLog();
        // Nothing the reader does may reach the user's own settings.
        static QTemporaryDir home;
        qputenv("LUMORA_HOME", home.path().toLocal8Bit());
        ensureRenderClassesRegistered();
        return true;
    }();
    (void)registered;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NSError error;
    const QVariant plist = propertyListFromData(bytes, &error);
    if (plist.typeId() != QMetaType::QVariantMap)
        return 0;
    auto document = std::make_shared<EditDocument>();
    document->openWithDictionary(plist.toMap());
    const QByteArray adjustments = document->adjustmentData();
    NSError modelError;
    const EditModelPtr model = EditModel::editModelFromAdjustmentData(adjustments, &modelError);
    if (!model)
        return 0;
    NSError writeError;
    const QByteArray written = model->adjustmentData(&writeError);
    if (written.isEmpty())
        return 0; // every adjustment at its defaults
    if (!EditModel::editModelFromAdjustmentData(written))
        std::abort();
    return 0;
}
