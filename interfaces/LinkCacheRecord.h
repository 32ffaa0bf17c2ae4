#pragma once
// One record of the "LINKS" stream of the link cache: a link of the broker's list, in list order, back to
// back with no header. Little-endian; every byte not written is zero. Texts are UTF-8, zero-terminated.
#include <bit>
#include <cstddef>
#include <cstdint>

struct LinkCacheRecord {
    char Name[64];              // the link's name
    char Exts[64];              // its native extensions, upper case
    char LkID[260];             // the full link signature: broker class id, component class id, "{name}"
    std::uint32_t LinkFlags;    // the broker's summary of the link's answers
    std::uint32_t LinkType;     // low 28 bits of the link's type word
};
static_assert(sizeof(LinkCacheRecord) == 396);
static_assert(offsetof(LinkCacheRecord, Name) == 0);
static_assert(offsetof(LinkCacheRecord, Exts) == 64);
static_assert(offsetof(LinkCacheRecord, LkID) == 128);
static_assert(offsetof(LinkCacheRecord, LinkFlags) == 388);
static_assert(offsetof(LinkCacheRecord, LinkType) == 392);
// The record is written and read as it lies in memory.
static_assert(std::endian::native == std::endian::little);
