#pragma once

// Demosaicing of Bayer mosaics: Ratio Corrected Demosaicing (RCD, L. Sanz Rodríguez), a
// directional method that weighs vertical/horizontal and diagonal colour-difference
// estimates by local gradients and corrects green by low-pass colour ratios. The caller
// hands in a block of the mosaic with a margin, so blocks can run on many threads at once.

#include <cstddef>

namespace lumora::raw {

/// Colour (0 red, 1 green, 2 blue) of each cell of the 2 × 2 Bayer tile; row and column
/// parity index it.
struct BayerPattern {
    int color[2][2] = {{0, 1}, {1, 2}};
    int at(int row, int col) const { return color[row & 1][col & 1]; }
    /// The same pattern seen from a block starting at (row, col).
    BayerPattern shifted(int row, int col) const;
};

/// Pixels this close to a block's edge are less accurate than the interior: callers add this
/// margin around the part they keep.
constexpr int kDemosaicMargin = 12;

/// Demosaics `width` × `height` mosaic values (row-major, top row first; white-balanced and
/// scaled so that white is 1) into `rgb`, three floats per pixel, same layout. Pixels within
/// 4 of the block's edge are interpolated bilinearly. Blocks smaller than 9 × 9 are done
/// bilinearly throughout. Thread-safe: scratch memory is per thread.
void demosaicRCD(const float* cfa, int width, int height, const BayerPattern& pattern, float* rgb);

/// The bilinear interpolation alone (the edges of demosaicRCD; a reference for tests).
void demosaicBilinear(const float* cfa, int width, int height, const BayerPattern& pattern, float* rgb);

} // namespace lumora::raw
