#include "platform/graphics/CGColorSpace.h"

#include <lcms2.h>

// Kept apart from the rest of the library so that the build's resource generator can link
// it with nothing but lcms2 and Qt Core.

namespace {

void setText(cmsHPROFILE profile, cmsTagSignature sig, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, sig, mlu);
    cmsMLUfree(mlu);
}

QByteArray buildProPhotoProfile()
{
    // ROMM RGB primaries and the D50 white, as published for ProPhoto RGB.
    const cmsCIExyY white { 0.3457, 0.3585, 1.0 };
    const cmsCIExyYTRIPLE primaries { { 0.7347, 0.2653, 1.0 }, { 0.1596, 0.8404, 1.0 },
        { 0.0366, 0.0001, 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    cmsSetProfileVersion(profile, 2.1);
    setText(profile, cmsSigProfileDescriptionTag, "ProPhoto RGB");
    setText(profile, cmsSigCopyrightTag, "Public domain. No restrictions.");
    QByteArray out;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, out.data(), &size))
            out.clear();
    }
    cmsCloseProfile(profile);
    // A fixed creation date (2020-01-01) keeps the file identical from build to build;
    // version 2 profiles carry no checksum that the change would break.
    if (out.size() >= 128) {
        const unsigned char fixed[12] = { 0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 };
        for (int i = 0; i < 12; ++i)
            out[24 + i] = char(fixed[i]);
    }
    return out;
}

} // namespace

QByteArray CGColorSpaceProPhotoProfileData()
{
    static const QByteArray data = buildProPhotoProfile();
    return data;
}
