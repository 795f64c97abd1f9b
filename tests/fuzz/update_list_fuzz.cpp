// Feeds arbitrary bytes to the update list's reader. Whatever it accepts must hold a version
// of digits and dots, bounded plain text, and compare without overflow.
#include "LumoraExtension/shell/UpdateChecker.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool french : { false, true }) {
        QString reason;
        const std::optional<UpdateListEntry> entry = UpdateChecker::entryFromUpdateList(bytes, QStringLiteral("10.15"), french, &reason);
        if (!entry) {
            if (reason.isEmpty())
                std::abort();
            continue;
        }
        static const QRegularExpression version(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
        static const QRegularExpression markup(QStringLiteral("<\\s*[A-Za-z/!?]"));
        if (!version.match(entry->mostRecentVersion).hasMatch() || entry->description.size() > 4000
            || entry->description.contains(markup))
            std::abort();
        UpdateChecker::isNewerVersion(entry->mostRecentVersion, QStringLiteral("210.5"));
    }
    return 0;
}
