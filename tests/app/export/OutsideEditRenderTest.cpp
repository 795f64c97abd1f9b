// A photo sent to an outside editor as a 16-bit PNG, rendered by the real batch processing:
// the file beside the original says 72 dots per inch whatever the export setting, since
// editors read a PNG's density as its print size.
#include "ExportTestSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/export/BatchProcessing.h"
#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

/// What a PNG's header and density chunk say.
struct PNGFacts {
    // Each field starts at -1, which no chunk can supply since the values are read as unsigned, so
    // a missing chunk fails the test's comparisons instead of passing by chance.
    int bitDepth = -1;
    qint64 pixelsPerMeterX = -1, pixelsPerMeterY = -1;
    int unit = -1;
};

// Walks the chunks from the signature to the end of the bytes and keeps what IHDR and pHYs say.
// Bytes without the PNG signature give the untouched defaults, and a file cut short gives whatever
// was found before the cut.
PNGFacts readPNG(const QByteArray& bytes)
{
    PNGFacts facts;
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return facts;
    qsizetype at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes must
    // remain before the length and type can be read. The checksum is stepped over, not verified.
    while (at + 12 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        const char* data = bytes.constData() + at + 8;
        // The length comes from the file, so it is checked against the bytes left before any data
        // is read.
        if (at + 12 + qsizetype(length) > bytes.size())
            break;
        // Width and height take the first 8 data bytes, which puts the bit depth at index 8 and
        // needs at least 9 bytes.
        if (type == "IHDR" && length >= 9)
            facts.bitDepth = quint8(data[8]);
        if (type == "pHYs" && length == 9) {
            facts.pixelsPerMeterX = qFromBigEndian<quint32>(data);
            facts.pixelsPerMeterY = qFromBigEndian<quint32>(data + 4);
            facts.unit = quint8(data[8]);
        }
        // The 13 data bytes of an IHDR at offset 8, for instance, put the next chunk at 8 + 12 +
        // 13 = 33.
        at += 12 + length;
    }
    return facts;
}

TEST(OutsideEditRender, APNGForAnOutsideEditorIsSixteenBitsAt72DPI)
{
    useRealBatchProcessing();
    // A setting far from 72 makes the check meaningful: a render that followed it would write
    // about 11811 pixels per metre.
    NSUserDefaults::standardUserDefaults().setObject(qlonglong(300), QStringLiteral("Last Export DPI"));
    QTemporaryDir folder;
    const QString original = folder.filePath(QStringLiteral("photo.jpg"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(200, 120, 40));
    ASSERT_TRUE(image.save(original, "JPEG", 95));
    QFile originalFile(original);
    ASSERT_TRUE(originalFile.open(QIODevice::ReadOnly));
    const QByteArray originalBytes = originalFile.readAll();
    originalFile.close();

    FolderWindow window;
    auto* view = new MacCollectionView(NSMakeRect(0, 0, 800, 600));
    auto controller = std::make_unique<MacCollectionViewController>();
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &window;
    outlets.collectionView = view;
    controller->setOutlets(outlets);
    controller->awakeFromNib();
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(original));
    auto collection = std::make_shared<PHURLAssetCollection>(QStringLiteral("Send"));
    collection->loadWithFetchResult(PHURLFetchResult({asset}));
    controller->setSelectionIdentifier(QStringLiteral("send"));
    window.doc->collectionSelectionForSelectionIdentifier(QStringLiteral("send"), true);
    controller->setFetchResult(collection->fetchResultWithSort(0), collection, false, {});

    bool done = false, succeeded = false;
    QList<QUrl> written;
    controller->renderAssetForExternalEdit({asset}, 4 /* PNG, 16 bits */, 0,
                                           [&](bool success, const NSError&, const QList<QUrl>& urls) {
                                               succeeded = success;
                                               written = urls;
                                               // Set last, so the outcome and the URLs are already
                                               // in place when the wait below sees it.
                                               done = true;
                                           });
    ASSERT_TRUE(waitUntil([&] { return done; }, 120));
    EXPECT_TRUE(succeeded);
    // Fatal on a mismatch, because the lines below take the first URL and an empty list has none.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).fileName(), QStringLiteral("photo.png"));
    QFile png(written.first().toLocalFile());
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const PNGFacts facts = readPNG(png.readAll());
    EXPECT_EQ(facts.bitDepth, 16);
    EXPECT_EQ(facts.unit, 1) << "density in dots per metre";
    // 72 / 0.0254 is 2834.6, and pHYs holds whole numbers, hence 2835.
    EXPECT_EQ(facts.pixelsPerMeterX, 2835) << "72 dpi";
    EXPECT_EQ(facts.pixelsPerMeterY, 2835);
    const QImage rendered(written.first().toLocalFile());
    EXPECT_EQ(rendered.size(), QSize(64, 48));
    // Closed after the first read, so this opening starts again from the first byte and compares
    // the whole file.
    ASSERT_TRUE(originalFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(originalFile.readAll(), originalBytes) << "the original is never written over";

    // The controller was handed the view as a raw pointer, so it goes first and never outlives it.
    controller.reset();
    delete view;
    // The defaults and both services are shared across the process, so they are cleared here to
    // keep later tests from inheriting them.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Last Export DPI"));
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}

} // namespace
