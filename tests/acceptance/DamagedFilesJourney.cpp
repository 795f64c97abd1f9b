// A folder of damaged photos, as a failing card or a careless copy leaves them: cut short,
// zeroed, bytes flipped, a forged size in the header, text named .jpg, an empty file and a name
// that is not UTF-8. A person opens the folder, rates and opens the photo with the odd name,
// walks through the folder trying to edit each one and exports them all: the program stays up
// and answers, its memory stays under 1 GB, and what it refuses it says once, in an alert that
// Return closes, never in a stream of them.
#include "Acceptance.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

using namespace lumora::acceptance;

namespace {

constexpr qint64 kMemoryLimit = qint64(1) << 30;

QByteArray gradientJPEG(bool progressive)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(30, 60, 200));
    gradient.setColorAt(1, QColor(230, 180, 40));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// The frame header (baseline or progressive) claiming another size; the data stays.
QByteArray declaring(QByteArray jpeg, int width, int height)
{
    qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC2", 2));
    if (sof < 0)
        sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return jpeg;
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class DamagedFilesJourney : public AcceptanceTest {
protected:
    /// Closes every alert of the program with Return, as a person reading it does; how many.
    /// An alert is any window but the folder's: its title may name the folder too, since an
    /// alert about a file is titled with what it says. What each said goes into `said`.
    int answerAlerts(Lumora& run, const QString& folderWindow, QStringList* said = nullptr)
    {
        int answered = 0;
        for (int round = 0; round < 50; ++round) {
            QStringList alerts = run.windows();
            alerts.removeAll(folderWindow);
            if (alerts.isEmpty())
                break;
            if (said)
                *said << desktop->title(alerts.first());
            desktop->focus(alerts.first());
            desktop->key(QStringLiteral("Return"));
            EXPECT_TRUE(waitUntil([&] { return !run.windows().contains(alerts.first()); }, 5s))
                << "Return does not close the alert titled " << desktop->title(alerts.first()).toStdString();
            ++answered;
        }
        return answered;
    }
};

TEST_F(DamagedFilesJourney, AFolderOfDamagedPhotosIsBrowsedEditedAndExportedWithBoundedMemoryAndOneWordPerRefusal)
{
    skipWelcome();
    const QString folder = QDir(work()).filePath(QStringLiteral("Damaged"));
    QDir().mkpath(folder);
    const QByteArray good = gradientJPEG(false);
    const QByteArray progressive = gradientJPEG(true);
    QByteArray zeroed = good;
    for (qsizetype i = good.size() / 3; i < good.size() - 2; ++i)
        zeroed[i] = 0;
    QByteArray flipped = good;
    QRandomGenerator rng(74);
    for (int k = 0; k < 40; ++k)
        flipped[qsizetype(700 + rng.bounded(int(good.size() - 800)))] ^= char(1 << rng.bounded(8));
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"good.jpg", good},
        {"truncated.jpg", good.left(good.size() * 45 / 100)},
        {"zeroed.jpg", zeroed},
        {"flipped.jpg", flipped},
        {"forged-65000.jpg", declaring(progressive, 65000, 65000)},
        {"forged-baseline.jpg", declaring(good, 65000, 65000)},
        {"notes.jpg", QByteArray("these are notes, not a picture\n").repeated(40)},
        {"empty.jpg", QByteArray()},
    };
    for (const auto& file : files)
        write(QDir(folder).filePath(QString::fromLatin1(file.name)), file.bytes);
    {
        // A name from an older system's encoding: "café" in Latin-1.
        const QByteArray name = QFile::encodeName(folder) + "/caf\xe9.jpg";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, good.constData(), size_t(good.size())), ssize_t(good.size()));
        ::close(fd);
    }
    constexpr int kDamaged = 7; // the files above that are not whole pictures

    Lumora& run = start({QStringLiteral("Damaged")});
    // The window is titled with the folder until its first photo (the odd name sorts first) is
    // selected, a moment later, and with that photo from then on: on a busy machine the folder's
    // title can be gone before anyone looks.
    const QString window = run.waitForWindow(QStringLiteral("^(Damaged|caf.*\\.jpg)$"));
    if (window.isEmpty()) {
        QStringList titles;
        for (const QString& shown : run.windows())
            titles << desktop->title(shown);
        FAIL() << "no window names the folder or its first photo; shown: " << qPrintable(titles.join(QStringLiteral(", ")));
    }
    // The grid makes its thumbnails; the forged sizes must not drive memory up meanwhile.
    qint64 peak = 0;
    for (int i = 0; i < 40; ++i) {
        pause(200ms);
        ASSERT_TRUE(run.isRunning()) << run.standardError().right(2000).toStdString();
        peak = std::max(peak, run.peakResidentBytes());
    }
    EXPECT_LT(peak, kMemoryLimit) << "peak resident memory " << (peak >> 20) << " MB while the grid filled";
    // The photo cut short shows what came through, with the damaged mark (an amber warning
    // triangle) on its thumbnail: nothing else in this folder is that colour.
    EXPECT_GT(pixelsNear(desktop->screenshot(desktop->geometry(window)), QColor(255, 170, 0), 10), 30)
        << "no thumbnail carries the damaged mark";
    int alerts = answerAlerts(run, window);
    EXPECT_LE(alerts, 2) << "browsing alone should say little";

    // The photo whose name is not UTF-8 is in the grid, first by its name: a person rates it and
    // opens it like any other, and the rating is kept under its name.
    const auto ratingOfCafe = [&] {
        QDirIterator it(home(), {QStringLiteral("metadata.db")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext()
                   ? sqlite(it.next(), QStringLiteral("SELECT rating FROM assets WHERE fileName LIKE '%/caf_.jpg'")).trimmed()
                   : QString();
    };
    desktop->focus(window);
    desktop->key(QStringLiteral("Home"));
    pause(500ms);
    desktop->key(QStringLiteral("4"));
    EXPECT_TRUE(waitUntil([&] { return ratingOfCafe() == QLatin1String("4"); }, 15s))
        << "the rating of the photo whose name is not UTF-8 is not in the database: " << ratingOfCafe().toStdString();
    desktop->key(QStringLiteral("ctrl+e"));
    EXPECT_TRUE(editorComesUp(window)) << "the photo whose name is not UTF-8 does not open in the editor";
    desktop->saveScreenshot(QDir(work()).filePath(QStringLiteral("cafe-editor.png")));
    desktop->key(QStringLiteral("ctrl+e"));
    pause(1500ms);
    alerts += answerAlerts(run, window);

    // Each photo in turn: selected, opened in the editor (Ctrl+E), and left again.
    desktop->focus(window);
    desktop->key(QStringLiteral("Home"));
    for (int item = 0; item < int(std::size(files)) + 1; ++item) {
        desktop->focus(window);
        desktop->key(QStringLiteral("ctrl+e"));
        pause(2500ms);
        ASSERT_TRUE(run.isRunning()) << "the program ended at item " << item << ": "
                                     << run.standardError().right(2000).toStdString();
        const int said = answerAlerts(run, window);
        EXPECT_LE(said, 1) << "item " << item << " was refused in " << said << " alerts";
        alerts += said;
        if (said == 0) {
            // The editor opened: leave it as a person would, the way they came in.
            desktop->focus(window);
            desktop->key(QStringLiteral("ctrl+e"));
            pause(1000ms);
            alerts += answerAlerts(run, window);
        }
        peak = std::max(peak, run.peakResidentBytes());
        desktop->focus(window);
        desktop->key(QStringLiteral("Right"));
        pause(300ms);
    }
    EXPECT_LT(peak, kMemoryLimit) << "peak resident memory " << (peak >> 20) << " MB";
    EXPECT_LE(alerts, kDamaged + 2) << "more alerts than damaged files";

    // All of them exported into a folder typed into the panel: one question about the photos
    // that decode only in part (Return writes them), one report of those that could not be
    // written, and no photo named in both.
    const QString out = QDir(work()).filePath(QStringLiteral("Out"));
    QDir().mkpath(out);
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+a"));
    pause(500ms);
    desktop->key(QStringLiteral("ctrl+shift+e"));
    pause(2s);
    desktop->type(out);
    desktop->key(QStringLiteral("Return"));
    QStringList said;
    const auto exportDone = [&] {
        answerAlerts(run, window, &said);
        return said.size() >= 2;
    };
    EXPECT_TRUE(waitUntil(exportDone, 90s)) << "the export said " << said.join(QStringLiteral(" | ")).toStdString();
    pause(3s);
    answerAlerts(run, window, &said);
    EXPECT_EQ(said.size(), 2) << said.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(run.isRunning()) << run.standardError().right(2000).toStdString();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said.first().contains(QStringLiteral("damaged"))) << "the question: " << said.first().toStdString();
    for (const auto& file : files) {
        const QString name = QString::fromLatin1(file.name);
        const auto naming = std::count_if(said.cbegin(), said.cend(), [&](const QString& text) {
            return text.contains(name);
        });
        EXPECT_LE(naming, 1) << qPrintable(name) << " is named " << naming << " times: "
                             << said.join(QStringLiteral(" | ")).toStdString();
    }
    const QString cafeOut = QDir(out).filePath(QStringLiteral("caf\uFFFD.jpg"));
    EXPECT_TRUE(waitUntil([&] { return !QImage(cafeOut).isNull(); }, 20s))
        << "no export of the photo whose name is not UTF-8, under its readable name; the folder holds "
        << QDir(out).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
    for (const char* written : {"good.jpg", "truncated.jpg"})
        EXPECT_FALSE(QImage(QDir(out).filePath(QString::fromLatin1(written))).isNull()) << written << " was not exported";
    for (const char* refused : {"notes.jpg", "empty.jpg", "forged-65000.jpg"})
        EXPECT_FALSE(QFile::exists(QDir(out).filePath(QString::fromLatin1(refused)))) << refused << " was written";
    // It still answers: Quit ends it normally.
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+q"));
    answerAlerts(run, window);
    EXPECT_TRUE(run.waitForExit(20s)) << "Quit does not end the program";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    // Every original is as it was.
    for (const auto& file : files) {
        QFile original(QDir(folder).filePath(QString::fromLatin1(file.name)));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), file.bytes) << file.name;
    }
    {
        const QByteArray name = QFile::encodeName(folder) + "/caf\xe9.jpg";
        const int fd = ::open(name.constData(), O_RDONLY);
        ASSERT_GE(fd, 0) << "the photo whose name is not UTF-8 is gone";
        QFile original;
        ASSERT_TRUE(original.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(original.readAll(), good) << "the photo whose name is not UTF-8 changed";
        // Qt cannot name it, so the test folder's clean-up would stop at it.
        ::unlink(name.constData());
    }
}

} // namespace
