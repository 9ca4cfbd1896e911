#pragma once
// The bytes of a file mapped shared into memory: what is stored there is in the file for every
// other reader at once (they share the page cache), without a system call per change.
//
// A file cut shorter while it is mapped would kill the process at the next access to the lost part
// (SIGBUS). Such a fault inside a mapping is caught instead: the lost pages read as zero from then
// on, and lost() tells the owner that the mapping no longer is the file. Faults elsewhere go to the
// handler that was there before.
//
// Only files on a local file system are mapped: on a network share the pages would reach the
// server only when the system writes them back, and readers on other machines want every change
// at once.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kavlo {

class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Maps the first `length` bytes of the open file `fd` (read and write) after unmapping what was
    // mapped. False, with nothing mapped, when the file is shorter, on a share, or cannot be mapped.
    bool map(int fd, std::size_t length);
    void unmap();

    bool mapped() const { return m_data != nullptr; }
    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // True once an access found part of the file gone (the file was cut shorter).
    bool lost() const { return m_lost.load(std::memory_order_acquire); }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_slot = -1;
    std::atomic<bool> m_lost{false};
};

}  // namespace kavlo
