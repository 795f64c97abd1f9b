#pragma once

// Automatic adjustments of an image (the platform's category on CIImage), from our own
// analysis of its histograms and of the skin of the faces in it.

#include "platform/coreimage/CIDetector.h"
#include "platform/coreimage/CIFilter.h"

#include <QList>
#include <QVariantMap>

/// Option keys of autoAdjustmentFiltersWithOptions.
/// bool (default true): propose the enhancing filters (face balance, vibrance, tone curve,
/// highlights).
inline const QString kCIImageAutoAdjustEnhance = QStringLiteral("kCIImageAutoAdjustEnhance");
/// bool: accepted; eyes are not located, so no red-eye correction is ever proposed.
inline const QString kCIImageAutoAdjustRedEye = QStringLiteral("kCIImageAutoAdjustRedEye");
/// QVariantList of CIFeature objects: the faces to balance, instead of searching for them.
inline const QString kCIImageAutoAdjustFeatures = QStringLiteral("kCIImageAutoAdjustFeatures");
// CIDetectorImageOrientation (CIDetector.h): the orientation that makes the image upright,
// for the face search.

/// Filters (without input image) that would improve `image`, in the order to apply them:
/// "CIFaceBalance", "CIVibrance", "CIToneCurve" and "CIHighlightShadowAdjust", each only
/// when it has something to do. An underexposed image gets a brightening curve and lifted
/// shadows; a well-exposed one few or no changes. Face balance is proposed when faces are
/// found (at most 1024 pixels on the long side): its "inputOrigI" and "inputOrigQ" are the
/// YIQ chroma of the faces' mean skin colour in sRGB, within the filter's ranges; a photo
/// without faces gets none. Empty for a missing, empty or unbounded image.
/// "CIRedEyeCorrections" is never proposed.
QList<CIFilterPtr> autoAdjustmentFiltersWithOptions(const CIImagePtr& image, const QVariantMap& options = {});

/// The mean skin colour of `faces` in `image` as YIQ chroma (I, Q) of sRGB values, each
/// face weighted by its area: the pixels of the face's central oval between its darker
/// features (eyes, brows, mouth) and its highlights. False when no face has skin to measure.
bool skinChromaOfFaces(const CIImagePtr& image, const QList<CIFeaturePtr>& faces, double* i, double* q);
