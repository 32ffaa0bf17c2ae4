#pragma once
// Link positions of the application links: the position first + i names the link's record i.
#include "platform/core/HResult.h"

#include <cstddef>
#include <vector>

namespace kf::applications {

// The record at a link position; null for a position outside the table.
template <typename Record> Record* recordAtPosition(std::vector<Record>& records, ULONG first, ULONG position)
{
    if (position < first || position - first >= records.size()) return nullptr;
    return &records[position - first];
}
template <typename Record> const Record* recordAtPosition(const std::vector<Record>& records, ULONG first, ULONG position)
{
    if (position < first || position - first >= records.size()) return nullptr;
    return &records[position - first];
}

// GetNextLink over count records: E_FAIL before the table, E_INVALIDARG after its last position.
inline HRESULT nextPosition(std::size_t count, ULONG first, ULONG current, ULONG* next)
{
    if (!next) return E_POINTER;
    if (current < first) return E_FAIL;
    if (static_cast<std::size_t>(current - first) + 1 >= count) return E_INVALIDARG;
    *next = current + 1;
    return S_OK;
}

} // namespace kf::applications
