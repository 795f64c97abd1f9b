/*
 * Keeps the process-wide table of native kernel routines, keyed by kernel name. The three register
 * functions put their function pointer into a CIKernelRoutine and share registerRoutine(), which
 * parses the declaration, checks its kind and stores the entry. Lookups first make sure the
 * built-ins are registered, then read the table under the same mutex that guards insertion.
 */
#include "platform/coreimage/CIKernelLibrary.h"

#include "platform/coreimage/CIBuiltIns.h"
#include "platform/foundation/NSLog.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

// Entries are added but not erased, and each routine has its own allocation, so a pointer given
// out by routineNamed stays valid after the lock is released.
struct Library {
    std::mutex mutex;
    std::map<QString, std::unique_ptr<CIKernelRoutine>> routines;
};

// Built on first use, because registrations run during static initialisation of other source
// files, whose order is not fixed.
Library& library()
{
    static Library instance;
    return instance;
}

bool registerRoutine(const QString& declarationText, CIKernelKind expectedKind, CIKernelRoutine routine)
{
    QString text = declarationText.trimmed();
    if (!text.startsWith(QStringLiteral("kernel ")))
        text.prepend(QStringLiteral("kernel "));
    // The parser insists on a body, so an empty one is added: "vec4 gain(__sample s, float g)"
    // becomes "kernel vec4 gain(__sample s, float g) {}".
    text.append(QStringLiteral(" {}"));
    QList<CIKernelDeclaration> declarations;
    QString message;
    if (!CIParseKernelDeclarations(text, &declarations, &message) || declarations.size() != 1) {
        NSLog(QStringLiteral("CIKernelLibrary: bad declaration '%1': %2").arg(declarationText, message));
        return false;
    }
    // Ensures that the function pointer matching the declaration's kind is the one that is set;
    // the apply calls choose the pointer by kind without testing it.
    if (declarations.first().kind != expectedKind) {
        NSLog(QStringLiteral("CIKernelLibrary: declaration '%1' does not fit its routine").arg(declarationText));
        return false;
    }
    routine.declaration = declarations.first();
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    // The first registration of a name wins. The null placeholder is filled before the lock is
    // released, so no lookup can see it.
    auto [it, inserted] = lib.routines.try_emplace(routine.declaration.name, nullptr);
    if (!inserted) {
        NSLog(QStringLiteral("CIKernelLibrary: kernel '%1' registered twice").arg(routine.declaration.name));
        return false;
    }
    it->second = std::make_unique<CIKernelRoutine>(std::move(routine));
    return true;
}

} // namespace

// A null routine answers false at once, before the declaration is parsed.
bool CIKernelLibrary::registerColorKernel(const QString& declaration, CIColorKernelRoutine routine)
{
    CIKernelRoutine entry;
    entry.color = routine;
    return routine && registerRoutine(declaration, CIKernelKind::Color, std::move(entry));
}

bool CIKernelLibrary::registerWarpKernel(const QString& declaration, CIWarpKernelRoutine routine)
{
    CIKernelRoutine entry;
    entry.warp = routine;
    return routine && registerRoutine(declaration, CIKernelKind::Warp, std::move(entry));
}

bool CIKernelLibrary::registerGeneralKernel(const QString& declaration, CIGeneralKernelRoutine routine)
{
    CIKernelRoutine entry;
    entry.general = routine;
    return routine && registerRoutine(declaration, CIKernelKind::General, std::move(entry));
}

const CIKernelRoutine* CIKernelLibrary::routineNamed(const QString& name)
{
    // Comes before the lock: std::mutex is not recursive, and a registration made during this call
    // would lock it too.
    CIEnsureBuiltInsRegistered();
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    auto it = lib.routines.find(name);
    return it == lib.routines.end() ? nullptr : it->second.get();
}

QStringList CIKernelLibrary::routineNames()
{
    CIEnsureBuiltInsRegistered();
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    QStringList names;
    for (const auto& [name, routine] : lib.routines)
        names.append(name);
    return names;
}
