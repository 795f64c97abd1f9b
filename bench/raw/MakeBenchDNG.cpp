// Writes the 24-megapixel benchmark DNG: lumora_make_bench_dng [photo.jpg] [out.dng]
#include "BenchDNG.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include "LumoraBuildPaths.h"

// Without arguments the output is the default path benchmarkDNG() looks for, but here the file is
// rewritten even if it exists. The path goes to standard output for scripts; failures go to
// standard error with exit code 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString photo = args.size() > 1 ? args.at(1) : QStringLiteral(LUMORA_FIXTURES_DIR "/jpeg/sony-a6000.jpg");
    const QString out = args.size() > 2 ? args.at(2) : QDir::temp().filePath(QStringLiteral("lumora-bench-24mp.dng"));
    QString error;
    if (!lumora::bench::writeMosaicDNG(photo, out, &error)) {
        std::fprintf(stderr, "lumora_make_bench_dng: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(out));
    return 0;
}
