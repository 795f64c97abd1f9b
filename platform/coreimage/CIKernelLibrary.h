#pragma once

#include "platform/coreimage/CIKernelParser.h"

#include <QString>
#include <QStringList>

struct CISamplerView;

/// Native kernel routines. Every pointer spans `count` pixels of one row, starting at pixel
/// (x, y); pixel i has its centre at (x + i + 0.5, y + 0.5), as the kernel language's
/// destCoord(). Pixels are premultiplied float RGBA in the working space (extended linear
/// sRGB). `params` holds the non-image arguments flattened in declaration order (float 1,
/// vec2 2, vec3 3, vec4 and __color 4 floats). Routines must not allocate, lock, call
/// virtual functions or keep state: the engine runs them on many threads at once.

/// Colour kernel: src[i] is the pixel run of the i-th image argument. `dst` never aliases
/// a source.
using CIColorKernelRoutine = void (*)(float* __restrict dst, const float* const* __restrict src,
                                      const float* __restrict params, int count, int x, int y);
/// Warp kernel: writes for each output pixel the working-space point of the input to
/// sample (two floats per pixel).
using CIWarpKernelRoutine = void (*)(float* __restrict coords, const float* __restrict params,
                                     int count, int x, int y);
/// General kernel: samplers[i] reads the i-th image argument anywhere inside the region of
/// interest its apply call declared.
using CIGeneralKernelRoutine = void (*)(float* __restrict dst, const CISamplerView* __restrict samplers,
                                        const float* __restrict params, int count, int x, int y);

/// A routine with the declaration it answers to.
struct CIKernelRoutine {
    CIKernelDeclaration declaration;
    CIColorKernelRoutine color = nullptr;
    CIWarpKernelRoutine warp = nullptr;
    CIGeneralKernelRoutine general = nullptr;

    const QString& name() const { return declaration.name; }
    CIKernelKind kind() const { return declaration.kind; }
};

/// The process-wide library of native kernels, by name. A kernel text's declarations are
/// resolved against it (CIKernel::kernelsWithString). Thread-safe; registration normally
/// happens during static initialisation through the LM_REGISTER_*_KERNEL macros, placed in
/// the .cpp of the filter that uses the kernel (an object file nobody references is dropped
/// by the linker, so put the entry beside code that is used).
class CIKernelLibrary {
public:
    /// `declaration` is the kernel-language header, e.g.
    /// "kernel vec4 gain(__sample s, float g)" (the word "kernel" may be left out). Answers
    /// false and logs when the declaration does not parse, its kind does not fit the
    /// routine, or the name is taken.
    static bool registerColorKernel(const QString& declaration, CIColorKernelRoutine routine);
    static bool registerWarpKernel(const QString& declaration, CIWarpKernelRoutine routine);
    static bool registerGeneralKernel(const QString& declaration, CIGeneralKernelRoutine routine);

    /// The routine registered under `name`, or nullptr. The pointer stays valid for the
    /// life of the process.
    static const CIKernelRoutine* routineNamed(const QString& name);
    static QStringList routineNames();
};

#define LM_KERNEL_CONCAT_(a, b) a##b
#define LM_KERNEL_CONCAT(a, b) LM_KERNEL_CONCAT_(a, b)
/// LM_REGISTER_COLOR_KERNEL("kernel vec4 gain(__sample s, float g)", gainRoutine);
#define LM_REGISTER_COLOR_KERNEL(declaration, routine)                                  \
    namespace {                                                                          \
    [[maybe_unused]] const bool LM_KERNEL_CONCAT(lm_kernel_, __LINE__) =                 \
        CIKernelLibrary::registerColorKernel(QStringLiteral(declaration), routine);      \
    }
#define LM_REGISTER_WARP_KERNEL(declaration, routine)                                   \
    namespace {                                                                          \
    [[maybe_unused]] const bool LM_KERNEL_CONCAT(lm_kernel_, __LINE__) =                 \
        CIKernelLibrary::registerWarpKernel(QStringLiteral(declaration), routine);       \
    }
#define LM_REGISTER_GENERAL_KERNEL(declaration, routine)                                \
    namespace {                                                                          \
    [[maybe_unused]] const bool LM_KERNEL_CONCAT(lm_kernel_, __LINE__) =                 \
        CIKernelLibrary::registerGeneralKernel(QStringLiteral(declaration), routine);    \
    }
