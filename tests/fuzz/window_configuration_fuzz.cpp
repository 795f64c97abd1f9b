// Feeds arbitrary bytes to the reader of a saved window configuration. A configuration it
// accepts, however damaged, must write back out as one that reads cleanly, and the rewrite
// must be stable: written again, the same bytes.
#include "app/shell/document/Document.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "tests/fuzz/SilentLog.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = [] {
        lumora::fuzz::silenceLog();
        ensureDocumentRegistered();
        return true;
    }();
    (void)registered;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NSError error;
    const auto document = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(bytes, &error);
    if (!document)
        return 0;
    NSError writeError;
    const QByteArray written = NSKeyedArchiver::archivedDataWithRootObject(document->copy(), true, &writeError);
    if (written.isEmpty())
        return 0;
    NSError readError;
    const auto again = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(written, &readError);
    if (!again || !again->decodingIssues().isEmpty())
        std::abort();
    if (NSKeyedArchiver::archivedDataWithRootObject(again, true, &writeError) != written)
        std::abort();
    return 0;
}
