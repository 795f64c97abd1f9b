#pragma once

#include "IndexingFixture.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class PHAsset;
class PHAssetCollection;

namespace lumora::test {

/// A real library made with the tool from the camera fixtures by name:
///   sony f1 … f8 heic pair (RAW+JPEG); sony and f2 favourites, f3 hidden
///   top level: albums "Trip" (f5 f1 sony), "beta", "Alpha", "Sent to Lumora" (f4), "%@",
///   "<!x", "two\nlines"; folder "A" > folder "B" > album "C" (f7) and album "Sent to Lumora"
/// The model is loaded on the virtual clock with the special albums maintained.
class PhotoLibraryModelTest : public IndexingTest {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Runs the tool in a process of its own against the library; its standard output.
    QString tool(const QStringList& arguments, int* exitCode = nullptr);
    /// Moves the virtual clock on in steps, draining the main queue, until `done` (or 30 s of
    /// real time). The service's polls run on their own queue, so this also waits a little.
    bool stepUntil(const std::function<bool()>& done, qint64 stepMs = 100);
    void step(qint64 ms);
    /// Asks the service to look for other processes' changes now and waits for their handling.
    void deliverOutsideChanges();
    bool loadModel();
    std::shared_ptr<PHAsset> asset(const QString& name) const;
    std::shared_ptr<PHAssetCollection> album(const QString& identifier) const;
    /// Members of an album, by fixture name.
    QStringList members(const QString& albumIdentifier) const;
    /// "estimatedCount" of a collection in the tool's listing (-2 when not listed).
    qint64 listedCount(const QString& listing, const QString& identifier) const;
    QString name(const QString& localIdentifier) const { return names.value(localIdentifier); }

    bool ready = false;
    QString libraryPath;
    QHash<QString, QString> ids;   // name -> local identifier
    QHash<QString, QString> names; // local identifier -> name
    QString trip, beta, alpha, sent, percent, markup, newline, folderA, folderB, albumC, nestedSent;
};

#define REQUIRE_MODEL_LIBRARY()                                                          \
    if (!ready)                                                                         \
    GTEST_SKIP() << "fixtures not available"

} // namespace lumora::test
