#include "tests/support/Movies.h"

#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <mutex>

namespace lumora::test {
namespace {
std::mutex makeLock;

QString movieFolder()
{
    const QString folder = QDir(testHome().isEmpty() ? QDir::tempPath() : testHome()).filePath(QStringLiteral("movies"));
    QDir().mkpath(folder);
    return folder;
}

bool runFFmpeg(const QStringList& arguments)
{
    const QString program = ffmpegProgram();
    if (program.isEmpty())
        return false;
    QProcess process;
    process.start(program, QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                               QStringLiteral("error"), QStringLiteral("-y") }
            + arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

/// Left red and right blue for a second, then green: which half ends where shows a turn.
/// `sound` adds a 440 Hz tone as input 3.
QStringList colourMovieInputs(bool sound)
{
    QStringList arguments;
    const QStringList sources { QStringLiteral("color=c=red:s=160x240:r=25:d=1"),
        QStringLiteral("color=c=blue:s=160x240:r=25:d=1"), QStringLiteral("color=c=lime:s=320x240:r=25:d=1") };
    for (const QString& source : sources)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source;
    if (sound)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:duration=2");
    arguments << QStringLiteral("-filter_complex")
              << QStringLiteral("[0][1]hstack[a];[a][2]concat=n=2:v=1,format=yuv420p[v]") << QStringLiteral("-map")
              << QStringLiteral("[v]");
    if (sound)
        arguments << QStringLiteral("-map") << QStringLiteral("3:a") << QStringLiteral("-c:a") << QStringLiteral("aac");
    return arguments;
}

QString make(TestMovie movie, const QString& path)
{
    switch (movie) {
    case TestMovie::H264:
        return runFFmpeg(colourMovieInputs(true)
                   + QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-t"),
                       QStringLiteral("2"), path })
            ? path
            : QString();
    case TestMovie::H264Rotated: {
        const QString source = testMovie(TestMovie::H264);
        return !source.isEmpty()
                && runFFmpeg({ QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                    QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), path })
            ? path
            : QString();
    }
    case TestMovie::VP9:
        return runFFmpeg(colourMovieInputs(false)
                   + QStringList { QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-b:v"),
                       QStringLiteral("200k"), path })
            ? path
            : QString();
    case TestMovie::SoundOnly:
        return runFFmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"), QStringLiteral("aac"), path })
            ? path
            : QString();
    case TestMovie::Truncated: {
        QFile source(testMovie(TestMovie::H264));
        QFile target(path);
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
            return {};
        target.write(source.read(2000));
        return path;
    }
    case TestMovie::Garbage: {
        QFile target(path);
        if (!target.open(QIODevice::WriteOnly))
            return {};
        QByteArray bytes(4096, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + 7) ^ (i >> 3));
        target.write(bytes);
        return path;
    }
    }
    return {};
}

QString fileName(TestMovie movie)
{
    switch (movie) {
    case TestMovie::H264:
        return QStringLiteral("colours.mp4");
    case TestMovie::H264Rotated:
        return QStringLiteral("colours-turned.mp4");
    case TestMovie::VP9:
        return QStringLiteral("colours.webm");
    case TestMovie::SoundOnly:
        return QStringLiteral("tone.m4a");
    case TestMovie::Truncated:
        return QStringLiteral("truncated.mp4");
    case TestMovie::Garbage:
        return QStringLiteral("garbage.mp4");
    }
    return {};
}
} // namespace

QString ffmpegProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

QString testMovie(TestMovie movie)
{
    if (ffmpegProgram().isEmpty())
        return {};
    const QString path = QDir(movieFolder()).filePath(fileName(movie));
    {
        std::lock_guard<std::mutex> guard(makeLock);
        if (QFileInfo(path).size() > 0)
            return path;
    }
    // The rotated and damaged movies are made from the plain one, so make outside the lock.
    const QString made = make(movie, path + QStringLiteral(".part.") + QFileInfo(path).suffix());
    if (made.isEmpty())
        return {};
    QFile::remove(path);
    return QFile::rename(made, path) ? path : QString();
}

QString testPatternMovie(int width, int height, double seconds, const QString& folder)
{
    const QString dir = folder.isEmpty() ? movieFolder() : folder;
    const QString path = QDir(dir).filePath(QStringLiteral("pattern-%1x%2.mp4").arg(width).arg(height));
    if (QFileInfo(path).size() > 0)
        return path;
    const bool ok = runFFmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds), QStringLiteral("-c:v"),
        QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path });
    return ok ? path : QString();
}

QString referenceFrame(const QString& moviePath, double seconds)
{
    const QString path = QDir(movieFolder())
                             .filePath(QStringLiteral("%1-at-%2.png").arg(QFileInfo(moviePath).fileName()).arg(seconds));
    if (QFileInfo(path).size() > 0)
        return path;
    const bool ok = runFFmpeg({ QStringLiteral("-ss"), QString::number(seconds), QStringLiteral("-i"), moviePath,
        QStringLiteral("-frames:v"), QStringLiteral("1"), path });
    return ok ? path : QString();
}

} // namespace lumora::test
