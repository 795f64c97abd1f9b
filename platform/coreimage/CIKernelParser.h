#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// The argument kinds of the kernel language: `__sample` (the pixel of an image at the
/// output position, colour kernels), `sampler` (an image read anywhere, general kernels),
/// `float`, `vec2`, `vec3`, `vec4` and `__color` (a colour matched to the working space).
enum class CIKernelArgumentType { Sample, Sampler, Float, Vec2, Vec3, Vec4, Color };

/// Colour kernels return vec4 and read images only as `__sample`; warp kernels return vec2
/// (the point to sample) and take no image; general kernels return vec4 and read samplers.
enum class CIKernelKind { Color, Warp, General };

/// Floats an argument takes in a kernel's parameter block; 0 for images.
int CIKernelArgumentFloatCount(CIKernelArgumentType type);
bool CIKernelArgumentIsImage(CIKernelArgumentType type);
/// The kernel-language spelling ("__sample", "vec2", …).
QString CIKernelArgumentTypeName(CIKernelArgumentType type);

/// One `kernel <type> <name>(<arguments>)` declaration of a kernel text.
struct CIKernelDeclaration {
    QString name;
    CIKernelKind kind = CIKernelKind::Color;
    QList<CIKernelArgumentType> arguments;
    QStringList argumentNames;
    int line = 0;

    /// "vec4 name(__sample, float)": the form error messages quote.
    QString signature() const;
    /// Same kind and argument types (names do not matter).
    bool sameSignature(const CIKernelDeclaration& other) const;
};

/// Reads every kernel declaration of a kernel text, in order. Comments and function bodies
/// are skipped (bodies by brace matching), helper functions without the `kernel` keyword
/// are ignored. Answers false with a message naming the line for a malformed declaration,
/// an unknown argument or return type, an unterminated body or comment. Safe on any input.
bool CIParseKernelDeclarations(const QString& text, QList<CIKernelDeclaration>* out,
                               QString* errorMessage = nullptr);
