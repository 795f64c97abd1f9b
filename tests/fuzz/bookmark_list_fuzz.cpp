// Feeds arbitrary bytes to the reader of a bookmark list (the sidebar's favourites, the
// recently edited files) and resolves every entry it takes, as loading the list does.
#include "LumoraExtension/library/FileSystemMonitor.h"
#include "tests/fuzz/SilentLog.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumora::fuzz::silenceLog();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NSError error;
    const std::optional<QVariantList> list = FileSystemMonitor::bookmarkListFromData(bytes, &error);
    if (!list)
        return 0;
    for (const QVariant& entry : *list) {
        const QUrl url = FileSystemMonitor::urlOfBookmarkListEntry(entry);
        // A place the list keeps is a file here, named by an absolute path.
        if (url.isLocalFile() && !url.toLocalFile().startsWith(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
