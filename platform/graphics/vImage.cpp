/*
 * Applies 4×4 colour matrices to interleaved four-channel images and counts channel histograms, in
 * 8-bit and float forms. The entry points share one path: reject unknown flags, check pointers and
 * sizes, then step through rows by rowBytes and through pixels by index. Errors are returned
 * before any output is written, so a refused call leaves the caller's buffers as they were. No
 * state is kept between calls.
 */
#include "platform/graphics/vImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The matrix loops run over the destination's size, so the source must cover it; a larger source
// is read only in its top-left part. At 4 bytes per pixel a width of 100 needs rowBytes of at
// least 400, and anything beyond that is treated as padding.
vImage_Error checkPair(const vImage_Buffer* src, const vImage_Buffer* dest, std::size_t bytesPerPixel)
{
    if (!src || !dest || !src->data || !dest->data)
        return kvImageNullPointerArgument;
    if (dest->width > src->width || dest->height > src->height)
        return kvImageRoiLargerThanInputBuffer;
    if (src->rowBytes < src->width * bytesPerPixel || dest->rowBytes < dest->width * bytesPerPixel)
        return kvImageInvalidParameter;
    return kvImageNoError;
}

// kvImageDoNotTile is accepted but changes nothing, as these loops do not tile: flags of 16 pass,
// 17 is refused for the extra bit.
vImage_Error checkFlags(vImage_Flags flags)
{
    return (flags & ~kvImageDoNotTile) ? kvImageUnknownFlagsBit : kvImageNoError;
}

} // namespace

vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
    const std::int16_t matrix[16], std::int32_t divisor, const std::int16_t* preBias,
    const std::int32_t* postBias, vImage_Flags flags)
{
    if (vImage_Error e = checkFlags(flags))
        return e;
    if (vImage_Error e = checkPair(src, dest, 4))
        return e;
    if (!matrix)
        return kvImageNullPointerArgument;
    if (divisor == 0)
        return kvImageInvalidParameter;
    // The 16-bit inputs are widened so that products and sums are formed in 32 bits, and zeros
    // stand in for absent biases so that the pixel loop needs no null tests.
    std::int32_t m[16], pre[4] = { 0, 0, 0, 0 }, post[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < 16; ++i)
        m[i] = matrix[i];
    for (int i = 0; i < 4; ++i) {
        if (preBias)
            pre[i] = preBias[i];
        if (postBias)
            post[i] = postBias[i];
    }
    for (vImagePixelCount y = 0; y < dest->height; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src->data) + y * src->rowBytes;
        auto* d = static_cast<std::uint8_t*>(dest->data) + y * dest->rowBytes;
        for (vImagePixelCount x = 0; x < dest->width; ++x) {
            const std::int32_t c0 = s[4 * x] + pre[0], c1 = s[4 * x + 1] + pre[1];
            const std::int32_t c2 = s[4 * x + 2] + pre[2], c3 = s[4 * x + 3] + pre[3];
            // All four results are computed before one is stored, so a pixel can be overwritten in
            // place when src and dest share memory.
            std::int32_t out[4];
            // Output j takes column j of the matrix, one coefficient per source channel. With a
            // divisor of 256, a diagonal of 256 keeps a value (200 · 256 / 256 = 200), while 512
            // gives 400, stored as 255.
            for (int j = 0; j < 4; ++j)
                out[j] = (c0 * m[j] + c1 * m[4 + j] + c2 * m[8 + j] + c3 * m[12 + j] + post[j]) / divisor;
            for (int j = 0; j < 4; ++j)
                d[4 * x + j] = std::uint8_t(std::clamp(out[j], 0, 255));
        }
    }
    return kvImageNoError;
}

vImage_Error vImageMatrixMultiply_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
    const float matrix[16], const float* preBias, const float* postBias, vImage_Flags flags)
{
    if (vImage_Error e = checkFlags(flags))
        return e;
    if (vImage_Error e = checkPair(src, dest, 16))
        return e;
    if (!matrix)
        return kvImageNullPointerArgument;
    float m[16], pre[4] = { 0, 0, 0, 0 }, post[4] = { 0, 0, 0, 0 };
    std::memcpy(m, matrix, sizeof m);
    for (int i = 0; i < 4; ++i) {
        if (preBias)
            pre[i] = preBias[i];
        if (postBias)
            post[i] = postBias[i];
    }
    for (vImagePixelCount y = 0; y < dest->height; ++y) {
        // rowBytes counts bytes, so the row is found through a byte pointer and cast afterwards;
        // stepping a float pointer by it would go four times too far.
        const auto* s
            = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(src->data) + y * src->rowBytes);
        auto* d = reinterpret_cast<float*>(static_cast<std::uint8_t*>(dest->data) + y * dest->rowBytes);
        for (vImagePixelCount x = 0; x < dest->width; ++x) {
            const float c0 = s[4 * x] + pre[0], c1 = s[4 * x + 1] + pre[1];
            const float c2 = s[4 * x + 2] + pre[2], c3 = s[4 * x + 3] + pre[3];
            float out[4];
            for (int j = 0; j < 4; ++j)
                out[j] = c0 * m[j] + c1 * m[4 + j] + c2 * m[8 + j] + c3 * m[12 + j] + post[j];
            for (int j = 0; j < 4; ++j)
                d[4 * x + j] = out[j];
        }
    }
    return kvImageNoError;
}

vImage_Error vImageHistogramCalculation_ARGB8888(
    const vImage_Buffer* src, vImagePixelCount* histogram[4], vImage_Flags flags)
{
    if (vImage_Error e = checkFlags(flags))
        return e;
    if (!src || !src->data || !histogram || !histogram[0] || !histogram[1] || !histogram[2] || !histogram[3])
        return kvImageNullPointerArgument;
    if (src->rowBytes < src->width * 4)
        return kvImageInvalidParameter;
    // Counts start from zero on each call, so calls do not accumulate; an image without pixels
    // gives all zeros.
    for (int c = 0; c < 4; ++c)
        std::fill(histogram[c], histogram[c] + 256, vImagePixelCount(0));
    for (vImagePixelCount y = 0; y < src->height; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src->data) + y * src->rowBytes;
        for (vImagePixelCount x = 0; x < src->width; ++x) {
            ++histogram[0][s[4 * x]];
            ++histogram[1][s[4 * x + 1]];
            ++histogram[2][s[4 * x + 2]];
            ++histogram[3][s[4 * x + 3]];
        }
    }
    return kvImageNoError;
}

vImage_Error vImageHistogramCalculation_Planar8(
    const vImage_Buffer* src, vImagePixelCount* histogram, vImage_Flags flags)
{
    if (vImage_Error e = checkFlags(flags))
        return e;
    if (!src || !src->data || !histogram)
        return kvImageNullPointerArgument;
    if (src->rowBytes < src->width)
        return kvImageInvalidParameter;
    std::fill(histogram, histogram + 256, vImagePixelCount(0));
    for (vImagePixelCount y = 0; y < src->height; ++y) {
        const auto* s = static_cast<const std::uint8_t*>(src->data) + y * src->rowBytes;
        for (vImagePixelCount x = 0; x < src->width; ++x)
            ++histogram[s[x]];
    }
    return kvImageNoError;
}

vImage_Error vImageHistogramCalculation_ARGBFFFF(const vImage_Buffer* src, vImagePixelCount* histogram[4],
    unsigned int entries, Pixel_F minVal, Pixel_F maxVal, vImage_Flags flags)
{
    if (vImage_Error e = checkFlags(flags))
        return e;
    if (!src || !src->data || !histogram || !histogram[0] || !histogram[1] || !histogram[2] || !histogram[3])
        return kvImageNullPointerArgument;
    // The form !(maxVal > minVal) refuses a NaN bound as well, and keeps the scale below from
    // dividing by zero.
    if (entries == 0 || !(maxVal > minVal) || src->rowBytes < src->width * 16)
        return kvImageInvalidParameter;
    for (int c = 0; c < 4; ++c)
        std::fill(histogram[c], histogram[c] + entries, vImagePixelCount(0));
    // With 4 entries over 0…1, scale is 4 and last is 3: 0.6 gives 2.4 and counts in bucket 2,
    // while 1.0 gives 4 and is held to bucket 3.
    const float scale = float(entries) / (maxVal - minVal);
    const float last = float(entries - 1);
    for (vImagePixelCount y = 0; y < src->height; ++y) {
        const auto* s
            = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(src->data) + y * src->rowBytes);
        for (vImagePixelCount x = 0; x < src->width; ++x) {
            for (int c = 0; c < 4; ++c) {
                float b = (s[4 * x + c] - minVal) * scale;
                // NaN fails both comparisons and lands in the first bucket.
                b = b > 0 ? (b < last ? b : last) : 0;
                // The clamping has to come before this cast, since converting a negative or too
                // large float to unsigned is undefined.
                ++histogram[c][unsigned(b)];
            }
        }
    }
    return kvImageNoError;
}
