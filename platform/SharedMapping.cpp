#include "platform/SharedMapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>

namespace kavlo {

namespace {

// Local file systems, whose pages other programs of this machine read directly.
bool localFileSystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // xfs
        case 0x9123683EUL:  // btrfs
        case 0x01021994UL:  // tmpfs
        case 0x794C7630UL:  // overlay
        case 0xF2F52010UL:  // f2fs
            return true;
        default:
            return false;
    }
}

// The mapped ranges the fault handler knows; a slot is free while `begin` is 0.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::atomic<bool>*> lost{nullptr};
};
constexpr int kSlots = 32;
Slot g_slots[kSlots];
std::mutex g_mutex;  // taking and freeing slots, installing the handler
bool g_installed = false;
struct sigaction g_previous {};
std::uintptr_t g_page = 4096;

void onBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : g_slots) {
        const std::uintptr_t begin = s.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= s.end.load(std::memory_order_acquire)) continue;
        // The file is shorter than the mapping now: put a zero page where its page was, so the
        // access goes on, and tell the owner.
        void* page = reinterpret_cast<void*>(at & ~(g_page - 1));
        if (::mmap(page, g_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        if (std::atomic<bool>* lost = s.lost.load(std::memory_order_acquire))
            lost->store(true, std::memory_order_release);
        return;
    }
    // Not one of ours: as it would have gone without this handler.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if ((g_previous.sa_flags & SA_SIGINFO) == 0 && g_previous.sa_handler != SIG_DFL &&
        g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

// Under g_mutex.
bool installHandler() {
    if (g_installed) return true;
    g_page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGBUS, &sa, &g_previous) != 0) return false;
    g_installed = true;
    return true;
}

}  // namespace

SharedMapping::~SharedMapping() {
    unmap();
}

bool SharedMapping::map(int fd, std::size_t length) {
    unmap();
    struct stat st {};
    if (fd < 0 || length == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < length || !localFileSystem(fd))
        return false;
    std::lock_guard lock(g_mutex);
    if (!installHandler()) return false;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (g_slots[i].begin.load(std::memory_order_relaxed) == 0) slot = i;
    if (slot < 0) return false;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<std::uint8_t*>(p);
    m_size = length;
    m_slot = slot;
    m_lost.store(false, std::memory_order_release);
    Slot& s = g_slots[slot];
    s.lost.store(&m_lost, std::memory_order_release);
    s.end.store(reinterpret_cast<std::uintptr_t>(p) + length, std::memory_order_release);
    s.begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
    return true;
}

void SharedMapping::unmap() {
    if (!m_data) return;
    {
        std::lock_guard lock(g_mutex);
        Slot& s = g_slots[m_slot];
        s.begin.store(0, std::memory_order_release);
        s.end.store(0, std::memory_order_release);
        s.lost.store(nullptr, std::memory_order_release);
    }
    ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_slot = -1;
}

}  // namespace kavlo
