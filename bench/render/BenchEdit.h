#pragma once

#include "platform/graphics/CGGeometry.h"

#include <QString>
#include <QStringList>
#include <memory>

class CurvesAdjustment;
class EditModel;
class HSLColorAdjustment;

namespace lumora::bench {

/// The crop of the full edit: 5400 × 3600 of the 6000 × 4000 photo.
inline constexpr CGRect kFullEditCrop{{300, 200}, {5400, 3600}};

/// The benchmarks' full edit of `file` (white balance, tone, basics, curves, HSL, sharpen,
/// crop, vignette), with the given exposure.
std::shared_ptr<EditModel> fullEdit(const QString& file, double exposure);
/// The full edit's master curve, its upper knot at (0.75, `upperY`) (a knot drag moves it).
std::shared_ptr<CurvesAdjustment> fullEditCurves(double upperY = 0.8);
/// The full edit's HSL settings.
std::shared_ptr<HSLColorAdjustment> fullEditHSL();

/// The command line that makes a peer (darktable-cli, else rawtherapee-cli) write what our
/// export writes of the full edit: a 5400 × 3600 JPEG at quality 90 without chroma
/// subsampling. `configFolder` is darktable's; RawTherapee's profile is written into
/// `scratchFolder`.
QStringList peerArguments(bool darktable, const QString& input, const QString& out, const QString& configFolder,
                          const QString& scratchFolder);
/// Runs a peer once with HOME at `home`; YES when it wrote `out`.
bool runPeer(const QString& program, const QStringList& arguments, const QString& home, const QString& out);

} // namespace lumora::bench
