// The built module in the real host process, over a stand-in library of camera files.
#include "ExtensionTestSupport.h"

#include "LumoraExtension/model/EditModel.h"
#include "platform/photos/PHAdjustmentData.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

using namespace lumora::extension_test;

namespace {

PHAdjustmentDataPtr storedAdjustments(const QString& assetID)
{
    QFile stored(storedPath(assetID, PHAssetResourceTypeAdjustmentData));
    if (!stored.open(QIODevice::ReadOnly))
        return nullptr;
    return PHAdjustmentData::fromStoredData(stored.readAll(), nullptr);
}

} // namespace

TEST(ExtensionInTheHost, DoneStoresTheUprightRenderAndTheProgramsDataCancelStoresNothing)
{
    for (const char* fixture : {"jpeg/sony-a6000.jpg", "jpeg/orientation/f6-exif.jpg"}) {
        SCOPED_TRACE(fixture);
        QString library;
        const QString id = libraryWithFixture(QStringLiteral("done-%1").arg(QString::fromUtf8(fixture).section('/', -1).section('.', 0, 0)),
                                              QString::fromUtf8(fixture), &library);
        if (id.isEmpty())
            GTEST_SKIP() << "fixture " << fixture << " not present";
        const QString original = storedPath(id, PHAssetResourceTypePhoto);
        const QByteArray before = digest(original);
        QImageReader upright(original);
        upright.setAutoTransform(true);
        const QSize expected = upright.read().size();
        ASSERT_FALSE(expected.isEmpty());

        const HostRun cancel = runHost(library, {QStringLiteral("--press"), QStringLiteral("cancel"), id});
        ASSERT_EQ(cancel.exitCode, 0) << qPrintable(cancel.err);
        EXPECT_TRUE(cancel.out.contains(QStringLiteral("cancelled")));
        EXPECT_TRUE(storedPath(id, PHAssetResourceTypeFullSizePhoto).isEmpty());
        EXPECT_TRUE(storedPath(id, PHAssetResourceTypeAdjustmentData).isEmpty());

        const HostRun done = runHost(library, {QStringLiteral("--press"), QStringLiteral("done"), id});
        ASSERT_EQ(done.exitCode, 0) << qPrintable(done.err);
        EXPECT_TRUE(done.out.contains(QStringLiteral("saved")));
        const PHAdjustmentDataPtr data = storedAdjustments(id);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->formatIdentifier(), QStringLiteral("com.orvane.lumora"));
        EXPECT_EQ(data->formatVersion(), QStringLiteral("7"));
        NSError error;
        const EditModelPtr model = decodedEditModel(data->data(), &error);
        EXPECT_TRUE(model) << qPrintable(error.localizedDescription());

        // Full size and upright as stored: a reader that applies orientation tags changes nothing.
        const QString rendered = storedPath(id, PHAssetResourceTypeFullSizePhoto);
        QImageReader plain(rendered);
        plain.setAutoTransform(false);
        const QImage pixels = plain.read();
        EXPECT_EQ(pixels.size(), expected);
        QImageReader tagged(rendered);
        EXPECT_EQ(tagged.transformation(), QImageIOHandler::TransformationNone);
        EXPECT_EQ(digest(original), before) << "the original is never written";
    }
}

TEST(ExtensionInTheHost, ResourcesComeFromBesideTheModuleWithoutTheVariable)
{
    QString library;
    const QString id = libraryWithFixture(QStringLiteral("beside"), QStringLiteral("jpeg/orientation/f6-exif.jpg"), &library);
    if (id.isEmpty())
        GTEST_SKIP() << "orientation fixture not present";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LUMORA_RESOURCES"));
    const HostRun done = runHost(library, {QStringLiteral("--press"), QStringLiteral("done"), id}, environment);
    ASSERT_EQ(done.exitCode, 0) << qPrintable(done.err);
    EXPECT_TRUE(done.out.contains(QStringLiteral("saved")));
    EXPECT_FALSE(storedPath(id, PHAssetResourceTypeFullSizePhoto).isEmpty());
}

TEST(ExtensionInTheHost, BadInputEndsAsTheHostsFailureAndKeepsTheLibrary)
{
    // A RAW header without pixels: no RAW filter in the extension, so nothing to render.
    QString library;
    const QString id = libraryWithFixture(QStringLiteral("nef"), QStringLiteral("raw-metadata/Nikon.nef"), &library);
    if (id.isEmpty())
        GTEST_SKIP() << "RAW metadata fixture not present";
    const HostRun raw = runHost(library, {QStringLiteral("--press"), QStringLiteral("done"), id});
    EXPECT_EQ(raw.exitCode, 1) << qPrintable(raw.out);
    EXPECT_FALSE(raw.out.contains(QStringLiteral("saved")));
    EXPECT_TRUE(storedPath(id, PHAssetResourceTypeFullSizePhoto).isEmpty());

    // A module that others may rewrite is never loaded.
    QTemporaryDir folder;
    const QString copy = QDir(folder.path()).filePath(QStringLiteral("LumoraExtension.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_EXTENSION_MODULE), copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteGroup);
    const HostRun writable = runHost(library, {QStringLiteral("--extension"), copy, QStringLiteral("--press"), QStringLiteral("done"), id});
    EXPECT_EQ(writable.exitCode, 1);
    EXPECT_TRUE(writable.err.contains(QStringLiteral("may be changed by other users"))) << qPrintable(writable.err);
    EXPECT_TRUE(storedPath(id, PHAssetResourceTypeFullSizePhoto).isEmpty());
}

// Cancel pressed while the editor still renders its first image: the host ends while the module's
// worker threads are busy, and must still end cleanly, however often.
TEST(ExtensionInTheHost, ACancelWhileTheFirstRenderRunsEndsTheHostCleanly)
{
    QString library;
    const QString id = libraryWithFixture(QStringLiteral("early-cancel"), QStringLiteral("jpeg/sony-a6000.jpg"), &library);
    if (id.isEmpty())
        GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // From before the renderer is made to well into the first render.
    for (const int after : {0, 300, 700, 1500, 3000}) {
        SCOPED_TRACE(after);
        const HostRun cancel = runHost(library, {QStringLiteral("--press"), QStringLiteral("cancel"),
                                                 QStringLiteral("--press-after"), QString::number(after), id}, environment);
        EXPECT_EQ(cancel.exitCode, 0) << "-2 is a crash: " << qPrintable(cancel.err);
        EXPECT_TRUE(cancel.out.contains(QStringLiteral("cancelled")));
    }
    EXPECT_TRUE(storedPath(id, PHAssetResourceTypeFullSizePhoto).isEmpty());
}
