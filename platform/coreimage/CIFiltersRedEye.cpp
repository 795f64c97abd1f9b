// Red-eye correction. Corrections come only from a face detector, which this system does
// not have; the filter exists so that edits stored with one copy, archive and render.

#include "platform/coreimage/CIFilters.h"

namespace {

LM_BUILTIN_FILTER_CLASS(CIRedEyeCorrections)

} // namespace

QList<CIFilterInput> CIRedEyeCorrections::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {QStringLiteral("inputCameraModel"), CIInputType::String},
            {QStringLiteral("inputCorrectionInfo"), CIInputType::Array}};
}

/// The input image: without detected eyes there is nothing to correct.
CIImagePtr CIRedEyeCorrections::outputImage() { return imageValue(kCIInputImageKey); }

void CIFilters::registerRedEyeFilters() { LM_REGISTER_BUILTIN(CIRedEyeCorrections); }
