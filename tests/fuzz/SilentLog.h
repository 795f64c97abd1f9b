#pragma once

#include <QString>
#include <QtGlobal>

namespace lumora::fuzz {

/// The readers log every refusal; writing that out was much of each run's time.
inline void silenceLog()
{
    static const bool silenced = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)silenced;
}

} // namespace lumora::fuzz
