// The export road on real folders: sequence names and the next starting number, a failing
// photo in the middle, names already taken (never replaced, even when they appear during the
// write), copied originals, and PNG's fixed resolution.
#include "ExportTestSupport.h"
#include "app/export/BatchExport.h"

#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSAlert.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <unistd.h>

using namespace lumora::export_test;

namespace {

// Opens with WriteOnly, so a file already at the path is cut to nothing first. The ASSERT leaves
// this helper alone: the calling test carries on, with the failure recorded. The bytes are flushed
// when the QFile goes out of scope, so a reader may open the path right after the call.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that can't be opened reads as an empty array, the same as an empty file, so compare the
// result with bytes that are not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves a plain JPEG of one colour and returns it as an asset over its file URL, replacing a file
// of the same name. The check on the save is an EXPECT because gtest's ASSERT can't be used in a
// function that returns a value.
std::shared_ptr<PHAsset> photo(const QString& folder, const QString& name, QRgb colour = qRgb(200, 120, 40))
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
}

// Hidden entries are listed too, so a leftover temporary whose name starts with a dot would break
// the comparison. Folders are not listed. Sorting by name gives the expected lists a fixed order.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gives each test its own input and output folders and an alert recorder in place of real dialogs.
// The alert service, the library services and the settings are shared beyond one test, so they are
// put back on the way out.
class ExportRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(m_folder.isValid());
        PhotoEditingViewController::initialize();
        PhotoEditingViewController::registerInterface();
        FileLibraryServices::install();
        setSimpleAlertService(m_alerts);
        // Starting from reset settings lets a test set just the keys it is about; what an earlier
        // test stored can't change its names or format.
        resetExportSettings();
        m_in = QDir(m_folder.path()).filePath(QStringLiteral("in"));
        m_out = QDir(m_folder.path()).filePath(QStringLiteral("out"));
        QDir().mkpath(m_in);
        QDir().mkpath(m_out);
    }
    void TearDown() override
    {
        setSimpleAlertService(nullptr);
        LibraryServices::setShared(nullptr);
        resetExportSettings();
    }

    // gtest builds a new fixture object for each test, so the folder is fresh each time and is
    // deleted with the object.
    QTemporaryDir m_folder;
    QString m_in;
    QString m_out;
    // Held here as well as by the alert service, so that a test can set the answer to a question
    // and read the alerts once the export is over.
    std::shared_ptr<AlertRecorder> m_alerts = std::make_shared<AlertRecorder>();
};

} // namespace

TEST_F(ExportRoad, SequenceNamesUseEachPhotosOwnNameAndAdvanceTheStartingNumber)
{
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setInteger(2, QStringLiteral("Last Export File Naming Tag"));
    const auto assets = QList<std::shared_ptr<PHAsset>>{photo(m_in, "Dune.jpg"), photo(m_in, "Sea.jpg"), photo(m_in, "Sky.jpg")};
    const QList<QUrl> written = exportAndWait(assets, QUrl::fromLocalFile(m_out));
    EXPECT_EQ(filesIn(m_out), (QStringList{"Dune_1.jpg", "Sea_2.jpg", "Sky_3.jpg"})) << "no temporary left behind";
    EXPECT_EQ(written.size(), 3);
    // Three photos numbered from 1 leave 4 as the number the next export starts with.
    EXPECT_EQ(d.integerForKey(QStringLiteral("Last Export File Naming Starting Number")), 4);
    EXPECT_TRUE(m_alerts->alerts.isEmpty());
}

// The number follows the photo's place in the list, not the count of files written: a takes 1, the
// broken b uses up 2, and c is still 3.
TEST_F(ExportRoad, AFailingPhotoInTheMiddleIsReportedOnceAndTheOthersAreWritten)
{
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setInteger(2, QStringLiteral("Last Export File Naming Tag"));
    const auto first = photo(m_in, "a.jpg");
    const QString broken = QDir(m_in).filePath(QStringLiteral("b.jpg"));
    writeFile(broken, QByteArray("\xFF\xD8\xFF\xE0 truncated", 16));
    const auto third = photo(m_in, "c.jpg");
    const QList<QUrl> written =
        exportAndWait({first, PHURLAsset::assetWithURL(QUrl::fromLocalFile(broken)), third}, QUrl::fromLocalFile(m_out));
    EXPECT_EQ(filesIn(m_out), (QStringList{"a_1.jpg", "c_3.jpg"}));
    EXPECT_EQ(written.size(), 2) << "the after-export action gets the two written files";
    ASSERT_EQ(m_alerts->alerts.size(), 1) << m_alerts->alerts.join('|').toStdString();
    EXPECT_TRUE(m_alerts->alerts.first().contains(QStringLiteral("b.jpg"))) << m_alerts->alerts.first().toStdString();
}

TEST_F(ExportRoad, TakenNamesAreNeverReplaced)
{
    // The user's own files, one differing only in case.
    writeFile(QDir(m_out).filePath(QStringLiteral("img_1.jpg")), "mine");
    writeFile(QDir(m_out).filePath(QStringLiteral("IMG_1-1.jpg")), "mine too");
    const auto assets = QList<std::shared_ptr<PHAsset>>{photo(m_in, "IMG_1.jpg"), photo(m_in, "IMG_2.jpg")};
    exportAndWait(assets, QUrl::fromLocalFile(m_out));
    EXPECT_EQ(readFile(QDir(m_out).filePath(QStringLiteral("img_1.jpg"))), QByteArray("mine"));
    EXPECT_EQ(readFile(QDir(m_out).filePath(QStringLiteral("IMG_1-1.jpg"))), QByteArray("mine too"));
    // IMG_1.jpg clashes with img_1.jpg although the case differs, IMG_1-1.jpg is taken as well, so
    // the photo lands on IMG_1-2.jpg. IMG_2.jpg is free and keeps its plain name.
    EXPECT_FALSE(QImage(QDir(m_out).filePath(QStringLiteral("IMG_1-2.jpg"))).isNull());
    EXPECT_FALSE(QImage(QDir(m_out).filePath(QStringLiteral("IMG_2.jpg"))).isNull());

    // A file that appears under the chosen name while ours is written survives it.
    const QString ours = QDir(m_out).filePath(QStringLiteral(".ours.tmp"));
    const QString chosen = QDir(m_out).filePath(QStringLiteral("late.jpg"));
    writeFile(ours, "rendered");
    writeFile(chosen, "appeared meanwhile");
    QString failure;
    // The chosen name is already occupied at this point, so the call has to move on to the next
    // free one and return the path it really used.
    const QString placed = BatchExport::commitWithoutReplacing(ours, chosen, &failure);
    EXPECT_EQ(placed, QDir(m_out).filePath(QStringLiteral("late-1.jpg"))) << failure.toStdString();
    EXPECT_EQ(readFile(chosen), QByteArray("appeared meanwhile"));
    EXPECT_EQ(readFile(placed), QByteArray("rendered"));
    EXPECT_FALSE(QFile::exists(ours));
    // With no source file to place, the result is an empty path and the reason is in the failure
    // string.
    EXPECT_TRUE(BatchExport::commitWithoutReplacing(QDir(m_out).filePath(QStringLiteral("gone")), chosen, &failure)
                    .isEmpty());
    EXPECT_FALSE(failure.isEmpty());
}

TEST_F(ExportRoad, OriginalsAreCopiedWholeUnderFreeNames)
{
    const auto original = photo(m_in, "Beach.JPG");
    writeFile(QDir(m_out).filePath(QStringLiteral("beach.jpg")), "someone else's");
    const QList<QUrl> written = exportAndWait({original}, QUrl::fromLocalFile(m_out), true);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().toLocalFile(), QDir(m_out).filePath(QStringLiteral("Beach-1.JPG")));
    EXPECT_EQ(readFile(written.first().toLocalFile()), readFile(QDir(m_in).filePath(QStringLiteral("Beach.JPG"))));
    EXPECT_EQ(readFile(QDir(m_out).filePath(QStringLiteral("beach.jpg"))), QByteArray("someone else's"));
    // The sort heeds case, so the capital B comes before the small b.
    EXPECT_EQ(filesIn(m_out), (QStringList{"Beach-1.JPG", "beach.jpg"}));
}

TEST_F(ExportRoad, PNGIsWrittenAt72DPIWhateverTheSetting)
{
    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setInteger(3, QStringLiteral("Last Export File Format Tag"));
    // Set well away from 72, so that a pass can't come from the setting itself.
    d.setInteger(300, QStringLiteral("Last Export DPI"));
    const QString target = QDir(m_out).filePath(QStringLiteral("Single.png"));
    exportAndWait({photo(m_in, "Single.jpg")}, QUrl::fromLocalFile(target));
    const QImage written(target);
    ASSERT_FALSE(written.isNull());
    // Resolution is held in whole dots per metre: 72 DPI is about 2834.6, stored as 2835, which
    // comes back as 72.009. The tolerance covers that rounding, while 300 DPI would be far outside
    // it.
    EXPECT_NEAR(written.dotsPerMeterX() * 0.0254, 72.0, 0.5);
}

// Opening with the chosen application goes through its desktop entry as an argument list:
// names with spaces and quotes arrive whole.
TEST_F(ExportRoad, TheChosenApplicationGetsTheWrittenFilesIntact)
{
    const QString record = QDir(m_folder.path()).filePath(QStringLiteral("arguments"));
    const QString script = QDir(m_folder.path()).filePath(QStringLiteral("record.sh"));
    // Each argument is written with a NUL after it, the one byte a file name can't hold, so spaces
    // and quotes can't blur the borders. The record is built under a .tmp name and then renamed:
    // once it exists under its final name, it is complete.
    writeFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"%1.tmp\"\nmv \"%1.tmp\" \"%1\"\n")
                          .arg(record)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString entry = QDir(m_folder.path()).filePath(QStringLiteral("recorder.desktop"));
    // In a desktop entry %F stands for the whole list of files, each as its own argument, so one
    // launch receives both. QString::arg fills in %1 and leaves %F alone.
    writeFile(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"%1\" %F\n").arg(script).toUtf8());

    NSUserDefaults& d = NSUserDefaults::standardUserDefaults();
    d.setInteger(3, QStringLiteral("Last Export After Export Tag"));
    d.setObject(entry, QStringLiteral("Last Export After Export App Tag"));
    const QList<QUrl> written =
        exportAndWait({photo(m_in, "Sea 'view'.jpg"), photo(m_in, "Dune \"x\" $HOME.jpg")}, QUrl::fromLocalFile(m_out));
    ASSERT_EQ(written.size(), 2);
    // The application runs as a process of its own and may finish after the export does, so its
    // record has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }, 20));
    QStringList received;
    // The NUL after the last argument leaves an empty piece at the end of the split, which is
    // dropped.
    for (const QByteArray& argument : readFile(record).split('\0'))
        if (!argument.isEmpty())
            received << QString::fromUtf8(argument);
    EXPECT_EQ(received, (QStringList{written[0].toLocalFile(), written[1].toLocalFile()}));
    // A shell would have expanded $HOME; finding it unchanged shows that none came between.
    // value(1) gives an empty string if fewer arguments arrived, so the check fails instead of
    // crashing.
    EXPECT_TRUE(received.value(1).endsWith(QStringLiteral("Dune \"x\" $HOME.jpg")));
}

// A photo cut short decodes with a warning: one question names it before anything is written,
// and the answer writes it as it is or leaves it out; the whole photos are written either way.
TEST_F(ExportRoad, ADamagedPhotoIsAskedAboutOnceThenWrittenOrLeftOut)
{
    // Noise compresses badly, so most of the file is picture data and the cut below falls inside
    // it. A plain colour would give a tiny file made up mainly of headers.
    QImage noise(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(noise.save(&buffer, "JPEG", 90));
    }
    const QString cut = QDir(m_in).filePath(QStringLiteral("cut.jpg"));
    // Multiplied before dividing, since 45 / 100 in whole numbers would be 0.
    writeFile(cut, whole.left(whole.size() * 45 / 100));
    const auto first = photo(m_in, "a.jpg");
    const auto last = photo(m_in, "z.jpg");
    const struct {
        long answer;
        QStringList written;
    } cases[] = {
        {NSAlertFirstButtonReturn, {"a.jpg", "cut.jpg", "z.jpg"}},
        {NSAlertSecondButtonReturn, {"a.jpg", "z.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Without emptying the folder, a.jpg from the first round would be taken and the second
        // round would write a-1.jpg.
        QDir(m_out).removeRecursively();
        QDir().mkpath(m_out);
        m_alerts->alerts.clear();
        m_alerts->questionAnswer = c.answer;
        const QList<QUrl> written =
            exportAndWait({first, PHURLAsset::assetWithURL(QUrl::fromLocalFile(cut)), last}, QUrl::fromLocalFile(m_out));
        EXPECT_EQ(filesIn(m_out), c.written);
        EXPECT_EQ(written.size(), c.written.size());
        ASSERT_EQ(m_alerts->alerts.size(), 1) << m_alerts->alerts.join('|').toStdString();
        EXPECT_TRUE(m_alerts->alerts.first().contains(QStringLiteral("“cut.jpg”"))) << m_alerts->alerts.first().toStdString();
        EXPECT_FALSE(m_alerts->alerts.first().contains(QStringLiteral("a.jpg")));
    }
    // One photo alone, left out: nothing written, and the export still ends.
    QDir(m_out).removeRecursively();
    QDir().mkpath(m_out);
    m_alerts->alerts.clear();
    const QString single = QDir(m_out).filePath(QStringLiteral("single.jpg"));
    // The recorder still holds the second button's answer from the last round, so the photo is
    // left out.
    const QList<QUrl> none = exportAndWait({PHURLAsset::assetWithURL(QUrl::fromLocalFile(cut))}, QUrl::fromLocalFile(single));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(filesIn(m_out).isEmpty());
    // The question is the only alert: leaving out the sole photo isn't reported as a failure on
    // top.
    EXPECT_EQ(m_alerts->alerts.size(), 1);
}

// A name that is not UTF-8 is read through its own bytes and written under the name a person
// reads, its odd byte as U+FFFD.
TEST_F(ExportRoad, APhotoWhoseNameIsNotUTF8IsExportedUnderItsReadableName)
{
    const QString written = QDir(m_in).filePath(QStringLiteral("plain.jpg"));
    photo(m_in, "plain.jpg");
    // The byte E9 followed by a full stop is not valid UTF-8. Qt can't write such a name, so the
    // photo is saved under a plain one and renamed through the C call with raw bytes.
    const QByteArray bytes = QFile::encodeName(m_in) + "/caf\xe9.jpg";
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), bytes.constData()), 0);
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(stringWithFileSystemRepresentation(bytes)));
    const QList<QUrl> out = exportAndWait({asset, photo(m_in, "b.jpg")}, QUrl::fromLocalFile(m_out));
    EXPECT_EQ(filesIn(m_out), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("caf\uFFFD.jpg")}));
    EXPECT_TRUE(m_alerts->alerts.isEmpty()) << m_alerts->alerts.join('|').toStdString();
    EXPECT_FALSE(QImage(QDir(m_out).filePath(QStringLiteral("caf\uFFFD.jpg"))).isNull());
    ::unlink(bytes.constData()); // Qt cannot name it, so the folder's clean-up would stop at it
}
