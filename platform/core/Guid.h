#pragma once
// GUID: 16 bytes in the layout records store them, with parsing and the 38-character registry text form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    // Parses "{8-4-4-4-12}" or the same without both braces; hex digits in either case.
    static std::optional<GUID> parse(std::string_view text);
    // A fresh random (version 4) GUID from the kernel's random source.
    static GUID create();
    // "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}": 38 characters, upper case, braces.
    std::string toString() const;
    bool isNull() const { return *this == GUID{}; }

    friend bool operator==(const GUID&, const GUID&) = default;
    friend auto operator<=>(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;
using CATID = GUID;
constexpr GUID GUID_NULL{};

// A GUID from its text at compile time, for the constants of interfaces and classes.
consteval GUID makeGuid(const char (&text)[37])
{
    auto hex = [&](int from, int digits) {
        std::uint64_t value = 0;
        for (int i = from; i < from + digits; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : throw "not hex";
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        return value;
    };
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(hex(0, 8));
    g.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return g;
}

template <> struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept;
};

namespace kf::core {
using Guid = ::GUID;
}
