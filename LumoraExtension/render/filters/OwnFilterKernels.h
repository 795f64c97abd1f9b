#pragma once

#include "platform/coreimage/CIKernel.h"

#include <QList>
#include <QString>

/// Kernels of a bundle kernel text ("BlackAndWhiteFilter.txt"): empty when the text is
/// missing or does not compile. A read failure is logged as "<message> = <error>".
QList<CIKernelPtr> loadBundleKernels(const QString& resourceName, const QString& logMessage);
/// Kernels of a text the program stores scrambled; empty when it does not compile.
QList<CIKernelPtr> loadScrambledKernels(const unsigned char* bytes, int length, const char* key);
/// The kernel at `index`, or nullptr.
inline CIKernelPtr kernelAt(const QList<CIKernelPtr>& kernels, int index)
{
    return index >= 0 && index < kernels.size() ? kernels[index] : nullptr;
}
