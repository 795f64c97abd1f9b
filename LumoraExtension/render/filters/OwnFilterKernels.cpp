/*
 * Turns kernel source text into kernel objects, read either from a resource in the main bundle or
 * from scrambled bytes. A failed load gives an empty list, for which kernelAt returns nullptr, so
 * callers need one check.
 */
#include "LumoraExtension/render/filters/OwnFilterKernels.h"

#include "LumoraExtension/foundation/KernelTextUnscrambler.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QFile>

QList<CIKernelPtr> loadBundleKernels(const QString& resourceName, const QString& logMessage)
{
    const QString path = QDir(NSBundle::mainBundle().resourcePath()).filePath(resourceName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NSLog(QStringLiteral("%1 = %2").arg(logMessage, file.errorString()));
        return {};
    }
    return CIKernel::kernelsWithString(QString::fromUtf8(file.readAll()));
}

QList<CIKernelPtr> loadScrambledKernels(const unsigned char* bytes, int length, const char* key)
{
    const QString text = processString(bytes, length, QString::fromLatin1(key));
    // Unlike a failed file read, this case leaves no log line.
    if (text.isEmpty())
        return {};
    return CIKernel::kernelsWithString(text);
}
