#pragma once
// Movable memory blocks named by handles, as TWAIN containers travel between an application and a
// source: allocated with a size, locked for a pointer, unlocked, freed. The handle is not the address.
#include <cstddef>
#include <cstdint>

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;
constexpr std::uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of size bytes (zeroed with GMEM_ZEROINIT); null when memory runs out.
HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t size);
// The block's bytes, counting the lock; null for a null handle.
void* GlobalLock(HGLOBAL block);
// Answers whether the block is still locked.
bool GlobalUnlock(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
// Frees the block; answers null.
HGLOBAL GlobalFree(HGLOBAL block);
