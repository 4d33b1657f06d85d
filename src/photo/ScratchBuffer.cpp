#include "photo/ScratchBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace tavelin {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t roundUp(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

ScratchBuffer::~ScratchBuffer() { release(); }

unsigned char* ScratchBuffer::reserve(size_t size)
{
    if (size <= m_capacity && m_data)
        return m_data;
    release();
    const size_t capacity = roundUp(std::max<size_t>(size, 1));
    // One huge page more than needed, so that an aligned range can be cut out of it.
    void* mapped = ::mmap(nullptr, capacity + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<unsigned char*>(mapped);
    auto* aligned = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    const size_t tail = size_t(start + capacity + kHugePage - (aligned + capacity));
    if (tail > 0)
        ::munmap(aligned + capacity, tail);
    // Only a hint: where huge pages are off, the buffer is still correct, just slower to fill first.
    ::madvise(aligned, capacity, MADV_HUGEPAGE);
    m_data = aligned;
    m_capacity = capacity;
    return m_data;
}

void ScratchBuffer::trim(size_t keep)
{
    if (m_capacity > keep)
        release();
}

void ScratchBuffer::release()
{
    if (m_data)
        ::munmap(m_data, m_capacity);
    m_data = nullptr;
    m_capacity = 0;
}

}  // namespace tavelin
