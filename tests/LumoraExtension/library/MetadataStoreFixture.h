#pragma once

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "tests/support/ScopedEnv.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

class AssetMetadataManager;
class PHURLAsset;

namespace lumora::test {

/// Records the alerts instead of showing them; answers the first button unless told.
class RecordingAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override;
    long simpleAlertWithMessageText(const QString& text, const QString& button1, const QString& button2) override;
    QStringList messages;
    long answer = NSAlertFirstButtonReturn;
};

/// A fresh $LUMORA_HOME per test (so fresh databases), a recording alert service and no
/// shared metadata manager until the test asks for one.
class MetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The shared manager of this test's home, made on first use.
    std::shared_ptr<AssetMetadataManager> manager();
    /// Drops the manager (closing its databases), so the next call opens them again.
    void reopen();
    QString home() const { return m_home.path(); }
    QString filesDatabasePath() const;
    QString photosDatabasePath() const;
    /// A file of that name in the test home's scratch folder.
    QString makeFile(const QString& name, const QByteArray& bytes = QByteArrayLiteral("x"));
    std::shared_ptr<PHURLAsset> fileAsset(const QString& name);
    /// Runs the main queue until `done` answers YES (NO after a few seconds).
    bool waitFor(const std::function<bool()>& done);

    std::shared_ptr<RecordingAlerts> m_alerts;

private:
    QTemporaryDir m_home;
    std::unique_ptr<ScopedEnv> m_env;
};

} // namespace lumora::test
