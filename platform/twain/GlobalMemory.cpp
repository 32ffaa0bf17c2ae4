/*
 * Keeps each block as a small heap record with its size, its lock count and a pointer to
 * separately allocated bytes; the handle is the address of that record.
 */
#include "platform/twain/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

struct GlobalBlock {
    std::size_t size = 0;
    int locks = 0;
    void* data = nullptr;
};

HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t size)
{
    // A size of 0 still asks for one byte, so a null result always means failure, while GlobalSize
    // answers 0.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!data) return nullptr;
    auto* block = new (std::nothrow) GlobalBlock{size, 0, data};
    if (!block) std::free(data);
    return block;
}

void* GlobalLock(HGLOBAL block)
{
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

bool GlobalUnlock(HGLOBAL block)
{
    if (!block || block->locks == 0) return false;
    return --block->locks > 0;
}

std::size_t GlobalSize(HGLOBAL block) { return block ? block->size : 0; }

HGLOBAL GlobalFree(HGLOBAL block)
{
    if (block) {
        std::free(block->data);
        delete block;
    }
    return nullptr;
}
