/*
 * Hands out the program's colour spaces from one place, made either from a system name or from ICC
 * profile data. The two profile-based spaces are kept once made, one in a function static and one
 * behind a mutex, while the named ones are asked for at each call.
 */
#include "LumoraExtension/foundation/ColorSpaces.h"

#include "platform/foundation/NSBundle.h"

#include <QFile>
#include <mutex>

CGColorSpaceRef linearSRGBColorSpace()
{
    static const CGColorSpaceRef space = CGColorSpaceCreateWithICCData(CGColorSpaceLinearSRGBProfileData());
    return space;
}

CGColorSpaceRef adobeRGBColorSpace()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceAdobeRGB1998);
}

CGColorSpaceRef extended_sRGBColorSpace()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceExtendedSRGB);
}

CGColorSpaceRef sRGBColorSpace()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CGColorSpaceRef P3ColorSpace()
{
    return CGColorSpaceCreateWithName(kCGColorSpaceDisplayP3);
}

namespace {
std::mutex proPhotoLock;
CGColorSpaceRef proPhotoSpace;
} // namespace

CGColorSpaceRef ProPhotoColorSpaceFromBundle(const NSBundle& bundle)
{
    // Held through the file read, so threads that arrive together wait for one load instead of
    // each reading the profile. Once a space is kept, the bundle passed in no longer matters.
    std::lock_guard<std::mutex> guard(proPhotoLock);
    if (proPhotoSpace)
        return proPhotoSpace;
    // A failure is not remembered: the resource may appear later (an install finishing).
    const QString path = bundle.pathForResource(QStringLiteral("ProPhoto"), QStringLiteral("icc"));
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    proPhotoSpace = CGColorSpaceCreateWithICCData(file.readAll());
    return proPhotoSpace;
}

CGColorSpaceRef ProPhotoColorSpace()
{
    return ProPhotoColorSpaceFromBundle(NSBundle::mainBundle());
}
