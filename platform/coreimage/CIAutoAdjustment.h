#pragma once

// Automatic adjustments of an image (the platform's category on CIImage), from our own
// analysis of its histograms.

#include "platform/coreimage/CIFilter.h"

#include <QList>
#include <QVariantMap>

/// Option keys of autoAdjustmentFiltersWithOptions.
/// bool (default true): propose the enhancing filters (vibrance, tone curve, highlights).
inline const QString kCIImageAutoAdjustEnhance = QStringLiteral("kCIImageAutoAdjustEnhance");
/// bool: accepted; there is no eye detector, so no red-eye correction is ever proposed.
inline const QString kCIImageAutoAdjustRedEye = QStringLiteral("kCIImageAutoAdjustRedEye");
/// Accepted and unused: faces are never detected.
inline const QString kCIImageAutoAdjustFeatures = QStringLiteral("kCIImageAutoAdjustFeatures");
inline const QString CIDetectorImageOrientation = QStringLiteral("CIDetectorImageOrientation");

/// Filters (without input image) that would improve `image`, in the order to apply them:
/// "CIVibrance", "CIToneCurve" and "CIHighlightShadowAdjust", each only when it has
/// something to do. An underexposed image gets a brightening curve and lifted shadows; a
/// well-exposed one few or no changes. Empty for a missing, empty or unbounded image.
/// "CIFaceBalance" and "CIRedEyeCorrections" are never proposed (no face detector).
QList<CIFilterPtr> autoAdjustmentFiltersWithOptions(const CIImagePtr& image, const QVariantMap& options = {});
