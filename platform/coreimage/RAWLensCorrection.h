#pragma once

// Lens correction of developed RAW images from lensfun's database: distortion, lateral
// chromatic aberration and vignetting, matched from the camera and the lens of the shot.

#include "platform/coreimage/CIImage.h"

#include <QString>
#include <memory>

namespace lumora::raw {

/// What a file says about how it was taken.
struct LensShot {
    QString cameraMake;
    QString cameraModel;
    QString lensMake;  ///< may be empty
    QString lensModel; ///< empty for fixed-lens cameras that do not name their lens
    double focalLength = 0; ///< mm, 0 when unknown
    double aperture = 0;    ///< f-number, 0 when unknown
    double distance = 0;    ///< focus distance in metres, 0 when unknown
};

/// A camera and lens the database knows, at the shot's focal length, aperture and distance.
/// Immutable; keeps the database it came from alive.
class LensProfile;
using LensProfilePtr = std::shared_ptr<const LensProfile>;

/// The profile for `shot`; nullptr when the database lacks the camera or the lens, has no
/// calibration for the lens, or cannot be loaded (then a log line, once per load). The
/// database is loaded on first use. Thread-safe.
LensProfilePtr findLensProfile(const LensShot& shot);

/// "Maker Model" of the matched lens (for log lines and tests).
QString lensProfileName(const LensProfilePtr& profile);

/// `image` (the whole frame, upright as the sensor stores it, at any scale) with the
/// profile's corrections, scaled so that no corner is left empty. The image itself for a
/// null profile or an image without a finite extent.
CIImagePtr applyLensCorrection(const CIImagePtr& image, const LensProfilePtr& profile);

/// Reads the database from `folder` instead of the system's from now on ("" returns to the
/// system's); profiles found before keep their own database. For tests.
void setLensDatabaseFolder(const QString& folder);

} // namespace lumora::raw
