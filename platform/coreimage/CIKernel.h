#pragma once

#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CIKernelLibrary.h"
#include "platform/foundation/NSError.h"

#include <QList>
#include <QVariantList>
#include <functional>

class CIKernel;
using CIKernelPtr = std::shared_ptr<CIKernel>;
class CIColorKernel;
using CIColorKernelPtr = std::shared_ptr<CIColorKernel>;
class CIWarpKernel;
using CIWarpKernelPtr = std::shared_ptr<CIWarpKernel>;

/// The rectangle of argument image `index` that output rectangle `destRect` needs.
using CIKernelROICallback = std::function<CGRect(int index, CGRect destRect)>;

inline const QString CIKernelErrorDomain = QStringLiteral("CIKernelErrorDomain");
enum CIKernelErrorCode : int {
    CIKernelErrorSyntax = 1,
    CIKernelErrorUnknownKernel = 2,
    CIKernelErrorSignatureMismatch = 3,
    CIKernelErrorBadArguments = 4,
};

/// A kernel: a native routine of the kernel library under the name and signature a kernel
/// text declares. Immutable and shareable between threads.
///
/// Arguments of the apply calls, in declaration order: images as CIImage (or CISampler)
/// objects in QVariants (variantFromObject), numbers as double/float/int/bool, vectors as
/// CIVector, colours as CIColor. A wrong count or kind fails the call: nullptr, an error
/// and a log line.
class CIKernel : public NSObject {
    LM_OBJECT(CIKernel)
public:
    /// "Compiles" a kernel text: every `kernel` declaration is resolved in the library by
    /// name and checked against the routine's signature. An unknown name, a different
    /// signature or a syntax error fails the whole text (empty list, error, log line), as
    /// compiling would. Kernels come back as CIColorKernel, CIWarpKernel or CIKernel by
    /// their declaration.
    static QList<CIKernelPtr> kernelsWithString(const QString& text, NSError* error = nullptr);
    /// The first kernel of the text, or nullptr.
    static CIKernelPtr kernelWithString(const QString& text, NSError* error = nullptr);
    /// A library kernel by name, without text.
    static CIKernelPtr kernelWithName(const QString& name);

    QString name() const { return m_routine->name(); }
    CIKernelKind kind() const { return m_routine->kind(); }
    const CIKernelDeclaration& declaration() const { return m_routine->declaration; }

    /// Applies the kernel over `extent`. `roi` gives each image argument's region of
    /// interest (general kernels; without it the output rectangle itself). Works for every
    /// kind (a warp kernel takes its image as the first argument here).
    CIImagePtr applyWithExtent(const CGRect& extent, const CIKernelROICallback& roi, const QVariantList& arguments,
                               NSError* error = nullptr) const;

    explicit CIKernel(const CIKernelRoutine* routine) : m_routine(routine) {}

protected:
    const CIKernelRoutine* m_routine;
};

/// A kernel whose output pixel depends only on its image arguments' pixels at the same
/// place: fused with its neighbours by the engine.
class CIColorKernel : public CIKernel {
    LM_OBJECT(CIColorKernel)
public:
    using CIKernel::CIKernel;
    using CIKernel::applyWithExtent;
    static CIColorKernelPtr kernelWithString(const QString& text, NSError* error = nullptr);
    CIImagePtr applyWithExtent(const CGRect& extent, const QVariantList& arguments, NSError* error = nullptr) const;
};

/// A kernel that moves pixels: for each output pixel it names the point of the input to
/// sample (linearly).
class CIWarpKernel : public CIKernel {
    LM_OBJECT(CIWarpKernel)
public:
    using CIKernel::CIKernel;
    using CIKernel::applyWithExtent;
    static CIWarpKernelPtr kernelWithString(const QString& text, NSError* error = nullptr);
    CIImagePtr applyWithExtent(const CGRect& extent, const CIKernelROICallback& roi, const CIImagePtr& image,
                               const QVariantList& arguments, NSError* error = nullptr) const;
};
