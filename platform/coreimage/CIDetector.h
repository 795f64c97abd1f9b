#pragma once

// Finding faces in images (the platform's CIDetector and CIFaceFeature). The detector is a
// cascade classifier over the image's grey levels; its library stays inside CIDetector.cpp.

#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>

class CIImage;
class CIContext;
class CIFeature;
class CIDetector;
using CIImagePtr = std::shared_ptr<CIImage>;
using CIContextPtr = std::shared_ptr<CIContext>;
using CIFeaturePtr = std::shared_ptr<CIFeature>;
using CIDetectorPtr = std::shared_ptr<CIDetector>;

/// Detector types.
inline const QString CIDetectorTypeFace = QStringLiteral("CIDetectorTypeFace");
/// Feature types (`CIFeature::type`).
inline const QString CIFeatureTypeFace = QStringLiteral("Face");

/// Detector options. Accuracy: CIDetectorAccuracyLow (the default; a fast model) or
/// CIDetectorAccuracyHigh (a slower model with fewer false finds).
inline const QString CIDetectorAccuracy = QStringLiteral("CIDetectorAccuracy");
inline const QString CIDetectorAccuracyLow = QStringLiteral("CIDetectorAccuracyLow");
inline const QString CIDetectorAccuracyHigh = QStringLiteral("CIDetectorAccuracyHigh");
/// double 0 … 1: the smallest face to find, as a share of the image's shorter side. Without
/// it faces down to 24 pixels of the searched image are found.
inline const QString CIDetectorMinFeatureSize = QStringLiteral("CIDetectorMinFeatureSize");
/// Option of featuresInImage (and of the automatic adjustments): the EXIF orientation (1 … 8)
/// that makes the image upright. Faces are searched for upright; their bounds are answered
/// in the image's own coordinates.
inline const QString CIDetectorImageOrientation = QStringLiteral("CIDetectorImageOrientation");

/// Something found in an image: its kind and its bounds in the image's coordinates (y up).
class CIFeature : public NSObject {
    LM_OBJECT(CIFeature)
public:
    CIFeature(QString type, CGRect bounds) : m_type(std::move(type)), m_bounds(bounds) {}
    const QString& type() const { return m_type; }
    CGRect bounds() const { return m_bounds; }
    NSObjectPtr copyObject() const override { return std::make_shared<CIFeature>(m_type, m_bounds); }

private:
    QString m_type;
    CGRect m_bounds;
};

/// A face: the bounds cover brows to chin and cheek to cheek. No eye or mouth positions are
/// located.
class CIFaceFeature : public CIFeature {
    LM_OBJECT(CIFaceFeature)
public:
    explicit CIFaceFeature(CGRect bounds) : CIFeature(CIFeatureTypeFace, bounds) {}
    bool hasLeftEyePosition() const { return false; }
    bool hasRightEyePosition() const { return false; }
    bool hasMouthPosition() const { return false; }
    NSObjectPtr copyObject() const override { return std::make_shared<CIFaceFeature>(bounds()); }
};

/// Finds faces. Images larger than the search size (long side 1024) are searched downscaled,
/// so a huge image costs no more than a photo; images too small to hold a face, empty and
/// unbounded ones give no features. Thread-safe: one detector may search from several
/// threads (the searches take turns on its model).
class CIDetector : public NSObject {
    LM_OBJECT(CIDetector)
public:
    struct Model;

    CIDetector(std::shared_ptr<Model> model, CIContextPtr context, double minFeatureSize);
    ~CIDetector() override;

    /// nullptr for a type other than CIDetectorTypeFace, or when the face model cannot be
    /// loaded (logged). `context` renders the searched pixels (nullptr: a private one).
    static CIDetectorPtr detectorOfType(const QString& type, const CIContextPtr& context,
                                        const QVariantMap& options = {});

    /// The faces in `image`, largest first. Options: CIDetectorImageOrientation.
    QList<CIFeaturePtr> featuresInImage(const CIImagePtr& image, const QVariantMap& options = {}) const;

    /// The long side at which images are searched.
    static constexpr double kSearchSide = 1024.0;

private:
    std::shared_ptr<Model> m_model;
    CIContextPtr m_context;
    double m_minFeatureSize;
};
