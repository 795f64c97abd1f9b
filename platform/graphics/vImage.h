#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/// The few vImage calls the program uses, as plain loops the compiler vectorises.
/// Four-channel buffers are interleaved; "ARGB" names the interleaving only: the routines
/// treat the four channels by memory position (channel 0 first).
using vImagePixelCount = unsigned long;
using vImage_Error = ssize_t;
using vImage_Flags = std::uint32_t;
using Pixel_F = float;

struct vImage_Buffer {
    void* data = nullptr;
    vImagePixelCount height = 0;
    vImagePixelCount width = 0;
    std::size_t rowBytes = 0;
};

inline constexpr vImage_Error kvImageNoError = 0;
inline constexpr vImage_Error kvImageRoiLargerThanInputBuffer = -21766;
inline constexpr vImage_Error kvImageMemoryAllocationError = -21771;
inline constexpr vImage_Error kvImageNullPointerArgument = -21772;
inline constexpr vImage_Error kvImageInvalidParameter = -21773;
inline constexpr vImage_Error kvImageBufferSizeMismatch = -21774;
inline constexpr vImage_Error kvImageUnknownFlagsBit = -21775;

inline constexpr vImage_Flags kvImageNoFlags = 0;
inline constexpr vImage_Flags kvImageDoNotTile = 16;

/// dest[j] = clamp((Σᵢ (src[i] + preBias[i]) · matrix[4·i + j] + postBias[j]) / divisor, 0, 255)
/// with C integer division (toward zero); biases may be nullptr.
/// `src` and `dest` may be the same buffer; dest must be at least as large as src.
/// A divisor of 0 is kvImageInvalidParameter.
vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
    const std::int16_t matrix[16], std::int32_t divisor, const std::int16_t* preBias,
    const std::int32_t* postBias, vImage_Flags flags);
/// The same in float, without division or clamping.
vImage_Error vImageMatrixMultiply_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
    const float matrix[16], const float* preBias, const float* postBias, vImage_Flags flags);

/// Four 256-entry histograms, one per channel in memory order; each array is overwritten.
vImage_Error vImageHistogramCalculation_ARGB8888(
    const vImage_Buffer* src, vImagePixelCount* histogram[4], vImage_Flags flags);
vImage_Error vImageHistogramCalculation_Planar8(
    const vImage_Buffer* src, vImagePixelCount* histogram, vImage_Flags flags);
/// `entries` buckets spanning minVal…maxVal per channel: bucket ⌊(v − min) · entries / (max − min)⌋;
/// values below min count in the first bucket, values at or above max in the last, NaN in the
/// first. maxVal must exceed minVal and entries must be at least 1.
vImage_Error vImageHistogramCalculation_ARGBFFFF(const vImage_Buffer* src, vImagePixelCount* histogram[4],
    unsigned int entries, Pixel_F minVal, Pixel_F maxVal, vImage_Flags flags);
