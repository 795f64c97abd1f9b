#pragma once

// Drawn test scenes for the face detector and the automatic adjustments: a portrait whose
// face the detector finds, and a landscape with nothing face-like in it.

#include <array>
#include <cstdint>
#include <vector>

namespace lumora::test {

/// 8-bit sRGB RGBA pixels, rows from the top, opaque.
struct Scene {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * 4; }
};

struct PortraitLayout {
    double centreX = 0.5, centreY = 0.45; ///< the face's centre, as shares of width and height from the top left
    double faceWidth = 260;               ///< pixels, cheek to cheek
    std::array<double, 3> skin{0.86, 0.66, 0.54}; ///< sRGB 0 … 1
};

/// A frontal face drawn with soft edges: hair, brows, eye sockets and eyes, nose shading,
/// nostrils and mouth on a skin oval, over a blue-grey background. The central oval of the
/// face (cheeks, nose, forehead) is `skin`, shaded darker towards the cheeks.
Scene syntheticPortrait(int width, int height, const PortraitLayout& layout = {});

/// Sky, sun, a ridge of hills, trees and grass, with fine texture.
Scene syntheticLandscape(int width, int height);

} // namespace lumora::test
