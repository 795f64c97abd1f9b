/*
 * Maps files read-only and guards the mappings with a SIGBUS handler. map() installs the handler
 * once, maps the file and publishes its address range in a slot; when a read faults inside a
 * published range, the handler puts zero pages there and marks the slot, which damaged() reports.
 * The slots are shared by the whole process and the handler reads them without a lock, so the
 * order in which their fields are stored matters.
 */
#include "platform/foundation/MappedFile.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The live mappings, read by the signal handler: fixed slots of atomics, since the handler may
// neither lock nor allocate.
struct Slot {
    // Held from claimSlot() until the destructor has unmapped. The handler looks at `begin`
    // instead, where 0 means no range.
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0}; ///< page-rounded
    std::atomic<bool> damaged{false};
};
constexpr int kSlotCount = 64;
std::array<Slot, kSlotCount> liveMappings;

struct sigaction previousAction;
std::uintptr_t pageSize = 4096; // read once: sysconf is not for signal handlers

void passOn(int signal, siginfo_t* info, void* context)
{
    if ((previousAction.sa_flags & SA_SIGINFO) && previousAction.sa_sigaction) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action: a fault happens again on return and then ends the process as it
    // would have without us; a sent signal is sent again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    if (!info || info->si_code <= 0)
        raise(SIGBUS);
}

// A read past the end of a file that shrank while mapped: the rest of the mapping becomes
// zero pages, so that the reader carries on and finds the mapping marked damaged.
void onBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    // A code above 0 comes from the kernel; a SIGBUS sent by a process has no fault address to
    // look up.
    if (info && info->si_code > 0) {
        for (Slot& slot : liveMappings) {
            const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (!begin || address < begin || address >= end)
                continue;
            // Rounded down to its page: 0x12345 with 4096-byte pages gives 0x12000. MAP_FIXED then
            // replaces everything from there to the end, and the interrupted read runs again on
            // return.
            const std::uintptr_t page = address & ~(pageSize - 1);
            void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED)
                break;
            slot.damaged.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    passOn(signal, info, context);
}

bool installHandler()
{
    static bool installed = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Set before the handler is in place, because the handler rounds addresses with it.
        pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // SA_NODEFER leaves SIGBUS unblocked in the handler, so the raise() in passOn() acts at
        // once; SA_ONSTACK uses the thread's alternate stack if it has one.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        installed = sigaction(SIGBUS, &action, &previousAction) == 0;
    });
    return installed;
}

int claimSlot()
{
    for (int i = 0; i < kSlotCount; ++i) {
        bool expected = false;
        if (liveMappings[i].used.compare_exchange_strong(expected, true))
            return i;
    }
    return -1;
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

std::shared_ptr<MappedFile> MappedFile::map(const QString& path, QString* error)
{
    if (!installHandler()) {
        fail(error, QStringLiteral("the mapping cannot be guarded"));
        return nullptr;
    }
    const int fd = ::open(fileSystemRepresentation(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        fail(error, QStringLiteral("not a file with contents"));
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // Saved because close() may change errno; the mapping itself outlives the descriptor.
    const int mapError = errno;
    ::close(fd);
    if (data == MAP_FAILED) {
        fail(error, QString::fromLocal8Bit(std::strerror(mapError)));
        return nullptr;
    }
    const int slot = claimSlot();
    if (slot < 0) {
        munmap(data, size);
        fail(error, QStringLiteral("too many files are mapped"));
        return nullptr;
    }
    const std::size_t page = pageSize;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    liveMappings[slot].damaged.store(false, std::memory_order_relaxed);
    // 5000 bytes with 4096-byte pages end at begin + 8192. `begin` is stored last: once the
    // handler sees it, the matching `end` is there too.
    liveMappings[slot].end.store(begin + (size + page - 1) / page * page, std::memory_order_release);
    liveMappings[slot].begin.store(begin, std::memory_order_release);
    return std::shared_ptr<MappedFile>(new MappedFile(data, static_cast<qsizetype>(size), slot));
}

MappedFile::~MappedFile()
{
    Slot& slot = liveMappings[m_slot];
    // Withdrawn before munmap(), since the addresses may be reused at once and the handler would
    // lay zeros over someone else's memory. The slot is freed last, so that no new mapping claims
    // it meanwhile.
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    munmap(m_data, static_cast<std::size_t>(m_size));
    slot.used.store(false, std::memory_order_release);
}

// A later read can still turn this true, so ask after reading; once true it stays so for the life
// of the mapping.
bool MappedFile::damaged() const { return liveMappings[m_slot].damaged.load(std::memory_order_acquire); }
