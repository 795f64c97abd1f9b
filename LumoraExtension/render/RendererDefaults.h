/*
 * Names the shared defaults suite and the renderer's setting keys as inline constants, so all
 * sources that include them share one definition.
 */
#pragma once

#include <QString>

// Defaults keys the renderer reads. Stored settings use these spellings.
inline const QString kLumoraSharedDefaultsSuite = QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults");
inline const QString kGPUCompatibilityKey = QStringLiteral("GPUCompatibilityKey");
// The spaces are part of the key; respelling it would leave an already stored value unread.
inline const QString kUseCPUForExportDefaultsKey = QStringLiteral("Use CPU for Export Defaults Key");
inline const QString kViewerBrightnessKey = QStringLiteral("viewerBrightness");
inline const QString kUseCPUForHistogramKey = QStringLiteral("useCPUForHistogram");
inline const QString kMaximumScaleQualityKey = QStringLiteral("Maximum Scale Quality");
inline const QString kFixedSizeHistogramImageKey = QStringLiteral("fixedSizeHistogramImage");
