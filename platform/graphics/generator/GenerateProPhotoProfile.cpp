// Writes the "ProPhoto.icc" resource at build time.

#include "platform/graphics/CGColorSpace.h"

#include <QSaveFile>
#include <cstdio>

// Saves the profile bytes to the path given as the only argument; exits with 2 for wrong usage and
// 1 for failure.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.icc\n", argv[0]);
        return 2;
    }
    const QByteArray profile = CGColorSpaceProPhotoProfileData();
    if (profile.isEmpty()) {
        std::fprintf(stderr, "lcms2 could not build the ProPhoto profile\n");
        return 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    // QSaveFile puts the file in place only on commit, so a failed run leaves no half-written
    // resource.
    if (!file.open(QIODevice::WriteOnly) || file.write(profile) != profile.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
