#pragma once

// A large reusable buffer for one thread's decode work. Its memory comes straight from the
// kernel in 2 MiB-aligned blocks that may be backed by huge pages, so that even its first use
// costs a few dozen page faults instead of thousands (a 24-megapixel decode touches 24 MB);
// afterwards it is simply reused. Not thread-safe: one per thread.

#include <cstddef>

namespace tavelin {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // At least `size` bytes, contents unspecified; null when the memory cannot be had.
    unsigned char* reserve(size_t size);
    // Gives the memory back when more than `keep` bytes are held.
    void trim(size_t keep);
    size_t capacity() const { return m_capacity; }

private:
    void release();
    unsigned char* m_data = nullptr;
    size_t m_capacity = 0;
};

}  // namespace tavelin
