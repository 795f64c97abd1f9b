#pragma once

// Native kernels the tests register in the kernel library.
//   testGain(__sample s, float g)        rgb × g
//   testShift(vec2 d)                    warp: samples the input at destCoord − d
//   testBox(sampler s)                   general: mean of the 3 × 3 neighbourhood
//   testSampleAt(sampler s, vec2 offset) general: the sample at destCoord + offset
//   testCountedBox(sampler s)            testBox, adding the pixels it makes to testCountedPixels()
// ROI of testBox: the output rectangle grown by 1.

#include <atomic>

std::atomic<long long>& testCountedPixels();
