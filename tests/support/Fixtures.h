#pragma once

#include <QString>

namespace lumora::test {

/// Absolute path of a file under the shared fixtures folder, or an empty string when the
/// folder (or the file) is absent. Tests that need it skip with LUMORA_REQUIRE_FIXTURE.
QString fixturePath(const QString& relative);

/// Absolute path of a file under the tree's resources folder.
QString resourcePath(const QString& relative);

/// The temporary folder that stands in for $LUMORA_HOME during this test run.
QString testHome();

} // namespace lumora::test

#define LUMORA_REQUIRE_FIXTURE(var, relative)                                         \
    const QString var = ::lumora::test::fixturePath(relative);                        \
    if (var.isEmpty())                                                                 \
        GTEST_SKIP() << "fixture " << qPrintable(QString(relative)) << " not present"
