/*
 * Turns kernel text or a kernel name into a kernel object, and a kernel with its arguments into an
 * image built on a native routine. Text passes through CIParseKernelDeclarations, and each
 * declaration is then matched against the library routine of the same name. The apply calls check
 * their arguments in prepare(), which splits them into image nodes and a flat run of floats, and
 * then wrap these with the routine's function pointer in a PixelNode, GeneralNode or WarpNode,
 * chosen by the kernel's kind. The routine itself is handed to the node and not called here.
 */
#include "platform/coreimage/CIKernel.h"

#include "platform/coreimage/CIColor.h"
#include "platform/coreimage/CINode.h"
#include "platform/coreimage/CISampler.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSLog.h"

using namespace CIEngine;

namespace {

// Logs while building the error. Callers pass the result as an argument to setError, so the log
// line is written even when they were given no error pointer.
NSError kernelError(CIKernelErrorCode code, const QString& message)
{
    NSLog(QStringLiteral("CIKernel: %1").arg(message));
    return NSError::withDescription(CIKernelErrorDomain, code, message);
}

// The class created here is what the dynamic casts in the subclasses' kernelWithString test, so it
// has to follow the routine's kind. The kernel keeps a bare pointer to the routine, which the
// library owns.
CIKernelPtr makeKernel(const CIKernelRoutine* routine)
{
    switch (routine->kind()) {
    case CIKernelKind::Color:
        return std::make_shared<CIColorKernel>(routine);
    case CIKernelKind::Warp:
        return std::make_shared<CIWarpKernel>(routine);
    case CIKernelKind::General:
        break;
    }
    return std::make_shared<CIKernel>(routine);
}

// Decides by the stored type and not by convertibility: a string "1.5" would convert to a float
// but is refused as an argument. A bool passes and becomes 1 or 0.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Arguments sorted into the form the nodes take. `images` and `linear` run in parallel, one entry
// per image argument; `params` packs the rest without gaps. For (__sample s, float g, vec2 p) that
// is one image and three floats, with g at index 0 and p at 1 and 2.
struct Prepared {
    std::vector<NodePtr> images;
    std::vector<bool> linear;
    std::vector<float> params;
};

/// Turns apply arguments into engine inputs, checking them against the declaration.
bool prepare(const CIKernelDeclaration& declaration, const QVariantList& arguments, Prepared* out, NSError* error)
{
    // Has to precede the loop, which looks up the declared type by argument position.
    if (arguments.size() != declaration.arguments.size()) {
        setError(error, kernelError(CIKernelErrorBadArguments,
                                    QStringLiteral("kernel '%1' takes %2 arguments, %3 given")
                                        .arg(declaration.name)
                                        .arg(declaration.arguments.size())
                                        .arg(arguments.size())));
        return false;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QVariant& value = arguments.at(i);
        const CIKernelArgumentType type = declaration.arguments.at(i);
        // Returns false so that a mismatch can leave with `return bad()`. `out` may be partly
        // filled by then; both callers drop it. The reported position counts from 0.
        auto bad = [&]() {
            setError(error, kernelError(CIKernelErrorBadArguments,
                                        QStringLiteral("argument %1 of kernel '%2' must be %3 (got %4)")
                                            .arg(i)
                                            .arg(declaration.name, CIKernelArgumentTypeName(type),
                                                 QString::fromLatin1(value.typeName() ? value.typeName() : "nil"))));
            return false;
        };
        const NSObjectPtr object = objectFromVariant(value);
        switch (type) {
        case CIKernelArgumentType::Sample:
        case CIKernelArgumentType::Sampler: {
            CIImagePtr image;
            // A plain image counts as linear. The flag matters to general kernels only, since the
            // PixelNode of a colour kernel is not given the `linear` list.
            bool linear = true;
            if (auto sampler = std::dynamic_pointer_cast<CISampler>(object)) {
                image = sampler->image();
                linear = sampler->isLinear();
            } else {
                image = std::dynamic_pointer_cast<CIImage>(object);
            }
            if (!image)
                return bad();
            // An empty image reads as transparent everywhere.
            out->images.push_back(image->node() ? image->node() : CIImage::imageWithColor(CIColor::clearColor())->node());
            out->linear.push_back(linear);
            break;
        }
        case CIKernelArgumentType::Float:
            // A float may also come as a one-element CIVector; a longer vector is refused rather
            // than cut down to its X.
            if (isNumber(value)) {
                out->params.push_back(value.toFloat());
            } else if (auto vector = std::dynamic_pointer_cast<CIVector>(object); vector && vector->count() == 1) {
                out->params.push_back(static_cast<float>(vector->X()));
            } else {
                return bad();
            }
            break;
        case CIKernelArgumentType::Vec2:
        case CIKernelArgumentType::Vec3:
        case CIKernelArgumentType::Vec4: {
            auto vector = std::dynamic_pointer_cast<CIVector>(object);
            if (!vector)
                return bad();
            // The declared type sets how many floats are appended, which keeps the offsets of all
            // later parameters where the routine reads them.
            for (int k = 0; k < CIKernelArgumentFloatCount(type); ++k)
                out->params.push_back(static_cast<float>(vector->valueAtIndex(k)));
            break;
        }
        case CIKernelArgumentType::Color: {
            auto color = std::dynamic_pointer_cast<CIColor>(object);
            if (!color)
                return bad();
            float c[4];
            color->premultipliedWorkingComponents(c);
            out->params.insert(out->params.end(), c, c + 4);
            break;
        }
        }
    }
    return true;
}

} // namespace

// All or nothing: the first declaration that fails returns an empty list and drops the kernels
// already built.
QList<CIKernelPtr> CIKernel::kernelsWithString(const QString& text, NSError* error)
{
    QList<CIKernelDeclaration> declarations;
    QString message;
    if (!CIParseKernelDeclarations(text, &declarations, &message)) {
        setError(error, kernelError(CIKernelErrorSyntax, message));
        return {};
    }
    // Parsing succeeds on a text without kernels, such as one holding only comments, so this case
    // needs its own error.
    if (declarations.isEmpty()) {
        setError(error, kernelError(CIKernelErrorSyntax, QStringLiteral("the text declares no kernel")));
        return {};
    }
    QList<CIKernelPtr> kernels;
    for (const CIKernelDeclaration& declaration : std::as_const(declarations)) {
        const CIKernelRoutine* routine = CIKernelLibrary::routineNamed(declaration.name);
        if (!routine) {
            setError(error, kernelError(CIKernelErrorUnknownKernel,
                                        QStringLiteral("line %1: unknown kernel '%2'").arg(declaration.line).arg(declaration.name)));
            return {};
        }
        // The kernel will use the library's declaration, not the text's. A text declaring
        // gain(__sample, vec2) for a routine that takes (__sample, float) therefore has to stop
        // here, or its caller would pass arguments of the wrong shape.
        if (!routine->declaration.sameSignature(declaration)) {
            setError(error, kernelError(CIKernelErrorSignatureMismatch,
                                        QStringLiteral("line %1: kernel '%2' is declared as %3 but the library has %4")
                                            .arg(declaration.line)
                                            .arg(declaration.name, declaration.signature(),
                                                 routine->declaration.signature())));
            return {};
        }
        kernels.append(makeKernel(routine));
    }
    return kernels;
}

// Resolves the whole text before taking the first kernel, so a faulty second declaration gives
// nullptr as well.
CIKernelPtr CIKernel::kernelWithString(const QString& text, NSError* error)
{
    const QList<CIKernelPtr> kernels = kernelsWithString(text, error);
    return kernels.isEmpty() ? nullptr : kernels.first();
}

CIKernelPtr CIKernel::kernelWithName(const QString& name)
{
    const CIKernelRoutine* routine = CIKernelLibrary::routineNamed(name);
    return routine ? makeKernel(routine) : nullptr;
}

CIImagePtr CIKernel::applyWithExtent(const CGRect& extent, const CIKernelROICallback& roi, const QVariantList& arguments,
                                     NSError* error) const
{
    if (kind() == CIKernelKind::Warp) {
        if (arguments.isEmpty()) {
            setError(error, kernelError(CIKernelErrorBadArguments,
                                        QStringLiteral("warp kernel '%1' needs an image").arg(name())));
            return nullptr;
        }
        // A warp declaration lists no images, so the image must come off before the arguments are
        // counted: with one declared float, [image, 0.5] has two entries and mid(1) leaves the one
        // prepare() expects. A temporary kernel is enough, as it only carries the routine pointer.
        CIWarpKernel warp(m_routine);
        return warp.applyWithExtent(extent, roi, objectFromVariant<CIImage>(arguments.first()), arguments.mid(1), error);
    }
    Prepared prepared;
    if (!prepare(declaration(), arguments, &prepared, error))
        return nullptr;
    // Tested after prepare(), so wrong arguments are reported even when the extent leaves nothing
    // to draw.
    if (CGRectIsNull(extent) || CGRectIsEmpty(extent))
        return CIImage::emptyImage();
    // `roi` plays no part for a colour kernel, which reads its images only at the output pixel's
    // own place.
    if (kind() == CIKernelKind::Color)
        return CIImage::imageWithNode(std::make_shared<PixelNode>(extent, std::move(prepared.images), m_routine->color,
                                                                  std::move(prepared.params)));
    ROICallback callback = roi ? ROICallback(roi) : ROICallback();
    return CIImage::imageWithNode(std::make_shared<GeneralNode>(extent, std::move(prepared.images), std::move(prepared.linear),
                                                                m_routine->general, std::move(prepared.params),
                                                                std::move(callback)));
}

// Also nullptr when the first kernel of the text resolves but is of another kind, even if a colour
// kernel follows it.
CIColorKernelPtr CIColorKernel::kernelWithString(const QString& text, NSError* error)
{
    auto kernel = std::dynamic_pointer_cast<CIColorKernel>(CIKernel::kernelWithString(text, error));
    return kernel;
}

CIImagePtr CIColorKernel::applyWithExtent(const CGRect& extent, const QVariantList& arguments, NSError* error) const
{
    return CIKernel::applyWithExtent(extent, {}, arguments, error);
}

CIWarpKernelPtr CIWarpKernel::kernelWithString(const QString& text, NSError* error)
{
    return std::dynamic_pointer_cast<CIWarpKernel>(CIKernel::kernelWithString(text, error));
}

CIImagePtr CIWarpKernel::applyWithExtent(const CGRect& extent, const CIKernelROICallback& roi, const CIImagePtr& image,
                                         const QVariantList& arguments, NSError* error) const
{
    if (!image) {
        setError(error, kernelError(CIKernelErrorBadArguments, QStringLiteral("warp kernel '%1' needs an image").arg(name())));
        return nullptr;
    }
    Prepared prepared;
    // `arguments` excludes the image here, matching a warp declaration, so `prepared.images` stays
    // empty and the image's node is passed to the WarpNode separately.
    if (!prepare(declaration(), arguments, &prepared, error))
        return nullptr;
    if (CGRectIsNull(extent) || CGRectIsEmpty(extent) || !image->node())
        return CIImage::emptyImage();
    return CIImage::imageWithNode(std::make_shared<WarpNode>(image->node(), extent, m_routine->warp,
                                                             std::move(prepared.params),
                                                             roi ? ROICallback(roi) : ROICallback(), true));
}
