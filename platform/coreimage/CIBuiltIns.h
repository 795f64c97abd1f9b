#pragma once

/// Makes sure the built-in kernels and filters of this library are registered. The
/// registries call it before every lookup; it also keeps the linker from dropping the
/// object files that hold the built-in entries.
void CIEnsureBuiltInsRegistered();

/// Routines the image operations use directly.
/// Fills with params[0..3] (premultiplied working-space colour).
void CIConstantColorRoutine(float* __restrict dst, const float* const* __restrict src,
                            const float* __restrict params, int count, int x, int y);
/// src[0] over src[1].
void CISourceOverRoutine(float* __restrict dst, const float* const* __restrict src,
                         const float* __restrict params, int count, int x, int y);
/// src[0] over the constant params[0..3] (premultiplied working-space colour).
void CISourceOverColorRoutine(float* __restrict dst, const float* const* __restrict src,
                              const float* __restrict params, int count, int x, int y);
