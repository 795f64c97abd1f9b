#pragma once

#include <QProcessEnvironment>

namespace lumora::test {

/// The environment for a child run of this test program that runs one named test: this
/// program's own, without GoogleTest's sharding, which would otherwise give the child only its
/// share of the cases and so, as often as not, none of the one asked for.
inline QProcessEnvironment childTestEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* shard : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"})
        environment.remove(QString::fromLatin1(shard));
    return environment;
}

} // namespace lumora::test
