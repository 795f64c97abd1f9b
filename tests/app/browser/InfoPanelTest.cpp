// The info panel as the window drives it: the grid's selection and the viewer's edit mode
// arrive as notifications, the rows land in a real outline.
#include "InfoRowLookup.h"
#include "app/browser/MetadataOutlineDataCell.h"
#include "app/browser/MetadataOutlineMapDataCell.h"
#include "app/browser/MetadataOutlineViewController.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/raw/MetadataParser.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {


struct InfoPanel : ::testing::Test {
    void SetUp() override
    {
        sonyPath = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));
        if (sonyPath.isEmpty())
            GTEST_SKIP() << "fixtures not available";
        outline.setFrame(NSMakeRect(0, 0, 320, 900));
        controller.setDocumentController(&window);
        controller.viewDidLoad(&outline);
    }
    // A null asset posts the notification without an "asset" key, which is how an empty selection
    // is announced.
    void select(const std::shared_ptr<PHAsset>& asset)
    {
        QVariantMap info;
        if (asset)
            info.insert(QStringLiteral("asset"), QVariant::fromValue(std::static_pointer_cast<NSObject>(asset)));
        NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Item Selection Changed Notification"),
                                                                   &window, info);
    }
    // Runs the main queue in real time for up to five seconds, since this fixture installs no
    // virtual clock. The 1 ms sleep gives other threads a chance to queue their results.
    bool pumpUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) {
            dispatch_main_queue_drain();
            QThread::msleep(1);
        }
        // Asked once more after the loop, so a condition met by the last drain before the time
        // limit still counts.
        return done();
    }
    std::shared_ptr<PHAsset> fileAsset(const QString& path) { return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)); }
    QString value(const char* labelKey) const { return infoRowValue(controller.flatMetadataToDisplay(), labelKey); }
    /// A copy of the Sony photo with `exiftool` arguments applied; empty when exiftool is missing.
    QString stamped(const QString& name, const QStringList& arguments, const QString& source = {})
    {
        // An empty path also comes back when the tool fails or runs longer than 20 seconds, so a
        // caller cannot tell these from a missing tool.
        if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
            return {};
        const QString path = dir.filePath(name);
        // The tags are written to a copy because -overwrite_original replaces the file it is given
        // and keeps no backup.
        QFile::copy(source.isEmpty() ? sonyPath : source, path);
        QProcess tool;
        tool.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")}
                                                   << arguments << path);
        return tool.waitForFinished(20000) && tool.exitCode() == 0 ? path : QString();
    }

    /// Turns the degrees of the GPS rational triple d/1 m/1 s/1 exiftool wrote into d/0, as a
    /// broken writer leaves it (exiftool itself writes only numbers). The Sony photo is
    /// little-endian.
    static bool zeroDegreesDenominator(const QString& path, quint32 d, quint32 m, quint32 s)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return false;
        // The whole file is held in memory and searched as bytes, so no EXIF structure has to be
        // parsed to find the latitude.
        QByteArray bytes = file.readAll();
        QByteArray triple;
        // Each 32-bit word goes out lowest byte first: 47 becomes 2f 00 00 00 and its denominator
        // 01 00 00 00, giving 24 bytes for the three rationals.
        for (const quint32 word : {d, 1u, m, 1u, s, 1u})
            for (int shift = 0; shift < 32; shift += 8)
                triple.append(char((word >> shift) & 0xff));
        const qsizetype at = bytes.indexOf(triple);
        // The pattern must occur exactly once. With a second match there would be no telling which
        // one is the latitude, so the helper reports failure and leaves the file unchanged.
        if (at < 0 || bytes.indexOf(triple, at + 1) >= 0)
            return false;
        // Offset 4 is the low byte of the first denominator. Its value is 1, so clearing this one
        // byte makes the whole word 0.
        bytes[at + 4] = 0;
        // The length has not changed, so writing from the start replaces every byte and the
        // offsets stored in the file stay valid.
        return file.seek(0) && file.write(bytes) == bytes.size();
    }

    QString sonyPath;
    int window = 0; // the window controller, by identity
    // Members are destroyed in reverse order, so the controller goes before the outline it was
    // given in SetUp(). Keep the outline declared first.
    MetadataOutlineView outline;
    MetadataOutlineViewController controller;
    QTemporaryDir dir;
};

TEST_F(InfoPanel, SonyFileRowsMatchAnotherReader)
{
    // The expected values come from a JSON file written by another reader, so a mistake in the
    // parser cannot also be in the expectation.
    QFile json(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.exif.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject other = QJsonDocument::fromJson(json.readAll()).object();
    const QJsonObject image = other.value(QStringLiteral("image")).toObject();
    const QJsonObject exif = other.value(QStringLiteral("exif")).toObject();

    select(fileAsset(sonyPath));
    ASSERT_TRUE(pumpUntil([&] { return !controller.flatMetadataToDisplay().isEmpty(); }));
    EXPECT_EQ(value("Camera"), image.value(QStringLiteral("Model")).toString());
    EXPECT_EQ(value("Lens Model"), exif.value(QStringLiteral("LensModel")).toString());
    // The other reader's numbers, in the parser's formats: "ISO %ld", "ƒ %.1f", "%.1f s", "%ld mm".
    EXPECT_EQ(value("ISO"), QStringLiteral("ISO %1").arg(exif.value(QStringLiteral("ISO")).toInt()));
    EXPECT_EQ(value("Aperture"), QStringLiteral("\u0192 %1").arg(exif.value(QStringLiteral("FNumber")).toDouble(), 0, 'f', 1));
    EXPECT_EQ(value("Shutter"), QStringLiteral("%1 s").arg(exif.value(QStringLiteral("ExposureTime")).toDouble(), 0, 'f', 1));
    EXPECT_EQ(value("Focal Length"), QStringLiteral("%1 mm").arg(exif.value(QStringLiteral("FocalLength")).toInt()));
    EXPECT_TRUE(value("Dimensions").contains(QStringLiteral("6000")) && value("Dimensions").contains(QStringLiteral("4000")))
        << value("Dimensions").toStdString();
    EXPECT_EQ(value("File Size"), QStringLiteral("6.6 MB"));
    // 6000 x 4000 is 24,000,000 pixels, hence 24.0.
    EXPECT_EQ(value("Megapixels"), QStringLiteral("24.0 MP"));
    // The moment the other reader saw, in the medium date and time styles of this locale.
    const QDateTime shot = QDateTime::fromString(exif.value(QStringLiteral("DateTimeOriginal")).toString(),
                                                 QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    ASSERT_TRUE(shot.isValid());
    // The parser's own formatters give the expected text, so the check holds in whatever locale
    // the machine uses.
    const MetadataParser formats;
    EXPECT_EQ(value("Capture Date"), formats.dateOnlyFormatter().stringFromDate(shot));
    EXPECT_EQ(value("Capture Time"), formats.timeOnlyFormatter().stringFromDate(shot));
    // The comparison above would not notice a wrong style, as both sides use the same formatters.
    // Under the C locale the text is known, so it is pinned to a literal here.
    if (QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(value("Capture Date") + u' ' + value("Capture Time"), QStringLiteral("18 Apr 2014 20:33:53"));
    }
    // The copy was written later than it was shot, so the file's own dates show too.
    EXPECT_NE(value("Creation Date"), QStringLiteral("<none>"));
    EXPECT_EQ(value("Latitude"), QStringLiteral("<none>"));
    for (const auto& row : controller.flatMetadataToDisplay())
        EXPECT_NE(row.label, metadataMapRowKey) << "no GPS block, no map";

    // The rows reach the outline: one cell per row, the lens wrapped, tooltips the values.
    EXPECT_EQ(outline.numberOfRows(), controller.flatMetadataToDisplay().size());
    // Without this flag the loop would pass even if no lens row existed and the multiline check
    // never ran.
    bool sawLens = false;
    for (long row = 0; row < outline.numberOfRows(); ++row) {
        auto* cell = dynamic_cast<MetadataOutlineDataCell*>(outline.viewAtColumn(0, row, true));
        ASSERT_TRUE(cell) << row;
        if (cell->keyTextField()->stringValue() == localizedString(QStringLiteral("Lens Model"))) {
            sawLens = true;
            EXPECT_TRUE(dynamic_cast<MetadataOutlineMultilineDataCell*>(cell));
        }
        EXPECT_EQ(cell->textField()->toolTip(), cell->textField()->stringValue());
    }
    EXPECT_TRUE(sawLens);

    // Edit mode drops the tooltips; leaving keeps a file's rows.
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Will Enter Edit Mode Notification"), &window);
    // The drain lets work the notification put on the main queue finish before the cells are
    // examined.
    dispatch_main_queue_drain();
    for (long row = 0; row < outline.numberOfRows(); ++row)
        EXPECT_TRUE(outline.viewAtColumn(0, row, true)->toolTip().isEmpty() &&
                    dynamic_cast<MetadataOutlineDataCell*>(outline.viewAtColumn(0, row, true))->textField()->toolTip().isEmpty());
    // Another window's edit mode is not this panel's.
    int otherWindow = 0;
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Did Exit Edit Mode Notification"), &otherWindow);
    dispatch_main_queue_drain();
    EXPECT_TRUE(controller.inEditMode());
    NSNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("Did Exit Edit Mode Notification"), &window);
    dispatch_main_queue_drain();
    EXPECT_FALSE(controller.inEditMode());
}

TEST_F(InfoPanel, SelectionChangesShowOnlyTheLastAsset)
{
    // Both files hold the same bytes, so the file name is what tells the rows of one from the rows
    // of the other.
    const QString copy = dir.filePath(QStringLiteral("copy.jpg"));
    ASSERT_TRUE(QFile::copy(sonyPath, copy));
    const auto a = fileAsset(sonyPath), b = fileAsset(copy);
    select(a);
    select(b); // before A's queue step ran
    ASSERT_TRUE(pumpUntil([&] { return !controller.flatMetadataToDisplay().isEmpty(); }));
    // pumpUntil() stops at the first rows it sees. The extra wait gives a late result for A the
    // chance to arrive and wrongly replace B's.
    QThread::msleep(50);
    dispatch_main_queue_drain();
    EXPECT_EQ(value("File Name"), QStringLiteral("copy.jpg"));
    EXPECT_EQ(controller.currentAsset(), b);

    // The same asset again changes nothing; nothing selected empties the panel.
    const auto rows = controller.flatMetadataToDisplay();
    select(fileAsset(copy));
    dispatch_main_queue_drain();
    EXPECT_EQ(controller.flatMetadataToDisplay(), rows);
    select(nullptr);
    dispatch_main_queue_drain();
    EXPECT_TRUE(controller.flatMetadataToDisplay().isEmpty());
    EXPECT_EQ(outline.numberOfRows(), 0);
    EXPECT_FALSE(controller.currentAsset());
}

TEST_F(InfoPanel, StampedPositionsGiveGpsRowsAndTheMap)
{
    struct Case {
        const char* name;
        QStringList arguments;
        const char* map;    // the map row's value, or null for none
        // False together with a non-null `map` means the row exists but its map view is hidden.
        bool mapShown;
        const char* direction = nullptr; // the direction reference's label key
        const char* source = nullptr;    // a fixture other than the Sony photo
        bool zeroDegreesDenominator = false; // the latitude's degrees written as 47/0
    };
    // The map value reads {longitude, latitude}, with south and west negative: 33.4 S, 70.5 W
    // gives {-70.5, -33.4}. A latitude of 0 on the equator is a real position and shows the map,
    // while altitude alone gives {0, 0} with the map hidden. The # in -GPSLongitudeRef#=X makes
    // exiftool store the raw value instead of converting it.
    const Case cases[] = {
        {"paris.jpg", {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-GPSAltitude=35", "-GPSAltitudeRef=0"}, "{2.2945, 48.8584}", true},
        {"altitude.jpg", {"-GPSAltitude=35", "-GPSAltitudeRef=0"}, "{0, 0}", false},
        {"south-west.jpg", {"-GPSLatitude=33.4", "-GPSLatitudeRef=S", "-GPSLongitude=70.5", "-GPSLongitudeRef=W"}, "{-70.5, -33.4}", true},
        {"equator.jpg", {"-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=30", "-GPSLongitudeRef=E"}, "{30, 0}", true},
        {"true-north.jpg", {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-GPSDestBearing=90", "-GPSDestBearingRef=T"}, "{2.2945, 48.8584}", true, "Image Direction True North"},
        {"magnetic.jpg", {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-GPSDestBearing=270.5", "-GPSDestBearingRef=M"}, "{2.2945, 48.8584}", true, "Image Direction Magnetic North"},
        {"paris.heic", {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-GPSAltitude=35", "-GPSAltitudeRef=0"}, "{2.2945, 48.8584}", true, nullptr, "heic/example.heic"},
        // Hostile blocks: no position rather than one that may be on the wrong side or at 0.
        {"unknown-ref.jpg", {"-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef#=X"}, nullptr, false},
        {"zero-denominator.jpg", {"-GPSLatitude=47 13 11", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-GPSAltitude=35", "-GPSAltitudeRef=0"}, "{0, 0}", false, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.source ? lumora::test::fixturePath(QString::fromLatin1(c.source)) : QString();
        // A missing fixture drops only its own case, whereas a failed stamping below ends the
        // whole test.
        if (c.source && source.isEmpty())
            continue;
        const QString path = stamped(QString::fromLatin1(c.name), c.arguments, source);
        if (path.isEmpty())
            GTEST_SKIP() << "exiftool not available";
        if (c.zeroDegreesDenominator) {
            ASSERT_TRUE(zeroDegreesDenominator(path, 47, 13, 11));
        }
        select(fileAsset(path));
        // Waits for this case's file name, because the rows of the previous case may still be
        // showing and a test for any rows would pass too early.
        ASSERT_TRUE(pumpUntil([&] { return value("File Name") == QString::fromLatin1(c.name); }));
        QString map = QStringLiteral("<none>");
        long mapRow = -1;
        const auto& rows = controller.flatMetadataToDisplay();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].label == metadataMapRowKey) {
                map = rows[i].value.toString();
                mapRow = long(i);
            }
        // These cases carry no altitude either, so with the position rejected no map row is
        // expected, and the cell checks below would have no row to look at.
        if (!c.map) {
            EXPECT_EQ(mapRow, -1) << map.toStdString();
            EXPECT_EQ(value("Latitude"), QStringLiteral("<none>"));
            EXPECT_EQ(value("Longitude"), QStringLiteral("<none>"));
            continue;
        }
        EXPECT_EQ(map, QString::fromLatin1(c.map));
        ASSERT_GE(mapRow, 0);
        EXPECT_EQ(mapRow, long(rows.size()) - 1) << "the map closes the list";
        auto* cell = dynamic_cast<MetadataOutlineMapDataCell*>(outline.viewAtColumn(0, mapRow, true));
        ASSERT_TRUE(cell);
        EXPECT_EQ(!cell->mapView()->isHidden(), c.mapShown);
        // The height is the same whether the map is shown or hidden.
        EXPECT_EQ(controller.heightOfRowByItem(&outline, outline.itemAtRow(mapRow)), 270);
        if (c.mapShown) {
            EXPECT_NE(value("Latitude"), QStringLiteral("<none>"));
        }
        if (QString::fromLatin1(c.name) == QStringLiteral("paris.jpg")) {
            // The photo's own numbers, not their 32-bit neighbours.
            EXPECT_TRUE(value("Latitude").startsWith(QStringLiteral("48.8584"))) << value("Latitude").toStdString();
            // The nearest 32-bit float to 48.8584 is 48.8583984375, so these digits would show
            // that the value had passed through a float.
            EXPECT_FALSE(value("Latitude").contains(QStringLiteral("48.85839"))) << value("Latitude").toStdString();
            EXPECT_TRUE(value("Longitude").startsWith(QStringLiteral("2.2945"))) << value("Longitude").toStdString();
            EXPECT_TRUE(value("Altitude").contains(QStringLiteral("35"))) << value("Altitude").toStdString();
        }
        // A picture of the panel to look at, when asked for.
        if (const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR"); !folder.isEmpty() && c.mapShown
            && QString::fromLatin1(c.name) == QStringLiteral("paris.jpg")) {
            // In a window, inside a scroll view, as the browser shows it.
            NSWindow window(NSMakeRect(100, 100, 320, 800));
            auto* scroll = new NSScrollView(NSMakeRect(0, 0, 320, 800));
            // Inside this block `window` is the local NSWindow and hides the fixture's int of the
            // same name.
            window.setContentView(scroll);
            scroll->setDocumentView(&outline);
            outline.setPanelWidth(320);
            outline.reloadData();
            window.makeKeyAndOrderFront(nullptr);
            // A hundred rounds of 10 ms give the panel at least a second to lay out and paint
            // before the picture is taken.
            for (int i = 0; i < 100; ++i) {
                dispatch_main_queue_drain();
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            // Window id 0 grabs from the screen itself, so the rectangle repeats the window's
            // position and size.
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                QGuiApplication::primaryScreen()->grabWindow(0, 100, 100, 320, 800).save(folder + QStringLiteral("/info-panel.png"));
            // The outline is a member of the fixture, not a heap object. It must leave the scroll
            // view before the local window is destroyed, or its Qt parent would delete it.
            scroll->setDocumentView(nullptr);
            outline.setParent(nullptr);
        }
        // Losing the position must not lose the altitude, which is still valid in both of these
        // cases.
        if (!c.mapShown) {
            EXPECT_NE(value("Altitude"), QStringLiteral("<none>"));
            EXPECT_EQ(value("Latitude"), QStringLiteral("<none>"));
            EXPECT_EQ(value("Longitude"), QStringLiteral("<none>"));
        }
        if (c.direction) {
            EXPECT_EQ(value("Image Direction Reference"), localizedString(QString::fromLatin1(c.direction)));
            EXPECT_NE(value("Image Direction"), QStringLiteral("<none>"));
        } else {
            // Cases stamped without a bearing must not show a direction.
            EXPECT_EQ(value("Image Direction"), QStringLiteral("<none>"));
        }
    }
}

// A photo cut short says so in the panel, in the decoder's words, right under its type; the
// whole photo has no such row.
TEST_F(InfoPanel, ACutShortPhotoIsMarkedDamaged)
{
    QFile whole(sonyPath);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Keeping the first half leaves the headers in place, so the file can still be recognised as a
    // JPEG while its image data stops early.
    file.write(bytes.left(bytes.size() / 2));
    // Closing flushes the buffered bytes, so the panel reads the full half and not less.
    file.close();
    const struct {
        QString path;
        bool damaged;
    } cases[] = {{cut, true}, {sonyPath, false}};
    // The damaged file comes first, so the second pass also shows that its row does not linger
    // when a whole photo is selected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        select(fileAsset(c.path));
        ASSERT_TRUE(pumpUntil([&] { return value("File Name") == QFileInfo(c.path).fileName(); }));
        if (c.damaged) {
            EXPECT_TRUE(value("Damaged").contains(QStringLiteral("ends"))) << value("Damaged").toStdString();
            QStringList labels;
            for (const auto& row : controller.flatMetadataToDisplay())
                labels << row.label;
            // indexOf() gives -1 for a label that is absent, which can never equal the right side,
            // as that is at least 0. A missing Damaged row therefore fails here too.
            EXPECT_EQ(labels.indexOf(localizedString(QStringLiteral("Damaged"))),
                      labels.indexOf(localizedString(QStringLiteral("File Type"))) + 1)
                << labels.join(QLatin1Char(',')).toStdString();
        } else {
            EXPECT_EQ(value("Damaged"), QStringLiteral("<none>"));
        }
    }
}

} // namespace
