#pragma once
// Fixed-width types that the system's records are declared with, so that every record keeps its exact
// layout. No other Windows types are re-created.
#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
