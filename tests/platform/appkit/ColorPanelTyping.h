#pragma once

#include "platform/appkit/NSColorPanel.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace appkit_test {

/// Types `html` ("#rrggbb") into the shared colour panel's hex field, as a user does.
inline void typeColour(NSColorPanel* panel, const QString& html)
{
    QLineEdit* hex = nullptr;
    for (QLineEdit* edit : panel->colorDialog()->findChildren<QLineEdit*>())
        if (edit->text().startsWith(QLatin1Char('#')))
            hex = edit;
    ASSERT_TRUE(hex);
    hex->selectAll();
    QTest::keyClicks(hex, html);
    QTest::qWait(10);
}

} // namespace appkit_test
