#pragma once

// A user who has taken the guided tour and read this version's release notes: an editor opened
// for anyone else comes up under the What's New sheet, which takes every click and key.

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QChar>
#include <QString>

namespace lumora::test {

inline void rememberTourAndNotesSeen(NSUserDefaults& defaults)
{
    defaults.setBool(true, QStringLiteral("hideGuidedTour"));
    defaults.setObject(NSBundle::mainBundle()
                           .objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"))
                           .toString()
                           .trimmed()
                           .section(QLatin1Char('.'), 0, 0),
                       QStringLiteral("Last Release Notes Shown"));
}

} // namespace lumora::test
